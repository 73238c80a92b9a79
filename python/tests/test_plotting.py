"""Figures: the correlogram's display bins and lag range, the verdict in
the titles, and that every figure is written as a PNG."""

from __future__ import annotations

import math
import warnings
from collections import namedtuple

import numpy as np
import pytest

import vantorel
from vantorel import plotting
from support import modulated_trials, rhythmic_trials

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def assert_png(path):
    from matplotlib.image import imread

    assert path.read_bytes()[:8] == PNG_SIGNATURE
    image = imread(path)
    assert image.ndim == 3 and image.shape[0] > 200 and image.shape[1] > 200


@pytest.fixture(scope="module")
def gamma_30khz():
    """A 40 Hz neuron at 30 kHz, 20 trials of 3 s, band 10-100 Hz."""
    trials = rhythmic_trials(3, 20, 90000, 30000, frequency=40.0,
                             jitter=0.004, background_rate=5.0)
    return vantorel.score(trials, 30000, 90000, 10, 100, form="classic")


@pytest.fixture(scope="module")
def envelope_1khz():
    """A 42 Hz modulated neuron at 1 kHz whose peak removal covers most of
    the window, so that it carries a warning."""
    trials = modulated_trials(5, 600, 3000, 1000, 20, 42, 0.8)
    return vantorel.score(trials, 1000, 3000, 4, 100, form="classic")


def panels(figure):
    """The five panels of a unit figure, below the banner of any warning:
    averaged, zoom, flattened, surrogates, spectrum."""
    return figure.axes[-5:]


def test_display_bins_are_about_one_millisecond():
    assert plotting.display_bin_width(30000) == 30
    assert plotting.display_bin_width(20000) == 20
    assert plotting.display_bin_width(24414.0625) == 24
    assert plotting.display_bin_width(1000) == 1
    assert plotting.display_bin_width(400) == 1


def test_lag_range_shows_a_few_cycles_of_the_slowest_rhythm():
    # 3 / fmin when that is longer than 200 ms, within the window.
    assert plotting.lag_range(4, 32768, 30000) == pytest.approx(0.75)
    assert plotting.lag_range(10, 16384, 30000) == pytest.approx(0.3)
    assert plotting.lag_range(30, 8192, 30000) == pytest.approx(0.2)
    # Never beyond the window; the whole window on request.
    assert plotting.lag_range(4, 1024, 1000) == pytest.approx(0.75)
    assert plotting.lag_range(2, 1024, 1000) == pytest.approx(1.024)
    assert plotting.lag_range(10, 16384, 30000, full_window=True) == \
        pytest.approx(16384 / 30000)


def test_rebin_sums_groups_on_each_side_of_lag_zero():
    m, width = 100, 30
    rng = np.random.default_rng(4)
    correlogram = rng.uniform(0, 5, 2 * m + 1)
    edges, values, zero = plotting.rebin(correlogram, m, width, 95)
    assert zero == correlogram[m]
    # 95 // 30 = 3 whole groups a side: lags 1..30, 31..60, 61..90.
    assert values.size == 6 and edges.size == 8
    for k in range(3):
        lags = np.arange(k * width + 1, (k + 1) * width + 1)
        assert values[3 + k] == pytest.approx(correlogram[m + lags].sum())
        assert values[2 - k] == pytest.approx(correlogram[m - lags].sum())
    assert edges.tolist() == [-90.5, -60.5, -30.5, -0.5,
                              0.5, 30.5, 60.5, 90.5]
    # Every pair of the covered lags is in a group, or at lag 0.
    assert values.sum() + zero == pytest.approx(correlogram[10:191].sum())


def test_rebin_of_a_real_correlogram_keeps_its_pairs(gamma_30khz):
    result = gamma_30khz
    m = result.half_width
    edges, values, zero = plotting.rebin(result.averaged, m, 30, m + 500)
    n = m // 30  # the extent is clipped to the window
    assert values.size == 2 * n
    covered = result.averaged[m - n * 30:m + n * 30 + 1]
    assert values.sum() + zero == pytest.approx(covered.sum(), rel=1e-12)
    # Symmetric, as an autocorrelogram is.
    np.testing.assert_allclose(values, values[::-1], rtol=1e-6)
    with pytest.raises(ValueError):
        plotting.rebin(result.averaged[1:], m, 30, m)
    with pytest.raises(ValueError):
        plotting.rebin(result.averaged, m, 0, m)


