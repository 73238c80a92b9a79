"""vantorel.score against the C++ estimator run directly, and its refusals."""

import numpy as np
import pytest

import vantorel
from support import (assert_matches_reference, assert_same_bits,
                     rhythmic_train, rhythmic_trials, run_concurrently,
                     run_reference)

FS = 1000.0
L = 3000


def _empty_and_negative():
    trials = rhythmic_trials(3, 6, L, FS)
    trials[1] = np.array([])
    trials[4] = np.array([])
    # Segment 0 reaches down to -(L - 1): negative stamps pair with positive
    # ones; -3.7 must become -3 (toward zero), not -4.
    trials[2] = np.concatenate([trials[2], [-3.7, -120.2, -2999.5]])
    return trials


def _near_int32_limits():
    trials = rhythmic_trials(4, 4, L, FS)
    top = 2147483647.9 - (L - 1)   # the last trial ends at INT_MAX
    bottom = -2147483648.5 + 0.4   # truncates to -2147483648
    return [trials[0] + top, trials[1], trials[2] + (bottom + L),
            np.append(trials[3], [2147483647.9, -2147483648.0])]


# name -> (trials, fs, trial_length, fmin, fmax)
CASES = {
    "rhythm_8hz": (rhythmic_trials(1, 10, L, FS), FS, L, 4.0, 100.0),
    "rhythm_40hz_at_30khz": (rhythmic_trials(2, 5, 9000, 30000.0, 40.0,
                                             0.002, 10.0),
                             30000.0, 9000, 30.0, 300.0),
    "empty_trials_and_negative_stamps": (_empty_and_negative(), FS, L,
                                         4.0, 100.0),
    "single_trial": (rhythmic_trials(5, 1, L, FS), FS, L, 4.0, 100.0),
    "no_spikes": ([np.array([]), np.array([])], FS, L, 4.0, 100.0),
    "stamps_at_the_int32_limits": (_near_int32_limits(), FS, L, 4.0, 100.0),
    "fractional_rate_and_band": (rhythmic_trials(6, 8, 2500, 997.3),
                                 997.3, 2500.7, 4.7, 77.7),
    "peak_above_the_band": (rhythmic_trials(7, 10, L, FS, 8.5, 0.005),
                            FS, L, 4.0, 8.2),
    "peak_below_the_band": (rhythmic_trials(8, 10, L, FS, 4.0, 0.005),
                            FS, L, 4.1, 100.0),
}


@pytest.mark.parametrize("name", CASES)
def test_matches_the_estimator_bit_for_bit(name):
    trials, fs, length, fmin, fmax = CASES[name]
    result = vantorel.score(trials, fs, length, fmin, fmax, form="classic")
    reference = run_reference(trials, fs, length, fmin, fmax)
    assert_matches_reference(result, reference, fmin, fmax)


def test_case_specific_outcomes():
    """What makes some of the cases above worth having."""
    def outcome(name):
        trials, fs, length, fmin, fmax = CASES[name]
        return (vantorel.score(trials, fs, length, fmin, fmax, form="classic"),
                run_reference(trials, fs, length, fmin, fmax))

    result, _ = outcome("rhythm_8hz")
    assert result.scored and abs(result.frequency - 8.0) < 1.0

    result, _ = outcome("single_trial")
    assert result.confidence == 0.0 and result.scored

    result, reference = outcome("no_spikes")
    assert reference["score"] == -1.0 and reference["frequency"] == -1.0
    assert reference["spectrum"] is None and reference["flattened"] is None
    assert not result.scored and np.isnan(result.frequency)
    assert result.reason == "no spike pairs: the correlogram is empty"
    assert not result.spectrum.any() and not result.flattened.any()

    # The estimator's frequency lies outside the band there; the clamp moves
    # it onto the edge.
    result, reference = outcome("peak_above_the_band")
    assert reference["frequency"] > 8.2 and result.frequency == float(
        np.float32(8.2))
    result, reference = outcome("peak_below_the_band")
    assert 0 < reference["frequency"] < 4.1 and result.frequency == float(
        np.float32(4.1))


