"""PNG figures: one result's correlograms and spectrum, and a summary over
the units of a run."""

from __future__ import annotations

import io
import math
import textwrap

import numpy as np

from ._scoring import (ALPHA, ScoreResult, SignificanceResult, Verdict,
                       untestable_note)
from ._scoring import verdict as unit_verdict
from .bands import ELSEWHERE, summary_and_roles

# The correlogram is shown in bins of about this width (s).
DISPLAY_BIN = 0.001


def display_bin_width(fs: float, width: float = DISPLAY_BIN) -> int:
    """Samples per displayed correlogram bin: the whole number of samples
    nearest to ``width`` seconds at ``fs``, at least one (30 at 30 kHz, 1 at
    1 kHz)."""
    return max(1, int(round(float(fs) * width)))


def lag_range(fmin: float, half_width: int, fs: float,
              full_window: bool = False) -> float:
    """Half-range in seconds of the lags a figure shows: max(200 ms,
    3 / fmin), a few cycles of the band's slowest rhythm, never beyond the
    window (M / fs); the whole window with ``full_window``."""
    window = half_width / float(fs)
    if full_window:
        return window
    return min(window, max(0.2, 3.0 / float(fmin)))


def rebin(correlogram, half_width: int, width: int, extent: int):
    """Sums the sample bins of a correlogram in groups of ``width``
    samples on each side of lag 0, out to ``extent`` samples.

    Parameters
    ----------
    correlogram : array_like
        2M + 1 bins in pairs per second, lag 0 at bin M.
    half_width : int
        M.
    width : int
        Samples per group.
    extent : int
        Largest lag (samples) to cover, at most M; only whole groups are
        kept, so the groups cover lags 1 .. n * width with
        n = extent // width, and their mirror images.

    Returns
    -------
    edges : numpy.ndarray
        2n + 2 group edges in samples: -n w - 0.5 .. -0.5 and 0.5 ..
        n w + 0.5 (the gap between -0.5 and 0.5 is lag 0).
    values : numpy.ndarray
        2n sums, pairs per second per group, negative lags first.
    zero : float
        The lag-0 bin (each spike with itself), which no group holds.
    """
    values = np.asarray(correlogram, dtype=np.float64)
    m = int(half_width)
    if values.shape != (2 * m + 1,):
        raise ValueError(f"expected {2 * m + 1} bins, got {values.shape}")
    width = int(width)
    if width < 1:
        raise ValueError(f"width must be at least 1, got {width}")
    n = min(int(extent), m) // width
    right = values[m + 1:m + 1 + n * width].reshape(n, width).sum(axis=1)
    left = values[m - n * width:m][::-1].reshape(n, width).sum(axis=1)
    positive = np.arange(n + 1) * width + 0.5
    edges = np.concatenate([-positive[::-1], positive])
    return edges, np.concatenate([left[::-1], right]), float(values[m])


def verdict(p_value=None, q_value=None, frequency=float("nan"),
            alpha: float = ALPHA, band_edge: str = "none"):
    """The surrogate test's reading by the verdicts' one rule: "rhythmic
    at 41.99 Hz (q = 0.003)", "slower than the band (p = 0.01)" (a
    positive test whose band peak is a lower band edge; "faster" for an
    upper one) or "not rhythmic (p = 0.41)", judged on q when it is known,
    else on p; None when there is no test (both None or NaN)."""
    for name, value in (("q", q_value), ("p", p_value)):
        if _known(value):
            # The word by the rule, the test's sign decided at alpha.
            word = unit_verdict(True, True, 0.0 if value <= alpha else 1.0,
                               band_edge)
            at = f" at {frequency:.2f} Hz" if word == Verdict.RHYTHMIC else ""
            return f"{word}{at} ({name} = {value:.3g})"
    return None


def central_stretch(values, half_width: int, bounds=None):
    """Bins (first, last) around lag 0 that would swamp a plot's scale:
    the peak bounds (or lag 0 alone), widened on each side while the
    values keep falling away from the centre, which is where the
    smoothing has spread the lag-0 bin."""
    values = np.asarray(values)
    m = int(half_width)
    first, last = bounds if bounds is not None else (m, m)
    while first > 0 and values[first - 1] < values[first]:
        first -= 1
    while last < values.size - 1 and values[last + 1] < values[last]:
        last += 1
    return first, last


def _ms(value: float) -> str:
    return f"{value:.0f}" if abs(value) >= 10 else f"{value:.3g}"


def _percent(fraction: float) -> str:
    percent = 100.0 * fraction
    return f"{percent:.0f} %" if percent >= 1 else f"{percent:.2g} %"


def _known(value) -> bool:
    return value is not None and not math.isnan(value)


def _upper(values, headroom: float = 1.1):
    finite = np.asarray(values)[np.isfinite(values)]
    return float(finite.max() * headroom) if finite.size and \
        finite.max() > 0 else None


# ------------------------------------------------------------ figure data

# Points of the smoothed correlogram a figure keeps over its lag range: the
# curve is smooth, so every n-th sample draws it.
_FLATTENED_POINTS = 4000
# Cycles of the found frequency on each side of lag 0 in the zoom panel,
# and the bins a cycle gets there at most (never finer than a sample).
ZOOM_CYCLES = 3
_ZOOM_BINS_PER_CYCLE = 16
# A harmonic: the band peak lies within one bin of k f0 (k in HARMONICS)
# for a local peak f0 >= fmin of at least this share of its magnitude.
HARMONICS = (2, 3, 4)
HARMONIC_SHARE = 0.5