def test_verdict_reads_q_when_known_and_p_otherwise():
    assert plotting.verdict(0.001, 0.003, 41.99) == \
        "rhythmic at 41.99 Hz (q = 0.003)"
    assert plotting.verdict(0.41, None, 12.0) == "not rhythmic (p = 0.41)"
    assert plotting.verdict(0.01, 0.2, 12.0) == "not rhythmic (q = 0.2)"
    assert plotting.verdict(0.05, math.nan, 8.0) == \
        "rhythmic at 8.00 Hz (p = 0.05)"
    assert plotting.verdict(0.02, None, 8.0, alpha=0.01) == \
        "not rhythmic (p = 0.02)"
    assert plotting.verdict(None, None) is None
    assert plotting.verdict(math.nan, math.nan) is None


def test_central_stretch_covers_the_bounds_and_the_falling_flanks():
    values = np.array([1.0, 2.0, 3.0, 2.0, 1.0, 5.0, 5.0, 5.0, 4.0, 1.0,
                       0.5, 2.0, 1.0])
    assert plotting.central_stretch(values, 6, (5, 7)) == (4, 10)
    # Without bounds: lag 0 and its falling flanks; a flat top stops it.
    assert plotting.central_stretch(values, 8) == (8, 10)
    assert plotting.central_stretch(values, 6) == (6, 6)
    assert plotting.central_stretch(np.ones(5), 2) == (2, 2)


def test_scored_figure_with_its_verdict(gamma_30khz, tmp_path):
    result = gamma_30khz
    path = tmp_path / "unit.png"
    figure = plotting.plot_result(result, path, 10, 100, title="unit 7",
                                  p_value=0.002, q_value=0.004)
    assert_png(path)
    title = figure._suptitle.get_text()
    assert title.startswith(
        f"unit 7 - rhythmic at {result.frequency:.2f} Hz (q = 0.004)\n")
    assert f"score {result.score:.3g}" in title and "p = 0.002" in title
    averaged, _, flattened, _, spectrum = panels(figure)
    shown = plotting.lag_range(10, result.half_width, 30000) * 1000
    assert averaged.get_xlim() == pytest.approx((-shown, shown))
    # The flattened panel is in the averaged one's unit, pairs / s per
    # 1 ms (30 samples); its scale leaves out lag 0 and the smoothing's
    # spread of it, which stand far above the rhythm here.
    assert flattened.get_ylabel() == averaged.get_ylabel() == \
        "pairs / s per 1 ms"
    top = flattened.get_ylim()[1]
    assert top < 30 * result.flattened[result.half_width]
    rhythm = 30 * result.flattened[np.abs(result.lags) > 0.02]
    assert rhythm.max() <= top < 1.2 * rhythm.max()
    assert spectrum.get_xlim() == (0, 200)


def test_without_a_test_the_title_has_no_verdict(gamma_30khz, tmp_path):
    path = tmp_path / "plain.png"
    figure = plotting.plot_result(gamma_30khz, path, 10, 100)
    assert_png(path)
    title = figure._suptitle.get_text()
    assert "rhythmic" not in title and "p =" not in title
    assert title.startswith(f"score {gamma_30khz.score:.3g}")
    full = plotting.plot_result(gamma_30khz, path, 10, 100,
                                full_window=True)
    window = gamma_30khz.half_width / 30000 * 1000
    assert panels(full)[0].get_xlim() == pytest.approx((-window, window))


def test_a_warning_goes_into_a_banner(envelope_1khz, tmp_path):
    result = envelope_1khz
    assert result.warnings  # the case must carry one
    path = tmp_path / "warned.png"
    figure = plotting.plot_result(result, path, 4, 100, p_value=0.41)
    assert_png(path)
    banner = figure.axes[0]
    assert not banner.axison
    text = " ".join(t.get_text() for t in banner.texts).replace("\n", " ")
    assert "central peak's removal covered" in text
    assert figure._suptitle.get_text().startswith("not rhythmic (p = 0.41)")
    assert len(figure.axes) == 6


