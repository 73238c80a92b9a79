"""The robust form through the package and the command line: each verdict
where it must come out, the same rows for stamps at 1, 20 and 30 kHz that
fall in the same bins, the bin width's refusals, and the form said in the
header, the JSON and the figures."""

import csv
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import vantorel
from vantorel import plotting
from vantorel._scoring import JITTER_KINDS, KINDS, VERDICTS, score_form, verdict
from support import (assert_same_bits, modulated_trials, rhythmic_trials,
                     write_kilosort)

FS = 1000.0


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "vantorel",
                           *map(str, arguments)], capture_output=True,
                          text=True, env=dict(os.environ),
                          stdin=subprocess.DEVNULL)


def regular(n_trials):
    """Every trial the same train of equal intervals: no surrogate of
    isi-shuffle can differ from it."""
    return [np.arange(10, 3000, 125) for _ in range(n_trials)]


# (verdict, trials, band, test settings): 1 kHz, trials of 3 s, K = 99,
# each far from the test's threshold (p at its floor or far above 0.05).
VERDICT_CASES = [
    ("rhythmic", lambda: modulated_trials(1, 30, 3000, FS, 20, 20, 0.8),
     (4, 100), {}),
    ("not rhythmic", lambda: modulated_trials(1, 30, 3000, FS, 20, 20, 0.0),
     (4, 100), {}),
    # A 3.5 Hz rhythm: its lobe leaks into the band's lowest bin, larger
    # below it. (The trials' window resolves a rhythm further away, 1.5 Hz
    # or 40 Hz through 10-30 Hz, without leaking into the band.)
    ("slower than the band",
     lambda: modulated_trials(1, 60, 3000, FS, 20, 3.5, 0.9), (4, 100),
     dict(kind="jitter", jitter=300)),
    # A 30.3 Hz rhythm seen through a band of 10-30 Hz.
    ("faster than the band",
     lambda: rhythmic_trials(1, 30, 3000, FS, frequency=30.3,
                             jitter=0.0015, background_rate=1.0),
     (10, 30), dict(kind="jitter", jitter=20)),
    # Equal intervals: no isi-shuffle surrogate can differ from the trials.
    ("not testable", lambda: regular(10), (4, 100),
     dict(kind="isi-shuffle")),
    ("not tested", lambda: modulated_trials(1, 30, 3000, FS, 20, 20, 0.8),
     (4, 100), None),
    ("not scored", lambda: [[5], [], [40]], (4, 100), {}),
]


@pytest.mark.parametrize("expected, make, band, settings", VERDICT_CASES,
                         ids=[case[0] for case in VERDICT_CASES])
def test_each_verdict_of_one_unit(expected, make, band, settings):
    trials = make()
    result = vantorel.score(trials, FS, 3000, *band, form="robust")
    assert result.form == "robust" and result.rate == 1000.0
    tested = None
    if settings is not None and result.scored:
        tested = vantorel.significance(trials, FS, 3000, *band,
                                       surrogates=99, seed=1, form="robust",
                                       **settings)
        assert tested.form == "robust" and tested.band_edge == \
            result.band_edge
        assert tested.verdict == expected
    p = tested.p_value if tested is not None else None
    assert verdict(result.scored, settings is not None, p,
                   result.band_edge) == expected
    if expected in ("slower than the band", "faster than the band"):
        edge = "lower" if expected.startswith("slower") else "upper"
        assert result.band_edge == edge
        assert (result.band_edge_hz < band[0]) == (edge == "lower")
        side = "below the band" if edge == "lower" else "above the band"
        assert any(side in w for w in result.warnings)
        assert tested.p_value <= 0.05
        # A positive test on a band edge: the note advises another band,
        # which the warnings alone do not.
        advice = "lower Fmin" if edge == "lower" else "raise Fmax"
        assert not any(advice in w for w in result.warnings)
        assert advice in tested.as_row()["note"]
    elif expected == "rhythmic":
        assert result.band_edge == "none" and tested.p_value == 0.01
        assert result.frequency == pytest.approx(20, abs=0.5)
    elif expected == "not testable":
        assert np.isnan(tested.p_value) and tested.untestable_reason
    elif expected == "not rhythmic":
        assert tested.p_value > 0.2
        assert "Fmin" not in tested.as_row()["note"]
        assert "Fmax" not in tested.as_row()["note"]


