"""PNG figures: one result's correlograms and spectrum, and a summary over
the units of a run."""

from __future__ import annotations

import math
import textwrap

import numpy as np

from ._scoring import ALPHA, ScoreResult
from ._scoring import verdict as unit_verdict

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
            at = f" at {frequency:.2f} Hz" if word == "rhythmic" else ""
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


def _figure(size):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=size, layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def _banner_text(lines, width: int = 100) -> str:
    return "\n".join(textwrap.fill(f"warning: {line}", width,
                                   subsequent_indent="  ")
                     for line in lines)


def _banner(axes, text: str) -> None:
    axes.set_axis_off()
    label = axes.text(0.5, 0.5, text, transform=axes.transAxes,
                      ha="center", va="center", fontsize=9,
                      bbox=dict(boxstyle="round", facecolor="#fff3b0",
                                edgecolor="#c89b00"))
    # Sized by its row of the grid, so a long line never squeezes the
    # panels.
    label.set_in_layout(False)


def _empty(axes, text: str) -> None:
    axes.text(0.5, 0.5, text, transform=axes.transAxes, ha="center",
              va="center", fontsize=10, color="0.35")


def _upper(values, headroom: float = 1.1):
    finite = np.asarray(values)[np.isfinite(values)]
    return finite.max() * headroom if finite.size and finite.max() > 0 \
        else None


