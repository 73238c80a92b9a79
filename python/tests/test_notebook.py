"""The library as a notebook uses it: lengths as texts, short errors,
results of every unit, tables, progress, threads and the file's events."""

import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import vantorel
from vantorel import units as units_module
from vantorel.commands._table import unit_columns
from nwb_files import write_nwb
from support import (assert_same_bits, modulated_trials, rhythmic_trials,
                     sorted_recording, write_kilosort)

FS = 1000.0
BAND = (4.0, 100.0)


def _same_result(a, b):
    assert_same_bits(np.array([a.score, a.confidence, a.frequency]),
                     np.array([b.score, b.confidence, b.frequency]))


# --------------------------------------------------------------- lengths

@pytest.mark.parametrize("text, samples", [("3s", 3000), ("3000ms", 3000),
                                           ("3000", 3000), ("2.5s", 2500)])
def test_trial_length_takes_the_command_lines_grammar(text, samples):
    trials = rhythmic_trials(1, 6, samples, FS)
    _same_result(vantorel.score(trials, FS, text, *BAND),
                 vantorel.score(trials, FS, samples, *BAND))


def test_jitter_and_the_score_units_lengths_take_texts():
    trials = modulated_trials(2, 8, 2000, FS, 30.0, 8.0, 0.5)
    by_text = vantorel.significance(trials, FS, "2s", *BAND, surrogates=30,
                                    kind="jitter", jitter="25ms")
    by_number = vantorel.significance(trials, FS, 2000, *BAND,
                                      surrogates=30, kind="jitter",
                                      jitter=25)
    assert by_text.jitter == 25
    assert_same_bits(by_text.surrogate_scores, by_number.surrogate_scores)

    times, ids = sorted_recording(3, 12_000, (1, 2), (6.0, 9.0), 3.0, FS)
    texts = vantorel.score_units(times, ids, FS, "3s", *BAND,
                                 n_samples="12s")
    numbers = vantorel.score_units(times, ids, FS, 3000, *BAND,
                                   n_samples=12_000)
    assert texts == numbers


# A wrong argument among 600 trials: (changes, error, what the line says).
WRONG = [
    (dict(fs="30kHz"), TypeError, "fs must be a number, got str"),
    (dict(trial_length=[3]), TypeError,
     "trial_length must be a number of samples or a length such as '3s' or "
     "'250ms', got list"),
    (dict(trial_length="3 sec"), ValueError,
     "trial_length '3 sec': expected samples (90000), seconds (3s) or "
     "milliseconds (250ms)"),
    (dict(fmin=None), TypeError, "fmin must be a number, got NoneType"),
    (dict(fmax=np.array([100.0])), TypeError,
     "fmax must be a number, got ndarray"),
]


@pytest.mark.parametrize("function", ["score", "significance"])
@pytest.mark.parametrize("changes, error, message", WRONG,
                         ids=[next(iter(w[0])) + "-" + w[1].__name__
                              for w in WRONG])
def test_a_wrong_argument_is_one_short_line(function, changes, error,
                                            message):
    trials = [np.arange(10, 3000, 97) + k for k in range(600)]
    arguments = {**dict(trials=trials, fs=30000.0, trial_length="3s",
                        fmin=4.0, fmax=100.0), **changes}
    with pytest.raises(error) as raised:
        getattr(vantorel, function)(**arguments)
    assert str(raised.value) == message


# ---------------------------------------------------- every unit answers

def test_an_unscorable_neuron_is_answered_not_tested():
    test = vantorel.significance([np.array([]), np.array([5])], FS, 3000,
                                 *BAND, surrogates=20)
    score = vantorel.score([np.array([]), np.array([5])], FS, 3000, *BAND)
    assert (test.tested, test.scored, test.reason) == (False, False,
                                                       score.reason)
    assert score.reason is not None
    assert np.isnan(test.p_value) and np.isnan(test.z)
    assert test.verdict == "not scored" and test.spike_count == 1
    assert test.as_row()["note"] == f"not scored: {score.reason}"


def test_an_untestable_neuron_is_answered_not_tested_with_its_reason():
    regular = [np.arange(10, 3000, 125) for _ in range(10)]
    test = vantorel.significance(regular, FS, 3000, *BAND, surrogates=20, form="classic")
    assert not test.tested and test.scored
    assert test.untestable_reason and np.isnan(test.p_value)
    assert test.reason == test.untestable_reason
    assert test.verdict == "not testable"


