"""The compiled core's forms, diagnostics, untestable reasons and verdicts,
as the binding hands them out."""

from __future__ import annotations

import csv
import io
import json
import math
import pickle

import numpy as np
import pytest

import vantorel
from vantorel import _core
from vantorel._scoring import Verdict, verdict


def modulated(fs, seed=3, trials=20, seconds=3.0, hz=20.0):
    """A sine-modulated neuron at 1 kHz, each stamp moved to a sample of its
    1 ms bin at fs, and the trial length in samples at fs."""
    rng = np.random.default_rng(seed)
    w = fs / 1000.0
    out = []
    for _ in range(trials):
        t = np.arange(int(seconds * 1000)) / 1000.0
        bins = np.flatnonzero(rng.random(t.size) < 0.015 * (1 + 0.7 * np.sin(2 * np.pi * hz * t)))
        first = np.ceil(bins * w)
        end = np.ceil((bins + 1) * w)
        out.append((first + np.floor(rng.random(bins.size) * (end - first))).astype(np.int64))
    return out, int(math.floor(seconds * 1000 * w))


def test_classic_is_the_default_and_says_so():
    trials, length = modulated(20000.0)
    plain = _core.score(trials, 20000.0, length, 4, 100)
    named = _core.score(trials, 20000.0, length, 4, 100, form="classic")
    for key in ("score", "confidence", "frequency"):
        assert plain[key] == named[key]
    assert np.array_equal(plain["spectrum"], named["spectrum"])
    assert plain["form"] == "classic" and plain["bin_seconds"] is None
    assert plain["rate"] == 20000.0 == plain["sampling_rate"]


def test_robust_gives_the_same_bits_at_every_rate():
    results = []
    for fs in (1000.0, 20000.0, 24414.0625, 30000.0):
        trials, length = modulated(fs)
        results.append(_core.score(trials, fs, length, 4, 100, form="robust"))
    first = results[0]
    assert first["form"] == "robust" and first["bin_seconds"] == 0.001
    assert first["rate"] == 1000.0 and first["overlap_corrected"]
    for other in results[1:]:
        assert other["rate"] == 1000.0
        for key in ("score", "confidence", "frequency", "half_width", "peak_bounds"):
            assert other[key] == first[key], key
        for key in ("spectrum", "averaged", "flattened"):
            assert np.array_equal(other[key], first[key]), key


def test_diagnostics_of_the_average():
    trials, length = modulated(1000.0)
    r = _core.score(trials, 1000.0, length, 4, 100, form="robust")
    m = r["half_width"]
    lo, hi = r["band_bins"]
    assert 0 < lo < r["band_peak_bin"] < hi
    assert r["frequency"] == r["band_peak_bin"] * 1000.0 / (2 * m)
    assert r["band_peak_is_local"] and r["band_edge"] == "none" and r["band_edge_hz"] is None
    k = int(np.argmax(r["spectrum"][1:])) + 1
    assert r["spectrum_peak_hz"] == k * 1000.0 / (2 * m)
    assert r["spectrum_peak_magnitude"] == r["spectrum"][k]
    left, right = r["peak_bounds"]
    assert r["peak_bounds_seconds"] == ((left - m) / 1000.0, (right - m) / 1000.0)


def test_refusals_name_the_forms_and_what_fits():
    trials, length = modulated(30000.0, trials=2)
    with pytest.raises(ValueError, match="form must be 'classic' or 'robust', got 'fast'"):
        _core.score(trials, 30000.0, length, 4, 100, form="fast")
    with pytest.raises(ValueError, match=r"at most 1/\(2 Fmax\) = 0.005 s"):
        _core.score(trials, 30000.0, length, 4, 100, form="robust", bin_seconds=0.01)
    with pytest.raises(ValueError, match="at least 1/fs = 3.334e-05 s"):
        _core.check_settings(30000.0, 4, 100, length, form="robust", bin_seconds=1e-5)
    assert _core.half_width(30000.0, 4, 100, form="robust") == 1024
    assert _core.half_width(30000.0, 4, 100) == 32768


INTERVAL_KEYS = {"score_low", "score_high", "frequency_low", "frequency_high",
                 "interval_trials"}


def test_interval_only_when_asked_and_only_in_the_robust_form():
    trials, length = modulated(30000.0)
    plain = _core.score(trials, 30000.0, length, 4, 100, form="robust")
    assert not INTERVAL_KEYS & plain.keys()
    asked = _core.score(trials, 30000.0, length, 4, 100, form="robust", interval=True,
                        threads=3)
    assert asked.keys() - plain.keys() == INTERVAL_KEYS
    for key in ("score", "frequency", "confidence"):
        assert asked[key] == plain[key], key
    assert asked["interval_trials"] == 20 == asked["qualifying_trials"]
    assert asked["score_low"] < asked["score"] < asked["score_high"]
    assert asked["frequency_low"] <= asked["frequency"] <= asked["frequency_high"]
    # Two trials with spikes: n is said, the bounds are None.
    two = [trials[0], np.array([], dtype=np.int64), trials[1]]
    few = _core.score(two, 30000.0, length, 4, 100, form="robust", interval=True)
    assert few["interval_trials"] == 2
    assert all(few[key] is None for key in INTERVAL_KEYS - {"interval_trials"})
    with pytest.raises(ValueError, match="interval is formed in the robust form only, "
                                         "got form='classic'"):
        _core.score(trials, 30000.0, length, 4, 100, interval=True)