def test_the_verdicts_are_the_cores_and_q_decides_a_run():
    assert set(case[0] for case in VERDICT_CASES) | {"failed"} == \
        set(VERDICTS)
    # A unit at p = 0.03 is rhythmic alone; among units whose q lifts it
    # above 0.05 it is not.
    assert verdict(True, True, 0.03) == "rhythmic"
    assert verdict(True, True, 0.06) == "not rhythmic"
    assert verdict(True, True, 0.01, "none", failed=True) == "failed"


def in_bins(bins, fs, rng):
    """Stamps at fs that fall in the given 1 ms bins: bin b holds the
    samples s with b w <= s < (b + 1) w, w = fs / 1000, exactly."""
    w = fs / 1000.0
    first = np.ceil(bins * w)
    last = np.ceil((bins + 1) * w)  # one past the bin's last sample
    return (first + np.floor(rng.random(bins.size) * (last - first))
            ).astype(np.int64)


@pytest.fixture(scope="module")
def recording_bins():
    """Three simulated units over 30 s in 1 ms bins: 8.1 Hz, 25.1 Hz and
    none, their rhythms' phase moving from trial to trial as in a
    continuous recording (a rhythm locked to every trial's start is one
    the robust form's test keeps, as it keeps what is locked to a
    stimulus); (bins, ids) in time order."""
    rng = np.random.default_rng(13)
    t = np.arange(30_000) / 1000.0
    bins, ids = [], []
    for unit, (hz, depth) in enumerate(((8.1, 0.8), (25.1, 0.6),
                                        (10.0, 0.0))):
        rate = 0.015 * (1 + depth * np.sin(2 * np.pi * hz * t))
        chosen = np.flatnonzero(rng.random(t.size) < rate)
        bins.append(chosen)
        ids.append(np.full(chosen.size, unit + 1))
    bins, ids = np.concatenate(bins), np.concatenate(ids)
    order = np.argsort(bins, kind="stable")
    return bins[order], ids[order]


