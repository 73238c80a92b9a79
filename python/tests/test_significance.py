"""vantorel.significance against the core library run directly (the
reference program, same input and seed), its reproducibility and its
refusals."""

import numpy as np
import pytest

import vantorel
from vantorel._scoring import (SEQUENTIAL_EXCEEDANCES, significance_of,
                               surrogate_settings)
from support import (assert_same_bits, clamp, modulated_trials,
                     rhythmic_trials, run_concurrently, run_reference)

FS = 1000.0
L = 2000


def _float_stamps_with_gaps():
    trials = modulated_trials(4, 8, L, FS, 30.0, 40.0, 0.3)
    trials[2] = np.array([])
    # Fractions and negative stamps: truncated toward zero, then sorted.
    trials[5] = np.concatenate([trials[5] + 0.7, [-3.7, -120.2]])
    return [np.random.default_rng(9).permutation(t) for t in trials]


# name -> (trials, fs, trial_length, fmin, fmax, settings)
CASES = {
    "isi_shuffle_modulated": (modulated_trials(1, 8, L, FS, 30.0, 40.0, 0.9),
                              FS, L, 4.0, 100.0, dict(surrogates=100, seed=1)),
    "isi_shuffle_weak": (modulated_trials(2, 8, L, FS, 30.0, 40.0, 0.2),
                         FS, L, 4.0, 100.0, dict(surrogates=150, seed=7)),
    "jitter": (modulated_trials(2, 8, L, FS, 30.0, 40.0, 0.2), FS, L, 4.0,
               100.0, dict(surrogates=80, seed=11, kind="jitter", jitter=25)),
    "largest_seed": (modulated_trials(3, 6, L, FS, 30.0, 40.0, 0.2), FS, L,
                     4.0, 100.0, dict(surrogates=40, seed=2**64 - 1)),
    "float_stamps_and_empty_trial": (_float_stamps_with_gaps(), FS, L, 4.0,
                                     100.0, dict(surrogates=60, seed=5)),
    "frequency_above_the_band": (rhythmic_trials(7, 8, 3000, FS, 8.5, 0.005),
                                 FS, 3000, 4.0, 8.2,
                                 dict(surrogates=40, seed=2, kind="jitter",
                                      jitter=40)),
    "rhythm_at_30khz": (rhythmic_trials(2, 4, 9000, 30000.0, 40.0, 0.002,
                                        10.0),
                        30000.0, 9000, 30.0, 300.0,
                        dict(surrogates=20, seed=3)),
}


def _reference(name):
    trials, fs, length, fmin, fmax, settings = CASES[name]
    return run_reference(trials, fs, length, fmin, fmax, **settings)


@pytest.mark.parametrize("name", CASES)
def test_matches_the_core_bit_for_bit(name):
    # The reference program runs the fixed test.
    trials, fs, length, fmin, fmax, settings = CASES[name]
    result = vantorel.significance(trials, fs, length, fmin, fmax,
                                   sequential=False, **settings,
                                   form="classic")
    reference = _reference(name)
    assert reference["significance_status"] == 0
    k = settings["surrogates"]
    assert result.surrogate_scores.dtype == np.float64
    assert result.surrogate_scores.shape == (k,)
    assert_same_bits(result.surrogate_scores, reference["surrogate_scores"],
                     "surrogate scores")
    for field, key in (("score", "significance_score"),
                       ("confidence", "significance_confidence"),
                       ("surrogate_mean", "surrogate_mean"),
                       ("surrogate_sd", "surrogate_sd"), ("z", "z"),
                       ("p_value", "p_value")):
        assert_same_bits(getattr(result, field), reference[key], field)
    assert_same_bits(result.frequency,
                     clamp(reference["significance_frequency"], fmin, fmax),
                     "frequency")
    assert result.exceedances == reference["exceedances"]
    assert result.unscorable == reference["unscorable"]
    assert (result.surrogates, result.seed) == (k, settings["seed"])
    assert result.kind == settings.get("kind", "isi-shuffle")
    assert result.jitter == settings.get("jitter")
    assert result.p_value == (1 + result.exceedances) / (k + 1)


def test_the_cases_cover_what_they_name():
    """Preconditions that make the cases above worth comparing."""
    modulated = _reference("isi_shuffle_modulated")
    assert modulated["exceedances"] == 0  # significant: p = 1 / (K + 1)
    weak = _reference("isi_shuffle_weak")
    assert 0 < weak["exceedances"] < 150  # a p-value away from both ends
    outside = _reference("frequency_above_the_band")
    assert outside["significance_frequency"] > np.float32(8.2)