def test_an_unscored_result_gives_its_reason(tmp_path):
    result = vantorel.score([[100], [200], [], [5]], 1000, 3000, 4, 100, form="classic")
    assert not result.scored
    path = tmp_path / "unscored.png"
    figure = plotting.plot_result(result, path, 4, 100, title="unit 3")
    assert_png(path)
    assert figure._suptitle.get_text().split("\n")[0] == \
        f"unit 3: not scored: {result.reason}"


UnitRow = namedtuple("UnitRow", "unit score frequency p_value q_value label")


def histogram(axes):
    """The frequencies a summary's histogram counts: each bar's centre,
    once per unit in it."""
    found = []
    for bar in axes.patches:
        if not hasattr(bar, "get_width"):  # a scan's band marks
            continue
        found += [round(bar.get_x() + bar.get_width() / 2, 1)] * \
            int(bar.get_height())
    return found


def verdict_counts(axes) -> dict:
    """Verdict -> units, from a summary's bars and their tick labels."""
    names = {tick: label.get_text() for tick, label in
             zip(axes.get_yticks(), axes.get_yticklabels())}
    return {names[bar.get_y() + bar.get_height() / 2]: int(bar.get_width())
            for bar in axes.patches}


def test_summary_of_unit_scores(tmp_path):
    rows = [vantorel.UnitScore(1, 500, 8.0, 120.0, 0.8, 40.1, 0.001, 3.2),
            vantorel.UnitScore(2, 400, 6.0, 60.0, 0.7, 12.0, 0.4, 0.1),
            vantorel.UnitScore(3, 0, 0.0, math.nan, 0.0, math.nan,
                               math.nan, math.nan)]
    path = tmp_path / "summary.png"
    figure = plotting.plot_summary(rows, path)
    assert_png(path)
    note = figure._suptitle.get_text()
    assert note.startswith("3 units; significant: p <= 0.05")
    assert "1 left out" in note
    scores, frequencies, counts = figure.axes
    assert scores.get_xscale() == "log"
    # Only the rhythmic unit's id is written on its point.
    assert [t.get_text() for t in scores.texts] == ["1"]
    assert histogram(frequencies) == [40.1]
    assert verdict_counts(counts) == {"rhythmic": 1, "not rhythmic": 1,
                                      "not scored": 1}


def test_summary_judges_on_q_and_shows_labels(tmp_path):
    rows = [UnitRow(4, 90.0, 30.0, 0.01, 0.03, "good"),
            UnitRow(5, 80.0, 60.0, 0.04, 0.08, "mua"),
            UnitRow(6, 70.0, 20.0, 0.2, 0.2, None)]
    path = tmp_path / "summary.png"
    figure = plotting.plot_summary(rows, path)
    assert_png(path)
    assert "left out" not in figure._suptitle.get_text()
    scores, frequencies, _ = figure.axes
    # Ids on the rhythmic units only; each label once, in the legend.
    assert [t.get_text() for t in scores.texts] == ["4"]
    legend = [t.get_text() for t in scores.get_legend().get_texts()]
    assert legend.count("label good") == legend.count("label mua") == 1
    # Judged on q, and the threshold drawn in q: unit 5 has p below 0.05
    # but q above, so it is not rhythmic.
    assert scores.get_xlabel().startswith("q-value")
    assert "q = 0.05" in legend and "rhythmic (1)" in legend
    assert histogram(frequencies) == [30.0]


def test_summary_decides_rows_without_a_verdict_by_the_cores_rule(tmp_path):
    # Rows without a verdict are judged by the one rule, the band edge
    # included: a positive test on a lower band edge is slower than the
    # band, not rhythmic.
    Edged = namedtuple("Edged", "unit score frequency_hz p_value q_value "
                       "label band_edge")
    rows = [Edged(1, 90.0, 4.4, 0.01, None, None, "lower"),
            Edged(2, 80.0, 30.0, 0.01, None, None, "none"),
            Edged(3, 70.0, 99.0, 0.02, None, None, "upper"),
            Edged(4, 60.0, 20.0, math.nan, None, None, "none"),
            Edged(5, math.nan, math.nan, None, None, None, "none")]
    figure = plotting.plot_summary(rows, tmp_path / "summary.png")
    assert verdict_counts(figure.axes[2]) == {
        "slower than the band": 1, "rhythmic": 1, "faster than the band": 1,
        "not testable": 1, "not scored": 1}