def test_stamps_in_the_same_bins_give_the_same_rows_at_every_rate(
        recording_bins):
    bins, ids = recording_bins
    rows = {}
    for fs in (1000.0, 20000.0, 30000.0):
        stamps = in_bins(bins, fs, np.random.default_rng(int(fs)))
        assert np.array_equal(stamps // int(fs / 1000), bins)
        rows[fs] = vantorel.score_units(stamps, ids, fs, int(3 * fs), 4, 100,
                                        n_samples=int(30 * fs),
                                        surrogates=40, seed=5)
    for fs in (20000.0, 30000.0):
        assert_same_bits([list(r[1:8]) for r in rows[fs]],
                         [list(r[1:8]) for r in rows[1000.0]], f"{fs:g} Hz")
        assert [r.verdict for r in rows[fs]] == [r.verdict
                                                 for r in rows[1000.0]]
    assert [r.verdict for r in rows[1000.0]] == ["rhythmic", "rhythmic",
                                                 "not rhythmic"]
    # The classic form, which counts at the stamps' own rate, does not.
    classic = [vantorel.score_units(in_bins(bins, fs, np.random.default_rng(
        int(fs))), ids, fs, int(3 * fs), 4, 100, n_samples=int(30 * fs),
        form="classic")[0].score for fs in (1000.0, 30000.0)]
    assert classic[0] != classic[1]


@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_tests_alike_at_every_rate(recording_bins, kind):
    """The robust form's surrogates are made from the binned trials at the
    binned rate, whichever kind: the same p and scores at 1, 20, 30 kHz."""
    bins, ids = recording_bins
    chosen = bins[ids == 2]
    results = []
    for fs in (1000.0, 20000.0, 30000.0):
        stamps = in_bins(chosen, fs, np.random.default_rng(int(fs)))
        trials = [stamps[(stamps >= k * 3 * fs) & (stamps < (k + 1) * 3 * fs)]
                  - int(k * 3 * fs) for k in range(10)]
        results.append(vantorel.significance(
            trials, fs, int(3 * fs), 4, 100, surrogates=19, seed=2, kind=kind,
            jitter="5ms" if kind in JITTER_KINDS else None, form="robust",
            sequential=False))
    for r in results[1:]:
        assert_same_bits(list(r.surrogate_scores),
                         list(results[0].surrogate_scores), kind)
        assert r.p_value == results[0].p_value
    assert results[0].tested and results[0].kind == kind


def test_the_command_line_writes_the_same_rows_at_every_rate(
        recording_bins, tmp_path):
    bins, ids = recording_bins
    tables = []
    for fs in (1000.0, 30000.0):
        folder = write_kilosort(
            tmp_path / f"ks{fs:g}",
            in_bins(bins, fs, np.random.default_rng(3)).astype(
                np.uint64)[:, None], ids.astype(np.int32),
            f"sample_rate = {fs!r}\n")
        out = tmp_path / f"rows{fs:g}.csv"
        done = run("units", folder, "--band", 4, 100, "--trial-length", "3s",
                   "--recording-length", "30s", "--surrogates", 40, "--csv",
                   out)
        assert done.returncode == 0, done.stderr
        assert ("robust form, 1 ms bins (1000 Hz), correlogram half-width "
                "2880 bins") in done.stdout.splitlines()[0]
        tables.append(out.read_bytes())
    assert tables[0] == tables[1]
    with open(tmp_path / "rows1000.csv", newline="") as stream:
        verdicts = [row["verdict"] for row in csv.DictReader(stream)]
    assert verdicts == ["rhythmic", "rhythmic", "not rhythmic"]


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """Two units at 1 kHz over 30 s (8.1 Hz, its phase moving from trial
    to trial, and none) and a unit of one spike, which cannot be
    scored."""
    rng = np.random.default_rng(5)
    t = np.arange(30_000) / 1000.0
    times, ids = [], []
    for unit, depth in ((1, 0.8), (2, 0.0)):
        chosen = np.flatnonzero(rng.random(t.size) < 0.015 * (
            1 + depth * np.sin(2 * np.pi * 8.1 * t)))
        times.append(chosen)
        ids.append(np.full(chosen.size, unit))
    times.append(np.array([100]))
    ids.append(np.array([3]))
    times, ids = np.concatenate(times), np.concatenate(ids)
    order = np.argsort(times, kind="stable")
    return write_kilosort(tmp_path_factory.mktemp("robust"),
                          times[order].astype(np.uint64)[:, None],
                          ids[order].astype(np.int32),
                          "sample_rate = 1000.\n")


def test_units_verdicts_are_rewritten_by_q(folder, tmp_path):
    out, jsonl = tmp_path / "u.csv", tmp_path / "u.jsonl"
    done = run("units", folder, "--band", 4, 100, "--trial-length", "3s",
               "--surrogates", 99, "--csv", out, "--jsonl", jsonl, "--json",
               tmp_path / "u.json")
    assert done.returncode == 0, done.stderr
    with open(out, newline="") as stream:
        rows = list(csv.DictReader(stream))
    assert [row["verdict"] for row in rows] == ["rhythmic", "not rhythmic",
                                                "not scored"]
    assert rows[2]["note"].startswith("not scored: ")
    for row in rows[:2]:
        assert row["verdict"] == verdict(True, True, float(row["q_value"]),
                                         row["band_edge"])
    streamed = [json.loads(line) for line in jsonl.read_text().splitlines()]
    assert [row["verdict"] for row in streamed] == [row["verdict"]
                                                    for row in rows]
    document = json.loads((tmp_path / "u.json").read_text())
    assert (document["form"], document["bin_size"]) == ("robust", 0.001)
    assert [row["verdict"] for row in document["units"]] == [
        row["verdict"] for row in rows]
    assert "verdicts by q <= 0.05 across the units" in \
        done.stdout.splitlines()[0]


@pytest.mark.parametrize("options, message", [
    (["--bin-size", "0.5ms"], "The bin width of 0.0005 s is narrower than "
     "the time stamps' own resolution at 1000 Hz"),
    (["--bin-size", "20ms"], "The bin width of 0.02 s is too wide for "
     "Fmax = 100 Hz"),
    (["--bin-size=-1ms"], "The bin width of -0.001 s is not a positive "
     "finite number of seconds: use a bin from 0.001 s to 0.005 s"),
    (["--bin-size", "5"], "--bin-size '5': expected seconds (0.001s) or "
     "milliseconds (1ms)"),
    (["--bin-size", "1ms", "--form", "classic"],
     "--bin-size goes with --form robust"),
    (["--correction", "overlap", "--form", "robust"], "--correction goes "
     "with --form classic: the robust form always divides by the trials' "
     "overlap envelope"),
])
def test_bin_size_refusals_are_one_line(folder, options, message):
    done = run("units", folder, "--band", 4, 100, "--trial-length", "3s",
               "--surrogates", 0, *options)
    assert done.returncode == 2  # a refused input
    assert done.stderr.count("\n") == 1 and message in done.stderr
    assert done.stdout == ""


def test_bin_size_in_the_library():
    trials = modulated_trials(2, 10, 3000, FS, 20, 20, 0.8)
    half = vantorel.score(trials, FS, 3000, 4, 100, form="robust",
                          bin_size="2ms")
    # 1500 bins a trial: the window 1440 = 2^5 3^2 5, the longest
    # 2-3-5-smooth length up to 97 % of them (the band's rule: 512).
    assert (half.bin_size, half.rate, half.half_width) == (0.002, 500.0, 1440)
    assert half.lags[-1] == pytest.approx(1440 / 500.0)
    assert half.frequencies[1] == pytest.approx(500.0 / 2880)
    same = vantorel.score(trials, FS, 3000, 4, 100, form="robust",
                          bin_size=0.002)
    assert_same_bits(same.spectrum, half.spectrum)
    for bad, message in ((0.02, "too wide"), ("1", "expected seconds"),
                         (float("nan"), "not a positive finite")):
        with pytest.raises(ValueError, match=message):
            vantorel.score(trials, FS, 3000, 4, 100, form="robust",
                           bin_size=bad)
    with pytest.raises(ValueError, match="bin_size goes with form='robust'"):
        vantorel.score(trials, FS, 3000, 4, 100, form="classic",
                       bin_size="1ms")
    # Not named, the form is the robust one, which takes bin_size.
    assert_same_bits(vantorel.score(trials, FS, 3000, 4, 100,
                                    bin_size="2ms").spectrum, half.spectrum)
    with pytest.raises(ValueError, match="correction is an option of the "
                       "classic form"):
        score_form("robust", None, "overlap")
    with pytest.raises(ValueError, match="form must be"):
        vantorel.score(trials, FS, 3000, 4, 100, form="binned")


def test_score_command_says_the_form_and_the_verdict(tmp_path):
    trials = modulated_trials(1, 30, 3000, FS, 20, 20, 0.8)
    source = tmp_path / "neuron.json"
    source.write_text(json.dumps({"fs": 1000, "trial_length": 3000,
                                  "band": [4, 100],
                                  "trials": [t.tolist() for t in trials]}))
    out, figure = tmp_path / "result.json", tmp_path / "neuron.png"
    done = run("score", source, "--surrogates", 99, "--json", out, "--plot",
               figure)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].endswith("band 4-100 Hz, robust form, 1 ms bins "
                             "(1000 Hz)")
    assert "half-width: 2880 bins" in lines
    assert "verdict: rhythmic (p = 0.01; positive at p <= 0.05)" in lines
    written = json.loads(out.read_text())
    expected = vantorel.significance(trials, FS, 3000, 4, 100, 99,
                                     form="robust")
    assert (written["form"], written["bin_size"], written["rate"],
            written["verdict"]) == ("robust", 0.001, 1000.0, "rhythmic")
    assert_same_bits([written["p_value"], written["score"]],
                     [expected.p_value, expected.score])
    assert figure.read_bytes()[:4] == b"\x89PNG"