def plot_result(result: ScoreResult, path, fmin: float, fmax: float,
                title: str = "", *, p_value=None, q_value=None,
                alpha: float = ALPHA, full_window: bool = False,
                untestable_reason=None, footer: str = ""):
    """Writes a PNG of one result with three panels.

    - The averaged autocorrelogram in bins of about 1 ms (pairs per second
      per bin, the sums of its sample bins), over lags of +-max(200 ms,
      3 / fmin), or the whole window with ``full_window``; the lag-0 bin
      (each spike with itself) is left out and its value noted.
    - The smoothed correlogram with its central peak removed, the removed
      stretch (``result.peak_bounds``) shaded, its axis scaled without the
      lag-0 bin.
    - The spectrum with the band shaded and the peak marked.

    Every axis comes from the result's own rate (``result.rate``: the
    binned rate in the robust form), never from the stamps' rate.

    The title holds the score, the frequency, the form and, when
    ``p_value`` (and ``q_value``) are given, the test's verdict at
    ``alpha`` (see ``verdict``; a NaN p reads "not testable", with
    ``untestable_reason``); an unscored result's title gives the reason.
    ``result.warnings`` appear in a banner on top; ``footer`` (what made
    the figure: the version, the date, the input) in small type at the
    bottom. Uses matplotlib's Agg
    canvas directly, so no display and no global backend setting is
    involved. Returns the matplotlib Figure."""
    fs = result.rate
    m = result.half_width
    banner = _banner_text(result.warnings or [])
    lines = banner.count("\n") + 1 if banner else 0
    figure = _figure((8.5, 9.5 + 0.2 * lines))
    rows = [0.05 + 0.07 * lines] if lines else []
    grid = figure.add_gridspec(len(rows) + 3, 1, height_ratios=rows + [1] * 3)
    if lines:
        _banner(figure.add_subplot(grid[0]), banner)
    averaged_axes, flattened_axes, spectrum_axes = (
        figure.add_subplot(grid[len(rows) + k]) for k in range(3))
    shown = lag_range(fmin, m, fs, full_window)

    # Averaged correlogram, about 1 ms bins.
    width = display_bin_width(fs)
    edges, binned, zero = rebin(result.averaged, m, width,
                                int(math.floor(shown * fs)))
    bin_ms = width / fs * 1000.0
    if binned.size and np.any(binned > 0):
        half = binned.size // 2  # lag 0 drawn as an empty gap
        averaged_axes.stairs(np.insert(binned, half, 0.0), edges / fs * 1e3,
                             fill=True,
                             color="tab:blue", alpha=0.8)
        averaged_axes.set_ylim(0, _upper(binned))
        averaged_axes.annotate(f"lag 0 (each spike with itself, {zero:.4g} "
                               f"pairs/s) left out", (0.01, 0.97),
                               xycoords="axes fraction", va="top",
                               fontsize=8, color="0.3")
    else:
        _empty(averaged_axes, "no spike pairs besides lag 0")
    averaged_axes.set_xlim(-shown * 1000.0, shown * 1000.0)
    averaged_axes.set_title(f"averaged autocorrelogram, {bin_ms:.3g} ms bins",
                            fontsize=10)
    averaged_axes.set_xlabel("lag (ms)")
    averaged_axes.set_ylabel(f"pairs / s per {bin_ms:.3g} ms")

    # Flattened correlogram, sample bins: it is smooth.
    lags_ms = result.lags * 1000.0
    flat_shown = shown
    bounds = result.peak_bounds if result.scored else None
    if bounds is not None:
        reach = max(abs(b - m) for b in bounds) / fs
        flat_shown = min(m / fs, max(shown, 1.25 * reach))
    flat_title = "smoothed, central peak removed"
    if result.scored:
        flattened_axes.plot(lags_ms, result.flattened, linewidth=0.9,
                            color="tab:green")
        centre = central_stretch(result.flattened, m, bounds)
        visible = np.abs(result.lags) <= flat_shown
        outside = visible.copy()
        outside[centre[0]:centre[1] + 1] = False
        top = _upper(result.flattened[outside])
        if top is not None:
            low = min(0.0, 1.1 * float(np.min(result.flattened[outside])))
            flattened_axes.set_ylim(low, top)
            clipped = float(np.max(result.flattened[visible]))
            if clipped > top:
                flattened_axes.annotate(
                    f"centre clipped (up to {clipped:.3g} pairs/s)",
                    (0.01, 0.97), xycoords="axes fraction", va="top",
                    fontsize=8, color="0.3")
    else:
        _empty(flattened_axes, "no flattened correlogram: the average was "
                               "not scored")
    if bounds is not None:
        left, right = ((b - m) / fs * 1000.0 for b in bounds)
        flattened_axes.axvspan(left, right, color="0.5", alpha=0.18, lw=0)
        for bound in (left, right):
            flattened_axes.axvline(bound, color="0.35", linestyle=":",
                                   linewidth=1)
        flat_title += (f": {_ms(left)} to {_ms(right)} ms flattened "
                       f"({_percent(result.flattened_fraction)} of the "
                       f"window)")
    flattened_axes.set_xlim(-flat_shown * 1000.0, flat_shown * 1000.0)
    flattened_axes.set_title(flat_title, fontsize=10)
    flattened_axes.set_xlabel("lag (ms)")
    flattened_axes.set_ylabel("pairs / s")

    # Spectrum.
    frequencies = result.frequencies
    top = min(fs / 2.0, 2.0 * fmax)
    spectrum_axes.axvspan(fmin, fmax, color="tab:orange", alpha=0.15, lw=0,
                          label=f"band {fmin:g}-{fmax:g} Hz")
    if result.scored and m > 0:
        spectrum_axes.plot(frequencies, result.spectrum, linewidth=0.9,
                           color="tab:purple")
        peak_bin = int(np.argmin(np.abs(frequencies - result.frequency)))
        spectrum_axes.axvline(result.frequency, color="tab:red",
                              linestyle="--", linewidth=0.8)
        spectrum_axes.plot([result.frequency], [result.spectrum[peak_bin]],
                           "v", color="tab:red",
                           label=f"peak {result.frequency:.2f} Hz")
        # Scaled to the band's surroundings: the lowest bins of a
        # correlogram's spectrum often stand far above the band.
        in_view = result.spectrum[(frequencies >= fmin / 2) &
                                  (frequencies <= top)]
        if _upper(in_view, 1.15) is not None:
            spectrum_axes.set_ylim(0, _upper(in_view, 1.15))
    else:
        _empty(spectrum_axes, "no spectrum: the average was not scored")
    spectrum_axes.set_xlim(0, top)
    spectrum_axes.set_title("spectrum of the flattened autocorrelogram",
                            fontsize=10)
    spectrum_axes.set_xlabel("frequency (Hz)")
    spectrum_axes.set_ylabel("magnitude")
    spectrum_axes.legend(loc="upper right", fontsize=8)

    figure.suptitle(_result_title(result, title, p_value, q_value, alpha,
                                  untestable_reason), fontsize=11)
    _footer(figure, footer)
    figure.savefig(path, format="png", dpi=100)
    return figure


