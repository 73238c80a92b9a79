"""One rule for the form of every entry: the robust form with its own test
unless a form is named, the classic one when the overlap correction is
named without a form; form="classic" is the method's own bits."""

import json
import subprocess
import sys
import warnings

import numpy as np
import pytest

import vantorel
from support import assert_same_bits, modulated_trials

FS, L, BAND = 1000, 3000, (4.0, 100.0)
# A 6 Hz neuron of twelve 3 s trials.
TRIALS = modulated_trials(6, 12, L, FS, 12.0, 6.0, 0.7)


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "vantorel",
                           *map(str, arguments)],
                          capture_output=True, text=True, check=False)


def test_the_default_is_the_robust_form_everywhere(tmp_path):
    robust = vantorel.score(TRIALS, FS, L, *BAND, form="robust")
    default = vantorel.score(TRIALS, FS, L, *BAND)
    classic = vantorel.score(TRIALS, FS, L, *BAND, form="classic")
    assert default.form == "robust" and classic.form == "classic"
    assert_same_bits(default.averaged, robust.averaged)
    assert_same_bits(default.score, robust.score)
    assert not np.array_equal(default.averaged, classic.averaged)

    tested = vantorel.significance(TRIALS, FS, L, *BAND)
    assert (tested.form, tested.kind, tested.surrogates) == (
        "robust", "group-shuffle", 1000)
    named = vantorel.significance(TRIALS, FS, L, *BAND, form="robust",
                                  kind="group-shuffle", surrogates=1000)
    assert_same_bits([tested.score, tested.p_value],
                     [named.score, named.p_value])
    assert tested.verdict == named.verdict

    rows = vantorel.score_units(
        np.concatenate([t + k * L for k, t in enumerate(TRIALS)]),
        np.zeros(sum(t.size for t in TRIALS), dtype=np.int32), FS, L, *BAND,
        n_samples=len(TRIALS) * L)
    assert_same_bits(rows[0].score, default.score)

    source = tmp_path / "neuron.json"
    source.write_text(json.dumps({"fs": FS, "trial_length": L,
                                  "band": list(BAND),
                                  "trials": [t.tolist() for t in TRIALS]}))
    out = tmp_path / "result.json"
    done = run("score", source, "--json", out)
    assert done.returncode == 0, done.stderr
    assert "robust form, 1 ms bins" in done.stdout.splitlines()[0]
    assert_same_bits(json.loads(out.read_text())["score"], default.score)


def test_the_correction_named_without_a_form_picks_the_classic_form(
        tmp_path):
    corrected = vantorel.score(TRIALS, FS, L, *BAND, correction="overlap")
    pinned = vantorel.score(TRIALS, FS, L, *BAND, correction="overlap",
                            form="classic")
    assert corrected.form == "classic" and corrected.overlap_corrected
    assert_same_bits(corrected.averaged, pinned.averaged)
    tested = vantorel.significance(TRIALS, FS, L, *BAND, surrogates=20,
                                   correction="overlap")
    assert (tested.form, tested.kind) == ("classic", "isi-shuffle")
    # Named with the robust form, it is refused: that form always corrects.
    with pytest.raises(ValueError, match="option of the classic form"):
        vantorel.score(TRIALS, FS, L, *BAND, correction="overlap",
                       form="robust")

    source = tmp_path / "neuron.json"
    source.write_text(json.dumps({"fs": FS, "trial_length": L,
                                  "band": list(BAND),
                                  "trials": [t.tolist() for t in TRIALS]}))
    out = tmp_path / "result.json"
    done = run("score", source, "--correction", "overlap", "--json", out)
    assert done.returncode == 0, done.stderr
    assert "classic form" in done.stdout.splitlines()[0]
    assert_same_bits(json.loads(out.read_text())["score"], corrected.score)


def test_warnings_are_raised_by_score_and_significance_not_per_unit():
    few = [np.array([10, 200, 400, 700])]
    with pytest.warns(vantorel.VantorelWarning, match="too few to score") \
            as caught:
        result = vantorel.score(few, FS, L, *BAND)
    assert [str(w.message) for w in caught] == result.warnings
    with pytest.warns(vantorel.VantorelWarning, match="too few to score"):
        vantorel.significance(few, FS, L, *BAND, surrogates=9)
    # Filtered by its category, it is silent; the result keeps it.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", category=vantorel.VantorelWarning)
        assert vantorel.score(few, FS, L, *BAND).warnings == result.warnings
    # The batch raises none per unit.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vantorel.score_units(np.array([10, 200, 400, 700]),
                             np.zeros(4, dtype=np.int32), FS, L, *BAND,
                             n_samples=L)