def test_summary_without_p_values_still_writes(tmp_path):
    rows = [vantorel.UnitScore(1, 500, 8.0, 120.0, 0.8, 40.1)]
    path = tmp_path / "summary.png"
    figure = plotting.plot_summary(rows, path)
    assert_png(path)
    assert "1 left out" in figure._suptitle.get_text()


def test_an_untestable_unit_is_titled_so(tmp_path):
    # Spikes at exact intervals: every shuffled surrogate is the trial
    # itself, so the test cannot tell (p NaN), which is no "p = 1".
    regular = [np.arange(7 * i, 3000, 25) for i in range(6)]
    result = vantorel.score(regular, 1000, 3000, 4, 100, form="classic")
    tested = vantorel.significance(regular, 1000, 3000, 4, 100, 9,
                                   kind="isi-shuffle", form="classic")
    assert math.isnan(tested.p_value) and tested.untestable_reason
    for verdict_word in (None, "not testable"):
        figure = plotting.plot_result(
            result, tmp_path / "untestable.png", 4, 100, title="unit 2",
            p_value=tested.p_value, q_value=math.nan, surrogate=tested,
            verdict_word=verdict_word)
        title = figure._suptitle.get_text()
        assert title.split("\n")[0] == "unit 2 - not testable"
        assert "not rhythmic" not in title and "p =" not in title
        banner = " ".join(" ".join(t.get_text().split())
                          for t in figure.axes[0].texts)
        assert f"note: not testable: {tested.untestable_reason}" in banner


def harmonic_trials(seed, n_trials, fs=30000.0, length=90000, f0=8.0,
                    share=0.1):
    """A theta-bursting neuron: a spike on every cycle of f0 and, on a
    share of the cycles, one half a cycle later (6 ms jitter), over a
    3 Hz background: its band peak lies at 2 f0."""
    rng = np.random.default_rng(seed)
    period = fs / f0
    trials = []
    for _ in range(n_trials):
        cycles = np.arange(rng.uniform(0, period), length, period)
        halves = cycles[rng.random(cycles.size) < share] + period / 2
        times = np.concatenate([cycles, halves])
        times = np.concatenate([times + rng.normal(0, 0.006 * fs,
                                                   times.size),
                                rng.uniform(0, length,
                                            rng.poisson(3 * length / fs))])
        trials.append(np.sort(times[(times >= 0) & (times < length)]))
    return trials


@pytest.mark.parametrize("spectrum, peak, first, expected", [
    # Band peak at 2, 3 or 4 times a local peak of at least half of it.
    ({10: 0.6, 20: 1.0}, 20, 8, (2, 10)),
    ({10: 0.5, 30: 1.0}, 30, 8, (3, 10)),
    ({10: 0.9, 41: 1.0}, 41, 8, (4, 10)),
    ({10: 0.7, 21: 1.0}, 21, 8, (2, 10)),  # within one bin
    ({10: 0.49, 20: 1.0}, 20, 8, None),    # less than half
    ({10: 0.8, 20: 1.0}, 20, 11, None),    # the peak below fmin
    ({10: 0.8, 23: 1.0}, 23, 8, None),     # no multiple
    ({10: 0.8, 50: 1.0}, 50, 8, None),     # 5 times: not counted
])
def test_harmonic_of(spectrum, peak, first, expected):
    values = np.full(64, 0.05)
    for at, magnitude in spectrum.items():
        values[at] = magnitude
    assert plotting.harmonic_of(values, peak, first) == expected


def test_the_harmonic_note_on_a_bursting_unit_and_not_on_a_clean_one(
        gamma_30khz, tmp_path):
    bursting = vantorel.score(harmonic_trials(5, 60), 30000, 90000, 4, 100,
                              form="robust")
    assert bursting.frequency == pytest.approx(16, abs=0.5)
    for result, fmin, noted in ((bursting, 4, True),
                                (gamma_30khz, 10, False)):
        figure = plotting.plot_result(result, tmp_path / "unit.png", fmin,
                                      100, p_value=0.01)
        texts = " ".join(" ".join(t.get_text().split())
                         for axes in figure.axes for t in axes.texts)
        # Half the band peak's frequency, on the spectrum's grid of the
        # trials' window (M = 2880 at 1 ms bins).
        assert ("may be a harmonic of a 7.99 Hz rhythm" in texts) == noted
        assert ("harmonic" in texts) == noted