DTYPES = ["float64", "float32", "float16", "longdouble", "int64", "int32",
          "int16", "uint64", "uint32", "uint16", ">f8", ">i4"]


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_real_dtype_gives_the_estimators_bits(dtype):
    # Whole values below 2048 so that every dtype, float16 included, holds
    # them exactly; the reference gets the same values as doubles.
    trials = [np.floor(t * (2047 / L)) for t in rhythmic_trials(9, 6, L, FS)]
    typed = [t.astype(dtype) for t in trials]
    result = vantorel.score(typed, FS, L, 4.0, 100.0, form="classic")
    reference = run_reference(trials, FS, L, 4.0, 100.0)
    assert_matches_reference(result, reference, 4.0, 100.0)


def test_strided_views_and_lists_are_read_like_arrays():
    trials = rhythmic_trials(10, 5, L, FS)
    doubled = [np.repeat(t, 2)[::2] for t in trials]  # non-contiguous views
    as_lists = [t.tolist() for t in trials]
    expected = vantorel.score(trials, FS, L, 4.0, 100.0, form="classic")
    for variant in (doubled, as_lists, tuple(trials)):
        result = vantorel.score(variant, FS, L, 4.0, 100.0, form="classic")
        assert_same_bits(result.averaged, expected.averaged)
        assert_same_bits(result.score, expected.score)


@pytest.mark.parametrize("given, truncated, floored", [
    ([-3.7, -1.0, 5.5, 9.9], [-3, -1, 5, 9], [-4, -1, 5, 9]),
    ([12.9, 30.2, -0.5, 40.0], [12, 30, 0, 40], [12, 30, -1, 40]),
])
def test_time_stamps_are_truncated_toward_zero(given, truncated, floored):
    def averaged(values):
        return vantorel.score([np.array(values)], FS, L, 4.0, 100.0, form="classic").averaged
    assert_same_bits(averaged(given), averaged(truncated))
    # The case tells truncation from flooring.
    assert not np.array_equal(averaged(given), averaged(floored))


def test_trials_are_sorted_before_scoring():
    trials = rhythmic_trials(11, 6, L, FS)  # in random order
    result = vantorel.score(trials, FS, L, 4.0, 100.0, form="classic")
    assert_matches_reference(result, run_reference(trials, FS, L, 4.0, 100.0),
                             4.0, 100.0)
    # Unsorted trains count other pairs, so the sort is not a no-op here.
    unsorted = run_reference(trials, FS, L, 4.0, 100.0, sort=False)
    assert not np.array_equal(unsorted["averaged"], result.averaged)


def test_axes_and_copies():
    result = vantorel.score(rhythmic_trials(12, 3, L, FS), FS, L, 4.0, 100.0, form="classic")
    m = result.half_width
    assert m == 1024 == vantorel.half_width(FS, 4.0, 100.0)
    assert result.frequencies.shape == (m,)
    assert result.frequencies[0] == 0.0
    assert result.frequencies[1] == FS / (2 * m)
    assert result.frequencies[-1] == (m - 1) * FS / (2 * m)
    assert result.lags.shape == (2 * m + 1,)
    assert (result.lags[0], result.lags[m], result.lags[-1]) == (
        -m / FS, 0.0, m / FS)
    # The arrays are the caller's: changing one leaves a new result intact.
    result.averaged[:] = -5.0
    again = vantorel.score(rhythmic_trials(12, 3, L, FS), FS, L, 4.0, 100.0, form="classic")
    assert (again.averaged >= 0).all()


def test_concurrent_calls_give_the_sequential_results():
    inputs = [rhythmic_trials(20 + i, 8, L, FS, 6.0 + 3 * i) for i in range(6)]
    expected = [vantorel.score(t, FS, L, 4.0, 100.0, form="classic") for t in inputs]
    results = run_concurrently(
        lambda trials: vantorel.score(trials, FS, L, 4.0, 100.0, form="classic"), inputs,
        repeat=3)
    for got, want in zip(results, expected):
        assert_same_bits(got.spectrum, want.spectrum)
        assert_same_bits([got.score, got.confidence, got.frequency],
                         [want.score, want.confidence, want.frequency])


GOOD = dict(trials=[np.array([10.0, 20.0, 145.0])], fs=FS, trial_length=L,
            fmin=4.0, fmax=100.0)