def _footer(figure, text: str) -> None:
    """What made the figure, in small grey type under its panels (the
    layout keeps room for it); nothing for an empty text."""
    if text:
        figure.supxlabel(text, fontsize=7, color="0.35", x=0.01,
                         horizontalalignment="left")


def _result_title(result, title, p_value, q_value, alpha,
                  untestable_reason=None) -> str:
    if not result.scored:
        head = f"not scored: {result.reason}"
        return f"{title}: {head}" if title else head
    reading = verdict(p_value, q_value, result.frequency, alpha,
                      getattr(result, "band_edge", "none"))
    if reading is None and p_value is not None and not _known(p_value):
        reading = "not testable" + (f": {untestable_reason}"
                                    if untestable_reason else "")
    numbers = [f"score {result.score:.3g}", f"{result.frequency:.2f} Hz",
               f"confidence {result.confidence:.2f}"]
    if _known(p_value):
        numbers.append(f"p = {p_value:.3g}")
    if _known(q_value):
        numbers.append(f"q = {q_value:.3g}")
    form = getattr(result, "form", "classic")
    if form == "robust":
        numbers.append(result.form_text)
    elif getattr(result, "overlap_corrected", False):
        numbers.append("classic form, overlap-corrected")
    else:
        numbers.append("classic form")
    head = " - ".join(part for part in (title, reading) if part)
    line = ", ".join(numbers)
    return f"{head}\n{line}" if head else line