def test_a_band_peak_leaked_from_beyond_the_band_is_not_called_a_harmonic(
        tmp_path):
    # A 21 Hz rhythm scored in theta: the band's peak is its leak at the
    # upper edge, and a small wiggle at half its frequency is no slower
    # rhythm, though harmonic_of alone would name it.
    rng = np.random.default_rng(19)
    frequency, share = rng.uniform(18, 26), rng.uniform(0.3, 0.8)
    background = rng.uniform(5, 40)
    trials = []
    for _ in range(60):
        poisson = rng.uniform(0, 3, rng.poisson(background * 3))
        cycles = np.arange(rng.uniform(0, 1 / frequency), 3, 1 / frequency)
        cycles = cycles[rng.random(cycles.size) < share]
        spikes = np.concatenate([poisson,
                                 cycles + rng.normal(0, 0.006, cycles.size)])
        trials.append(np.floor(spikes[(spikes >= 0) & (spikes < 3)] * 1000))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = vantorel.score(trials, 1000, 3000, 4, 12)
    assert result.band_edge == "upper"
    first = int(np.searchsorted(result.frequencies, 4.0))
    assert plotting.harmonic_of(result.spectrum, plotting._band_peak_bin(
        result), first) is not None
    data = plotting.figure_data(result, 4, 12)
    assert "harmonic_k" not in data
    figure = plotting.plot_result(result, tmp_path / "unit.png", 4, 12,
                                  p_value=0.5)
    texts = [t.get_text() for axes in figure.axes for t in axes.texts]
    texts += [label for axes in figure.axes
              for label in axes.get_legend_handles_labels()[1]]
    assert not any("harmonic" in text or "band peak =" in text
                   for text in texts), texts


def test_texts_from_the_inputs_are_drawn_as_they_are(gamma_30khz, tmp_path):
    from matplotlib.text import Text

    figure = plotting.plot_result(gamma_30khz, tmp_path / "unit.png", 10,
                                  100, title="rec $a$: unit 3 ($good$)",
                                  p_value=0.01, footer="made in $HOME")
    rows = [UnitRow(4, 90.0, 30.0, 0.01, 0.03, "$x^2$"),
            UnitRow(5, 80.0, 60.0, 0.04, 0.08, "$mua$")]
    summary = plotting.plot_summary(rows, tmp_path / "summary.png",
                                    footer="made in $HOME")
    for shown, needed in ((figure, ("rec $a$: unit 3 ($good$)",
                                    "made in $HOME")),
                          (summary, ("label $x^2$", "label $mua$"))):
        texts = [t for t in shown.findobj(Text)
                 if any(text in t.get_text() for text in needed)]
        for text in needed:
            assert any(text in t.get_text() for t in texts)
        assert not any(t.get_parse_math() for t in texts)


def test_a_summary_of_hundreds_names_the_highest_rhythmic_units(tmp_path):
    rhythmic = plotting.MOST_IDS + 10
    rows = [vantorel.UnitScore(u, 100, 5.0, 100.0 - u * 0.5, 0.8, 10.0,
                               0.001, 3.0, "rhythmic")
            for u in range(rhythmic)]
    rows += [vantorel.UnitScore(u, 100, 5.0, 2.0, 0.8, 10.0, 0.5, 0.1,
                                "not rhythmic")
             for u in range(rhythmic, 300)]
    figure = plotting.plot_summary(rows, tmp_path / "summary.png",
                                   band=(4, 100))
    scores, frequencies, counts = figure.axes
    # Ids of the highest-scoring only, none written over another: those
    # without room are left out, and the title says how many are written.
    ids = sorted(int(t.get_text()) for t in scores.texts)
    assert ids[0] == 0 and set(ids) <= set(range(plotting.MOST_IDS))
    assert_apart(scores.texts)
    assert (f"ids of {len(ids)} of {rhythmic} rhythmic units\n(the "
            f"highest-scoring that have room)") in scores.get_title()
    assert histogram(frequencies) == [11.0] * rhythmic  # 2 Hz bins
    assert verdict_counts(counts) == {"rhythmic": rhythmic,
                                      "not rhythmic": 300 - rhythmic}


