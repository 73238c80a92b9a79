"""The scan of the standard bands: a unit found in its own band, the
trials each band gets, the tidy rows, q over every test, the summary line
and the refusals."""

import csv
import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vantorel
from vantorel import _core
from vantorel._scoring import score_form
from vantorel.bands import STANDARD_BANDS, chosen_bands, summary_line
from vantorel.report import q_values
from vantorel.trials import band_trial_length, band_window

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / \
    "make_sorted_recording.py"


def _example():
    spec = importlib.util.spec_from_file_location("make_sorted_recording",
                                                  EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "vantorel",
                           *map(str, arguments)], capture_output=True,
                          text=True, env=dict(os.environ),
                          stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def example():
    return _example()


@pytest.fixture(scope="module")
def scanned(tmp_path_factory, example):
    """The --bands recording scanned by default, its outputs read back."""
    root = tmp_path_factory.mktemp("bands")
    example.write_spikes(root / "ks", example.band_trains(), example.PARAMS)
    done = run("units", root / "ks", "--surrogates", 199, "--csv",
               root / "u.csv", "--jsonl", root / "u.jsonl", "--json",
               root / "u.json")
    assert done.returncode == 0, done.stderr
    with open(root / "u.csv", newline="") as table:
        rows = list(csv.DictReader(table))
    lines = [json.loads(line)
             for line in (root / "u.jsonl").read_text().splitlines()]
    return done, rows, lines, json.loads((root / "u.json").read_text())


def _band_of(frequency):
    return next(b.label for b in STANDARD_BANDS
                if b.fmin <= frequency < b.fmax)


def test_each_rhythm_is_found_in_its_own_band(scanned, example):
    done, rows, _, document = scanned
    said = dict(line.split(": ", 1) for line in done.stdout.splitlines()
                if line.startswith("unit ") and ": " in line)
    for unit, (frequency, _, _) in example.BAND_UNITS.items():
        line = said[f"unit {unit}"]
        if frequency is None:
            assert line == "not rhythmic in any band tested", (unit, line)
            continue
        band = _band_of(frequency)
        assert line.startswith("rhythmic: "), (unit, line)
        named = dict(part.rsplit(" ", 2)[:2] for part in
                     line[len("rhythmic: "):].split(", "))
        assert band in named, (unit, line)
        assert abs(float(named[band]) - frequency) <= 1.0, (unit, line)
        own = next(r for r in rows if int(r["unit"]) == unit
                   and r["band"] == band)
        assert float(own["q_value"]) <= 0.05
    # The JSON document holds the same lines.
    assert {f"unit {s['unit']}": s["summary"]
            for s in document["summary"]} == said


def test_a_shared_slow_rhythm_is_found_in_delta(tmp_path, example):
    example.write_spikes(tmp_path / "ks", example.shared_trains(),
                         example.PARAMS)
    rows = vantorel.score_units(
        *_spikes(tmp_path / "ks"), fs=30000, surrogates=199,
        n_samples=int(example.DURATION * example.FS))
    summary = vantorel.unit_summary(rows).set_index("unit")
    for unit in range(8):
        assert summary.loc[unit, "rhythmic_bands"] == "delta"
        delta = next(r for r in rows if r.unit == unit
                     and r.band == "delta")
        assert abs(delta.frequency_hz - example.SHARED_HZ) < 0.2
    for unit in range(8, 12):
        assert summary.loc[unit, "summary"] == \
            "not rhythmic in any band tested"


def _spikes(folder):
    times = np.load(folder / "spike_times.npy")
    return times[:, 0].astype(np.int64), np.load(folder /
                                                 "spike_clusters.npy")


