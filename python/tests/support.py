"""Shared helpers of the Python tests: spike trains and the C++ reference."""

from __future__ import annotations

import os
import subprocess
import tempfile
import threading
from pathlib import Path

import numpy as np

import vantorel


def reference_program() -> Path:
    """The reference_results program of the build the package comes from."""
    configured = os.environ.get("VANTOREL_REFERENCE_TOOL")
    if configured:
        return Path(configured)
    # <build>/python/vantorel -> <build>/tests/reference_results
    return (Path(vantorel.__file__).resolve().parent.parent.parent / "tests" /
            "reference_results")


# Lines of the reference's output that hold a count and then the values.
_ARRAYS = ("spectrum", "averaged", "flattened", "surrogate_scores")
_INTEGERS = ("status", "half_width", "significance_status",
             "significance_error", "exceedances", "unscorable")


def run_reference(trials, fs, trial_length, fmin, fmax, sort=True,
                  **surrogate_test) -> dict:
    """Runs the core library directly. Each trial's values are handed over
    as exact doubles; the program truncates and (with sort) sorts them.

    Keyword arguments (surrogates, seed, kind, jitter, threads) run the
    surrogate test as well; its results come back under the program's keys
    (significance_status, p_value, surrogate_scores, ...)."""
    lines = [f"fs {float(fs).hex()}", f"trial_length {int(trial_length)}",
             f"band {float(fmin).hex()} {float(fmax).hex()}",
             f"sort {1 if sort else 0}"]
    lines += [f"{key} {value}" for key, value in surrogate_test.items()
              if value is not None]
    lines.append(f"trials {len(trials)}")
    for trial in trials:
        values = np.asarray(trial).astype(np.float64)
        lines.append(" ".join([str(values.size)] +
                              [float(v).hex() for v in values]))
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n".join(lines) + "\n")
        path = f.name
    try:
        completed = subprocess.run([str(reference_program()), path],
                                   capture_output=True, text=True, check=True)
    finally:
        os.unlink(path)
    results = {}
    for line in completed.stdout.splitlines():
        key, *values = line.split()
        if key in _INTEGERS:
            results[key] = int(values[0])
        elif key in _ARRAYS:
            count = int(values[0])
            results[key] = (np.array([float(v) for v in values[1:]])
                            if count else None)
            assert results[key] is None or results[key].size == count
        else:
            results[key] = float(values[0])
    return results


def bits(values) -> np.ndarray:
    """Bit patterns of float64 values, so NaN and -0 compare exactly."""
    return np.atleast_1d(np.asarray(values, dtype=np.float64)).view(np.uint64)


def assert_same_bits(actual, expected, what=""):
    actual_bits, expected_bits = bits(actual), bits(expected)
    assert actual_bits.shape == expected_bits.shape, what
    differing = np.flatnonzero(actual_bits != expected_bits)
    assert differing.size == 0, (
        f"{what}: {differing.size} values differ, first at {differing[0]}: "
        f"{np.atleast_1d(actual)[differing[0]]!r} != "
        f"{np.atleast_1d(expected)[differing[0]]!r}")


def rhythmic_train(rng, start, stop, frequency, jitter, background_rate, fs):
    """Spike times in samples: one spike per cycle of `frequency` Hz with
    Gaussian jitter (s), plus Poisson background at `background_rate` Hz;
    floating values in [start, stop)."""
    period = fs / frequency
    cycles = np.arange(start + rng.uniform(0, period), stop, period)
    rhythm = cycles + rng.normal(0.0, jitter * fs, cycles.size)
    count = rng.poisson(background_rate * (stop - start) / fs)
    background = rng.uniform(start, stop, count)
    times = np.concatenate([rhythm, background])
    return times[(times >= start) & (times < stop)]


def rhythmic_trials(seed, n_trials, trial_length, fs, frequency=8.0,
                    jitter=0.01, background_rate=5.0):
    """Trials with time stamps relative to each trial's start, unsorted."""
    rng = np.random.default_rng(seed)
    trials = []
    for _ in range(n_trials):
        times = rhythmic_train(rng, 0, trial_length, frequency, jitter,
                               background_rate, fs)
        trials.append(rng.permutation(times))
    return trials


def modulated_trials(seed, n_trials, trial_length, fs, rate, frequency,
                     depth):
    """Trials of a neuron whose rate (Hz) is modulated at `frequency` Hz: a
    spike in sample t with probability rate / fs * (1 + depth * sin(2 pi
    frequency t / fs)); depth 0 is a Poisson neuron. Sorted int64 stamps
    relative to each trial's start."""
    rng = np.random.default_rng(seed)
    t = np.arange(trial_length)
    p = rate / fs * (1.0 + depth * np.sin(2 * np.pi * frequency * t / fs))
    return [t[rng.random(trial_length) < p] for _ in range(n_trials)]


