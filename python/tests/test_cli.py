"""The command line, end to end, in a child interpreter."""

import csv
import json
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import vantorel
from vantorel._lengths import parse_length
from vantorel._scoring import verdict
from vantorel.commands import units as units_command
from vantorel.commands import _figures
from vantorel.commands._options import SurrogateOptions
from vantorel.commands._plan import UnitsRequest, plan_units
from vantorel._workers import in_workers, progress
from vantorel.commands import _engines
from vantorel.commands import _estimate as estimate_module
from support import (DRAWN_ON_DEPTHS, assert_same_bits, modulated_recording,
                     modulated_trials, rhythmic_trials, run_reference,
                     sorted_recording, unit_trials, write_kilosort)

FS = 1000.0
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run(*arguments, **environment):
    """python3 -m vantorel ARGUMENTS, with this process's environment and
    the given variables."""
    return subprocess.run([sys.executable, "-m", "vantorel", *map(str, arguments)],
                          capture_output=True, text=True,
                          env=dict(os.environ, **environment),
                          stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def kilosort_folder(tmp_path_factory):
    """Twelve units over 20 s at 1 kHz, written as Kilosort does."""
    times, ids = sorted_recording(5, 20_000, range(100, 112),
                                  [5.0 + 3 * unit for unit in range(12)],
                                  3.0, FS)
    folder = write_kilosort(
        tmp_path_factory.mktemp("kilosort"), times.astype(np.uint64)[:, None],
        ids, "dat_path = 'raw.dat'\nn_channels_dat = 4\ndtype = 'int16'\n"
        "offset = 0\nsample_rate = 1000.\nhp_filtered = True\n")
    # 21 s of 4 int16 channels: 7 trials of 3 s, the last one empty.
    (folder / "raw.dat").write_bytes(bytes(21_000 * 4 * 2))
    return folder


def test_units_table_csv_json_and_plots(kilosort_folder, tmp_path):
    plots = tmp_path / "plots"
    done = run("units", kilosort_folder, "--band", 4, 100, "--trial-length",
               "3s", "--csv", tmp_path / "u.csv", "--json", tmp_path / "u.json",
               "--plot", plots, "--surrogates", 0)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""  # no progress bar off a terminal

    folder = vantorel.read_kilosort(kilosort_folder)
    assert folder.n_samples == 21_000
    expected = vantorel.score_units(folder.spike_times, folder.spike_clusters,
                                    1000.0, 3000, 4.0, 100.0,
                                    n_samples=21_000, surrogates=0)
    assert len(expected) == 12

    lines = done.stdout.splitlines()
    assert lines[0].startswith("12 units, 7 trials of 3000 samples (3 s) at "
                               "1000 Hz, band 4-100 Hz")
    assert lines[0].endswith("recording of 21 s (21000 samples, from the raw "
                             "data file)")
    assert lines[1].split() == ["unit", "spikes", "rate_hz", "score",
                                "confidence", "frequency_hz", "verdict",
                                "note"]
    for line, row in zip(lines[2:], expected):
        cells = line.split()
        assert int(cells[0]) == row.unit and int(cells[1]) == row.spike_count
        assert cells[3] == f"{row.score:.4f}"
        assert " ".join(cells[6:8]) == row.verdict == "not tested"
    # Without the test the table says what scores alone cannot tell.
    assert lines[-1] == ("scores alone do not tell a rhythm from bursts or "
                         "refractoriness: test them with --surrogates K")
    assert len(lines) == 2 + 12 + 1

    with open(tmp_path / "u.csv", newline="") as stream:
        table = list(csv.DictReader(stream))
    document = json.loads((tmp_path / "u.json").read_text())
    assert document["fs"] == 1000.0 and document["trial_length"] == 3000
    # The robust form's window: the longest the 3 s trials allow.
    assert document["trials"] == 7 and document["half_width"] == 2880
    assert document["n_samples"] == 21_000
    # The command line's default form, said in the JSON and the header.
    assert (document["form"], document["bin_size"], document["rate"]) == \
        ("robust", 0.001, 1000.0)
    assert "robust form, 1 ms bins (1000 Hz), correlogram half-width 2880 " \
        "bins" in lines[0]
    for written, entry, row in zip(table, document["units"], expected):
        for source in (written, entry):
            assert int(source["unit"]) == row.unit
            assert int(source["spike_count"]) == row.spike_count
            assert_same_bits([float(source[k]) for k in (
                "rate_hz", "score", "confidence", "frequency_hz")],
                [row.firing_rate, row.score, row.confidence, row.frequency])
            assert source["verdict"] == "not tested"
            assert source["band_edge"] in ("none", "lower", "upper")
    assert len(table) == len(document["units"]) == 12

    from matplotlib.image import imread
    for row in expected:
        path = plots / f"unit_{row.unit}.png"
        assert path.read_bytes()[:8] == PNG_SIGNATURE
        image = imread(path)
        assert image.ndim == 3 and image.shape[0] > 100 and image.shape[1] > 100
        assert image.std() > 0  # something was drawn
    # One figure per unit and the run's summary.
    assert (plots / "summary.png").read_bytes()[:8] == PNG_SIGNATURE
    assert len(list(plots.glob("*.png"))) == 12 + 1
    # And each unit's figure data, for a resumed run.
    assert sorted(p.name for p in (plots / ".figure-data").iterdir()) == \
        sorted(f"unit_{row.unit}.npz" for row in expected)


def test_units_options(kilosort_folder):
    done = run("units", kilosort_folder, "--band", 4, 100, "--trial-length",
               "3s", "--fs", 2000, "--units", 104, 101, "--surrogates", 0)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert "trials of 6000 samples (3 s) at 2000 Hz" in lines[0]
    assert [line.split()[0] for line in lines[2:-1]] == ["104", "101"]

    done = run("units", kilosort_folder, "--band", 4, 100, "--trial-length",
               "90000", "--recording-length", "60s", "--surrogates", 0)
    assert done.returncode == 2  # refused
    assert "recording (60000 samples) is shorter than one trial" in done.stderr


def test_units_table_is_the_same_on_any_number_of_threads(kilosort_folder):
    tables = [run("units", kilosort_folder, "--band", 4, 100, "--trial-length",
                  "3s", "--surrogates", 15, *threads)
              for threads in ([], ["--threads", 1], ["--threads", 4])]
    for done in tables:
        assert done.returncode == 0, done.stderr
    assert tables[1].stdout == tables[0].stdout == tables[2].stdout
    assert len(tables[0].stdout.splitlines()) == 2 + 12
    done = run("units", kilosort_folder, "--band", 4, 100, "--trial-length",
               "3s", "--threads", 0)
    assert done.returncode == 2  # refused
    assert "--threads must be 1 or more" in done.stderr


def test_units_without_params(tmp_path, kilosort_folder):
    for name in ("spike_times.npy", "spike_clusters.npy"):
        (tmp_path / name).write_bytes((kilosort_folder / name).read_bytes())
    done = run("units", tmp_path, "--band", 4, 100, "--trial-length", "3s")
    assert done.returncode == 2  # refused
    assert "has no params.py with a sample_rate: give --fs" in done.stderr
    done = run("units", tmp_path, "--band", 4, 100, "--trial-length", "3s",
               "--fs", 1000, "--surrogates", 0)
    assert done.returncode == 0, done.stderr
    # Without the raw data file the recording ends with the last spike, so
    # the partial seventh trial is left out.
    assert "6 trials of 3000 samples" in done.stdout
    assert "samples, up to the last spike)" in done.stdout


@pytest.mark.parametrize("options, settings", [
    ([], dict(kind="isi-shuffle", jitter=None, sequential=True)),
    (["--seed", 9, "--surrogate-kind", "jitter", "--jitter", "25ms",
      "--sequential", "off"],
     dict(seed=9, kind="jitter", jitter=25, sequential=False)),
])
def test_units_with_surrogates(kilosort_folder, tmp_path, options, settings):
    done = run("units", kilosort_folder, "--band", 4, 100, "--trial-length",
               "3s", "--units", 103, 100, 108, "--surrogates", 30, *options,
               "--csv", tmp_path / "u.csv", "--json", tmp_path / "u.json",
               "--form", "classic")
    assert done.returncode == 0, done.stderr
    test = {"surrogates": 30, "seed": 1, **settings}
    lines = done.stdout.splitlines()
    assert lines[0].endswith(
        "; tested against " + ("up to " if test["sequential"] else "")
        + f"30 {test['kind']} surrogates"
        + (" of 25 samples" if test["jitter"] else "") +
        f", seed {test['seed']}"
        + (", stopping once 10 score as high"
           if test["sequential"] else ""))
    assert lines[1].split() == ["unit", "spikes", "rate_hz", "score",
                                "confidence", "frequency_hz", "p_value", "z",
                                "q_value", "verdict", "note"]
    assert "classic form, correlogram half-width 1024 samples" in lines[0]
    assert "verdicts by q <= 0.05 across the units" in lines[0]
    # The estimate of the run's time comes first.
    assert done.stderr.startswith("estimated time: about ")
    assert (("with up to 30" if test["sequential"] else "with 30")
            + " surrogates each") in done.stderr

    folder = vantorel.read_kilosort(kilosort_folder)
    expected = vantorel.score_units(folder.spike_times, folder.spike_clusters,
                                    1000.0, 3000, 4.0, 100.0,
                                    units=[103, 100, 108], n_samples=21_000,
                                    form="classic", **test)
    # The sequential rule stops some tests: the files say where.
    used = [row.surrogates_used for row in expected]
    assert (min(used) < 30) == test["sequential"]
    with open(tmp_path / "u.csv", newline="") as stream:
        table = list(csv.DictReader(stream))
    document = json.loads((tmp_path / "u.json").read_text())
    assert document["surrogate_test"] == test
    # q-values across the run's units, added when it ends.
    from vantorel.report import q_values
    expected_q = q_values([row.p_value for row in expected])
    # The table is ordered by q; the files keep the run's order.
    table_lines = {int(line.split()[0]): line for line in lines[2:]}
    shown_q = [float(line.split()[8]) for line in lines[2:]]
    assert shown_q == sorted(shown_q)
    for written, entry, row, q in zip(table, document["units"], expected,
                                      expected_q):
        cells = table_lines[row.unit].split()
        assert cells[6:9] == [f"{row.p_value:.4g}", f"{row.z:.2f}",
                              f"{q:.4g}"]
        # The verdict by q, rewritten into the files when the run ends.
        assert row.verdict == verdict(True, True, q, entry["band_edge"])
        assert table_lines[row.unit].split(None, 9)[9].startswith(
            row.verdict)
        for source in (written, entry):
            assert int(source["unit"]) == row.unit
            assert_same_bits([float(source["p_value"]), float(source["z"]),
                              float(source["q_value"])],
                             [row.p_value, row.z, q])
            assert source["verdict"] == row.verdict
            assert int(source["surrogates_used"]) == row.surrogates_used
    assert len(table) == len(document["units"]) == 3

    # A unit's row is the core's test of its trials, for the same seed,
    # where every surrogate was drawn.
    row = expected[1]
    assert row.surrogates_used == 30
    trials = unit_trials(folder.spike_times, folder.spike_clusters,
                         row.unit, 7, 3000)
    reference = run_reference(trials, 1000.0, 3000, 4.0, 100.0,
                              **{k: v for k, v in test.items()
                                 if k != "sequential"})
    assert_same_bits([row.p_value, row.z],
                     [reference["p_value"], reference["z"]])


def test_units_draw_on_the_stopped_tests_that_may_be_significant(tmp_path):
    """The command line's run draws on to K the stopped tests under the
    largest p with q <= 0.05, as score_units does: the same rows."""
    times, clusters = modulated_recording(DRAWN_ON_DEPTHS)
    folder = write_kilosort(tmp_path / "ks", times.astype(np.uint64)[:, None],
                            clusters.astype(np.int32),
                            "sample_rate = 1000.0\n")
    done = run("units", folder, "--band", 4, 100, "--trial-length", "3s",
               "--recording-length", "60s", "--csv", tmp_path / "u.csv")
    assert done.returncode == 0, done.stderr
    expected = vantorel.score_units(times, clusters, 1000.0, 3000, 4, 100,
                                    n_samples=60000, surrogates=1000)
    with open(tmp_path / "u.csv", newline="") as stream:
        table = list(csv.DictReader(stream))
    assert [(int(r["unit"]), float(r["p_value"]), int(r["surrogates_used"]),
             r["verdict"]) for r in table] == [
        (row.unit, row.p_value, row.surrogates_used, row.verdict)
        for row in expected]
    # Some tests stopped, and every positive one drew all 1000.
    assert min(row.surrogates_used for row in expected) < 1000
    assert all(row.surrogates_used == 1000 for row in expected
               if row.verdict == "rhythmic")


@pytest.mark.parametrize("options, message", [
    (["--surrogates", 0, "--seed", 3], "--seed needs --surrogates K"),
    (["--surrogates", 0, "--sequential", "off"],
     "--sequential needs --surrogates K"),
    (["--surrogates", 0, "--surrogate-kind", "jitter", "--jitter", 5],
     "--surrogate-kind, --jitter need --surrogates K"),
    (["--surrogates", 10, "--surrogate-kind", "jitter"],
     "--surrogate-kind jitter needs --jitter J"),
    (["--surrogates", 10, "--jitter", 5],
     "--jitter goes with --surrogate-kind jitter"),
    (["--surrogates", -1], "--surrogates must be 0 (no test) or more"),
    (["--surrogates", 2_000_000], "surrogates must be between 1 and 1000000"),
    (["--surrogates", 10, "--seed", -2],
     "seed must be between 0 and 18446744073709551615"),
    (["--surrogates", 10, "--surrogate-kind", "jitter", "--jitter", "0ms"],
     "length '0ms' is less than one sample"),
])
def test_surrogate_option_errors(kilosort_folder, options, message):
    done = run("units", kilosort_folder, "--band", 4, 100, "--trial-length",
               "3s", *options)
    assert done.returncode == 2  # refused
    assert message in done.stderr


def test_score_with_surrogates(tmp_path):
    trials = [t.tolist() for t in modulated_trials(3, 8, 2000, FS, 30.0, 40.0,
                                                   0.9)]
    source = tmp_path / "neuron.json"
    source.write_text(json.dumps({"fs": 1000, "trial_length": 2000,
                                  "band": [4, 100], "trials": trials}))
    out = tmp_path / "result.json"
    done = run("score", source, "--surrogates", 40, "--seed", 2**64 - 1,
               "--json", out, "--form", "classic")
    assert done.returncode == 0, done.stderr
    arrays = [np.array(t, dtype=np.float64) for t in trials]
    expected = vantorel.significance(arrays, FS, 2000, 4.0, 100.0,
                                     surrogates=40, seed=2**64 - 1,
                                     form="classic")
    assert (f"p-value: {expected.p_value:.6g} against up to 40 isi-shuffle "
            f"surrogates, seed {2**64 - 1}, stopping once 10 score "
            f"as high") in done.stdout
    assert "surrogates drawn" not in done.stdout  # all 40: none as high
    assert f"z: {expected.z:.6g}" in done.stdout
    written = json.loads(out.read_text())
    assert written["surrogate_test"] == dict(surrogates=40, seed=2**64 - 1,
                                             kind="isi-shuffle", jitter=None,
                                             sequential=True)
    assert written["surrogates_used"] == 40
    assert_same_bits([written[k] for k in ("p_value", "z", "surrogate_mean",
                                           "surrogate_sd")],
                     [expected.p_value, expected.z, expected.surrogate_mean,
                      expected.surrogate_sd])
    assert_same_bits(written["surrogate_scores"], expected.surrogate_scores)
    assert written["exceedances"] == expected.exceedances == 0

    # Nothing to test when the neuron cannot be scored.
    empty = tmp_path / "empty.txt"
    empty.write_text("\n\n")
    done = run("score", empty, "--fs", 1000, "--trial-length", 2000,
               "--band", 4, 100, "--surrogates", 10, "--form", "classic")
    assert done.returncode == 0, done.stderr
    assert "p-value: - (there is no score to test)" in done.stdout
    assert "score: - (not scored: no spike pairs: the correlogram is empty)" \
        in done.stdout
    assert "frequency: -\n" in done.stdout
    # Without --surrogates no p-value is printed, and the output says what
    # the score alone cannot tell.
    done = run("score", source)
    assert done.returncode == 0 and "p-value" not in done.stdout
    assert "scores alone do not tell a rhythm from bursts" in done.stdout


def test_score_draws_on_a_stopped_test_that_could_be_significant(tmp_path):
    # depth 0.35: the rule alone stops at p = 10 / 419, so it is drawn on
    # to K; depth 0: stopped early, and left so.
    for depth, drawn_on in ((0.35, True), (0.0, False)):
        trials = modulated_trials(5, 8, 2000, FS, 30.0, 40.0, depth)
        source = tmp_path / "neuron.json"
        source.write_text(json.dumps({"fs": 1000, "trial_length": 2000,
                                      "band": [4, 100],
                                      "trials": [t.tolist() for t in trials]}))
        out = tmp_path / "result.json"
        done = run("score", source, "--surrogates", 1000, "--json", out,
                   "--form", "classic")
        assert done.returncode == 0, done.stderr
        written = json.loads(out.read_text())
        fixed = vantorel.significance(trials, FS, 2000, 4.0, 100.0,
                                      surrogates=1000, sequential=False,
                                      form="classic")
        if drawn_on:
            assert written["surrogates_used"] == 1000
            assert_same_bits([written["p_value"], written["z"]],
                             [fixed.p_value, fixed.z])
            assert "surrogates drawn" not in done.stdout
            assert written["verdict"] == fixed.verdict
        else:
            used = written["surrogates_used"]
            assert used < 200 and written["p_value"] == 10 / used
            assert f"surrogates drawn: {used} of up to 1000" in done.stdout


def test_score_json_and_text_files(tmp_path):
    trials = [np.floor(t) for t in rhythmic_trials(6, 5, 3000, FS)]
    trials[2] = np.array([])
    expected = vantorel.score(trials, FS, 3000, 4.0, 100.0, form="classic")

    source = tmp_path / "neuron.json"
    source.write_text(json.dumps({"fs": 1000, "trial_length": "3s",
                                  "band": [4, 100],
                                  "trials": [t.tolist() for t in trials]}))
    text = tmp_path / "neuron.txt"
    text.write_text("# one trial per line\n" + "\n".join(
        " ".join(f"{v:g}" for v in t) for t in trials) + "\n")

    for arguments in ([source], [text, "--fs", 1000, "--trial-length", 3000,
                                 "--band", 4, 100]):
        out = tmp_path / "result.json"
        done = run("score", *arguments, "--json", out, "--plot",
                   tmp_path / "neuron.png", "--form", "classic")
        assert done.returncode == 0, done.stderr
        assert f"score: {expected.score:.6g}" in done.stdout
        assert "trials: 5," in done.stdout
        written = json.loads(out.read_text())
        assert_same_bits([written["score"], written["confidence"],
                          written["frequency_hz"]],
                         [expected.score, expected.confidence,
                          expected.frequency])
        for name in ("spectrum", "averaged", "flattened", "frequencies",
                     "lags"):
            assert_same_bits(written[name], getattr(expected, name), name)
        assert (tmp_path / "neuron.png").read_bytes()[:8] == PNG_SIGNATURE
        out.unlink()
        (tmp_path / "neuron.png").unlink()


@pytest.mark.parametrize("content, arguments, message", [
    ("1 2 3\n", [], "give --fs, --band and --trial-length"),
    ("1 2 3\n4 x 5\n", ["--fs", 1000, "--trial-length", 3000, "--band", 4,
                        100], "line 2: not a list of numbers"),
    ("1 2 nan\n", ["--fs", 1000, "--trial-length", 3000, "--band", 4, 100],
     "trial 0: time stamp nan at position 2 is not finite"),
    ('{"fs": 1000, "trial_length": 3000, "band": [4, 600], "trials": [[1]]}',
     [], "The band Fmin = 4 Hz, Fmax = 600 Hz is refused"),
    ('{"trials": [[1, "2"]]}', ["--fs", 1000], "time stamp '2' is not a number"),
    ('{"fs": 1000, "trials": 5}', [], '"trials" must be a list of lists'),
    ("{not json", [], "not valid JSON"),
    ("1 2\n", ["--fs", 1000, "--trial-length", "1s", "--band", 4, 100],
     "The trial length of 1000 samples (1 s) at 1000 Hz is shorter than the "
         "correlogram window of 1.024 s (1024 bins of 1 ms)"),
])
def test_score_errors(tmp_path, content, arguments, message):
    source = tmp_path / "trials"
    source.write_text(content)
    done = run("score", source, *arguments)
    assert done.returncode == 2  # refused
    assert done.stderr.startswith("vantorel: error: ")
    assert message in done.stderr


def test_usage_errors_exit_2():
    done = run("units")
    assert done.returncode == 2 and "usage: vantorel units" in done.stderr
    done = run()
    assert done.returncode == 2


def _option_help(text):
    """Each option line of a --help text, whitespace collapsed."""
    return {" ".join(line.split()) for line in text.splitlines()
            if line.startswith("  -")}


def test_help_of_the_options_both_commands_take(tmp_path):
    units = run("units", "--help", COLUMNS="80")
    single = run("score", "--help", COLUMNS="80")
    assert units.returncode == single.returncode == 0
    trial = {"--trial-length LEN trial length: samples, or e.g. 3s or 500ms"}
    assert trial | {
        "--band FMIN FMAX one band of interest, Hz, instead of the scan of the",
        "--fs HZ sampling rate (default: params.py's or the NWB file's)",
        "--json FILE write the table as JSON",
        "--plot DIR write one PNG per unit into DIR",
    } <= _option_help(units.stdout)
    assert trial | {
        "--band FMIN FMAX band of interest, Hz",
        "--fs HZ sampling rate of the time stamps",
        "--json FILE write the results, arrays included, as JSON",
        "--plot FILE write a PNG of the correlograms and spectrum",
    } <= _option_help(single.stdout)
    # The band is optional in both: units scans the standard bands without
    # it, and a JSON file of trials may give it to score. Events or a
    # trials table may stand for a trial length, and each band's own
    # trials do without one.
    for text in (units.stdout, single.stdout):
        usage = " ".join(text.split("\n\n")[0].split())
        for option in ("[--band FMIN FMAX]", "[--trial-length LEN]",
                       "[--fs HZ]"):
            assert option in usage
    # Only the classic form needs it, and says so in one line.
    done = run("units", tmp_path, "--trial-length", "3s", "--form",
               "classic")
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert "give it with --band FMIN FMAX" in done.stderr
    # The surrogate test's text is wrapped under both formatters.
    for text in (units.stdout, single.stdout):
        assert max(map(len, text.splitlines())) <= 80


@pytest.mark.parametrize("text, fs, samples", [
    ("3s", 1000.0, 3000), ("2.5s", 30000.0, 75000), ("250ms", 1000.0, 250),
    ("90000", 30000.0, 90000), (" 1e3 ", 1.0, 1000), (4096, 1.0, 4096),
    ("0.3333ms", 30000.0, 10),  # 9.999 samples, rounded
])
def test_lengths(text, fs, samples):
    assert parse_length(text, fs) == samples


def test_recording_lengths_may_exceed_32_bits():
    assert parse_length("108000s", 30000.0, 2**63 - 1) == 3_240_000_000


@pytest.mark.parametrize("text", ["1.5", "abc", "0s", "3 h", "-3s", "3e9"])
def test_bad_lengths(text):
    with pytest.raises(ValueError, match=f"length '{text}'"):
        parse_length(text, 1000.0)


@pytest.mark.parametrize("total, tty, bar", [
    (50, True, True), (50, False, False), (3, True, False)])
def test_progress_bar_only_on_a_terminal_for_many_units(monkeypatch, total,
                                                        tty, bar):
    from tqdm import tqdm
    monkeypatch.setattr(sys.stderr, "isatty", lambda: tty)
    wrapped = progress(iter(range(total)), total)
    assert isinstance(wrapped, tqdm) == bar
    assert sum(wrapped) == sum(range(total))


def test_score_with_the_overlap_correction(tmp_path):
    trials = [np.floor(t) for t in rhythmic_trials(8, 6, 1100, FS)]
    source = tmp_path / "neuron.json"
    source.write_text(json.dumps({"fs": 1000, "trial_length": 1100,
                                  "band": [4, 100],
                                  "trials": [t.tolist() for t in trials]}))
    out = tmp_path / "result.json"
    done = run("score", source, "--correction", "overlap", "--json", out,
               "--form", "classic")
    assert done.returncode == 0, done.stderr
    assert "correlograms divided by the trials' overlap envelope" in done.stdout
    corrected = vantorel.score(trials, FS, 1100, 4.0, 100.0,
                               correction="overlap")
    plain = vantorel.score(trials, FS, 1100, 4.0, 100.0, form="classic")
    written = json.loads(out.read_text())
    assert written["correction"] == "overlap"
    with pytest.raises(ValueError, match="correction must be None or 'overlap'"):
        vantorel.score(trials, FS, 1100, 4.0, 100.0, correction="triangle")
    assert_same_bits(written["averaged"], corrected.averaged)
    assert corrected.overlap_corrected and not plain.overlap_corrected
    # The window (M = 1024) nearly fills the trials of 1100 samples: the
    # outer bins are lifted by up to 1100 / 76, the centre is not.
    m = plain.half_width
    assert corrected.averaged[m] == plain.averaged[m]
    k = int(np.argmax(plain.averaged[:100]))
    assert plain.averaged[k] > 0
    ratio = corrected.averaged[k] / plain.averaged[k]
    assert ratio == pytest.approx(1100 / (1100 - (m - k)), rel=1e-6)


def test_score_of_times_in_seconds(tmp_path):
    rng = np.random.default_rng(2)
    seconds = [np.sort(rng.uniform(0, 3, 90)) for _ in range(5)]
    text = tmp_path / "seconds.txt"
    text.write_text("\n".join(" ".join(repr(v) for v in t) for t in seconds)
                    + "\n")
    options = ["--fs", 1000, "--trial-length", "3s", "--band", 4, 100,
               "--form", "classic"]
    done = run("score", text, *options)
    assert done.returncode == 2  # refused
    assert "look like seconds" in done.stderr and "--unit s" in done.stderr
    done = run("score", text, *options, "--unit", "s")
    assert done.returncode == 0, done.stderr
    expected = vantorel.score([np.rint(t * 1000) for t in seconds], FS, 3000,
                              4.0, 100.0, form="classic")
    assert f"score: {expected.score:.6g}" in done.stdout


class _ThreadClock:
    """A clock of its own for each thread, moved on only by the fake work
    below, so that the estimate's sums can be checked exactly."""

    def __init__(self):
        self.local = threading.local()

    def perf_counter(self):
        return getattr(self.local, "now", 0.0)

    def spend(self, seconds):
        self.local.now = self.perf_counter() + seconds


# Fake costs: a score is 1 ms per spike, a surrogate 10 us per spike, a
# unit's figure 0.3 s and the summary 0.5 s.
SCORE, SURROGATE, FIGURE, SUMMARY = 1e-3, 1e-5, 0.3, 0.5
H = estimate_module.SEQUENTIAL_EXCEEDANCES


class _FakeTest:
    """What the estimate reads of a test: the surrogates it drew and how
    many scored as high as the trials."""

    def __init__(self, surrogates_used, exceedances):
        self.surrogates_used, self.exceedances = surrogates_used, exceedances


@pytest.mark.parametrize("surrogates, figures, sequential", [
    (0, False, True), (1000, False, False), (4000, False, False),
    (1000, True, False), (1000, False, True), (4000, True, True)])
def test_the_estimate_counts_what_it_says(kilosort_folder, monkeypatch,
                                          surrogates, figures, sequential):
    clock = _ThreadClock()
    plan = plan_units(UnitsRequest(
        path=kilosort_folder, band=(4.0, 100.0), trial_length="3s",
        surrogates=SurrogateOptions(surrogates=surrogates, sequential=(
            None if not surrogates else "on" if sequential else "off"))))
    spikes = {u: sum(t.size for t in plan.trials(u, plan.bands[0]))
              for u in plan.units}
    # Every surrogate of an even unit scores as high as its trials, so its
    # sequential test stops at the h-th; none of an odd unit's does, so it
    # draws all K.
    stops = {u: k % 2 == 0 for k, u in enumerate(plan.units)}
    real_score = estimate_module.score_of

    def score_of(trials, *arguments):
        clock.spend(SCORE * sum(t.size for t in trials))
        return real_score(trials, *arguments)

    def significance_of(trials, fs, length, fmin, fmax, settings, *rest):
        count = sum(t.size for t in trials)
        unit = next(u for u, n in spikes.items() if n == count)
        exceeding = stops[unit]
        used = (min(settings.surrogates, H) if exceeding
                and settings.sequential else settings.surrogates)
        # The test takes the trials' score and draws its surrogates.
        clock.spend(used * SURROGATE * count)
        return _FakeTest(used, used if exceeding else 0)

    monkeypatch.setattr(estimate_module, "time", clock)
    monkeypatch.setattr(estimate_module, "score_of", score_of)
    monkeypatch.setattr(estimate_module, "significance_of", significance_of)
    monkeypatch.setattr(estimate_module, "plot_result",
                        lambda *a, **k: clock.spend(FIGURE))
    monkeypatch.setattr(estimate_module, "plot_summary",
                        lambda *a, **k: clock.spend(SUMMARY))
    assert len(set(spikes.values())) == len(spikes)  # told apart by count
    tested = None if plan.test is None else plan.test.settings(1)
    units = plan.units
    # Every unit timed, two at a time: the sum of their costs counts.
    monkeypatch.setattr(estimate_module, "_PILOT_UNITS", len(units))
    workers = 2
    seconds, text = estimate_module.estimate(plan, units, tested, workers, 1,
                                            None, figures)

    def drawn(unit):
        # The surrogates the run's test of the unit draws.
        return H if surrogates and sequential and stops[unit] else surrogates

    # A unit's score, then its test: the surrogates its rule draws; the
    # robust form's interval, one more score, without a test for every
    # unit (in its one score) and with one for a unit at p <= 0.05, here
    # the odd ones (p = 1 / (K + 1)). A test that stops at p = h / h = 1
    # is not drawn on.
    each = {u: SCORE * n + drawn(u) * SURROGATE * n
            + (SCORE * n if surrogates and not stops[u] else 0.0)
            for u, n in spikes.items()}
    # Scored and tested side by side; the figures drawn at the end in
    # worker processes.
    expected = sum(each.values()) / workers
    assert expected > max(each.values())
    if figures:
        expected += _figures.figure_seconds(FIGURE, SUMMARY, len(units))
    assert seconds == pytest.approx(expected, rel=1e-9)
    said = (f"for {len(units)} units"
            + (f" with {'up to ' if sequential else ''}{surrogates} "
               f"surrogates each" if surrogates else "")
            + (" and their figures" if figures else "")
            + f", from {len(units)} of them timed now, {workers} at a time "
              f"on 1 thread each; ")
    assert text.startswith("estimated time: about ") and said in text


@pytest.mark.parametrize("exceedances, drawn, stopped, stop, p", [
    # Stopped among the timed surrogates: where the run's test stops.
    (H, 25, True, 25, H / 25),
    # Timed to K: the fixed test.
    (3, 1000, False, 1000, 4 / 1001),
    # Five in 100 exceed: the h-th at about 200.
    (5, 100, False, 200, H / 200),
    # One in 100: the h-th beyond K, so it draws all K.
    (1, 100, False, 1000, (1 + 10) / 1001),
    # None yet: all K.
    (0, 100, False, 1000, 1 / 1001),
])
def test_the_estimate_reads_where_a_sequential_test_stops(
        exceedances, drawn, stopped, stop, p):
    assert estimate_module.predicted_stop(
        exceedances, drawn, stopped, 1000) == (stop, pytest.approx(p))


@pytest.mark.parametrize("tested, due", [
    # A test stopped at p = 0.015 for 10 of 160 rows: q = 0.015 * 160 / 60
    # = 0.04, so it may be significant and is drawn on; the one at p = 0.6
    # is not, nor the test that ran to K.
    ([(0.001, 50, False), (0.015, 10, True), (0.6, 100, True)],
     [False, True, False]),
    # At p = 0.02, q = 0.053: not.
    ([(0.001, 50, False), (0.02, 10, True), (0.6, 100, True)],
     [False, False, False]),
    # The same p = 0.015 among ten times the rows without a rhythm: q =
    # 0.26, not drawn on.
    ([(0.001, 50, False), (0.015, 10, True), (0.6, 1000, True)],
     [False, False, False]),
    # Nothing decided: nothing drawn on.
    ([(0.3, 5, True), (0.6, 5, True)], [False, False]),
])
def test_the_estimate_draws_on_the_tests_that_may_be_significant(tested,
                                                                 due):
    assert estimate_module.drawn_on(tested) == due


def test_the_estimate_times_a_unit_for_each_stretch_of_spike_counts():
    # Ten units timed by four: each stands for the units about its count.
    spikes = {u: 10 * u for u in range(10)}
    strata = estimate_module._strata(list(reversed(range(10))), spikes, 4)
    assert strata == [(0, 2), (3, 3), (5, 2), (8, 3)]
    assert estimate_module._strata([5, 2], spikes, 2) == [(2, 1), (5, 1)]


def test_the_estimate_times_on_its_own_a_unit_of_far_more_pairs():
    # A unit's pairs: the sum over its trials of the spikes in it squared.
    times = np.array([0, 1, 2, 10, 11, 50, 51])
    assert estimate_module._pair_work(times, np.array([0, 10, 20]), 5) == 9 + 4
    # Ten units timed by four, unit 3 dense: it is timed and stands for
    # itself alone, the others are spread over their pairs by three.
    work = {u: 10 * u for u in range(10)}
    work[3] = 10 ** 6
    strata = estimate_module._pilot_strata(list(range(10)), work, 4)
    assert strata == [(1, 3), (5, 3), (8, 3), (3, 1)]
    # Without one, as _strata spreads them.
    even = {u: 10 * u for u in range(10)}
    assert (estimate_module._pilot_strata(list(range(10)), even, 4)
            == estimate_module._strata(list(range(10)), even, 4))


def test_a_long_unit_leaves_no_worker_idle():
    # The first job holds its worker until every other job has run: the
    # others must go on in the remaining workers meanwhile, and the values
    # still come in the jobs' order.
    release = threading.Event()
    done = []

    def job(k):
        if k == 0:
            assert release.wait(20), "the other jobs waited for the first"
        done.append(k)
        if len(done) == 9:
            release.set()
        return k * k

    values = list(in_workers(job, ((k,) for k in range(10)), workers=3))
    assert values == [k * k for k in range(10)]
    assert done[-1] == 0 and sorted(done) == list(range(10))


@pytest.mark.parametrize("threads, tasks, together, each",
                         [(4, 8, 4, 1), (8, 4, 4, 2)])
def test_a_study_in_this_process_scores_units_side_by_side(threads, tasks,
                                                           together, each):
    # The in-process engine runs a study's units by the units command's
    # scheduler: `together` at a time (the barrier holds each group until
    # it is whole), each with its share of the threads, values in order.
    engine = _engines.InThreads(threads)
    barrier = threading.Barrier(together)

    def task(k):
        barrier.wait(20)
        return k, _engines.unit_threads(threads)

    values = list(engine.unordered(task, [(k,) for k in range(tasks)]))
    assert values == [(k, (k, each)) for k in range(tasks)]
    assert _engines.unit_threads(threads) == threads  # outside a task


def test_ctrl_c_while_drawing_on_leaves_rows_that_resume_draws_on(
        tmp_path, monkeypatch, capsys):
    from vantorel import cli
    times, clusters = modulated_recording(DRAWN_ON_DEPTHS)
    folder = write_kilosort(tmp_path / "ks", times.astype(np.uint64)[:, None],
                            clusters.astype(np.int32),
                            "sample_rate = 1000.0\n")
    arguments = ["units", str(folder), "--band", "4", "100",
                 "--trial-length", "3s", "--recording-length", "60s"]
    whole = tmp_path / "whole.csv"
    assert cli.main(arguments + ["--csv", str(whole)]) == 0
    results = units_command.UnitsJob.results

    def interrupted(self, remaining, every_surrogate=False):
        if every_surrogate:
            raise KeyboardInterrupt
        return results(self, remaining, every_surrogate)

    monkeypatch.setattr(units_command.UnitsJob, "results", interrupted)
    out = tmp_path / "out.csv"
    capsys.readouterr()
    assert cli.main(arguments + ["--csv", str(out)]) == 130
    err = capsys.readouterr().err
    assert "vantorel: stopped while drawing on to 1000 surrogates the " in err
    # The rows so far wait in FILE.partial, FILE is not made without q.
    assert not out.exists()
    with open(f"{out}.partial", newline="") as stream:
        stopped = list(csv.DictReader(stream))
    assert len(stopped) == len(DRAWN_ON_DEPTHS)
    monkeypatch.setattr(units_command.UnitsJob, "results", results)
    assert cli.main(arguments + ["--csv", str(out), "--resume"]) == 0
    assert out.read_text() == whole.read_text()
    # The interrupted rows held stopped tests that the whole run drew on.
    with open(whole, newline="") as stream:
        drawn = {row["unit"]: int(row["surrogates_used"])
                 for row in csv.DictReader(stream)}
    assert any(int(row["surrogates_used"]) < 1000 == drawn[row["unit"]]
               for row in stopped)