def test_the_rows_are_tidy_and_q_counts_every_test(scanned, example):
    done, rows, lines, document = scanned
    bands = [b.label for b in STANDARD_BANDS]
    units = sorted(example.BAND_UNITS)
    # One row per unit and band in every file, the band beside its edges.
    for source in (rows, lines, document["units"]):
        assert sorted((int(r["unit"]), r["band"]) for r in source) == \
            sorted((u, b) for u in units for b in bands)
        for r in source:
            band = next(b for b in STANDARD_BANDS if b.label == r["band"])
            assert (float(r["fmin_hz"]), float(r["fmax_hz"])) == (
                band.fmin, band.fmax)
    assert list(rows[0])[:4] == ["unit", "band", "fmin_hz", "fmax_hz"]
    # q over all units x bands: the Benjamini-Hochberg of every row's p.
    ps = [float(r["p_value"]) for r in rows]
    assert [float(r["q_value"]) for r in rows] == pytest.approx(
        q_values(ps), rel=1e-12)
    header = done.stdout.splitlines()[0]
    assert (f"q <= 0.05 across the {len(rows)} tests (units x bands"
            in header)
    # The same trials and seed as one band alone: the same p, only q
    # counts more tests.
    one = vantorel.score_units(*_spikes(Path(document["path"])), fs=30000,
                               fmin=1, fmax=4, surrogates=199,
                               n_samples=document["n_samples"])
    alone = {r.unit: r for r in one}
    delta = {int(r["unit"]): r for r in rows if r["band"] == "delta"}
    assert all(alone[u].p_value == float(delta[u]["p_value"])
               for u in units)
    # Each band's trials in the header and the document.
    assert "delta: 23 trials of 5 s" in header
    assert "theta, beta, gamma, high-gamma: 39 trials of 3 s" in header
    assert [(b["band"], b["trial_length"]) for b in document["bands"]] == [
        ("delta", 150000), ("theta", 90000), ("beta", 90000),
        ("gamma", 90000), ("high-gamma", 90000)]


@pytest.mark.parametrize("fmin, fmax, seconds", [
    (1, 4, 5), (4, 12, 3), (12, 30, 3), (0.5, 4, 9), (0.2, 1, 17)])
def test_each_band_gets_whole_second_trials_that_hold_its_window(
        fmin, fmax, seconds):
    robust = score_form("robust")
    for fs in (1000.0, 30000.0, 24414.0625):
        length = band_trial_length(fs, fmin, fmax, robust)
        assert length == round(seconds * fs)
        # The core takes it, and would refuse a second less.
        _core.check_settings(fs, fmin, fmax, length, "robust", 0.001)
        if seconds > 3:
            with pytest.raises(ValueError):
                _core.check_settings(fs, fmin, fmax, length - round(fs),
                                     "robust", 0.001)
    assert band_window(30000, fmin, fmax, robust) * 0.001 <= seconds


def test_a_band_the_given_trials_cannot_hold(tmp_path, example):
    example.write_spikes(tmp_path / "ks", example.band_trains()[:2],
                         example.PARAMS)
    # In a scan: not testable, with the length it needs; the others
    # scored.
    done = run("units", tmp_path / "ks", "--trial-length", "3s",
               "--surrogates", 19, "--bands", "delta", "theta", "--csv",
               tmp_path / "u.csv")
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "u.csv", newline="") as table:
        rows = list(csv.DictReader(table))
    for row in rows:
        if row["band"] == "delta":
            assert row["verdict"] == "not testable"
            assert row["score"] == row["p_value"] == row["q_value"] == ""
            assert row["note"] == ("not testable: the trials (3 s) are "
                                   "shorter than delta (1-4 Hz) needs: at "
                                   "least 4.096 s")
        else:
            assert row["verdict"] != "not testable"
    assert "delta: not testable, needs trials of at least 4.096 s" in \
        done.stdout.splitlines()[0]
    # One band: refused before any work, in one line.
    done = run("units", tmp_path / "ks", "--trial-length", "3s", "--band",
               1, 4)
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert "shorter than the correlogram window" in done.stderr


@pytest.mark.parametrize("options, says", [
    (["--bands", "alpha"], "unknown band 'alpha': the bands are delta "
     "(1-4 Hz), theta (4-12 Hz), beta (12-30 Hz), gamma (30-80 Hz), "
     "high-gamma (80-150 Hz), or FMIN-FMAX in Hz (e.g. 4-100)"),
    (["--bands", "4-12", "theta"], "the band theta (4-12 Hz) is given "
     "twice (as 4-12 and theta)"),
    (["--bands", "30-20"], "the band 30-20 Hz needs 0 < FMIN < FMAX"),
    (["--bands", "gamma", "high-gamma", "--bin-size", "5ms"],
     "the band high-gamma (80-150 Hz) reaches above the Nyquist frequency "
     "of the binned rate (100 Hz): those that fit are delta (1-4 Hz), "
     "theta (4-12 Hz), beta (12-30 Hz), gamma (30-80 Hz), or FMIN-FMAX up "
     "to 100 Hz"),
    (["--band", 4, 100, "--bands", "theta"], "give --band FMIN FMAX (one "
     "band) or --bands NAME ..., not both"),
    (["--form", "classic"], "--form classic scores one band: give it with "
     "--band FMIN FMAX"),
    (["--form", "classic", "--bands", "theta"], "--form classic scores one "
     "band: give it with --band FMIN FMAX"),
    # --correction asks for the classic form: the line says so.
    (["--correction", "overlap"], "--correction overlap goes with --form "
     "classic, which scores one band: give it with --band FMIN FMAX"),
])
def test_bad_bands_get_one_line(tmp_path, example, options, says):
    example.write_spikes(tmp_path / "ks", example.band_trains()[:1],
                         example.PARAMS)
    done = run("units", tmp_path / "ks", "--surrogates", 0, *options)
    assert done.returncode == 2, done.stderr
    assert done.stderr == f"vantorel: error: {says}\n"