def sorted_recording(seed, duration, units, frequencies, background_rate,
                     fs):
    """A continuous recording as a spike sorter gives it: unit units[i]
    fires once per cycle of frequencies[i] Hz (10 ms jitter) over Poisson
    background at `background_rate` Hz in [0, duration) samples. Returns
    the int64 sample indices in time order, every unit interleaved, and
    the int32 unit id of each spike."""
    rng = np.random.default_rng(seed)
    times, ids = [], []
    for unit, frequency in zip(units, frequencies):
        train = rhythmic_train(rng, 0, duration, frequency, 0.01,
                               background_rate, fs)
        times.append(np.floor(train).astype(np.int64))
        ids.append(np.full(train.size, unit, dtype=np.int32))
    times, ids = np.concatenate(times), np.concatenate(ids)
    order = np.argsort(times, kind="stable")
    return times[order], ids[order]


def unit_trials(times, ids, unit, n_trials, length, relative=True):
    """The unit's trials cut by hand: trial k holds its spikes with
    k L <= t < (k + 1) L, as int64 stamps relative to the trial's start
    (or absolute, without `relative`)."""
    mine = np.asarray(times)[np.asarray(ids) == unit].astype(np.int64)
    return [mine[(mine >= k * length) & (mine < (k + 1) * length)]
            - (k * length if relative else 0) for k in range(n_trials)]


def write_kilosort(folder, spike_times, spike_clusters, params=None):
    """A Kilosort/phy output folder: spike_times.npy, spike_clusters.npy
    and, when `params` (its text) is given, params.py."""
    folder = Path(folder)
    folder.mkdir(exist_ok=True)
    np.save(folder / "spike_times.npy", spike_times)
    np.save(folder / "spike_clusters.npy", spike_clusters)
    if params is not None:
        (folder / "params.py").write_text(params)
    return folder


def modulated_recording(depths, seconds=60, fs=1000.0, rate=20.0,
                         frequency=8.0, seed=5):
    """Units firing at rate (1 + depth sin(2 pi f t)), one per depth:
    (spike times, clusters) in time order."""
    rng = np.random.default_rng(seed)
    n = int(seconds * fs)
    t = np.arange(n) / fs
    times, clusters = [], []
    for unit, depth in enumerate(depths):
        chance = rate * (1 + depth * np.sin(2 * np.pi * frequency * t)) / fs
        spikes = np.flatnonzero(rng.random(n) < chance)
        times.append(spikes)
        clusters.append(np.full(spikes.size, unit))
    times, clusters = np.concatenate(times), np.concatenate(clusters)
    order = np.argsort(times, kind="stable")
    return times[order], clusters[order]



# Twenty strong rhythms, four weak ones (weak for the robust form's long
# window and its test) and two without: the largest p with q <= 0.05 lies
# above 10 / 1000, where two of the weak ones' tests stop.
DRAWN_ON_DEPTHS = [0.9] * 20 + [0.3, 0.3, 0.29, 0.29, 0.0, 0.0]


def clamp(frequency, fmin, fmax):
    """The MEX entry's rule: below fmin (or NaN) -> fmin, then above fmax ->
    fmax; fmin and fmax in single precision."""
    low, high = float(np.float32(fmin)), float(np.float32(fmax))
    if not frequency >= low:
        frequency = low
    if frequency > high:
        frequency = high
    return frequency


def assert_matches_reference(result, reference, fmin, fmax):
    """Every field of a vantorel result against the C++ estimator's."""
    assert reference["status"] == 0
    assert result.half_width == reference["half_width"]
    m = result.half_width
    # An average the estimator could not score (-1) reads NaN here, and is
    # flagged with its reason.
    unscored = reference["score"] == -1.0
    assert result.scored == (not unscored)
    assert (result.reason is None) == (not unscored)
    nan = float("nan")
    assert_same_bits(result.score, nan if unscored else reference["score"],
                     "score")
    assert_same_bits(result.confidence, reference["confidence"], "confidence")
    assert_same_bits(result.frequency,
                     nan if unscored else
                     clamp(reference["frequency"], fmin, fmax), "frequency")
    for name, size in (("spectrum", m), ("averaged", 2 * m + 1),
                       ("flattened", 2 * m + 1)):
        array = getattr(result, name)
        assert array.dtype == np.float64 and array.shape == (size,), name
        expected = reference[name]
        if expected is None:  # absent in the estimator: zeros of full size
            expected = np.zeros(size)
        assert_same_bits(array, expected, name)


def run_concurrently(work, inputs, repeat=1):
    """work(input) for every input, each on its own thread (repeat times in
    a row there); returns the last result of each, in input order. An
    exception on any thread is raised here."""
    results = [None] * len(inputs)
    errors = []

    def run(i):
        try:
            for _ in range(repeat):
                results[i] = work(inputs[i])
        except Exception as error:  # raised below, not swallowed
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,))
               for i in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return results