def test_the_test_carries_the_scores_warnings_and_diagnostics():
    # Few spikes: the score warns, and the test says the same.
    trials = [np.array([100, 400, 900]), np.array([50, 700])] * 3
    score = vantorel.score(trials, FS, 3000, *BAND)
    test = vantorel.significance(trials, FS, 3000, *BAND, surrogates=20)
    assert score.warnings and test.warnings == score.warnings
    assert test.spike_count == score.spike_count == 15
    for name in ("peak_bounds", "flattened_fraction", "spectrum_peak_hz",
                 "qualifying_trials", "half_width"):
        assert getattr(test, name) == getattr(score, name), name
    assert_same_bits(test.score_result.spectrum, score.spectrum)
    assert test.score == score.score


# ------------------------------------------------------------- the table

def test_rows_and_the_dataframe_use_the_command_lines_columns():
    times, ids = sorted_recording(4, 15_000, (3, 8), (6.0, 11.0), 3.0, FS)
    rows = vantorel.score_units(times, ids, FS, "3s", *BAND, surrogates=20)
    trials = modulated_trials(1, 10, 3000, FS, 30.0, 8.0, 0.5)
    score = vantorel.score(trials, FS, 3000, *BAND, form="robust",
                           interval=True)
    test = vantorel.significance(trials, FS, 3000, *BAND, surrogates=20)
    tables = {"units": rows, "score": [score], "test": [test]}
    for name, results in tables.items():
        for result in results:
            row = result.as_row()
            assert not any(isinstance(v, (np.ndarray, list))
                           for v in row.values()), name
            assert "frequency_hz" in row and "frequency" not in row, name
    # A unit's row has the units command's columns of its numbers.
    files = set(unit_columns(True, True)) - {"label", "note", "band_edge",
                                            "q_value"}
    assert files <= set(rows[0].as_row())
    assert score.as_row()["score_low"] == score.score_low

    table = vantorel.to_dataframe(rows, index="unit")
    assert list(table.index) == [3, 8]
    assert table.loc[8, "rate_hz"] == rows[1].rate_hz
    assert table.loc[3, "verdict"] == rows[0].verdict
    named = vantorel.to_dataframe({"a": score, "b": test})
    assert list(named.index) == ["a", "b"]
    assert named.loc["b", "p_value"] == test.p_value
    assert np.isnan(named.loc["a", "p_value"])
    with pytest.raises(TypeError, match="to_dataframe takes"):
        vantorel.to_dataframe([{"score": 1.0}])