@pytest.mark.parametrize("options, says", [
    (dict(bands=["alpha"]), "unknown band 'alpha': the bands are delta "
     "(1-4 Hz), theta (4-12 Hz), beta (12-30 Hz), gamma (30-80 Hz), "
     "high-gamma (80-150 Hz), or FMIN-FMAX in Hz (e.g. 4-100)"),
    (dict(bands=[(4, 12), "theta"]), "the band theta (4-12 Hz) is given "
     "twice (as 4-12 and theta)"),
    (dict(bands=["high-gamma"], bin_size=0.005), "the band high-gamma "
     "(80-150 Hz) reaches above the Nyquist frequency of the binned rate "
     "(100 Hz): those that fit are delta (1-4 Hz), theta (4-12 Hz), beta "
     "(12-30 Hz), gamma (30-80 Hz), or FMIN-FMAX up to 100 Hz"),
    (dict(fmin=4, fmax=100, bands=["theta"]), "give one band (fmin, fmax) "
     "or bands, not both"),
    (dict(form="classic"), "the classic form scores one band: give it "
     "with fmin and fmax (--band FMIN FMAX)"),
    (dict(correction="overlap"), "correction='overlap' goes with the "
     "classic form, which scores one band: give it with fmin and fmax "
     "(--band FMIN FMAX)"),
])
def test_the_library_refuses_bad_bands_in_the_command_lines_words(
        options, says):
    times = np.arange(0, 30000 * 60, 3000)
    with pytest.raises(ValueError) as refused:
        vantorel.score_units(times, np.zeros(times.size, int), fs=30000,
                             surrogates=0, **options)
    assert str(refused.value) == says


def test_bands_above_the_binned_nyquist_are_left_out_with_a_note():
    fitting, notes = chosen_bands(nyquist=100.0)
    assert [b.label for b in fitting] == ["delta", "theta", "beta", "gamma"]
    assert notes == ["high-gamma (80-150 Hz) left out: above the Nyquist "
                     "frequency of the binned rate (100 Hz)"]
    assert chosen_bands(nyquist=500.0)[1] == []
    custom, _ = chosen_bands(["4-100", "theta"], nyquist=500.0)
    assert [(b.label, b.fmin, b.fmax) for b in custom] == [
        ("4-100", 4.0, 100.0), ("theta", 4.0, 12.0)]


def _row(band, verdict, frequency, score=5.0):
    edges = {b.label: (b.fmin, b.fmax) for b in STANDARD_BANDS}
    fmin, fmax = edges[band]
    return dict(band=band, fmin_hz=fmin, fmax_hz=fmax, verdict=verdict,
                frequency_hz=frequency, score=score)


