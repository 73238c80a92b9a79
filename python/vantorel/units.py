"""Every unit of a continuous spike-sorted recording, cut into trials."""

from __future__ import annotations

import os
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from typing import Iterator, NamedTuple, Optional

import numpy as np

from . import _core
from ._scoring import (MAX_THREADS, ScoreResult, _test, _whole, score,
                       surrogate_settings)

_INT32_MAX = 2**31 - 1


class UnitScore(NamedTuple):
    """One unit's row: its id, the spikes scored, their rate and results.

    Attributes
    ----------
    unit : int
        The unit's id.
    spike_count : int
        Its spikes in the scored trials.
    firing_rate : float
        Hz, spike_count over the scored trials' duration.
    score, confidence : float
        As ``score`` gives them for the unit's trials.
    frequency : float
        Hz, clamped into the band.
    p_value, z : float or None
        With the surrogate test (surrogates > 0): its p-value and z, NaN for
        a unit whose average cannot be scored; None without the test.

    Examples
    --------
    >>> from vantorel import UnitScore
    >>> row = UnitScore(unit=3, spike_count=216, firing_rate=8.0, score=45.2,
    ...                 confidence=0.84, frequency=7.8125)
    >>> row.p_value is None and row.z is None
    True
    >>> row._fields[:3]
    ('unit', 'spike_count', 'firing_rate')
    """

    unit: int
    spike_count: int
    firing_rate: float  # Hz, spike_count over the scored trials' duration
    score: float
    confidence: float
    frequency: float  # Hz, clamped into the band
    # With the surrogate test (surrogates > 0): its p-value and z, NaN for a
    # unit whose average cannot be scored; None without the test.
    p_value: Optional[float] = None
    z: Optional[float] = None


def _sample_indices(spike_times) -> np.ndarray:
    times = np.asarray(spike_times)
    if times.ndim == 2 and times.shape[1] == 1:  # Kilosort writes (n, 1)
        times = times[:, 0]
    if times.ndim != 1:
        raise ValueError(
            f"spike_times must be a 1-D array (or n x 1), got shape "
            f"{times.shape}")
    kind = times.dtype.kind
    if kind == "u":
        if times.size and times.max() > np.uint64(np.iinfo(np.int64).max):
            raise ValueError("spike_times holds sample indices beyond 2^63")
        return times.astype(np.int64)
    if kind == "i":
        times = times.astype(np.int64, copy=False)
    elif kind == "f":
        if not np.all(np.isfinite(times)):
            raise ValueError("spike_times holds values that are not finite")
        if np.any(times != np.trunc(times)):
            raise ValueError(
                "spike_times must be sample indices (whole numbers); got "
                "fractional values (times in seconds? multiply them by fs)")
        if times.size and np.abs(times).max() >= 2.0**63:
            raise ValueError("spike_times holds sample indices beyond 2^63")
        times = times.astype(np.int64)
    else:
        raise ValueError(
            f"spike_times must hold numbers, got dtype {times.dtype}")
    if times.size and times.min() < 0:
        raise ValueError(
            f"spike_times must be sample indices of 0 or more, got "
            f"{times.min()}")
    return times


def _cluster_ids(spike_clusters, count: int) -> np.ndarray:
    clusters = np.asarray(spike_clusters)
    if clusters.ndim == 2 and clusters.shape[1] == 1:
        clusters = clusters[:, 0]
    if clusters.ndim != 1 or clusters.dtype.kind not in "iu":
        raise ValueError(
            f"spike_clusters must be a 1-D array of integer unit ids, got "
            f"shape {clusters.shape} and dtype {clusters.dtype}")
    if clusters.shape[0] != count:
        raise ValueError(
            f"spike_clusters has {clusters.shape[0]} entries but spike_times "
            f"has {count}")
    return clusters


def _samples(value, name: str) -> int:
    """A positive sample count within 32 bits, truncated toward zero."""
    number = float(value)
    if not np.isfinite(number) or not 1 <= int(number) <= _INT32_MAX:
        raise ValueError(
            f"{name} must be between 1 and {_INT32_MAX} samples, got {value!r}")
    return int(number)