# (name, changed arguments, message pattern)
REFUSALS = [
    ("nan_stamp", dict(trials=[np.array([1.0, np.nan])]),
     r"trial 0: time stamp nan at position 1 is not finite"),
    ("inf_stamp", dict(trials=[np.array([]), np.array([np.inf])]),
     r"trial 1: time stamp inf at position 0 is not finite"),
    ("stamp_2_to_31", dict(trials=[np.array([5.0, 2.0**31])]),
     r"trial 0: time stamp 2147483648\.0 at position 1 lies outside"),
    ("stamp_below_int32", dict(trials=[np.array([-2**31 - 1], np.int64)]),
     r"lies outside the 32-bit range"),
    ("uint64_stamp", dict(trials=[np.array([2**32], np.uint64)]),
     r"lies outside the 32-bit range"),
    ("2d_trial", dict(trials=[np.zeros((2, 3))]),
     r"trial 0: has 2 dimensions \(shape \(2, 3\)\)"),
    ("0d_trial", dict(trials=[np.float64(3.0)]), r"trial 0: has 0 dimensions"),
    ("complex_trial", dict(trials=[np.array([1 + 2j])]),
     r"dtype complex128 is not a real number type"),
    ("bool_trial", dict(trials=[np.array([True])]),
     r"dtype bool is not a real number type"),
    ("text_trial", dict(trials=[["1", "2"]]), r"dtype <U1 is not a real"),
    ("ragged_trial", dict(trials=[[1.0, [2.0, 3.0]]]),
     r"trial 0: not an array of time stamps|dtype object"),
    ("one_flat_array", dict(trials=np.array([1.0, 2.0])),
     r"got one numeric array of shape \(2,\)"),
    ("no_trials", dict(trials=[]), r"there are no trials"),
    ("not_a_sequence", dict(trials=5), r"must be a sequence"),
    ("fmin_zero", dict(fmin=0.0), r"The band Fmin = 0 Hz, Fmax = 100 Hz is refused"),
    ("fmin_equals_fmax", dict(fmin=100.0), r"is refused"),
    ("fmax_above_nyquist", dict(fmax=501.0), r"Fmax <= fs / 2 = 500 Hz"),
    ("fmin_nan", dict(fmin=float("nan")), r"The band Fmin = nan Hz, Fmax = 100 Hz is refused"),
    ("fs_zero", dict(fs=0.0), r"fs must be a positive finite number of Hz, got 0\.0"),
    ("fs_negative", dict(fs=-1000.0), r"fs must be a positive finite number"),
    ("fs_beyond_float", dict(fs=1e39), r"fs must be a positive finite number of Hz, got 1e\+39"),
    ("trial_shorter_than_window", dict(trial_length=1023),
     r"The trial length of 1023 sampling units \(1\.023 s\) is shorter than "
     r"the correlogram window of 1024 sampling units \(1\.024 s\) that Fmin "
     r"= 4 Hz needs at 1000 Hz: use trials of at least 1024 sampling units, "
     r"or raise Fmin to at least 5\.86 Hz\.$"),
    ("trial_length_zero", dict(trial_length=0.9),
     r"The trial length of 0 sampling units is not positive"),
    ("trial_length_nan", dict(trial_length=float("nan")),
     r"trial_length must be a finite number"),
    ("trial_length_beyond_int32", dict(trial_length=2.0**31),
     r"trial_length must be a finite number of samples within"),
    ("window_too_wide", dict(fs=100000.0, fmin=0.1, fmax=100.0),
     r"Fmin = 0\.1 Hz needs a correlogram window wider than 1048576 sampling "
     r"units a side at 100000 Hz: raise Fmin to at least 0\.2862 Hz"),
]


@pytest.mark.parametrize("name, changes, message", REFUSALS,
                         ids=[r[0] for r in REFUSALS])
def test_bad_input_raises_value_error(name, changes, message):
    arguments = {**GOOD, **changes}
    with pytest.raises(ValueError, match=message):
        vantorel.score(**arguments, form="classic")


@pytest.mark.parametrize("stamp, expected", [
    (2147483647.9, 2147483647), (-2147483648.9, -2147483648),
    (np.int64(2**31 - 1), 2147483647), (np.int64(-2**31), -2147483648)])
def test_int32_edges_are_accepted(stamp, expected):
    near = float(expected) - 7.0 if expected > 0 else float(expected) + 7.0
    given = vantorel.score([np.array([stamp, near])], FS, L, 4.0, 100.0, form="classic")
    exact = vantorel.score([np.array([float(expected), near])], FS, L, 4.0,
                           100.0, form="classic")
    assert_same_bits(given.averaged, exact.averaged)
    assert given.averaged.any()