@pytest.mark.parametrize("rows, line", [
    ([_row("delta", "rhythmic", 1.8310546875),
      _row("theta", "rhythmic", 7.8125), _row("beta", "not rhythmic", 20)],
     "rhythmic: delta 1.83 Hz, theta 7.81 Hz"),
    ([_row("delta", "not rhythmic", 2), _row("theta", "not testable", 5),
      _row("beta", "not rhythmic", 20)], "not rhythmic in any band tested"),
    # One rhythm on the edge delta and theta share: named once, where its
    # peak lies inside the band rather than on the edge.
    ([_row("delta", "rhythmic", 4.0, 9.0), _row("theta", "rhythmic", 4.39)],
     "rhythmic: theta 4.39 Hz"),
    ([_row("delta", "rhythmic", 3.66), _row("theta", "rhythmic", 4.0, 9.0)],
     "rhythmic: delta 3.66 Hz"),
    ([_row("delta", "rhythmic", 4.0, 3.0), _row("theta", "rhythmic", 4.0)],
     "rhythmic: theta 4 Hz"),
    # Slower than theta, rhythmic in delta: said once, in delta.
    ([_row("delta", "rhythmic", 1.83), _row("theta", "slower than the band",
                                           4.0)], "rhythmic: delta 1.83 Hz"),
    ([_row("beta", "faster than the band", 30.0),
      _row("gamma", "rhythmic", 41.0)], "rhythmic: gamma 41 Hz"),
    # An edge verdict that no rhythmic neighbour explains is said.
    ([_row("delta", "slower than the band", 1.0),
      _row("theta", "not rhythmic", 5)],
     "not rhythmic in any band tested (slower than the band in delta)"),
    # Rhythms in two bands far apart are both named, in the bands' order.
    ([_row("gamma", "rhythmic", 40.0), _row("delta", "rhythmic", 2.0)],
     "rhythmic: delta 2 Hz, gamma 40 Hz"),
])
def test_the_summary_line(rows, line):
    assert summary_line(rows) == line
    assert summary_line(list(reversed(rows))) == line


def test_the_library_scans_by_default_and_summarises(example):
    trains = example.band_trains()
    chosen = [t for t in trains if t[0] in (20, 40, 50)]
    times = np.concatenate([t for _, t in chosen]).astype(np.int64)
    ids = np.concatenate([np.full(t.size, u) for u, t in chosen])
    rows = vantorel.score_units(times, ids, fs=30000, surrogates=99,
                                n_samples=int(example.DURATION * example.FS))
    assert [(r.unit, r.band) for r in rows] == [
        (u, b.label) for u in (20, 40, 50) for b in STANDARD_BANDS]
    table = vantorel.unit_summary(rows)
    assert table["rhythmic_bands"].tolist() == ["theta", "gamma", ""]
    assert table["summary"].tolist()[2] == "not rhythmic in any band tested"
    # bands= picks them; a custom one is labelled FMIN-FMAX.
    picked = vantorel.score_units(times, ids, fs=30000, bands=["4-100",
                                                               "theta"],
                                  n_samples=int(example.DURATION
                                                * example.FS))
    assert [r.band for r in picked[:2]] == ["4-100", "theta"]
    # Given trials too short for delta: its rows not testable, and a
    # warning says the length it needs.
    with pytest.warns(UserWarning, match=r"delta \(1-4 Hz\) is not testable "
                      r"in trials of 3 s: it needs at least 4.096 s"):
        short = vantorel.score_units(times, ids, fs=30000, trial_length="3s",
                                     bands=["delta", "theta"],
                                     surrogates=19)
    delta, theta = [r for r in short if r.unit == 20]
    assert (delta.band, delta.verdict) == ("delta", "not testable")
    assert np.isnan(delta.score) and np.isnan(delta.p_value)
    assert theta.band == "theta" and 0 < theta.p_value <= 1
    with pytest.raises(ValueError, match="not both"):
        vantorel.score_units(times, ids, fs=30000, fmin=4, fmax=12,
                             bands=["theta"])


def test_the_page_filters_by_band_and_captions_a_unit_by_its_summary():
    from vantorel.html_report import render_report
    rows = [dict(unit=3, **_row("delta", "rhythmic", 1.83)),
            dict(unit=3, **_row("theta", "not rhythmic", 6.0)),
            dict(unit=5, **_row("delta", "not rhythmic", 2.0)),
            dict(unit=5, **_row("theta", "not rhythmic", 9.0))]
    page = render_report("scan", {}, "header", ["unit", "band", "verdict"],
                         rows)
    assert ('<select id="band-filter"><option value="">any</option>'
            '<option value="delta">delta</option><option value="theta">'
            'theta</option></select>') in page
    assert page.count('data-band="delta"') == 2
    data = json.loads(page.split('id="report-data">')[1].split(
        "</script>")[0])
    assert data["captions"] == {"3": "unit 3, rhythmic: delta 1.83 Hz",
                                "5": "unit 5, not rhythmic in any band "
                                "tested"}
    assert ("<li>unit 3: rhythmic: delta 1.83 Hz</li><li>unit 5: not "
            "rhythmic in any band tested</li>") in page
    # One band: no band filter.
    assert "<select id=\"band-filter\">" not in render_report(
        "one", {}, "header", ["unit", "band"], rows[::2][:1])