def plot_summary(rows, path, alpha: float = ALPHA, form=None,
                 footer: str = ""):
    """Writes a PNG over the units of a run: each unit's score against its
    p-value (log axis, the line p = ``alpha`` drawn), and the frequencies
    of the significant units, unit ids (and labels) on the points.

    ``rows`` are objects with ``unit``, ``score``, ``frequency``,
    ``p_value`` and optionally ``q_value``, ``label`` and ``verdict``
    attributes (for instance ``vantorel.UnitScore``). A unit is
    significant when its verdict is "rhythmic"; one that is "slower than
    the band" or "faster than the band" (a positive test on a band edge)
    is drawn apart and left out of the frequencies. Without verdicts a unit
    is significant when its q (else its p) is at most ``alpha``. Units
    with a NaN score or a NaN or missing p-value are left out of the plot
    and counted in a note. ``form``, the form's words ("robust form, 1 ms
    bins"), goes into the title; ``footer`` under the panels, as in
    ``plot_result``. Returns the matplotlib Figure."""
    units = [_summary_row(row) for row in rows]
    plotted = [u for u in units if _known(u["score"]) and _known(u["p"])
               and u["p"] > 0]
    left_out = len(units) - len(plotted)
    significant = [u for u in plotted if u["significant"](alpha)]
    edges = [u for u in plotted if u["edge"]]

    figure = _figure((11, 5.2))
    score_axes, frequency_axes = figure.subplots(
        1, 2, gridspec_kw=dict(width_ratios=[1.25, 1]))
    decided_by = "q" if any(_known(u["q"]) for u in plotted) else "p"
    judged = any(u["verdict"] is not None for u in units)
    if plotted:
        others = [u for u in plotted
                  if u not in significant and u not in edges]
        for group, colour, name in (
                (others, "0.55", "not rhythmic" if judged else
                 f"{decided_by} > {alpha:g}"),
                (edges, "tab:orange",
                 f"{decided_by} <= {alpha:g} on a band edge"),
                (significant, "tab:red", f"rhythmic, {decided_by} <= "
                 f"{alpha:g}" if judged else f"{decided_by} <= {alpha:g}")):
            if group:
                score_axes.scatter([u["p"] for u in group],
                                   [u["score"] for u in group], s=28,
                                   color=colour, zorder=3,
                                   label=f"{name} ({len(group)} units)")
        score_axes.set_xscale("log")
        ps = [u["p"] for u in plotted]
        score_axes.set_xlim(min(min(ps), alpha) / 2.5,
                            min(1.5, max(max(ps), alpha) * 2.5))
        score_axes.axvline(alpha, color="tab:red", linestyle="--",
                           linewidth=0.9, label=f"p = {alpha:g}")
        score_axes.legend(loc="upper right", fontsize=8)
        score_axes.margins(y=0.1)
    else:
        _empty(score_axes, "no unit has both a score and a p-value\n"
                           "(run the surrogate test)")
    score_axes.set_xlabel("p-value (surrogate test)")
    score_axes.set_ylabel("oscillation score")
    score_axes.set_title("score against p", fontsize=10)

    if significant:
        frequency_axes.scatter([u["frequency"] for u in significant],
                               [u["score"] for u in significant], s=28,
                               color="tab:red", zorder=3)
        frequency_axes.margins(x=0.15, y=0.12)
    else:
        _empty(frequency_axes, "no rhythmic unit" if judged
               else "no significant unit")
    frequency_axes.set_xlabel("frequency (Hz)")
    frequency_axes.set_ylabel("oscillation score")
    frequency_axes.set_title("frequencies of the rhythmic units" if judged
                             else "frequencies of the significant units",
                             fontsize=10)

    if judged:
        note = (f"{len(units)} units; rhythmic: {decided_by} <= {alpha:g} "
                f"and the band peak on no band edge ({len(significant)})")
        if edges:
            note += f"; on a band edge: {len(edges)}"
    else:
        note = f"{len(units)} units; significant: {decided_by} <= {alpha:g}"
    if left_out:
        note += (f"; {left_out} left out (not scored, or no p-value)")
    if form:
        note += f"\n{form}"
    figure.suptitle(note, fontsize=10)
    _footer(figure, footer)
    # Labels go on once the layout is settled, each where it overlaps no
    # label already placed.
    figure.canvas.draw()
    _label_points(score_axes, [(u["p"], u["score"], u["name"])
                               for u in plotted])
    _label_points(frequency_axes, [(u["frequency"], u["score"], u["name"])
                                   for u in significant])
    figure.savefig(path, format="png", dpi=100)
    return figure


# Offsets in points tried in turn for a point's label.
_LABEL_OFFSETS = [(4, 3), (4, -10), (-4, 3), (-4, -10), (4, 12), (-4, 12),
                  (4, -19), (-4, -19), (4, 21), (-4, 21)]


def _label_points(axes, points) -> None:
    renderer = axes.figure.canvas.get_renderer()
    placed = []
    for x, y, name in sorted(points, key=lambda point: (-point[1], point[0])):
        for dx, dy in _LABEL_OFFSETS:
            label = axes.annotate(name, (x, y), xytext=(dx, dy),
                                  textcoords="offset points", fontsize=7,
                                  ha="left" if dx > 0 else "right")
            box = label.get_window_extent(renderer)
            if not any(box.overlaps(other) for other in placed):
                break
            label.remove()
        else:  # crowded everywhere: the first place it is
            label = axes.annotate(name, (x, y), xytext=_LABEL_OFFSETS[0],
                                  textcoords="offset points", fontsize=7)
            box = label.get_window_extent(renderer)
        placed.append(box)



def _summary_row(row) -> dict:
    def number(name):
        value = getattr(row, name, None)
        return None if value is None else float(value)

    unit = getattr(row, "unit")
    label = getattr(row, "label", None)
    p, q = number("p_value"), number("q_value")
    said = getattr(row, "verdict", None)
    if said is not None:
        def significant(alpha):
            return said == "rhythmic"
    else:
        def significant(alpha):
            return q <= alpha if _known(q) else p <= alpha
    return {
        "name": f"{unit} {label}" if label else f"{unit}",
        "score": number("score"), "frequency": number("frequency"),
        "p": p, "q": q, "verdict": said, "significant": significant,
        "edge": said in ("slower than the band", "faster than the band")}