def harmonic_of(spectrum, band_peak_bin: int, first_bin: int):
    """(k, j) when the band peak at bin b lies within one bin of k j for a
    local peak j >= first_bin (larger than the bin before it, not smaller
    than the one after) whose magnitude is at least half the band peak's,
    k = 2, 3 or 4 (the lowest such j); else None."""
    values = np.asarray(spectrum, dtype=np.float64)
    b = int(band_peak_bin)
    if not 0 < b < values.size or not values[b] > 0:
        return None
    for j in range(max(1, int(first_bin)), min(b, (b + 1) // 2 + 1)):
        if not (values[j] > values[j - 1] and values[j] >= values[j + 1]):
            continue
        if values[j] < HARMONIC_SHARE * values[b]:
            continue
        for k in HARMONICS:
            if abs(b - k * j) <= 1:
                return k, j
    return None


def _band_peak_bin(result) -> int:
    if getattr(result, "band_peak_bin", None) is not None:
        return int(result.band_peak_bin)
    return int(np.argmin(np.abs(result.frequencies - result.frequency)))


def figure_data(result: ScoreResult, fmin: float, fmax: float,
                surrogate=None, full_window: bool = False) -> dict:
    """What a unit's figure draws, compact: the averaged correlogram in
    display bins over the lags shown, the smoothed one thinned to a few
    thousand points, the spectrum up to the figure's edge, the zoom's bins,
    the surrogate scores (``surrogate``, a ``SignificanceResult``) and the
    numbers of the title. Numbers, strings and arrays only, so that it goes
    to another process or into an ``.npz`` file (``save_figure_data``) and
    back as it was."""
    fs = float(result.rate)
    m = int(result.half_width)
    shown = lag_range(fmin, m, fs, full_window) if m > 0 else 0.0
    width = display_bin_width(fs)
    data = dict(
        fmin=float(fmin), fmax=float(fmax), rate=fs, half_width=m,
        scored=bool(result.scored), reason=result.reason or "",
        score=float(result.score), confidence=float(result.confidence),
        frequency=float(result.frequency),
        frequency_low=float(getattr(result, "frequency_low", math.nan)),
        frequency_high=float(getattr(result, "frequency_high", math.nan)),
        score_low=float(getattr(result, "score_low", math.nan)),
        score_high=float(getattr(result, "score_high", math.nan)),
        form_text=str(result.form_text),
        form=str(getattr(result, "form", "classic")),
        overlap_corrected=bool(result.overlap_corrected),
        spike_count=int(result.spike_count),
        # Each trial once: the unscorable ones are among those that
        # entered the average.
        trials=int(np.asarray(result.trial_scores).size),
        warnings=np.array([str(w) for w in result.warnings or []],
                          dtype=str),
        band_edge=str(getattr(result, "band_edge", "none")),
        band_edge_hz=float(getattr(result, "band_edge_hz", math.nan)),
        shown=float(shown), bin_ms=width / fs * 1000.0)
    edges, binned, zero = rebin(result.averaged, m, width,
                                int(math.floor(shown * fs)))
    data.update(averaged_edges=(edges / fs).astype(np.float32),
                averaged=binned.astype(np.float32), lag_zero=zero)
    if result.scored and m > 0:
        _flattened_data(data, result, width)
        _spectrum_data(data, result, fmin, fmax)
        _zoom_data(data, result, width)
    if surrogate is not None:
        data.update(
            surrogate_scores=np.asarray(surrogate.surrogate_scores,
                                        dtype=np.float32),
            surrogates=int(surrogate.surrogates), kind=str(surrogate.kind),
            surrogates_used=int(surrogate.surrogates_used),
            tested_p=float(surrogate.p_value),
            untestable_reason=surrogate.untestable_reason or "")
    return data


def _flattened_data(data, result, width: int) -> None:
    fs, m = data["rate"], data["half_width"]
    shown = data["shown"]
    bounds = result.peak_bounds
    if bounds is not None:
        reach = max(abs(b - m) for b in bounds) / fs
        shown = min(m / fs, max(shown, 1.25 * reach))
        data["bounds"] = np.array([(b - m) / fs for b in bounds])
        data["flattened_fraction"] = float(result.flattened_fraction)
    # In pairs / s per display bin, the averaged panel's unit.
    values = np.asarray(result.flattened, dtype=np.float64) * width
    extent = min(m, int(math.floor(shown * fs)))
    step = max(1, math.ceil((2 * extent + 1) / _FLATTENED_POINTS))
    picks = m + step * np.arange(-(extent // step), extent // step + 1)
    lags = np.arange(2 * m + 1) - m
    visible = np.abs(lags) <= extent
    centre = central_stretch(result.flattened, m, bounds)
    outside = visible.copy()
    outside[centre[0]:centre[1] + 1] = False
    data.update(flattened_lags=((picks - m) / fs).astype(np.float32),
                flattened=values[picks].astype(np.float32),
                flattened_shown=float(shown))
    top = _upper(values[outside])
    if top is not None:
        data["flattened_ylim"] = np.array(
            [min(0.0, 1.1 * float(np.min(values[outside]))), top])
        data["flattened_clipped"] = float(np.max(values[visible]))


def _spectrum_data(data, result, fmin, fmax) -> None:
    fs = data["rate"]
    frequencies = result.frequencies
    top = min(fs / 2.0, 2.0 * fmax)
    keep = frequencies <= top
    data.update(frequencies=frequencies[keep].astype(np.float32),
                spectrum=np.asarray(result.spectrum)[keep].astype(np.float32),
                spectrum_top=float(top))
    peak = _band_peak_bin(result)
    data["peak_magnitude"] = float(result.spectrum[peak])
    in_view = result.spectrum[(frequencies >= fmin / 2) & keep]
    if _upper(in_view, 1.15) is not None:
        data["spectrum_ylim"] = _upper(in_view, 1.15)
    first = int(np.searchsorted(frequencies, fmin * (1 - 1e-12)))
    found = harmonic_of(result.spectrum, peak, first)
    # A band peak on a band edge is a rhythm beyond the band leaking in (the
    # score's own note says which): no harmonic of a slower peak within.
    if found is not None and data.get("band_edge", "none") == "none":
        k, j = found
        data.update(harmonic_k=int(k), harmonic_hz=float(frequencies[j]),
                    harmonic_share=float(result.spectrum[j]
                                         / result.spectrum[peak]))


def _zoom_data(data, result, width: int) -> None:
    fs, m = data["rate"], data["half_width"]
    frequency = float(result.frequency)
    if not frequency > 0:
        return
    zoom_width = max(1, min(width, int(round(
        fs / frequency / _ZOOM_BINS_PER_CYCLE))))
    extent = min(m, int(math.floor(ZOOM_CYCLES * fs / frequency)))
    edges, values, _ = rebin(result.averaged, m, zoom_width, extent)
    # In pairs / s per display bin, as the other correlogram panels.
    data.update(zoom_edges=(edges / fs).astype(np.float32),
                zoom=(values * (width / zoom_width)).astype(np.float32),
                zoom_bin_ms=zoom_width / fs * 1000.0)


def save_figure_data(data: dict) -> bytes:
    """A figure's data as the bytes of an ``.npz`` file (no pickled
    object: strings as text arrays, None left out)."""
    stream = io.BytesIO()
    np.savez(stream, **{key: np.asarray(value) for key, value in
                        data.items() if value is not None})
    return stream.getvalue()


def load_figure_data(source) -> dict:
    """A figure's data from an ``.npz`` file written by
    ``save_figure_data`` (a path or a file object); pickled objects are
    refused."""
    with np.load(source, allow_pickle=False) as stored:
        return {key: (stored[key].item() if stored[key].ndim == 0
                      and key != "warnings" else stored[key])
                for key in stored.files}


# ----------------------------------------------------------------- drawing

def _figure(size, layout="constrained"):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=size, layout=layout)
    FigureCanvasAgg(figure)
    return figure


# A unit figure's fixed layout, inches: its width, each panel row's height
# with its titles and ticks, a title line, a banner line, the margins. Set
# once rather than worked out per figure (which costs as much as drawing
# it).
_UNIT_WIDTH = 12.0
_PANEL_ROW = 3.1
_TITLE_LINE = 0.24
_BANNER_LINE = 0.19
_MARGIN_TOP = 0.15
_MARGIN_BOTTOM = 0.65
# PNG compression: quick, the files a little larger.
_PNG = dict(compress_level=1)
# The report page's image of a unit: the same figure at a lower resolution
# (its 12 inches 600 pixels wide), lines and areas without antialiasing,
# in at most this many colors. About 15 KB (20 KB as the page's base64),
# so that a page of 400 units stays under 10 MB.
PAGE_DPI = 50
PAGE_COLORS = 16
# Two palette colors are kept apart when they differ by more than this
# (Euclidean, 0-255 a channel): the band's shading and the flattened
# stretch's gray stay two colors, the text's antialiased grays merge.
_PALETTE_SPACING = 20.0
_TEXT_GRAYS = ((0, 0, 0), (90, 90, 90), (165, 165, 165))


def _banner_text(warnings, notes=(), width: int = 110) -> str:
    return "\n".join(textwrap.fill(f"{kind}: {line}", width,
                                   subsequent_indent="  ")
                     for kind, lines in (("warning", warnings),
                                         ("note", notes))
                     for line in lines)


def _banner(axes, text: str) -> None:
    axes.set_axis_off()
    label = axes.text(0.5, 0.5, text, transform=axes.transAxes,
                      ha="center", va="center", fontsize=9,
                      parse_math=False,
                      bbox=dict(boxstyle="round", facecolor="#fff3b0",
                                edgecolor="#c89b00"))
    # Sized by its row of the grid, so a long line never squeezes the
    # panels.
    label.set_in_layout(False)


def _bars(axes, edges, values, **style) -> None:
    """Bars of values between edges drawn as one filled outline; the
    axes' limits are the caller's to set (the bars leave them alone,
    which is what makes them quick)."""
    from matplotlib.collections import PolyCollection

    edges = np.asarray(edges, dtype=np.float64)
    values = np.asarray(values, dtype=np.float64)
    x = np.repeat(edges, 2)
    y = np.concatenate([[0.0], np.repeat(values, 2), [0.0]])
    axes.add_collection(PolyCollection([np.column_stack([x, y])],
                                       closed=True, linewidths=0, **style),
                        autolim=False)


def _empty(axes, text: str) -> None:
    axes.text(0.5, 0.5, text, transform=axes.transAxes, ha="center",
              va="center", fontsize=10, color="0.35")


def plot_result(result: ScoreResult, path, fmin: float, fmax: float,
                title: str = "", *, p_value=None, q_value=None,
                alpha: float = ALPHA, full_window: bool = False,
                untestable_reason=None, footer: str = "", surrogate=None,
                verdict_word=None):
    """Writes a PNG of one result (``path``: a file name or a binary file
    object; None writes nothing, the Figure is returned) with five panels.

    - The averaged autocorrelogram in bins of about 1 ms (pairs per second
      per bin, the sums of its sample bins), over lags of +-max(200 ms,
      3 / fmin), or the whole window with ``full_window``; the lag-0 bin
      (each spike with itself) is left out and its value noted.
    - Beside it, a zoom on three cycles of the found frequency each side.
    - The smoothed correlogram with its central peak removed, the removed
      stretch (``result.peak_bounds``) shaded, in the same unit (pairs per
      second per displayed bin), its axis scaled without the lag-0 bin.
    - Beside it, the surrogate scores' distribution with the unit's score
      marked (``surrogate``, the ``SignificanceResult``, when given).
    - The spectrum with the band shaded and the peak marked.

    Every axis comes from the result's own rate (``result.rate``: the
    binned rate in the robust form), never from the stamps' rate.

    The title starts with ``title`` and the test's verdict: ``verdict_word``
    (the table's verdict, "rhythmic", "not testable"...) read at q when
    ``q_value`` is given, else at p; without ``verdict_word`` by the
    verdicts' rule from q (else p) at ``alpha`` (see ``verdict``; a NaN p
    reads "not testable", and ``untestable_reason`` goes into a note).
    Then the score, the
    frequency (with its interval over trials when the form gave one), p, q,
    the trials and spikes, the band, the surrogates and the form; an
    unscored result's title gives the reason. ``result.warnings`` appear in
    a banner on top, with notes on an untestable test and on a band peak
    that may be a harmonic of a slower peak (``harmonic_of``); ``footer``
    (what made the figure: the version, the date, the input) in small type
    at the bottom. Texts are drawn as they are (a ``$`` is no math). Uses
    matplotlib's Agg canvas directly, so no display and no global backend
    setting is involved. Returns the matplotlib Figure."""
    data = figure_data(result, fmin, fmax, surrogate, full_window)
    data.update(title=title, alpha=float(alpha), footer=footer)
    for key, value in (("p_value", p_value), ("q_value", q_value),
                       ("verdict", verdict_word),
                       ("untestable_reason", untestable_reason)):
        if value is not None:
            data[key] = value
    return draw_unit(data, path)


def plot_unit(result, fmin, fmax, path=None, *, row=None, **options):
    """One unit's figure, for a notebook: the five panels of
    ``plot_result``, returned as a matplotlib Figure (a notebook shows it)
    and written as a PNG to ``path`` when one is given.

    Parameters
    ----------
    result : ScoreResult or SignificanceResult
        What ``score``, ``significance`` or ``iter_unit_scores`` gave; a
        test also draws its surrogate scores.
    fmin, fmax : float
        The band the result was scored in, Hz.
    path : str, path or binary file, optional
        Where to write the PNG; None (the default) writes nothing.
    row : UnitScore, optional
        The unit's row: its id in the title, its verdict, p and q.
    **options
        As for ``plot_result`` (``title``, ``full_window``, ``footer``...).

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    TypeError
        For a result that is neither, or a missing band, in one line.

    Examples
    --------
    >>> import numpy as np
    >>> import vantorel
    >>> rng = np.random.default_rng(1)
    >>> trials = [np.arange(60, 3000, 125) + rng.normal(0, 10, 24)
    ...           for _ in range(10)]
    >>> test = vantorel.significance(trials, fs=1000, trial_length=3000,
    ...                              fmin=4, fmax=100, surrogates=99)
    >>> figure = vantorel.plot_unit(test, 4, 100)
    >>> len(figure.axes) >= 5
    True

    From a notebook over a recording, one unit of ``iter_unit_scores``:
    ``for row, result in vantorel.iter_unit_scores(...):
    vantorel.plot_unit(result, 4, 100, row=row)``.
    """
    surrogate = None
    if isinstance(result, SignificanceResult):
        surrogate, result = result, result.score_result
    if not isinstance(result, ScoreResult):
        raise TypeError(f"plot_unit draws a ScoreResult or a "
                        f"SignificanceResult, got {type(result).__name__}")
    if fmin is None or fmax is None:
        raise TypeError("plot_unit needs fmin and fmax: the band the result "
                        "was scored in, Hz")
    if row is not None:
        options.setdefault("title", f"unit {row.unit}")
        options.setdefault("verdict_word", row.verdict)
        for name in ("p_value", "q_value"):
            if getattr(row, name, None) is not None:
                options.setdefault(name, getattr(row, name))
    elif surrogate is not None:
        options.setdefault("p_value", surrogate.p_value)
        options.setdefault("untestable_reason", surrogate.untestable_reason)
    return plot_result(result, path, float(fmin), float(fmax),
                       surrogate=surrogate, **options)


def unit_notes(data: dict) -> list:
    """The notes a unit's figure adds to its warnings: why its test could
    not tell, and a band peak that may be a harmonic."""
    notes = []
    if data.get("verdict") == Verdict.NOT_TESTABLE or (
            "p_value" in data and not _known(data["p_value"])
            and data.get("scored")):
        notes.append(untestable_note(data.get("untestable_reason")))
    if "harmonic_k" in data:
        notes.append(
            f"the band peak at {data['frequency']:.2f} Hz lies at "
            f"{data['harmonic_k']} x {data['harmonic_hz']:.2f} Hz, a peak "
            f"of the spectrum {data['harmonic_share']:.2f} times as large: "
            f"it may be a harmonic of a {data['harmonic_hz']:.2f} Hz rhythm")
    return notes


def draw_unit(data: dict, path):
    """Draws a unit's figure from its data (``figure_data``, with the
    title's ``title``, ``p_value``, ``q_value``, ``verdict``, ``alpha`` and
    ``footer``) and writes it as a PNG to ``path`` (a file name or a binary
    file object); returns the Figure."""
    warnings = [str(w) for w in np.atleast_1d(data.get("warnings", []))]
    banner = _banner_text(warnings, unit_notes(data))
    lines = banner.count("\n") + 1 if banner else 0
    title = unit_title(data)
    heading = (_MARGIN_TOP + _TITLE_LINE * (title.count("\n") + 1)
               + (_BANNER_LINE * lines + 0.25 if lines else 0.1))
    height = heading + 3 * _PANEL_ROW + _MARGIN_BOTTOM
    figure = _figure((_UNIT_WIDTH, height), layout=None)
    grid = figure.add_gridspec(
        3, 2, width_ratios=[2.2, 1], left=0.065, right=0.985,
        bottom=_MARGIN_BOTTOM / height, top=1 - (heading + 0.3) / height,
        hspace=0.45, wspace=0.2)
    if lines:
        below_title = _MARGIN_TOP + _TITLE_LINE * (title.count("\n") + 1)
        _banner(figure.add_axes([0.02, 1 - (below_title + _BANNER_LINE
                                            * lines + 0.2) / height,
                                 0.96, (_BANNER_LINE * lines + 0.15)
                                 / height]), banner)
    averaged_axes = figure.add_subplot(grid[0, 0])
    zoom_axes = figure.add_subplot(grid[0, 1])
    flattened_axes = figure.add_subplot(grid[1, 0])
    surrogate_axes = figure.add_subplot(grid[1, 1])
    spectrum_axes = figure.add_subplot(grid[2, :])
    bin_ms = data["bin_ms"]
    unit = f"pairs / s per {bin_ms:.3g} ms"

    _averaged_panel(averaged_axes, data, unit)
    _zoom_panel(zoom_axes, data, unit)
    _flattened_panel(flattened_axes, data, unit)
    _surrogate_panel(surrogate_axes, data)
    _spectrum_panel(spectrum_axes, data)
    figure.suptitle(title, fontsize=11, parse_math=False, va="top",
                    y=1 - _MARGIN_TOP / height)
    _footer(figure, data.get("footer", ""))
    return _saved(figure, path)


# A band's row of a multi-band figure, inches, and the report page's
# compact one and its width.
_BAND_ROW = 2.6
_COMPACT_BAND_ROW = 1.3
_COMPACT_WIDTH = 8.5


def draw_bands(payload: dict, path, compact: bool = False):
    """Draws a unit's figure over the bands of a scan and writes it as a
    PNG to ``path``: one row per band, its flattened autocorrelogram and
    its spectrum with the band marked and its peak, each titled with the
    band's verdict and q. ``payload``: ``title``, ``summary`` (the unit's
    line), ``footer`` and ``bands``, each band's figure data (as
    ``draw_unit`` takes it, with ``band``, ``verdict``, ``p_value``,
    ``q_value`` and, for a band whose rhythm the unit's summary names in
    another band, that band's label as ``named_in``), or for a band
    without a score its ``band``, ``fmin``, ``fmax``, ``verdict`` and
    ``note``. ``compact``: the report page's
    image, smaller and without the spectra's legends (the titles say the
    verdict, q and peak). ``path`` None: drawn, not written (the page
    writes its own image of it). Returns the Figure."""
    bands = list(payload["bands"])
    row_height = _COMPACT_BAND_ROW if compact else _BAND_ROW
    title = _wrapped(" - ".join(part for part in (payload.get("title"),
                                                  payload.get("summary"))
                                if part))
    heading = _MARGIN_TOP + _TITLE_LINE * (title.count("\n") + 1) + 0.1
    height = heading + row_height * len(bands) + _MARGIN_BOTTOM
    figure = _figure((_COMPACT_WIDTH if compact else _UNIT_WIDTH, height),
                     layout=None)
    # The compact image's correlogram label takes two lines: room for both.
    grid = figure.add_gridspec(
        len(bands), 2, width_ratios=[1, 1.25],
        left=0.095 if compact else 0.065, right=0.985,
        bottom=_MARGIN_BOTTOM / height, top=1 - (heading + 0.3) / height,
        hspace=0.75, wspace=0.18)
    for at, data in enumerate(bands):
        left = figure.add_subplot(grid[at, 0])
        right = figure.add_subplot(grid[at, 1])
        name = (f"{data['band']} ({data['fmin']:g}-{data['fmax']:g} Hz)"
                if data["band"] != f"{data['fmin']:g}-{data['fmax']:g}"
                else f"{data['band']} Hz")
        if "bin_ms" not in data:
            # A band the trials cannot hold: no correlogram of it.
            for axes in (left, right):
                axes.set_xticks([])
                axes.set_yticks([])
            _empty(left, textwrap.fill(str(data.get("note", "")), 60))
            _empty(right, "not scored in this band")
            left.set_title(f"{name}: {data.get('verdict')}", fontsize=10,
                           parse_math=False)
            continue
        _flattened_panel(left, data, ("pairs / s\nper " if compact else
                                      "pairs / s per ")
                         + f"{data['bin_ms']:.3g} ms")
        # The band's verdict in place of the panel's own title; a band
        # whose rhythm is named in another band says where (in the
        # compact image beside its spectrum, where there is room), and is
        # not marked as a rhythm of its own.
        reading = _reading(data) or "not tested"
        named_in = data.get("named_in")
        beside = f"the rhythm named in {named_in}" if named_in else ""
        if beside and not compact:
            reading += f", {beside}"
        left.set_title(f"{name}: {reading}", fontsize=10, parse_math=False,
                       color=("tab:red" if data.get("verdict") == "rhythmic"
                              and not named_in else "black"))
        _spectrum_panel(right, data)
        right.set_title(f"score {data['score']:.3g}, peak "
                        f"{data['frequency']:.3g} Hz"
                        + (f"; {beside}" if beside else "") if compact else
                        f"spectrum, {name}; score {data['score']:.3g}",
                        fontsize=10)
        if compact:
            # The ticks say the magnitude; its label would run into the
            # correlogram beside it at this size.
            right.get_legend().remove()
            right.set_ylabel("")
        if at < len(bands) - 1:
            left.set_xlabel("")
            right.set_xlabel("")
    figure.suptitle(title, fontsize=11, parse_math=False, va="top",
                    y=1 - _MARGIN_TOP / height)
    _footer(figure, payload.get("footer", ""))
    return _saved(figure, path)


def _palette(colors: np.ndarray, counts: np.ndarray, most: int):
    """A palette of up to `most` colors: _TEXT_GRAYS, then the distinct
    `colors` (n x 3), the most used first, each farther than
    _PALETTE_SPACING from those taken before it; and the index of the
    nearest palette color of each color."""
    order = np.argsort(-counts, kind="stable")
    # Black and two grays first, whatever their share of pixels: the text
    # and its antialiased edges, which would else take the nearest color.
    taken = [np.array(gray, dtype=np.float64) for gray in _TEXT_GRAYS]
    for index in order:
        color = colors[index].astype(np.float64)
        if all(np.sum((color - other) ** 2) > _PALETTE_SPACING ** 2
               for other in taken):
            taken.append(color)
            if len(taken) == most:
                break
    palette = np.rint(np.array(taken)).astype(np.int64)
    distance = ((colors[:, None, :].astype(np.int64)
                 - palette[None, :, :]) ** 2).sum(axis=2)
    return palette.astype(np.uint8), distance.argmin(axis=1)


def page_png(figure) -> bytes:
    """A drawn figure as the report page shows it: PNG of PAGE_DPI, lines
    and areas without antialiasing (so that they keep their own colors),
    in at most PAGE_COLORS colors of the figure's own, each pixel the
    nearest of them. The figure's artists keep antialiasing off after."""
    from PIL import Image

    for artist in figure.findobj(lambda a: hasattr(a, "set_antialiased")):
        artist.set_antialiased(False)
    figure.set_dpi(PAGE_DPI)
    figure.canvas.draw()
    pixels = np.asarray(figure.canvas.buffer_rgba())[..., :3]
    height, width = pixels.shape[:2]
    flat = pixels.reshape(-1, 3)
    colors, inverse, counts = np.unique(flat, axis=0, return_inverse=True,
                                        return_counts=True)
    palette, nearest = _palette(colors, counts, PAGE_COLORS)
    indices = nearest[inverse.reshape(-1)].astype(np.uint8)
    image = Image.frombytes("P", (width, height), indices.tobytes())
    image.putpalette(palette.reshape(-1).tolist())
    stream = io.BytesIO()
    image.save(stream, format="PNG", optimize=True)
    return stream.getvalue()


def _averaged_panel(axes, data, unit) -> None:
    shown = data["shown"]
    binned = np.asarray(data["averaged"], dtype=np.float64)
    if binned.size and np.any(binned > 0):
        half = binned.size // 2  # lag 0 drawn as an empty gap
        _bars(axes, np.asarray(data["averaged_edges"]) * 1e3,
              np.insert(binned, half, 0.0), color="tab:blue", alpha=0.8)
        axes.set_ylim(0, _upper(binned))
        axes.annotate(f"lag 0 (each spike with itself, "
                      f"{data['lag_zero']:.4g} pairs/s) left out",
                      (0.01, 0.97), xycoords="axes fraction", va="top",
                      fontsize=8, color="0.3")
    else:
        _empty(axes, "no spike pairs besides lag 0")
    if shown > 0:
        axes.set_xlim(-shown * 1000.0, shown * 1000.0)
    axes.set_title(f"averaged autocorrelogram, {data['bin_ms']:.3g} ms bins",
                   fontsize=10)
    axes.set_xlabel("lag (ms)")
    axes.set_ylabel(unit)


def _zoom_panel(axes, data, unit) -> None:
    if "zoom" not in data or not np.any(np.asarray(data["zoom"]) > 0):
        _empty(axes, "no zoom: no frequency found")
        axes.set_title("zoom", fontsize=10)
        return
    frequency = data["frequency"]
    values = np.asarray(data["zoom"], dtype=np.float64)
    edges = np.asarray(data["zoom_edges"]) * 1e3
    half = values.size // 2
    _bars(axes, edges, np.insert(values, half, 0.0), color="tab:blue",
          alpha=0.6)
    if "flattened" in data:
        # The smoothed correlogram where it was kept: not over the
        # flattened stretch, which would hide the cycles within it.
        lags = np.asarray(data["flattened_lags"]) * 1e3
        values = np.asarray(data["flattened"], dtype=np.float64).copy()
        if "bounds" in data:
            left, right = (float(b) * 1e3 for b in data["bounds"])
            values[(lags > left) & (lags < right)] = np.nan
        inside = np.abs(lags) <= edges[-1]
        axes.plot(lags[inside], values[inside], color="tab:green",
                  linewidth=1)
    period = 1000.0 / frequency
    for k in range(1, ZOOM_CYCLES + 1):
        for sign in (-1, 1):
            if k * period <= edges[-1]:
                axes.axvline(sign * k * period, color="tab:red",
                             linestyle=":", linewidth=0.8)
    axes.set_xlim(edges[0], edges[-1])
    axes.set_ylim(0, _upper(values))
    axes.set_title(f"zoom: cycles of {frequency:.2f} Hz (red), "
                   f"{data['zoom_bin_ms']:.3g} ms bins", fontsize=10)
    axes.set_xlabel("lag (ms)")
    axes.set_ylabel(unit)


def _flattened_panel(axes, data, unit) -> None:
    title = "smoothed, central peak removed"
    shown = data.get("flattened_shown", data["shown"])
    if "flattened" in data:
        axes.plot(np.asarray(data["flattened_lags"]) * 1e3,
                  data["flattened"], linewidth=0.9, color="tab:green")
        if "flattened_ylim" in data:
            low, top = (float(v) for v in data["flattened_ylim"])
            axes.set_ylim(low, top)
            if data["flattened_clipped"] > top:
                axes.annotate(f"centre clipped (up to "
                              f"{data['flattened_clipped']:.3g})",
                              (0.01, 0.97), xycoords="axes fraction",
                              va="top", fontsize=8, color="0.3")
    else:
        _empty(axes, "no flattened correlogram: the average was not scored")
    if "bounds" in data:
        left, right = (float(b) * 1e3 for b in data["bounds"])
        axes.axvspan(left, right, color="0.5", alpha=0.18, lw=0)
        for bound in (left, right):
            axes.axvline(bound, color="0.35", linestyle=":", linewidth=1)
        title += (f": {_ms(left)} to {_ms(right)} ms flattened "
                  f"({_percent(data['flattened_fraction'])} of the window)")
    if shown > 0:
        axes.set_xlim(-shown * 1000.0, shown * 1000.0)
    axes.set_title(title, fontsize=10)
    axes.set_xlabel("lag (ms)")
    axes.set_ylabel(unit)


def _surrogate_panel(axes, data) -> None:
    axes.set_title("surrogate test", fontsize=10)
    axes.set_xlabel("score")
    scores = np.asarray(data.get("surrogate_scores", []), dtype=np.float64)
    scorable = scores[scores >= 0]
    if "surrogate_scores" not in data:
        _empty(axes, "no surrogate test")
        return
    if not scorable.size:
        _empty(axes, "no surrogate could be scored")
        return
    score = data["score"]
    low = min(scorable.min(), score)
    high = max(scorable.max(), score)
    if high == low:  # every surrogate scores alike
        low, high = low - 0.5, high + 0.5
    edges = np.linspace(low, high, 41)
    counts, _ = np.histogram(scorable, bins=edges)
    _bars(axes, edges, counts, color="0.6",
          label=f"{scorable.size} surrogates")
    axes.set_xlim(edges[0] - 0.02 * (edges[-1] - edges[0]),
                  edges[-1] + 0.02 * (edges[-1] - edges[0]))
    axes.set_ylim(0, 1.1 * counts.max())
    axes.axvline(score, color="tab:red", linewidth=1.5,
                 label=f"unit {score:.3g}")
    p = data.get("tested_p", math.nan)
    if _known(p):
        axes.set_title(f"surrogate test: p = {p:.3g} ({data['kind']})",
                       fontsize=10)
    else:
        axes.set_title(f"surrogate test: not testable ({data['kind']})",
                       fontsize=10)
    unscorable = scores.size - scorable.size
    if unscorable:
        axes.annotate(f"{unscorable} not scorable", (0.01, 0.97),
                      xycoords="axes fraction", va="top", fontsize=8,
                      color="0.3")
    axes.set_ylabel("surrogates")
    axes.legend(loc="upper right", fontsize=8)


def _spectrum_panel(axes, data) -> None:
    fmin, fmax = data["fmin"], data["fmax"]
    top = data.get("spectrum_top", min(data["rate"] / 2.0, 2.0 * fmax))
    axes.axvspan(fmin, fmax, color="tab:orange", alpha=0.15, lw=0,
                 label=f"band {fmin:g}-{fmax:g} Hz")
    if "spectrum" in data:
        frequencies = np.asarray(data["frequencies"])
        spectrum = np.asarray(data["spectrum"])
        frequency = data["frequency"]
        axes.plot(frequencies, spectrum, linewidth=0.9, color="tab:purple")
        axes.axvline(frequency, color="tab:red", linestyle="--",
                     linewidth=0.8)
        axes.plot([frequency], [data["peak_magnitude"]], "v",
                  color="tab:red", label=f"peak {frequency:.2f} Hz")
        interval = frequency_interval_text(data)
        if interval and _within_band(data):
            axes.axvspan(data["frequency_low"], data["frequency_high"],
                         color="tab:red", alpha=0.15, lw=0, label=interval)
        if "harmonic_hz" in data:
            axes.plot([data["harmonic_hz"]],
                      [data["harmonic_share"] * data["peak_magnitude"]],
                      "v", color="tab:brown",
                      label=f"peak {data['harmonic_hz']:.2f} Hz "
                      f"(band peak = {data['harmonic_k']} x it)")
        if data["band_edge"] != "none" and _known(data["band_edge_hz"]):
            outside = data["band_edge_hz"]
            # Beyond the axis (a slow band's view ends at 2 fmax) the
            # legend says so, rather than name a line nobody sees.
            beyond = outside > top
            axes.axvline(min(outside, top), color="tab:brown",
                         linestyle=":", linewidth=1,
                         label=f"larger outside the band: {outside:.3g} Hz"
                         + (" (beyond the axis)" if beyond else ""),
                         visible=not beyond)
        if "spectrum_ylim" in data:
            axes.set_ylim(0, data["spectrum_ylim"])
    else:
        _empty(axes, "no spectrum: the average was not scored")
    axes.set_xlim(0, top)
    axes.set_title("spectrum of the flattened autocorrelogram", fontsize=10)
    axes.set_xlabel("frequency (Hz)")
    axes.set_ylabel("magnitude")
    axes.legend(loc="upper right", fontsize=8)


def _saved(figure, path):
    """The figure, written as a PNG to path first when one is given (100 dpi,
    quick compression: every figure's size)."""
    if path is not None:
        figure.savefig(path, format="png", dpi=100, pil_kwargs=_PNG)
    return figure


def _footer(figure, text: str) -> None:
    """What made the figure, in small grey type under its panels (the
    layout keeps room for it); nothing for an empty text."""
    if text:
        figure.supxlabel(text, fontsize=7, color="0.35", x=0.01,
                         horizontalalignment="left", parse_math=False,
                         **({} if figure.get_layout_engine() else
                            dict(y=0.004, va="bottom")))


def _reading(data: dict):
    """The verdict's words: "rhythmic at 6.02 Hz (q = 0.003)", "not
    testable: <reason>"..., or None without a test."""
    said = data.get("verdict")
    p, q = data.get("p_value"), data.get("q_value")
    if said is None:
        reading = verdict(p, q, data["frequency"], data.get("alpha", ALPHA),
                          data["band_edge"])
        if reading is None and p is not None and not _known(p):
            said = Verdict.NOT_TESTABLE
        else:
            return reading
    if said in (Verdict.NOT_TESTABLE, Verdict.NOT_TESTED, Verdict.NOT_SCORED,
                Verdict.FAILED):
        return str(said)
    name, value = ("q", q) if _known(q) else ("p", p)
    at = f" at {data['frequency']:.2f} Hz" if said == Verdict.RHYTHMIC else ""
    return f"{said}{at} ({name} = {value:.3g})" if _known(value) \
        else f"{said}{at}"


def _within_band(data: dict) -> bool:
    return (data["fmin"] <= data["frequency_low"]
            and data["frequency_high"] <= data["fmax"])


def frequency_interval_text(data: dict) -> str:
    """The frequency's interval over trials as a figure says it: "a to b
    Hz"; "the same bin without any one trial" when no trial moves the peak
    (the interval is then one bin wide, not exact); "peak moves across the
    band without some trials" when the interval reaches past the band, where
    its bounds (below 0 Hz, say) are no frequencies. "" without one."""
    low, high = data.get("frequency_low"), data.get("frequency_high")
    if not (_known(low) and _known(high)):
        return ""
    if not _within_band(data):
        return "peak moves across the band without some trials"
    if low == high:
        return "the same bin without any one trial"
    return f"{low:.2f} to {high:.2f} Hz over trials"


def unit_title(data: dict) -> str:
    """A unit's figure title from its data: the name and the verdict, then
    its numbers, then how it was found."""
    title = data.get("title", "")
    trials = (f"{data['trials']} trials, {data['spike_count']} spikes, "
              f"band {data['fmin']:g}-{data['fmax']:g} Hz")
    if not data["scored"]:
        head = f"not scored: {data['reason']}"
        head = f"{title}: {head}" if title else head
        return _wrapped(f"{head}\n{trials}")
    reading = _reading(data)
    numbers = [f"score {data['score']:.3g}"]
    if _known(data["score_low"]) and _known(data["score_high"]):
        numbers[0] += f" ({data['score_low']:.3g}-{data['score_high']:.3g})"
    frequency = f"{data['frequency']:.2f} Hz"
    interval = frequency_interval_text(data)
    if interval:
        frequency += f" ({interval})"
    numbers += [frequency, f"confidence {data['confidence']:.2f}"]
    p, q = data.get("p_value"), data.get("q_value")
    if _known(p):
        numbers.append(f"p = {p:.3g}")
    if _known(q):
        numbers.append(f"q = {q:.3g}")
    how = [trials]
    if "surrogates" in data:
        # A test the sequential rule stopped drew fewer than K.
        used = int(data.get("surrogates_used", data["surrogates"]))
        drawn = (f"{used} of up to {data['surrogates']}"
                 if used < data["surrogates"] else f"{data['surrogates']}")
        how.append(f"{drawn} {data['kind']} surrogates")
    if data["form"] == "robust":
        how.append(data["form_text"])
    elif data["overlap_corrected"]:
        how.append("classic form, overlap-corrected")
    else:
        how.append("classic form")
    head = " - ".join(part for part in (title, reading) if part)
    line = ", ".join(numbers) + "\n" + ", ".join(how)
    return _wrapped(f"{head}\n{line}" if head else line)


def _wrapped(text: str, width: int = 120) -> str:
    """Each line of a title within the figure's width."""
    return "\n".join(textwrap.fill(line, width, subsequent_indent="  ")
                     for line in text.split("\n"))


# ----------------------------------------------------------------- summary

# The verdicts in the order the summary counts them, and their colours.
VERDICT_COLOURS = {
    Verdict.RHYTHMIC: "tab:red", Verdict.SLOWER_THAN_THE_BAND: "tab:orange",
    Verdict.FASTER_THAN_THE_BAND: "tab:olive", Verdict.NOT_RHYTHMIC: "0.55",
    Verdict.NOT_TESTABLE: "tab:purple", Verdict.NOT_TESTED: "tab:cyan",
    Verdict.NOT_SCORED: "0.3", Verdict.FAILED: "black"}
# In a scan, a band whose rhythm is one named in another band (the twin of
# a rhythm on the edge they share, or a band slower or faster than the band
# with a rhythmic one below or above it) is shown as such, not by its own
# verdict: each rhythm is counted once, in the band the summary names.
NAMED_ELSEWHERE = "its rhythm named in another band"
SCAN_COLOURS = {Verdict.RHYTHMIC: "tab:red", NAMED_ELSEWHERE: "#f0a0a0",
                **{said: colour for said, colour in VERDICT_COLOURS.items()
                   if said != Verdict.RHYTHMIC}}
_MARKERS = ("o", "s", "^", "D", "v", "P")
# The summary writes the ids of at most this many rhythmic units, the
# highest-scoring: more could not be read.
MOST_IDS = 60


def plot_summary(rows, path, alpha: float = ALPHA, form=None,
                 footer: str = "", band=None, bands=None):
    """Writes a PNG over the units of a run, readable for hundreds of
    units: each unit's score against its q-value (its p-value when no q is
    known; log axis, the threshold ``alpha`` drawn in the same quantity),
    coloured by verdict, with the ids of the rhythmic units on their
    points and the units' labels as marker shapes named once in the
    legend; a histogram of the rhythmic units' frequencies (over ``band``,
    (fmin, fmax), when given); and the count of units of each verdict.

    ``rows`` are objects with ``unit``, ``score``, ``frequency_hz`` (or
    ``frequency``), ``p_value`` and optionally ``q_value``, ``label`` and
    ``verdict`` attributes (for instance ``vantorel.UnitScore``). Without
    a verdict, a unit is rhythmic when its q (else its p) is at most
    ``alpha``. Units with a NaN score or a NaN or missing p-value are left
    out of the first panel and counted in a note. ``form``, the form's
    words ("robust form, 1 ms bins"), goes into the title; ``footer`` under
    the panels, as in ``plot_result``. With ``bands`` (the (label, fmin,
    fmax) of a scan, whose rows are each unit in each band, with a
    ``band`` attribute and ``fmin_hz``, ``fmax_hz`` when they are not the
    band's) the frequencies are on a log axis with the bands marked, and
    the last panel counts the units of each verdict in each band. Each
    rhythm is counted once, in the band its unit's summary line names
    (``vantorel.bands.summary_line``): a band whose rhythm is the one named
    in another band (a rhythm on the edge they share, rhythmic in both,
    or slower than the band with it below) is shown as such, in every
    panel. Returns the matplotlib Figure."""
    units = [_summary_row(row, alpha) for row in rows]
    colours = VERDICT_COLOURS
    if bands:
        _shown_in_scan(units, bands)
        colours = SCAN_COLOURS
    decided_by = "q" if any(_known(u["q"]) for u in units) else "p"
    for u in units:
        u["x"] = u["q"] if decided_by == "q" else u["p"]
    plotted = [u for u in units if _known(u["score"]) and _known(u["x"])
               and u["x"] > 0]
    left_out = len(units) - len(plotted)
    rhythmic = [u for u in units if u["shown"] == Verdict.RHYTHMIC]
    edges = [u for u in units if u["verdict"] in (
        Verdict.SLOWER_THAN_THE_BAND, Verdict.FASTER_THAN_THE_BAND)]
    judged = any(u["said"] for u in units)

    figure = _figure((15, 5.4))
    score_axes, frequency_axes, count_axes = figure.subplots(
        1, 3, gridspec_kw=dict(width_ratios=[1.4, 1, 0.8]))
    labels = sorted({u["label"] for u in plotted if u["label"]})
    shapes = ({label: _MARKERS[k] for k, label in enumerate(labels)}
              if 0 < len(labels) <= len(_MARKERS) else {})
    if plotted:
        for said, colour in colours.items():
            group = [u for u in plotted if u["shown"] == said]
            for shape in sorted({shapes.get(u["label"], "o")
                                 for u in group}):
                members = [u for u in group
                           if shapes.get(u["label"], "o") == shape]
                score_axes.scatter([u["x"] for u in members],
                                   [u["score"] for u in members], s=22,
                                   marker=shape, color=colour, zorder=3,
                                   alpha=0.85, linewidths=0)
        xs = [u["x"] for u in plotted]
        score_axes.set_xscale("log")
        score_axes.set_xlim(min(min(xs), alpha) / 2.5,
                            min(1.5, max(max(xs), alpha) * 2.5))
        score_axes.axvline(alpha, color="tab:red", linestyle="--",
                           linewidth=0.9)
        score_axes.margins(y=0.1)
        _summary_legend(score_axes, plotted, shapes, decided_by, alpha,
                        colours)
    else:
        _empty(score_axes, "no unit has both a score and a p-value\n"
                           "(run the surrogate test)")
    quantity = ("p-value (surrogate test)" if decided_by == "p" else
                "q-value (false-discovery corrected across units x bands)"
                if bands else
                "q-value (false-discovery corrected across the units)")
    score_axes.set_xlabel(quantity)
    score_axes.set_ylabel("oscillation score")
    named = sorted((u for u in plotted if u["shown"] == Verdict.RHYTHMIC),
                   key=lambda u: -u["score"])
    score_axes.set_title(f"score against {decided_by}; ids of the "
                         f"rhythmic units", fontsize=10)

    frequencies = [u["frequency"] for u in rhythmic if _known(u["frequency"])]
    if bands:
        low = min(float(b[1]) for b in bands)
        high = max(float(b[2]) for b in bands)
        for k, (_, fmin, fmax) in enumerate(bands):
            frequency_axes.axvspan(fmin, fmax, color="0.5",
                                   alpha=0.08 + 0.08 * (k % 2), lw=0)
        if frequencies:
            frequency_axes.hist(frequencies, bins=np.geomspace(low, high,
                                                               41),
                                color="tab:red")
            frequency_axes.yaxis.get_major_locator().set_params(
                integer=True)
        else:
            _empty(frequency_axes, "no rhythmic unit")
        frequency_axes.set_xscale("log")
        frequency_axes.set_xlim(low, high)
        frequency_axes.set_ylim(0, frequency_axes.get_ylim()[1] * 1.15)
        # Every other band's name a line lower: narrow bands on the log
        # axis (high-gamma) would else run into their neighbours'.
        for k, (label, fmin, fmax) in enumerate(bands):
            frequency_axes.annotate(
                str(label), (math.sqrt(fmin * fmax), 0.99 - 0.05 * (k % 2)),
                ha="center", va="top", fontsize=8, color="0.3",
                parse_math=False, xycoords=("data", "axes fraction"))
    elif frequencies:
        if band is not None:
            low, high = float(band[0]), float(band[1])
            bins = np.linspace(low, high, int(min(48, max(
                4, math.ceil(high - low)))) + 1)
        else:
            bins = np.histogram_bin_edges(frequencies, bins="auto")
        frequency_axes.hist(frequencies, bins=bins, color="tab:red")
        frequency_axes.yaxis.get_major_locator().set_params(integer=True)
    else:
        _empty(frequency_axes, "no rhythmic unit")
    if band is not None and not bands:
        frequency_axes.set_xlim(float(band[0]), float(band[1]))
    frequency_axes.set_xlabel("frequency (Hz)")
    frequency_axes.set_ylabel("rhythmic units")
    frequency_axes.set_title(
        f"frequencies of the {len(rhythmic)} rhythms, each in the band "
        f"that names it" if bands else
        f"frequencies of the {len(rhythmic)} rhythmic units", fontsize=10)
    if bands:
        _band_counts(count_axes, rows, units, bands)
        note = _scan_note(units, bands, decided_by, alpha, left_out, form)
        figure.suptitle(note, fontsize=10, parse_math=False)
        _footer(figure, footer)
        figure.canvas.draw()
        _ids(score_axes, decided_by, len(named), [
            (u["x"], u["score"], f"{u['unit']} {u['band']}")
            for u in named[:MOST_IDS]])
        return _saved(figure, path)

    counts = [(said, sum(1 for u in units if u["verdict"] == said))
              for said in VERDICT_COLOURS]
    counts = [(said, n) for said, n in counts if n] or [(Verdict.RHYTHMIC, 0)]
    positions = np.arange(len(counts))[::-1]
    count_axes.barh(positions, [n for _, n in counts],
                    color=[VERDICT_COLOURS[s] for s, _ in counts])
    count_axes.set_yticks(positions, [s for s, _ in counts], fontsize=9)
    for at, (_, n) in zip(positions, counts):
        count_axes.annotate(f" {n}", (n, at), va="center", fontsize=9)
    count_axes.set_xlim(0, max(1, max(n for _, n in counts)) * 1.2)
    _whole_ticks(count_axes.xaxis)
    count_axes.set_xlabel("units")
    count_axes.set_title("units per verdict", fontsize=10)

    if judged:
        note = (f"{len(units)} units; rhythmic: {decided_by} <= {alpha:g} "
                f"and the band peak on no band edge ({len(rhythmic)})")
        if edges:
            note += f"; on a band edge: {len(edges)}"
    else:
        note = (f"{len(units)} units; significant: {decided_by} <= "
                f"{alpha:g} ({len(rhythmic)})")
    if left_out:
        note += f"; {left_out} left out (not scored, or no p-value)"
    if form:
        note += f"\n{form}"
    figure.suptitle(note, fontsize=10, parse_math=False)
    _footer(figure, footer)
    # Ids go on once the layout is settled, each where it overlaps no id
    # already placed.
    figure.canvas.draw()
    _ids(score_axes, decided_by, len(named),
         [(u["x"], u["score"], str(u["unit"])) for u in named[:MOST_IDS]])
    return _saved(figure, path)


def _band_counts(axes, rows, units, bands) -> None:
    """The units of each band by what it reads (a rhythm named in another
    band counted as such), as stacked bars."""
    labels = [str(b[0]) for b in bands]
    positions = np.arange(len(labels))[::-1]
    left = np.zeros(len(labels))
    for said, colour in SCAN_COLOURS.items():
        counts = np.array([sum(1 for u in units if u["band"] == label
                               and u["shown"] == said)
                           for label in labels], dtype=float)
        if not counts.any():
            continue
        axes.barh(positions, counts, left=left, color=colour, label=said)
        left += counts
    for at, label in zip(positions, labels):
        rhythmic = sum(1 for u in units if u["band"] == label
                       and u["shown"] == Verdict.RHYTHMIC)
        axes.annotate(f" {rhythmic} rhythmic", (left[labels.index(label)],
                                                at), va="center",
                      fontsize=8)
    axes.set_yticks(positions, labels, fontsize=9)
    axes.set_xlim(0, max(1.0, left.max()) * 1.45)
    _whole_ticks(axes.xaxis)
    axes.set_xlabel("units")
    axes.set_title("units per band and verdict", fontsize=10)
    legend = axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.13),
                         ncol=2, fontsize=7, frameon=False)
    for text in legend.get_texts():
        text.set_parse_math(False)


def _whole_ticks(axis) -> None:
    """Ticks on whole numbers only: the axis counts units."""
    from matplotlib.ticker import MaxNLocator

    axis.set_major_locator(MaxNLocator(integer=True))


def _shown_in_scan(units, bands) -> None:
    """What each of a scan's rows shows (u["shown"]): its verdict, or
    NAMED_ELSEWHERE when the core's summary names its rhythm in another
    band; each unit's rows read together, as its summary line."""
    edges = {str(label): (float(fmin), float(fmax))
             for label, fmin, fmax in bands}
    grouped = {}
    for u in units:
        grouped.setdefault(u["unit"], []).append(u)
    for members in grouped.values():
        facts = [dict(band=u["band"], fmin_hz=u["fmin"], fmax_hz=u["fmax"],
                      verdict=u["verdict"], frequency_hz=u["frequency"],
                      score=u["score"]) for u in members]
        for fact in facts:
            if fact["fmin_hz"] is None or fact["fmax_hz"] is None:
                fact["fmin_hz"], fact["fmax_hz"] = edges.get(
                    str(fact["band"]), (None, None))
        _, roles = summary_and_roles(facts)
        for u, role in zip(members, roles):
            if role == ELSEWHERE:
                u["shown"] = NAMED_ELSEWHERE


def _scan_note(units, bands, decided_by, alpha, left_out, form) -> str:
    """The title of a scan's summary: units, bands, tests and how many
    units are rhythmic in some band."""
    ids = {u["unit"] for u in units}
    rhythmic = {u["unit"] for u in units if u["shown"] == Verdict.RHYTHMIC}
    note = (f"{len(ids)} units in {len(bands)} bands ({len(units)} tests); "
            f"rhythmic in some band: {len(rhythmic)} ({decided_by} <= "
            f"{alpha:g} across every test, the band peak on no band edge)")
    if left_out:
        note += f"; {left_out} tests left out (not scored, or no p-value)"
    if form:
        note += f"\n{form}"
    return note


def _summary_legend(axes, plotted, shapes, decided_by, alpha,
                    colours) -> None:
    from matplotlib.lines import Line2D

    handles = []
    for said, colour in colours.items():
        n = sum(1 for u in plotted if u["shown"] == said)
        if n:
            handles.append(Line2D([], [], linestyle="", marker="o",
                                  color=colour, label=f"{said} ({n})"))
    handles.append(Line2D([], [], color="tab:red", linestyle="--",
                          label=f"{decided_by} = {alpha:g}"))
    for label, shape in shapes.items():
        handles.append(Line2D([], [], linestyle="", marker=shape,
                              color="0.4", label=f"label {label}"))
    legend = axes.legend(handles=handles, loc="best", fontsize=8)
    for text in legend.get_texts():
        text.set_parse_math(False)


# Offsets in points tried in turn for a point's label.
_LABEL_OFFSETS = [(4, 3), (4, -10), (-4, 3), (-4, -10), (4, 12), (-4, 12),
                  (4, -19), (-4, -19), (4, 21), (-4, 21)]


def _label_points(axes, points) -> int:
    """Writes each point's name beside it where it overlaps no name already
    written, the highest points first; a name with no room is left out
    (names written over one another could not be read). Returns how many
    were written."""
    renderer = axes.figure.canvas.get_renderer()
    placed = []
    for x, y, name in sorted(points, key=lambda point: (-point[1], point[0])):
        for dx, dy in _LABEL_OFFSETS:
            label = axes.annotate(name, (x, y), xytext=(dx, dy),
                                  textcoords="offset points", fontsize=7,
                                  ha="left" if dx > 0 else "right",
                                  parse_math=False)
            box = label.get_window_extent(renderer)
            if not any(box.overlaps(other) for other in placed):
                placed.append(box)
                break
            label.remove()
    return len(placed)


def _ids(axes, decided_by: str, rhythmic: int, points) -> None:
    """The ids of the rhythmic points (the highest-scoring MOST_IDS), and
    the panel's title saying how many of the rhythmic ones have theirs."""
    written = _label_points(axes, points)
    if written < rhythmic:
        axes.set_title(f"score against {decided_by}; ids of {written} of "
                       f"{rhythmic} rhythmic units\n(the highest-scoring "
                       f"that have room)", fontsize=10)


def _summary_row(row, alpha) -> dict:
    def number(*names):
        for name in names:
            value = getattr(row, name, None)
            if value is not None:
                return float(value)
        return None

    p, q = number("p_value"), number("q_value")
    score = number("score")
    said = getattr(row, "verdict", None)
    if said is None:  # by the verdicts' rule, the test's sign at alpha
        value = q if _known(q) else p
        sign = (float("nan") if value is None or not _known(value)
                else 0.0 if value <= alpha else 1.0)
        said_now = unit_verdict(score is not None and _known(score),
                                p is not None, sign,
                                getattr(row, "band_edge", None) or "none")
    else:
        said_now = said
    label = getattr(row, "label", None)
    return {"unit": getattr(row, "unit"), "label": label or None,
            "band": getattr(row, "band", None),
            "fmin": number("fmin_hz"), "fmax": number("fmax_hz"),
            "score": score, "frequency": number("frequency_hz", "frequency"),
            "p": p, "q": q, "verdict": said_now, "shown": said_now,
            "said": said is not None}