def iter_unit_scores(spike_times, spike_clusters, fs, trial_length, fmin,
                     fmax, units=None, n_samples=None, surrogates=0, seed=1,
                     kind="isi-shuffle", jitter=None, threads=None
                     ) -> Iterator[tuple[UnitScore, ScoreResult]]:
    """Scores every unit of a continuous recording, unit after unit.

    Parameters
    ----------
    spike_times, spike_clusters, fs, trial_length, fmin, fmax, units, \
n_samples, surrogates, seed, kind, jitter, threads
        As for ``score_units``.

    Returns
    -------
    iterator of (UnitScore, ScoreResult)
        For each unit, in the order of ``score_units``, its row and the
        full result of its trials (correlograms and spectrum included).
        The iterator has a ``len``: the number of units. Units are scored
        ahead on the call's threads but come out in order.

    Raises
    ------
    ValueError
        As ``score_units`` does. The arguments are checked before the
        first unit is scored, so this call raises, not the iteration.

    See Also
    --------
    score_units : the rows alone, as a list.

    Examples
    --------
    >>> import vantorel
    >>> scores = vantorel.iter_unit_scores(
    ...     spike_times=[10, 400, 1200, 2500, 3100, 4000, 5800],
    ...     spike_clusters=[1, 2, 1, 1, 2, 1, 2], fs=1000, trial_length=3000,
    ...     fmin=4, fmax=100, n_samples=6000)
    >>> len(scores)
    2
    >>> for row, result in scores:
    ...     print(row.unit, row.spike_count, result.half_width,
    ...           result.averaged.shape)
    1 4 1024 (2049,)
    2 3 1024 (2049,)
    """
    tested = _surrogate_test(surrogates, seed, kind, jitter, threads)
    if threads is not None:
        _whole(threads, "threads", 1, MAX_THREADS)
    times = _sample_indices(spike_times)
    clusters = _cluster_ids(spike_clusters, times.shape[0])
    length = _samples(trial_length, "trial_length")
    _core.check_settings(fs, fmin, fmax, length)
    if n_samples is None:
        if times.size == 0:
            raise ValueError("there are no spikes")
        n_samples = int(times.max()) + 1
    elif not float(n_samples) >= 1:
        raise ValueError(f"n_samples must be positive, got {n_samples!r}")
    n_trials = int(n_samples) // length
    if n_trials < 1:
        raise ValueError(
            f"the recording ({int(n_samples)} samples) is shorter than one "
            f"trial of {length} samples")

    present = np.unique(clusters)
    if units is None:
        chosen = present
    else:
        chosen = np.asarray(units).ravel()
        if chosen.dtype.kind not in "iu":
            raise ValueError(f"units must be integer ids, got {units!r}")
        missing = np.setdiff1d(chosen, present)
        if missing.size:
            raise ValueError(
                f"no spikes of unit(s) {', '.join(map(str, missing))}")

    # Spikes of the complete trials only, grouped by unit and in time order.
    kept = times < n_trials * length
    times, clusters = times[kept], clusters[kept]
    order = np.lexsort((times, clusters))
    times, clusters = times[order], clusters[order]
    duration = n_trials * length / float(fs)
    boundaries = np.arange(1, n_trials)

    # Several units at a time, each on one thread; a lone unit has every
    # thread for its trials and surrogates. The results do not depend on it.
    workers = min(len(chosen), (os.cpu_count() or 1) if threads is None
                  else int(threads))
    inner = 1 if workers > 1 else (0 if threads is None else int(threads))
    if tested is not None:
        tested = tested._replace(threads=inner)

    def scored(unit):
        lo = int(np.searchsorted(clusters, unit, side="left"))
        hi = int(np.searchsorted(clusters, unit, side="right"))
        unit_times = times[lo:hi]
        trial = unit_times // length
        # Relative to each trial's start: always within 32 bits, and the
        # same pairs as absolute stamps (one segment per trial).
        relative = (unit_times - trial * length).astype(np.int32)
        trials = np.split(relative,
                          np.searchsorted(trial, boundaries, side="left"))
        result = score(trials, fs, length, fmin, fmax,
                       threads=None if inner == 0 else inner)
        p_value = z = None
        if tested is not None:
            p_value = z = float("nan")
            if result.scored:
                test = _test(trials, fs, length, fmin, fmax, tested)
                p_value, z = test.p_value, test.z
        row = UnitScore(int(unit), int(hi - lo), (hi - lo) / duration,
                        result.score, result.confidence, result.frequency,
                        p_value, z)
        return row, result

    def generate():
        if workers <= 1:
            for unit in chosen:
                yield scored(unit)
            return
        # At most two units a worker wait to be taken, so a long recording
        # does not hold every unit's correlograms at once.
        with ThreadPoolExecutor(max_workers=workers) as pool:
            pending = deque()
            upcoming = iter(chosen)
            for unit in upcoming:
                pending.append(pool.submit(scored, unit))
                if len(pending) >= 2 * workers:
                    break
            while pending:
                done = pending.popleft().result()
                for unit in upcoming:
                    pending.append(pool.submit(scored, unit))
                    break
                yield done

    return _Sized(generate(), len(chosen))


def _surrogate_test(surrogates, seed, kind, jitter, threads):
    """The checked settings, or None when the test is off (surrogates 0)."""
    if isinstance(surrogates, (int, float, np.integer, np.floating)) \
            and not isinstance(surrogates, (bool, np.bool_)) \
            and surrogates == 0:
        return None
    return surrogate_settings(surrogates, seed, kind, jitter, threads)