def test_significance_in_a_form_and_when_it_cannot_tell():
    trials, length = modulated(30000.0)
    r = _core.significance(trials, 30000.0, length, 4, 100, 9, 1, "jitter", 600, 2,
                           form="robust")
    assert r["form"] == "robust" and r["rate"] == 1000.0 and r["jitter_used"] == 20
    assert r["untestable_reason"] is None and 0 < r["p_value"] <= 1
    # Spikes at exact intervals: every shuffled surrogate is the trial itself.
    regular = [np.arange(7 * i, 3000, 25) for i in range(6)]
    q = _core.significance(regular, 1000.0, 3000, 4, 100, 9, 1, "isi-shuffle", 0, 2)
    assert math.isnan(q["p_value"]) and math.isnan(q["z"])
    assert q["untestable_reason"].endswith("so the test cannot tell")
    assert q["exceedances"] == 9 and q["jitter_used"] is None


def test_verdicts():
    assert _core.VERDICTS == ("rhythmic", "slower than the band", "faster than the band",
                              "not rhythmic", "not testable", "not tested", "not scored",
                              "failed")
    cases = [((False, True, True, 0.01, "none"), "rhythmic"),
             ((False, True, True, 0.05, "lower"), "slower than the band"),
             ((False, True, True, 0.01, "upper"), "faster than the band"),
             ((False, True, True, 0.2, "lower"), "not rhythmic"),
             ((False, True, True, float("nan"), "none"), "not testable"),
             ((False, True, True, None, "none"), "not testable"),
             ((False, True, False, None, "none"), "not tested"),
             ((False, False, True, 0.01, "none"), "not scored"),
             ((True, True, True, 0.01, "none"), "failed")]
    for arguments, text in cases:
        assert _core.verdict(*arguments) == text, arguments
    with pytest.raises(ValueError, match="band_edge must be"):
        _core.verdict(False, True, True, 0.01, "left")


def test_verdicts_are_an_enum_of_the_cores_list_that_reads_as_text():
    assert tuple(v.value for v in Verdict) == _core.VERDICTS
    said = verdict(True, True, 0.01, "lower")
    assert said is Verdict.SLOWER_THAN_THE_BAND
    assert said == "slower than the band"
    # Written anywhere, it is its text, as the plain strings were.
    out = io.StringIO()
    csv.writer(out).writerow([said])
    assert out.getvalue().strip() == "slower than the band"
    assert json.dumps(said) == '"slower than the band"'
    assert (str(said), f"{said}", f"{said:>21}", repr(said)) == (
        "slower than the band", "slower than the band",
        " slower than the band", "'slower than the band'")
    assert pickle.loads(pickle.dumps(said)) is said


def test_the_note_and_the_new_fields_come_from_the_core():
    regular = [np.arange(7 * i, 3000, 25) for i in range(6)]
    found = _core.score(regular + [np.array([10, 3000, 3500])], 1000.0, 3000,
                        4, 100)
    # Stamps at or past the trial length, as the MEX struct's stampsPastEnd.
    assert found["stamps_past_end"] == 2
    names = dict((camel, snake) for snake, camel, _ in _core.SCORE_FIELDS
                 if camel is not None)
    assert names["stampsPastEnd"] == "stamps_past_end"
    assert names["note"] is None and names["frequencies"] is None
    assert ("sampling_rate", None, "number") in _core.SCORE_FIELDS
    # The warnings, then why the test cannot tell; a reason alone when the
    # average is not scored or the test could not run.
    assert _core.unit_note(True, None, ["a", "b"], "alike") == \
        "a; b; not testable: alike"
    assert _core.unit_note(False, "empty", ["a"], "alike") == "not scored: empty"
    assert _core.unit_note(True, "too long", ["a"], None, True) == \
        "not tested: too long"
    test = _core.significance(regular, 1000.0, 3000, 4, 100, 9, 1,
                              "isi-shuffle", 0, 2)
    row = vantorel.significance(regular, 1000, 3000, 4, 100, surrogates=9,
                                kind="isi-shuffle").as_row()
    assert row["note"].endswith("not testable: " + test["untestable_reason"])
    assert row["verdict"] == "not testable" and row["stamps_past_end"] == 0