@pytest.mark.parametrize("name", ["isi_shuffle_weak",
                                  "frequency_above_the_band"])
def test_the_neurons_own_results_are_those_of_score(name):
    trials, fs, length, fmin, fmax, settings = CASES[name]
    tested = vantorel.significance(trials, fs, length, fmin, fmax, **settings,
                                   form="classic")
    scored = vantorel.score(trials, fs, length, fmin, fmax, form="classic")
    assert_same_bits([tested.score, tested.confidence, tested.frequency],
                     [scored.score, scored.confidence, scored.frequency])


@pytest.mark.parametrize("name", ["isi_shuffle_modulated",
                                  "isi_shuffle_weak", "jitter"])
def test_the_sequential_rule_stops_at_the_tenth_as_high_or_is_the_fixed_test(
        name):
    """The default stops where SEQUENTIAL_EXCEEDANCES surrogates have
    scored as high, with the fixed test's first scores and p = h / l; a test
    that draws every surrogate is the fixed one, to the bit."""
    trials, fs, length, fmin, fmax, settings = CASES[name]
    fixed = vantorel.significance(trials, fs, length, fmin, fmax,
                                  sequential=False, **settings)
    h = SEQUENTIAL_EXCEEDANCES
    k = settings["surrogates"]
    for threads in (1, 4):
        tested = vantorel.significance(trials, fs, length, fmin, fmax,
                                       threads=threads, **settings)
        assert tested.sequential and not fixed.sequential
        high = np.flatnonzero(fixed.surrogate_scores >= fixed.score)
        if len(high) >= h and high[h - 1] + 1 < k:
            used = int(high[h - 1]) + 1
            assert tested.surrogates_used == used
            assert tested.p_value == h / used
            assert tested.exceedances == h
            assert_same_bits(tested.surrogate_scores,
                             fixed.surrogate_scores[:used], "first scores")
        else:
            assert tested.surrogates_used == fixed.surrogates_used == k
            assert_same_bits([tested.p_value, tested.z],
                             [fixed.p_value, fixed.z], "p and z")
            assert_same_bits(tested.surrogate_scores,
                             fixed.surrogate_scores, "scores")
        assert tested.as_row()["surrogates_used"] == tested.surrogates_used


def test_the_cases_of_the_sequential_rule_both_stop_and_run_to_k():
    tested = {name: vantorel.significance(*CASES[name][:5],
                                          **CASES[name][5])
              for name in ("isi_shuffle_modulated", "isi_shuffle_weak")}
    assert tested["isi_shuffle_modulated"].surrogates_used == 100
    assert tested["isi_shuffle_weak"].surrogates_used < 150


# Stopped by the rule alone at l = 419, p = 10 / 419 (fixed test: 22 / 1001).
DRAWN_ON = modulated_trials(5, 8, L, FS, 30.0, 40.0, 0.35)


def test_a_stopped_test_that_could_be_significant_draws_on_to_k():
    """On its own a test's q is its p: a test the rule stops at p <= 0.05
    draws on to K and is the fixed test, to the bit, on any thread count;
    a unit without rhythm still stops early."""
    h = SEQUENTIAL_EXCEEDANCES
    fixed = vantorel.significance(DRAWN_ON, FS, L, 4.0, 100.0,
                                  surrogates=1000, sequential=False,
                                  form="classic")
    high = np.flatnonzero(fixed.surrogate_scores >= fixed.score)
    stop = int(high[h - 1]) + 1
    assert 0.01 < h / stop <= 0.05 and stop < 1000, "precondition"
    # The run over units' route draws on by q, not here: the rule stops it.
    settings = surrogate_settings(1000, 1, "isi-shuffle", None, 4, True)
    alone = significance_of([np.asarray(t) for t in DRAWN_ON], FS, L, 4.0,
                            100.0, settings)
    assert (alone.surrogates_used, alone.p_value) == (stop, h / stop)
    for threads in (1, 8):
        tested = vantorel.significance(DRAWN_ON, FS, L, 4.0, 100.0,
                                       surrogates=1000, threads=threads,
                                       form="classic")
        assert tested.surrogates_used == 1000
        assert_same_bits([tested.p_value, tested.z],
                         [fixed.p_value, fixed.z], "p and z")
        assert_same_bits(tested.surrogate_scores, fixed.surrogate_scores,
                         "scores")
        assert tested.verdict == fixed.verdict
    null = vantorel.significance(modulated_trials(5, 8, L, FS, 30.0, 40.0,
                                                  0.0),
                                 FS, L, 4.0, 100.0, surrogates=1000,
                                 form="classic")
    assert null.surrogates_used < 200 and null.p_value == h / null.surrogates_used