def test_unscored_average_is_not_a_number_and_says_why():
    result = vantorel.score([[], [5]], FS, L, 4.0, 100.0, form="classic")
    assert not result.scored
    assert np.isnan(result.score) and np.isnan(result.frequency)
    assert result.reason == ("no spikes beside the central peak: the "
                             "flattened correlogram is flat")
    assert "reason='no spikes beside" in repr(result)
    assert np.isnan(result.trial_scores).all()
    assert result.empty_trials == 1 and result.spike_count == 1
    assert result.warnings == [
        "only 1 spike in 2 trials: too few to score reliably; record more "
        "trials"]
    # Without spikes no central peak is found at all.
    silent = vantorel.score([[], []], FS, L, 4.0, 100.0, form="classic")
    assert silent.peak_bounds is None and silent.peak_bounds_s is None
    assert silent.reason == "no spike pairs: the correlogram is empty"


def test_diagnostics_of_a_scored_neuron():
    rng = np.random.default_rng(4)
    trials = [rhythmic_train(rng, 0, L, 8.0, 0.01, 2.0, FS)
              for _ in range(12)]
    result = vantorel.score(trials, FS, L, 4.0, 100.0, form="classic")
    assert result.scored and result.reason is None and result.warnings == []
    left, right = result.peak_bounds
    assert left < result.half_width < right
    assert result.flattened_fraction == pytest.approx(
        (right - left + 1) / (2 * result.half_width + 1))
    low, high = result.peak_bounds_s
    assert low == (left - result.half_width) / FS < 0 < high
    assert result.trial_scores.shape == (12,)
    assert result.qualifying_trials == 12
    # The flattened stretch is flat, and only it.
    flat = result.flattened[left:right + 1]
    assert np.all(flat == flat[0])


@pytest.mark.parametrize("unit, scale", [("s", 1.0), ("ms", 1e3)])
def test_times_in_seconds_or_milliseconds(unit, scale):
    rng = np.random.default_rng(9)
    seconds = [np.sort(rng.uniform(0.0, L / FS, 80)) for _ in range(6)]
    given = vantorel.score([t * scale for t in seconds], FS, L, 4.0, 100.0,
                           unit=unit, form="classic")
    samples = vantorel.score([np.rint(t * FS) for t in seconds], FS, L, 4.0,
                             100.0, form="classic")
    assert_same_bits(given.averaged, samples.averaged)
    assert_same_bits(given.score, samples.score)
    # The same seconds as samples are refused with what to do.
    with pytest.raises(ValueError, match=r"look like seconds.*unit=\"s\""):
        vantorel.score(seconds, FS, L, 4.0, 100.0, form="classic")
    with pytest.raises(ValueError, match=r"unit must be 'samples', 's' or"):
        vantorel.score(seconds, FS, L, 4.0, 100.0, unit="sec", form="classic")


@pytest.mark.parametrize("trials", [
    [np.array([0.0, 1.0, 2.0])],           # whole: samples
    [np.array([0.5, 3000.5])],             # beyond trial_length / fs
    [np.array([], dtype=float)],           # nothing to judge
], ids=["whole", "beyond_trial_seconds", "empty"])
def test_stamps_that_are_samples_are_not_taken_for_seconds(trials):
    vantorel.score(trials, FS, L, 4.0, 100.0, form="classic")


@pytest.mark.parametrize("name", ["rhythm_8hz", "rhythm_40hz_at_30khz",
                                  "empty_trials_and_negative_stamps"])
def test_any_thread_count_gives_the_same_bits(name):
    trials, fs, length, fmin, fmax = CASES[name]
    one = vantorel.score(trials, fs, length, fmin, fmax, form="classic")
    for threads in (3, 16, None):
        got = vantorel.score(trials, fs, length, fmin, fmax, threads=threads, form="classic")
        for field in ("spectrum", "averaged", "flattened", "trial_scores"):
            assert_same_bits(getattr(got, field), getattr(one, field),
                             f"{field}, threads={threads}")
        assert_same_bits([got.score, got.confidence, got.frequency],
                         [one.score, one.confidence, one.frequency])


@pytest.mark.parametrize("threads", [0, -2, 1.5, True, "2", 10**6])
def test_a_thread_count_out_of_range_is_refused(threads):
    with pytest.raises(ValueError, match="threads"):
        vantorel.score(**GOOD, threads=threads)