def test_figures_take_their_axes_from_the_results_rate(tmp_path):
    slow = modulated_trials(3, 20, 3000, FS, 20, 20, 0.8)
    fast = [t * 30 + 7 for t in slow]  # the same 1 ms bins at 30 kHz
    results = [vantorel.score(trials, fs, 3000 * factor, 4, 100,
                              form="robust")
               for trials, fs, factor in ((slow, FS, 1), (fast, 30000.0, 30))]
    titles, limits = [], []
    for at, result in enumerate(results):
        shown = plotting.plot_result(result, tmp_path / f"{at}.png", 4, 100,
                                     p_value=0.01)
        titles.append(shown._suptitle.get_text())
        limits.append([axes.get_xlim() for axes in shown.axes])
    assert titles[0] == titles[1]
    assert limits[0] == limits[1]
    assert "robust form, 1 ms bins" in titles[0]
    assert titles[0].startswith("rhythmic at ")
    assert "averaged autocorrelogram, 1 ms bins" in [
        axes.get_title() for axes in shown.axes]


def test_summary_by_verdicts(tmp_path):
    row = vantorel.UnitScore
    rows = [row(1, 500, 8.0, 30.0, 0.8, 20.0, 0.01, 5.0, "rhythmic"),
            row(2, 400, 6.0, 20.0, 0.7, 4.0, 0.01, 4.0,
                "slower than the band"),
            row(3, 300, 5.0, 3.0, 0.6, 50.0, 0.6, 0.1, "not rhythmic")]
    shown = plotting.plot_summary(rows, tmp_path / "summary.png",
                                  form="robust form, 1 ms bins")
    note = shown._suptitle.get_text()
    assert note.startswith("3 units; rhythmic: p <= 0.05 and the band peak "
                           "on no band edge (1); on a band edge: 1")
    assert note.endswith("\nrobust form, 1 ms bins")
    # The band-edge unit is not among the rhythmic units' ids, nor in
    # their frequencies' histogram.
    assert [t.get_text() for t in shown.axes[0].texts] == ["1"]
    assert sum(bar.get_height() for bar in shown.axes[1].patches) == 1