def test_same_seed_same_bits_for_any_thread_count():
    trials, fs, length, fmin, fmax, _ = CASES["isi_shuffle_weak"]
    runs = [vantorel.significance(trials, fs, length, fmin, fmax,
                                  surrogates=30, seed=21, threads=threads,
                                  form="classic")
            for threads in (None, 1, 3, 1)]
    for run in runs[1:]:
        assert_same_bits(run.surrogate_scores, runs[0].surrogate_scores)
        assert_same_bits([run.p_value, run.z], [runs[0].p_value, runs[0].z])
    assert [run.threads_used for run in runs[1:]] == [1, 3, 1]
    # The seed's type does not matter, only its value; another seed draws
    # other surrogates.
    typed = vantorel.significance(trials, fs, length, fmin, fmax,
                                  surrogates=np.int32(30), seed=np.uint64(21),
                                  threads=2, form="classic")
    assert_same_bits(typed.surrogate_scores, runs[0].surrogate_scores)
    other = vantorel.significance(trials, fs, length, fmin, fmax,
                                  surrogates=30, seed=22, threads=2,
                                  form="classic")
    assert not np.array_equal(other.surrogate_scores,
                              runs[0].surrogate_scores)


def test_concurrent_calls_give_the_sequential_results():
    inputs = [modulated_trials(30 + i, 6, L, FS, 30.0, 40.0, 0.3)
              for i in range(4)]

    def run(trials):
        return vantorel.significance(trials, FS, L, 4.0, 100.0,
                                     surrogates=24, seed=4, threads=2,
                                     form="classic")

    expected = [run(t) for t in inputs]
    for got, want in zip(run_concurrently(run, inputs), expected):
        assert_same_bits(got.surrogate_scores, want.surrogate_scores)
        assert_same_bits(got.score, want.score)


GOOD = dict(trials=[np.array([10.0, 55.0, 145.0, 300.0]),
                    np.array([20.0, 90.0, 260.0])],
            fs=FS, trial_length=L, fmin=4.0, fmax=100.0, surrogates=5)

# (name, changed arguments, message pattern)
REFUSALS = [
    ("no_surrogates", dict(surrogates=0),
     r"surrogates must be between 1 and 1000000, got 0"),
    ("too_many_surrogates", dict(surrogates=1_000_001),
     r"surrogates must be between 1 and 1000000"),
    ("fractional_surrogates", dict(surrogates=10.5),
     r"surrogates must be a whole number, got 10\.5"),
    ("bool_surrogates", dict(surrogates=True),
     r"surrogates must be a whole number, got True"),
    ("text_surrogates", dict(surrogates="10"),
     r"surrogates must be a whole number, got '10'"),
    ("negative_seed", dict(seed=-1),
     r"seed must be between 0 and 18446744073709551615, got -1"),
    ("seed_beyond_64_bits", dict(seed=2**64),
     r"seed must be between 0 and 18446744073709551615"),
    ("nan_seed", dict(seed=float("nan")), r"seed must be a whole number"),
    ("float_seed_beyond_2_53", dict(seed=2.0**60),
     r"seed 1\.152921504606847e\+18 is a float beyond 2\*\*53 - 1"),
    ("unknown_kind", dict(kind="shuffle"),
     r"kind must be 'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter' or 'group-shuffle', got 'shuffle'"),
    ("kind_not_text", dict(kind=1), r"kind must be 'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter' or 'group-shuffle'"),
    ("jitter_without_j", dict(kind="jitter"), r"the jitter kind needs jitter"),
    ("j_for_isi_shuffle", dict(jitter=5),
     r"jitter is given, but the isi-shuffle kind takes none"),
    ("j_zero", dict(kind="jitter", jitter=0),
     r"jitter must be between 1 and 2147483647"),
    ("threads_zero", dict(threads=0), r"threads must be between 1 and 1024"),
    ("threads_too_many", dict(threads=1025),
     r"threads must be between 1 and 1024"),
    # The trials and the band are checked as for score.
    ("nan_stamp", dict(trials=[np.array([1.0, np.nan])]),
     r"trial 0: time stamp nan at position 1 is not finite"),
    ("band", dict(fmax=600.0), r"The band Fmin = 4 Hz, Fmax = 600 Hz is refused"),
    ("trial_shorter_than_window", dict(trial_length=1000),
     r"The trial length of 1000 sampling units \(1 s\) is shorter than "
     r"the correlogram window"),
    ("no_trials", dict(trials=[]), r"there are no trials"),
]


@pytest.mark.parametrize("name, changes, message", REFUSALS,
                         ids=[r[0] for r in REFUSALS])