def test_pandas_and_tqdm_are_imported_only_when_asked():
    code = ("import sys, vantorel\n"
            "t = vantorel.significance([[10, 200, 320], [40, 90]], 1000, "
            "'3s', 4, 100, surrogates=5)\n"
            "t.as_row()\n"
            "print(sorted(m for m in ('pandas', 'tqdm') if m in "
            "sys.modules))\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"


# ----------------------------------------------------- threads, progress

def test_one_thread_default_for_every_entry(monkeypatch):
    monkeypatch.setattr(units_module, "available_cores", lambda: 4)
    assert units_module.share_threads(10, None) == (4, 1)
    assert units_module.share_threads(1, None) == (1, 0)  # 0: every core
    trials = modulated_trials(3, 10, 3000, FS, 30.0, 8.0, 0.5)
    test = vantorel.significance(trials, FS, 3000, *BAND, surrogates=64)
    assert test.threads_used == min(64, vantorel.available_cores())


def test_progress_of_a_test_counts_the_surrogates_and_can_stop_it(capsys):
    trials = modulated_trials(5, 20, 3000, FS, 30.0, 8.0, 0.5)
    seen = []
    # The classic form's test of this unit draws all 300.
    test = vantorel.significance(trials, FS, 3000, *BAND, surrogates=300,
                                 threads=3, form="classic",
                                 progress=lambda done, total:
                                 seen.append((done, total)))
    assert seen[-1] == (300, 300) and {t for _, t in seen} == {300}
    assert [d for d, _ in seen] == sorted(d for d, _ in seen)

    class Enough(Exception):
        pass

    def stop(done, total):
        if done > 0:
            raise Enough

    with pytest.raises(Enough):
        vantorel.significance(trials, FS, 3000, *BAND, surrogates=100_000,
                              threads=3, progress=stop)
    # The bar, when asked for, on stderr; the result the same.
    shown = vantorel.significance(trials, FS, 3000, *BAND, surrogates=300,
                                  threads=3, progress=True, form="classic")
    assert "300/300" in capsys.readouterr().err
    assert_same_bits(shown.surrogate_scores, test.surrogate_scores)


def test_progress_of_score_units_counts_the_units(capsys):
    times, ids = sorted_recording(6, 9000, (1, 2, 5), (6.0, 8.0, 12.0), 3.0,
                                  FS)
    seen = []
    vantorel.score_units(times, ids, FS, "3s", *BAND,
                         progress=lambda done, total: seen.append((done,
                                                                   total)))
    assert seen == [(1, 3), (2, 3), (3, 3)]
    vantorel.score_units(times, ids, FS, "3s", *BAND, progress=True)
    assert "3/3" in capsys.readouterr().err


# ---------------------------------------------------- events and windows

@pytest.mark.filterwarnings("ignore:2 of the 7 trial windows")
def test_score_units_cuts_windows_around_events_as_trials_from_events():
    times, ids = sorted_recording(7, 40_000, (2, 9), (7.0, 10.0), 3.0, FS)
    onsets = np.array([0.2, 4.0, 9.5, 15.0, 22.0, 30.0, 38.5])  # s
    rows = vantorel.score_units(times, ids, FS, fmin=4, fmax=100,
                                events=onsets, window=(-0.5, 2.5),
                                n_samples=40_000)
    for row in rows:
        cut = vantorel.trials_from_events(times[ids == row.unit], onsets,
                                          (-0.5, 2.5), FS,
                                          recording_length=40_000)
        texts = vantorel.trials_from_events(times[ids == row.unit], onsets,
                                            ("-500ms", "2500"), FS,
                                            recording_length=40_000)
        assert texts.starts.tolist() == cut.starts.tolist()
        assert texts.trial_length == cut.trial_length == 3000
        # The first window starts before the recording, the last ends past.
        assert len(cut) == 5 and cut.dropped == 2
        expected = vantorel.score(cut.trials, FS, cut.trial_length, *BAND,
                                  form="robust")
        assert row.spike_count == sum(t.size for t in cut.trials)
        assert_same_bits(np.array([row.score, row.frequency_hz]),
                         np.array([expected.score, expected.frequency]))
    # Offsets as texts, events in samples, or windows from each event.
    same = vantorel.score_units(times, ids, FS, fmin=4, fmax=100,
                                events=(onsets * 1000).astype(int),
                                events_unit="samples",
                                window=("-500ms", "2.5s"), n_samples=40_000)
    assert same == rows
    starting = vantorel.score_units(times, ids, FS, "3s", 4, 100,
                                    events=onsets - 0.5, n_samples=40_000)
    assert starting == rows


@pytest.mark.parametrize("arguments, error, message", [
    (dict(trial_length=3000, window=(0, 1)), ValueError,
     "give window=(start, end) or trial_length, not both"),
    (dict(trial_length=None, window=(0, 3000)), ValueError,
     "window needs events"),
    (dict(trial_length=None, events=[1.0]), TypeError,
     "events need window=(start, end), or trial_length"),
    (dict(events=[100.0], window=(0, 3.0)), ValueError,
     "no trial window lies within the recording"),
    (dict(events=[2**62], events_unit="samples",
          window=(2**62 - 3000, 2**62)), ValueError,
     "the windows around the events reach beyond 2**63 samples"),
])
def test_refused_windows_say_what_fits(arguments, error, message):
    times, ids = np.arange(0, 9000, 100), np.zeros(90, dtype=np.int32)
    call = {"trial_length": None, **arguments}
    with pytest.raises(error, match=re.escape(message)):
        vantorel.score_units(times, ids, FS, fmin=4, fmax=100, **call)


def test_windows_outside_the_recording_are_counted_in_a_warning():
    times, ids = np.arange(0, 9000, 100), np.zeros(90, dtype=np.int32)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vantorel.score_units(times, ids, FS, fmin=4, fmax=100,
                             events=[1.0, 8.0], window=(0, 3.0))
    assert [str(w.message) for w in caught] == [
        "1 of the 2 trial windows lie outside the recording (8901 samples) "
        "and are left out"]


# ------------------------------------------------------ Recording.events

def test_the_events_are_those_the_file_itself_holds(tmp_path):
    spikes = [np.array([0.5, 1.25, 7.0])]
    write_nwb(tmp_path / "trials.nwb", spikes, resolution=1 / 30000,
              trials=(np.array([0.1, 3.10002]), np.array([3.1, 6.1])))
    write_nwb(tmp_path / "plain.nwb", spikes, resolution=1 / 30000)
    folder = write_kilosort(tmp_path / "ks",
                            np.array([[5], [40]], np.uint64),
                            np.array([0, 0], np.int32),
                            "sample_rate = 30000.\n")
    (folder / "events.csv").write_text("time\n0.5\n1.5\n")
    (tmp_path / "trials.json").write_text(
        '{"fs": 1000, "trial_length": 3000, "trials": [[1, 2]]}')

    held = vantorel.read_recording(tmp_path / "trials.nwb").events
    assert held.dtype == np.int64 and held.tolist() == [3000, 93001]
    for path in ("plain.nwb", "ks", "trials.json"):
        assert vantorel.read_recording(tmp_path / path).events is None, path