def test_interval_over_trials():
    # A 20 Hz neuron: its frequency interval holds the found frequency and
    # the rhythm's own, and the score lies within its interval; not asked,
    # the bounds are NaN; the classic form refuses it.
    trials = modulated_trials(3, 60, 3000, FS, 20, 20, 0.8)
    found = vantorel.score(trials, FS, 3000, 4, 100, form="robust",
                           interval=True)
    assert found.interval_trials == 60
    assert found.score_low <= found.score <= found.score_high
    assert found.frequency_low <= found.frequency <= found.frequency_high
    assert found.frequency_low - 0.5 <= 20.0 <= found.frequency_high + 0.5
    plain = vantorel.score(trials, FS, 3000, 4, 100, form="robust")
    assert plain.interval_trials == 0 and np.isnan(plain.score_low)
    assert_same_bits(plain.averaged, found.averaged)
    with pytest.raises(ValueError, match="robust form only"):
        vantorel.score(trials, FS, 3000, 4, 100, form="classic",
                       interval=True)
    with pytest.raises(ValueError, match="True or False"):
        vantorel.score(trials, FS, 3000, 4, 100, form="robust", interval=1)
    few = vantorel.score(trials[:2], FS, 3000, 4, 100, form="robust",
                         interval=True)
    assert few.interval_trials == 2 and np.isnan(few.frequency_low)


def test_peak_remains_ratio_names_the_knife_edge():
    # The same spikes at 30 kHz: the classic walk stops at the peak's top
    # (warned), the robust form walks to its base.
    rng = np.random.default_rng(4)
    trials = [np.sort(rng.choice(90000, 45, replace=False))
              for _ in range(30)]
    classic = vantorel.score(trials, 30000, 90000, 4, 100, form="classic")
    robust = vantorel.score(trials, 30000, 90000, 4, 100)
    assert classic.peak_remains_ratio > 3
    assert any(w.startswith("the central peak is still there")
               for w in classic.warnings)
    assert robust.peak_remains_ratio < 3
    assert not any(w.startswith("the central peak is still there")
                   for w in robust.warnings)


def test_each_form_is_tested_with_its_own_kind(folder):
    # Not named, the kind is the form's own: group-shuffle for the robust
    # form (the core's table), isi-shuffle for the classic one.
    assert vantorel.FORM_DEFAULT_KINDS == {"classic": "isi-shuffle",
                                           "robust": "group-shuffle"}
    trials = modulated_trials(2, 10, 3000, FS, 20, 8, 0.5)
    robust = vantorel.significance(trials, FS, 3000, 4, 100, surrogates=9,
                                   form="robust")
    classic = vantorel.significance(trials, FS, 3000, 4, 100, surrogates=9,
                                    form="classic")
    assert (robust.kind, classic.kind) == ("group-shuffle", "isi-shuffle")
    done = run("units", folder, "--band", 4, 100, "--trial-length", "3s",
               "--surrogates", 9)
    assert "tested against up to 9 group-shuffle surrogates" in done.stdout
    done = run("units", folder, "--band", 4, 100, "--trial-length", "3s",
               "--surrogates", 9, "--form", "classic")
    assert "tested against up to 9 isi-shuffle surrogates" in done.stdout


def test_band_advice_only_with_a_positive_test():
    """A slow rhythm's band edge: the note advises a lower Fmin when the
    test calls the unit positive, and no band at all when it does not."""
    from types import SimpleNamespace
    from vantorel._scoring import note_of
    trials = modulated_trials(1, 60, 3000, FS, 20, 1.5, 0.9)
    result = vantorel.score(trials, FS, 3000, 4, 100, form="robust")
    assert result.band_edge == "lower" and result.band_advice
    for p_value, advised in ((0.01, True), (0.5, False),
                             (float("nan"), False)):
        tested = SimpleNamespace(p_value=p_value, untestable_reason=None)
        assert ("lower Fmin" in note_of(result, tested)) == advised
    assert "lower Fmin" not in note_of(result)