class _Sized:
    def __init__(self, iterator, length: int):
        self._iterator = iterator
        self._length = length

    def __iter__(self):
        return self._iterator

    def __next__(self):
        return next(self._iterator)

    def __len__(self) -> int:
        return self._length


def score_units(spike_times, spike_clusters, fs, trial_length, fmin, fmax,
                units=None, n_samples=None, surrogates=0, seed=1,
                kind="isi-shuffle", jitter=None,
                threads=None) -> list[UnitScore]:
    """Scores every unit of a continuous recording.

    Parameters
    ----------
    spike_times : array_like
        Sample index of every spike (integers, or whole floating numbers, of
        0 or more; shape n or n x 1 as Kilosort writes it; int64 and uint64
        beyond 32 bits are fine).
    spike_clusters : array_like of int
        Unit id of every spike, same length.
    fs, fmin, fmax : float
        Sampling rate and band, Hz, as for ``score``.
    trial_length : int
        L, in samples (truncated toward zero; 1 to 2**31 - 1, and at least
        ``half_width(fs, fmin, fmax)``). Trial k holds the spikes with
        k L <= t < (k + 1) L, for k = 0 .. K - 1 with K = n_samples // L:
        only complete trials are scored, so spikes after the last complete
        trial are left out (and not counted).
    units : sequence of int, optional
        Unit ids to score, in that order; default every id present, in
        ascending order. An id without spikes raises ValueError.
    n_samples : int, optional
        Length of the recording in samples; default the last spike + 1.
    surrogates : int, default 0
        With surrogates > 0, each unit's score is also tested against that
        many surrogate versions of its trials, as ``significance`` does
        (same settings, same seed for every unit, so a unit's p-value does
        not depend on which other units are scored); 0, the default, skips
        the test.
    seed, kind, jitter
        The surrogate test's settings, as for ``significance``.
    threads : int or None, optional
        Threads for the call (1 to ``MAX_THREADS``); default every core.
        Units are scored that many at a time, each on one thread (a single
        unit gets them all for its trials and surrogates). The results are
        the same for any number.

    Returns
    -------
    list of UnitScore
        One row per unit.

    Raises
    ------
    ValueError
        For spike times that are not sample indices (fractional, negative,
        not finite, beyond 2**63, not 1-D or n x 1), unit ids that are not
        integers or not one per spike, a trial length out of range or
        shorter than the correlogram window, no spikes (without
        ``n_samples``), an ``n_samples`` below 1, a recording shorter than
        one trial, a unit in ``units`` without spikes, a refused band, or
        surrogate settings out of range.

    See Also
    --------
    iter_unit_scores : the same rows one at a time, with each unit's full
        result.
    score : one neuron's score from its trials.

    Notes
    -----
    Every unit is scored over the same K trials, empty ones included (an
    empty trial scores -1 and counts as 0 in the confidence).

    Examples
    --------
    Unit 3 fires at 8 Hz on a rhythm, unit 5 at random, over 30 s at 1 kHz;
    the last spike comes before 30 s, so without ``n_samples`` nine
    complete trials of 3 s are scored:

    >>> import numpy as np
    >>> import vantorel
    >>> rng = np.random.default_rng(1)
    >>> rhythmic = np.arange(60, 30000, 125) + rng.normal(0, 10, 240)
    >>> irregular = rng.uniform(0, 30000, 240)
    >>> spike_times = np.floor(np.concatenate([rhythmic, irregular]))
    >>> spike_clusters = np.repeat([3, 5], 240)
    >>> rows = vantorel.score_units(spike_times, spike_clusters, fs=1000,
    ...                             trial_length=3000, fmin=4, fmax=100)
    >>> [(row.unit, row.spike_count, row.firing_rate) for row in rows]
    [(3, 216, 8.0), (5, 215, 7.962962962962963)]
    >>> round(rows[0].score, 1), rows[0].frequency
    (45.2, 7.8125)

    With ``n_samples`` every spike is in a complete trial; with
    ``surrogates`` each row has a p-value:

    >>> rows = vantorel.score_units(spike_times, spike_clusters, fs=1000,
    ...                             trial_length=3000, fmin=4, fmax=100,
    ...                             n_samples=30000, surrogates=99)
    >>> [(row.unit, row.spike_count, row.p_value) for row in rows]
    [(3, 240, 0.01), (5, 240, 0.27)]
    """
    return [row for row, _ in iter_unit_scores(
        spike_times, spike_clusters, fs, trial_length, fmin, fmax,
        units=units, n_samples=n_samples, surrogates=surrogates, seed=seed,
        kind=kind, jitter=jitter, threads=threads)]