@pytest.mark.parametrize("low, high, expected", [
    (18.0, 22.5, "18.00 to 22.50 Hz over trials"),
    (20.02, 20.02, "the same bin without any one trial"),
    # A weak rhythm's peak jumps when some trials are left out: bounds
    # below 0 Hz or past the band are no frequencies and are not shown.
    (-145.7, 154.5, "peak moves across the band without some trials"),
    (3.0, 20.0, "peak moves across the band without some trials"),
    (math.nan, math.nan, ""),
])
def test_the_frequency_interval_says_what_it_means(low, high, expected):
    data = {"frequency_low": low, "frequency_high": high,
            "fmin": 4.0, "fmax": 100.0}
    assert plotting.frequency_interval_text(data) == expected


def test_the_title_says_how_many_surrogates_were_drawn(tmp_path):
    # A neuron without rhythm: the sequential test stops early; the fixed
    # one draws all 60.
    rng = np.random.default_rng(4)
    trials = [np.sort(rng.choice(3000, 40, replace=False)) for _ in range(10)]
    for sequential, drawn in ((True, "of up to 60 isi-shuffle surrogates"),
                              (False, ", 60 isi-shuffle surrogates")):
        tested = vantorel.significance(trials, 1000, 3000, 4, 100,
                                       surrogates=60, sequential=sequential,
                                       form="classic")
        assert (tested.surrogates_used < 60) == sequential
        figure = plotting.plot_result(
            tested.score_result, tmp_path / "unit.png", 4, 100,
            p_value=tested.p_value, surrogate=tested)
        title = figure._suptitle.get_text()
        assert drawn in title, title
        if sequential:
            assert f"{tested.surrogates_used} of up to 60" in title


# ------------------------------------------------------------ band scans

ScanRow = namedtuple("ScanRow", "unit band fmin_hz fmax_hz verdict "
                     "frequency_hz score p_value q_value label")
SCAN_BANDS = [("delta", 1.0, 4.0), ("theta", 4.0, 12.0),
              ("beta", 12.0, 30.0)]


def scan_row(unit, band, verdict, frequency, score=50.0, q=0.01):
    edges = {label: (fmin, fmax) for label, fmin, fmax in SCAN_BANDS}
    return ScanRow(unit, band, *edges[band], verdict, frequency, score,
                   q / 2, q, None)


def band_counts(axes) -> dict:
    """(band, what it reads) -> units, from a scan summary's stacked bars."""
    names = {tick: label.get_text() for tick, label in
             zip(axes.get_yticks(), axes.get_yticklabels())}
    return {(names[bar.get_y() + bar.get_height() / 2], bars.get_label()):
            int(bar.get_width())
            for bars in axes.containers for bar in bars if bar.get_width()}


def assert_apart(texts) -> None:
    """No two of the texts overlap as drawn."""
    renderer = texts[0].figure.canvas.get_renderer()
    boxes = [t.get_window_extent(renderer) for t in texts]
    for at, box in enumerate(boxes):
        assert not any(box.overlaps(other) for other in boxes[at + 1:]), \
            texts[at].get_text()


def whole(ticks) -> bool:
    return all(float(t).is_integer() for t in ticks)