def test_bad_input_raises_value_error(name, changes, message):
    with pytest.raises(ValueError, match=message):
        vantorel.significance(**{**GOOD, **changes}, form="classic")


@pytest.mark.parametrize("changes", [
    dict(surrogates=1), dict(surrogates=np.int64(3), seed=0),
    dict(surrogates=4.0, seed=2.0**53 - 1), dict(seed=2**64 - 1),
    dict(kind="jitter", jitter=1),
    dict(kind="jitter", jitter=2**31 - 1, threads=1024)])
def test_edges_of_the_settings_are_accepted(changes):
    result = vantorel.significance(**{**GOOD, **changes})
    assert result.surrogate_scores.shape == (result.surrogates,)
    assert 0 < result.p_value <= 1


@pytest.mark.parametrize("name, form, kind, sequential", [
    ("isi_shuffle_weak", "classic", None, True),
    ("jitter", "classic", "jitter", False),
    ("frequency_above_the_band", "classic", None, False),
    ("isi_shuffle_modulated", "robust", "burst-jitter", True),
    ("isi_shuffle_weak", "robust", "isi-shuffle", True),
    ("frequency_above_the_band", "robust", None, False),
])
def test_a_test_given_the_trials_score_is_the_test_that_scores_them(
        name, form, kind, sequential):
    # A run over units scores each unit (with its interval) before its
    # test, which then takes that score: every field the same bits as the
    # test that scores the trials itself.
    trials, fs, length, fmin, fmax, settings = CASES[name]
    settings = dict(settings, sequential=sequential)
    if kind is not None:
        settings["kind"] = kind
    if settings.get("kind") == "burst-jitter":
        settings.pop("jitter", None)
    chosen = vantorel._scoring.score_form(form)
    checked = surrogate_settings(**{
        "kind": vantorel._scoring.default_kind(form), **settings})
    trials = [np.trunc(np.asarray(t, float)) for t in trials]
    trials = [np.sort(t[t >= 0]).astype(np.int64) for t in trials]
    observed = vantorel._scoring.score_of(trials, fs, length, fmin, fmax,
                                          chosen, 1, False,
                                          form == "robust")
    given = significance_of(trials, fs, length, fmin, fmax, checked, False,
                            chosen, observed)
    scored_here = significance_of(trials, fs, length, fmin, fmax, checked,
                                  False, chosen)
    assert given.tested and given.surrogates_used > 0
    for field in ("score", "confidence", "frequency", "surrogate_mean",
                  "surrogate_sd", "z", "p_value", "surrogate_scores",
                  "band_edge_hz"):
        assert_same_bits(getattr(given, field), getattr(scored_here, field),
                         field)
    for field in ("exceedances", "unscorable", "surrogates_used",
                  "band_edge", "untestable_reason", "jitter_used"):
        assert getattr(given, field) == getattr(scored_here, field), field


def test_a_test_refuses_a_given_score_below_zero_as_it_refuses_the_trials():
    trials, fs, length, fmin, fmax, _ = CASES["isi_shuffle_weak"]
    arguments = ([np.asarray(t, np.int64) for t in trials], fs, length,
                 fmin, fmax, 20, 1, "isi-shuffle", 0, 1)
    with pytest.raises(ValueError) as unscorable:
        vantorel._core.significance(*arguments,
                                    observed=(-1.0, 0.0, -1.0, "none", 0.0))
    with pytest.raises(ValueError) as empty:
        vantorel._core.significance(
            [np.zeros(0, np.int64)] * len(trials), *arguments[1:])
    assert str(unscorable.value) == str(empty.value)
    # A band the estimator refuses is refused as without the score.
    refused = list(arguments)
    refused[4] = 600.0  # above fs / 2
    with pytest.raises(ValueError) as given:
        vantorel._core.significance(*refused,
                                    observed=(5.0, 0.5, 40.0, "none", 0.0))
    with pytest.raises(ValueError) as scored:
        vantorel._core.significance(*refused)
    assert str(given.value) == str(scored.value)


def test_a_progress_callable_is_called_on_a_thread_other_than_the_main():
    # Off the main thread the core's questions skip Python unless a
    # progress callable asks to be called.
    import threading
    trials, fs, length, fmin, fmax, settings = CASES["isi_shuffle_weak"]
    calls = []
    found = []
    worker = threading.Thread(target=lambda: found.append(
        vantorel.significance(trials, fs, length, fmin, fmax, **settings,
                              sequential=False, form="classic", threads=2,
                              progress=lambda done, total: calls.append(
                                  (done, total)))))
    worker.start()
    worker.join()
    assert found and calls and calls[-1][1] == settings["surrogates"]