def test_score_units_rows_are_the_command_lines_rows(tmp_path):
    from support import sorted_recording, write_kilosort
    times, ids = sorted_recording(4, 24_000, (2, 6, 9), (6.0, 13.0, 40.0),
                                  3.0, FS)
    times = np.concatenate([times, [50, 9_000]])
    ids = np.concatenate([ids, [15, 15]]).astype(np.int32)
    order = np.argsort(times, kind="stable")
    folder = write_kilosort(tmp_path / "ks",
                            times[order].astype(np.uint64)[:, None],
                            ids[order], "sample_rate = 1000.\n")
    (folder / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n2\tgood\n9\tmua\n")
    out = tmp_path / "rows.jsonl"
    done = run("units", folder, "--band", 4, 100, "--trial-length", "3010",
               "--surrogates", 60, "--jsonl", out)
    assert done.returncode == 0, done.stderr
    cli = [json.loads(line) for line in out.read_text().splitlines()]
    recording = vantorel.read_recording(folder)
    rows = vantorel.score_units(recording, trial_length=3010, fmin=4,
                                fmax=100, surrogates=60)
    assert [r.unit for r in rows] == [r["unit"] for r in cli] == [2, 6, 9, 15]
    for row, expected in zip(rows, cli):
        got = row.as_row()
        for column, value in expected.items():
            if isinstance(value, float) or isinstance(got[column], float):
                assert_same_bits(float("nan") if got[column] is None
                                 else got[column],
                                 float("nan") if value is None else value,
                                 column)
            else:
                assert got[column] == value, (column, got[column], value)
    assert {r.verdict for r in rows} >= {"rhythmic", "not scored"}
    assert rows[0].label == "good" and rows[3].label is None
    assert all(r.q_value is not None for r in rows)
    # The same rows from the arrays, with fs and labels given.
    again = vantorel.score_units(times[order], ids[order], FS, 3010, 4, 100,
                                 surrogates=60,
                                 labels={2: "good", 9: "mua"})
    assert [repr(r) for r in again] == [repr(r) for r in rows]  # NaN alike


def test_plot_unit_in_a_notebook_and_its_one_line_mistakes(tmp_path):
    tested = vantorel.significance(TRIALS, FS, L, *BAND, surrogates=20)
    figure = vantorel.plot_unit(tested, *BAND)
    assert len(figure.axes) >= 5 and not list(tmp_path.iterdir())
    path = tmp_path / "unit.png"
    vantorel.plot_unit(tested.score_result, *BAND, path=path)
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    for call, message in (
            (lambda: vantorel.plot_unit([1, 2], *BAND), "draws a ScoreResult"),
            (lambda: vantorel.plot_unit(tested, None, 100), "needs fmin"),
            (lambda: vantorel.score_units([1, 2], fs=FS), "spike_clusters"),
            (lambda: vantorel.score_units([1, 2], [1, 1]), "and fs")):
        with pytest.raises(TypeError, match=message) as raised:
            call()
        assert "\n" not in str(raised.value)


def test_the_score_command_prints_each_warning_once(tmp_path):
    source = tmp_path / "neuron.json"
    source.write_text(json.dumps({"fs": FS, "trial_length": L,
                                  "band": list(BAND),
                                  "trials": [[10, 200, 400]]}))
    done = run("score", source)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert done.stdout.count("too few to score") == 1


# A 1 GiB address space: the threads a 30 kHz classic compute may run at
# its 32768-sample half-width are fewer than asked, and the call says why.
UNDER_A_CAP = """
import resource, warnings, numpy as np, vantorel
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
rng = np.random.default_rng(3)
trials = [np.sort(rng.integers(0, 90000, 90)) for _ in range(6)]
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    vantorel.score(trials, 30000.0, 90000, 4, 100, threads=64,
                   form="classic")
import json
print(json.dumps([str(w.message) for w in caught
                  if "threads instead" in str(w.message)]))
"""


def test_a_call_that_runs_fewer_threads_than_asked_says_why():
    trials = modulated_trials(3, 10, L, FS, 20.0, 8.0, 0.5)
    cores = vantorel.available_cores()
    for entry in (vantorel.score, vantorel.significance):
        extra = {"surrogates": 9} if entry is vantorel.significance else {}
        with pytest.warns(vantorel.VantorelWarning,
                          match=f"{cores} threads instead of {cores + 3}: "
                          f"this process may run on {cores} cores"):
            entry(trials, FS, L, *BAND, threads=cores + 3, **extra)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            entry(trials, FS, L, *BAND, threads=1, **extra)
    capped = subprocess.run([sys.executable, "-c", UNDER_A_CAP],
                            capture_output=True, text=True, check=True)
    said = json.loads(capped.stdout)
    assert len(said) == 1 and "instead of 64" in said[0], capped.stdout