def test_a_scan_summary_counts_each_rhythm_once_where_its_line_names_it(
        tmp_path):
    elsewhere = plotting.NAMED_ELSEWHERE
    rows = [
        # A 12 Hz rhythm rhythmic in theta and beta: named in theta, where
        # its peak lies inside the band.
        scan_row(7, "delta", "not rhythmic", 2.1, q=0.3),
        scan_row(7, "theta", "rhythmic", 11.979, 120.0),
        scan_row(7, "beta", "rhythmic", 12.0, 148.0),
        # Slower than beta, rhythmic in theta: said once, in theta.
        scan_row(5, "delta", "not rhythmic", 1.9, q=0.5),
        scan_row(5, "theta", "rhythmic", 6.08, 110.0),
        scan_row(5, "beta", "slower than the band", 12.0, 90.0),
        # Slower than delta with nothing named below it: its own verdict.
        scan_row(2, "delta", "slower than the band", 1.0, 9.0),
        scan_row(2, "theta", "not rhythmic", 5.2, q=0.25),
        scan_row(2, "beta", "rhythmic", 20.0, 93.0)]
    figure = plotting.plot_summary(rows, tmp_path / "summary.png",
                                   bands=SCAN_BANDS)
    assert_png(tmp_path / "summary.png")
    scores, frequencies, counts = figure.axes[:3]
    # The histogram's bins are a fortieth of the bands' span on a log axis.
    assert sorted(histogram(frequencies)) == pytest.approx(
        [6.08, 12.0, 20.0], rel=0.06)
    assert frequencies.get_title().startswith("frequencies of the 3 rhythms")
    assert band_counts(counts) == {
        ("delta", "not rhythmic"): 2, ("delta", "slower than the band"): 1,
        ("theta", "rhythmic"): 2, ("theta", "not rhythmic"): 1,
        ("beta", "rhythmic"): 1, ("beta", elsewhere): 2}
    assert [t.get_text() for t in counts.texts] == [
        " 0 rhythmic", " 2 rhythmic", " 1 rhythmic"]
    # Ids on the named rhythms only; the twins in the legend as such.
    assert sorted(t.get_text() for t in scores.texts) == [
        "2 beta", "5 theta", "7 theta"]
    assert_apart(scores.texts)
    legend = [t.get_text() for t in scores.get_legend().get_texts()]
    assert "rhythmic (3)" in legend and f"{elsewhere} (2)" in legend
    assert scores.get_xlabel() == ("q-value (false-discovery corrected "
                                   "across units x bands)")
    assert "rhythmic in some band: 3" in figure._suptitle.get_text()
    # The bars count units: whole ticks only.
    assert whole(counts.get_xticks()) and whole(frequencies.get_yticks())


@pytest.mark.parametrize("units", [1, 2, 3, 7])
def test_the_summaries_count_units_on_whole_ticks(tmp_path, units):
    one_band = [vantorel.UnitScore(u, 500, 8.0, 120.0, 0.8, 40.1, 0.001,
                                   3.2) for u in range(units)]
    counts = plotting.plot_summary(one_band, tmp_path / "one.png").axes[2]
    assert whole(counts.get_xticks()), counts.get_xticks()
    scan = [scan_row(u, band, "not rhythmic", fmin + 1, q=0.5)
            for u in range(units) for band, fmin, _ in SCAN_BANDS]
    counts = plotting.plot_summary(scan, tmp_path / "scan.png",
                                   bands=SCAN_BANDS).axes[2]
    assert whole(counts.get_xticks()), counts.get_xticks()


def test_a_bands_figure_says_where_a_twin_rhythm_is_named(tmp_path):
    from vantorel.commands._figures import RunFigures, _bands_payload
    trials = rhythmic_trials(4, 12, 3000, 1000, frequency=12.0,
                             jitter=0.004, background_rate=5.0)
    members = []
    for band, fmin, fmax, verdict, frequency in [
            ("theta", 4, 12, "rhythmic", 11.979),
            ("beta", 12, 30, "rhythmic", 12.0),
            ("gamma", 30, 80, "not rhythmic", 36.0)]:
        with warnings.catch_warnings():  # a harmonic in gamma, say
            warnings.simplefilter("ignore")
            result = vantorel.score(trials, 1000, 3000, fmin, fmax)
        row = dict(unit=7, band=band, fmin_hz=float(fmin),
                   fmax_hz=float(fmax), verdict=verdict,
                   frequency_hz=frequency, score=result.score,
                   p_value=0.005, q_value=0.02, label=None, note="")
        members.append((row, plotting.figure_data(result, fmin, fmax)))
    payload = _bands_payload(RunFigures(tmp_path, []), 7, members)
    assert payload["summary"] == "rhythmic: theta 12 Hz"
    assert [b.get("named_in") for b in payload["bands"]] == [
        None, "theta", None]
    for compact in (False, True):
        figure = plotting.draw_bands(payload, tmp_path / "unit_7.png",
                                     compact=compact)
        titles = [axes.get_title() for axes in figure.axes]
        colours = [axes.title.get_color() for axes in figure.axes]
        # The twin is not drawn as a rhythm of its own: theta's title alone
        # in red, beta's saying where its rhythm is named.
        assert colours.count("tab:red") == 1 and "theta" in titles[
            colours.index("tab:red")]
        assert sum("the rhythm named in theta" in t for t in titles) == 1
