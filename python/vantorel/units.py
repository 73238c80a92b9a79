"""Every unit of a continuous spike-sorted recording, cut into trials."""

from __future__ import annotations

import os
import threading
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from typing import Iterator, NamedTuple, Optional

import numpy as np

from . import _core
from ._checks import sample_indices, whole_number
from ._lengths import MAX_TRIAL_LENGTH
from ._scoring import (MAX_THREADS, Form, ScoreResult,
                       SignificanceResult, SurrogateSettings, default_kind,
                       overlap_correction, score_form, score_of,
                       significance_of, stop_threads, surrogate_settings,
                       verdict)
from .report import q_values

# The old names of UnitScore's fields, still taken and still readable.
_ALIASES = {"firing_rate": "rate_hz", "frequency": "frequency_hz"}


class _Fields(NamedTuple):
    unit: int
    spike_count: int
    rate_hz: float  # Hz, spike_count over the scored trials' duration
    score: float
    confidence: float
    frequency_hz: float  # Hz, clamped into the band
    # With the surrogate test (surrogates > 0): its p-value and z, NaN for a
    # unit whose average cannot be scored; None without the test.
    p_value: Optional[float] = None
    z: Optional[float] = None
    # By the one rule of every front end (``vantorel._scoring.verdict``).
    verdict: Optional[str] = None


class UnitScore(_Fields):
    """One unit's row: its id, the spikes scored, their rate and results,
    under the column names of the command line's tables.

    Attributes
    ----------
    unit : int
        The unit's id.
    spike_count : int
        Its spikes in the scored trials.
    rate_hz : float
        Hz, spike_count over the scored trials' duration.
    score, confidence : float
        As ``score`` gives them for the unit's trials.
    frequency_hz : float
        Hz, clamped into the band.
    p_value, z : float or None
        With the surrogate test (surrogates > 0): its p-value and z, NaN for
        a unit whose average cannot be scored or whose test cannot tell;
        None without the test.
    verdict : str or None
        "rhythmic", "slower than the band", "faster than the band", "not
        rhythmic", "not testable", "not tested" or "not scored": the test
        is positive when the unit's p (``iter_unit_scores``, as each unit
        is scored) or its q across the call's units (``score_units``) is at
        most 0.05, and a positive unit whose band peak sits on a band edge
        with a larger magnitude beyond it is slower or faster than the
        band, not rhythmic.
    firing_rate, frequency : float
        The older names of ``rate_hz`` and ``frequency_hz``, still read and
        still taken by the constructor and ``_replace``.

    Examples
    --------
    >>> from vantorel import UnitScore
    >>> row = UnitScore(unit=3, spike_count=216, rate_hz=8.0, score=45.2,
    ...                 confidence=0.84, frequency_hz=7.8125)
    >>> row.p_value is None and row.z is None
    True
    >>> row._fields[:3]
    ('unit', 'spike_count', 'rate_hz')
    >>> row.firing_rate, row.frequency
    (8.0, 7.8125)
    """

    __slots__ = ()

    def __new__(cls, *values, **named):
        return super().__new__(cls, *values, **_renamed(named))

    def _replace(self, **named):
        return super()._replace(**_renamed(named))

    @property
    def firing_rate(self) -> float:
        """``rate_hz``, by its older name."""
        return self.rate_hz

    @property
    def frequency(self) -> float:
        """``frequency_hz``, by its older name."""
        return self.frequency_hz


def _renamed(named: dict) -> dict:
    """Keyword arguments with the fields' older names given their new
    ones; a field named both ways is an error."""
    for old, new in _ALIASES.items():
        if old in named:
            if new in named:
                raise TypeError(f"give {new} or {old} (its older name), "
                                f"not both")
            named[new] = named.pop(old)
    return named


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
    if not np.isfinite(number) or not 1 <= int(number) <= MAX_TRIAL_LENGTH:
        raise ValueError(
            f"{name} must be between 1 and {MAX_TRIAL_LENGTH} samples, got "
            f"{value!r}")
    return int(number)


def share_threads(units: int, threads: Optional[int]) -> tuple[int, int]:
    """How a run of `units` units uses `threads` threads in all (None: one
    per core): (units scored at a time, threads each). Units are scored
    side by side, the threads shared among them; a lone unit has them all,
    0 meaning every core when no count was given. The results do not
    depend on it."""
    total = threads if threads is not None else (os.cpu_count() or 1)
    workers = max(1, min(units, total))
    each = (max(1, total // workers) if workers > 1
            else (0 if threads is None else threads))
    return workers, each


def score_unit(unit, trials, fs, trial_length, fmin, fmax, *,
               test: Optional[SurrogateSettings] = None, threads: int = 0,
               correction=None, form: Optional[Form] = None
               ) -> tuple[UnitScore, ScoreResult,
                          Optional[SignificanceResult]]:
    """Scores one unit's trials (stamps in samples) and builds its row.

    `test`: checked surrogate settings (``surrogate_settings``), or None
    for no test; its ``threads`` are those of the test. `threads`: those
    of the scoring, 0 for every core. `form`: the checked form
    (``score_form``), default the robust one. Returns the row (its verdict
    from p), the full result and the surrogate test's result (None without
    the test, or when the average was not scored: the row's p-value and z
    are then NaN)."""
    chosen = form if form is not None else score_form("robust",
                                                      None, correction)
    overlapped = overlap_correction(correction)
    result = score_of(list(trials), fs, trial_length, fmin, fmax, chosen,
                      threads, overlapped)
    tested = p_value = z = None
    if test is not None:
        p_value = z = float("nan")
        if result.scored:
            tested = significance_of(list(trials), fs, trial_length, fmin,
                                     fmax, test, overlapped, chosen)
            p_value, z = tested.p_value, tested.z
    count = int(sum(np.size(t) for t in trials))
    duration = len(trials) * trial_length / float(fs)
    row = UnitScore(int(unit), count, count / duration, result.score,
                    result.confidence, result.frequency, p_value, z,
                    verdict(result.scored, test is not None, p_value,
                            result.band_edge))
    return row, result, tested


def iter_unit_scores(spike_times, spike_clusters, fs, trial_length, fmin,
                     fmax, units=None, n_samples=None, surrogates=0, seed=1,
                     kind=None, jitter=None, threads=None, *,
                     correction=None, form="robust", bin_size=None
                     ) -> Iterator[tuple[UnitScore, ScoreResult]]:
    """Scores every unit of a continuous recording, unit after unit.

    Parameters
    ----------
    spike_times, spike_clusters, fs, trial_length, fmin, fmax, units, \
n_samples, surrogates, seed, kind, jitter, threads, correction, form, \
bin_size
        As for ``score_units``.

    Returns
    -------
    iterator of (UnitScore, ScoreResult)
        For each unit, in the order of ``score_units``, its row and the
        full result of its trials (correlograms and spectrum included).
        The iterator has a ``len``: the number of units. Units are scored
        ahead on the call's threads but come out in order. Each row's
        verdict is decided by its own p (the q-values need every unit).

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
    tested = _test_settings(surrogates, seed,
                            default_kind(form) if kind is None else kind,
                            jitter, threads)
    if threads is not None:
        whole_number(threads, "threads", 1, MAX_THREADS)
    # An unknown form or correction refused before a unit.
    in_form = score_form(form, bin_size, correction)
    times = sample_indices(spike_times)
    clusters = _cluster_ids(spike_clusters, times.shape[0])
    length = _samples(trial_length, "trial_length")
    # The band, the trial length and, in the robust form, the bin width.
    _core.check_settings(fs, fmin, fmax, length, in_form.name,
                         in_form.bin_seconds)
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
    boundaries = np.arange(1, n_trials)

    workers, inner = share_threads(len(chosen),
                                   None if threads is None else int(threads))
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
        row, result, _ = score_unit(unit, trials, fs, length, fmin, fmax,
                                    test=tested, threads=inner,
                                    correction=correction, form=in_form)
        return row, result

    def generate():
        if workers <= 1:
            for unit in chosen:
                yield scored(unit)
            return
        # At most two units a worker wait to be taken, so a long recording
        # does not hold every unit's correlograms at once.
        busy = set()  # the pool's threads scoring a unit now

        def scored_in_pool(unit):
            busy.add(threading.get_ident())
            try:
                return scored(unit)
            finally:
                busy.discard(threading.get_ident())

        with ThreadPoolExecutor(max_workers=workers) as pool:
            pending = deque()
            try:
                upcoming = iter(chosen)
                for unit in upcoming:
                    pending.append(pool.submit(scored_in_pool, unit))
                    if len(pending) >= 2 * workers:
                        break
                while pending:
                    done = pending[0].result()
                    pending.popleft()
                    for unit in upcoming:
                        pending.append(pool.submit(scored_in_pool, unit))
                        break
                    yield done
            except BaseException:
                # Left early (a unit's error, Ctrl-C, or the caller's
                # close()): the units waiting are dropped and those being
                # scored stopped before the pool's threads are joined.
                for future in pending:
                    future.cancel()
                stopped = list(busy)
                stop_threads(stopped)
                try:
                    pool.shutdown(wait=True)
                finally:
                    stop_threads(stopped, stop=False)
                raise

    return _Sized(generate(), len(chosen))


def _test_settings(surrogates, seed, kind, jitter, threads):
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
                kind=None, jitter=None, threads=None, *,
                correction=None, form="robust",
                bin_size=None) -> list[UnitScore]:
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
        The surrogate test's settings, as for ``significance``; the kind
        by default the form's own (burst-jitter for the robust form).
    threads : int or None, optional
        Threads for the call (1 to ``MAX_THREADS``); default every core.
        Units are scored side by side, up to that many at a time, the
        threads shared among them (a single unit gets them all for its
        trials and surrogates). The results are the same for any number.
    correction : {None, "overlap"}, default None
        Score every unit, and its surrogates, with the overlap correction
        (see ``score``); an option of the classic form.
    form : {"robust", "classic"}, default "robust"
        The form every unit and its surrogates are scored in (see
        ``score``): by default the stamps are counted in bins of
        ``bin_size``, so that recordings at different rates give the same
        answer.
    bin_size : float or str, default "1ms" (robust form only)
        As for ``score``.

    Returns
    -------
    list of UnitScore
        One row per unit; with the test, each verdict decided by the
        unit's q-value across these units (Benjamini-Hochberg).

    Raises
    ------
    ValueError
        For spike times that are not sample indices (fractional, negative,
        not finite, beyond 2**63, not 1-D or n x 1), unit ids that are not
        integers or not one per spike, a trial length out of range or
        shorter than the correlogram window, no spikes (without
        ``n_samples``), an ``n_samples`` below 1, a recording shorter than
        one trial, a unit in ``units`` without spikes, a refused band,
        surrogate settings out of range, an unknown form or correction, or
        a refused bin width.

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
    >>> [(row.unit, row.spike_count, row.rate_hz) for row in rows]
    [(3, 216, 8.0), (5, 215, 7.962962962962963)]
    >>> round(rows[0].score, 1), rows[0].frequency_hz
    (47.2, 7.8125)

    With ``n_samples`` every spike is in a complete trial; with
    ``surrogates`` each row has a p-value and a verdict:

    >>> rows = vantorel.score_units(spike_times, spike_clusters, fs=1000,
    ...                             trial_length=3000, fmin=4, fmax=100,
    ...                             n_samples=30000, surrogates=99)
    >>> [(row.unit, row.spike_count, row.p_value, row.verdict)
    ...  for row in rows]
    [(3, 240, 0.01, 'rhythmic'), (5, 240, 0.65, 'not rhythmic')]
    """
    found = [(row, result.scored, result.band_edge)
             for row, result in iter_unit_scores(
                 spike_times, spike_clusters, fs, trial_length, fmin, fmax,
                 units=units, n_samples=n_samples, surrogates=surrogates,
                 seed=seed, kind=kind, jitter=jitter, threads=threads,
                 correction=correction, form=form, bin_size=bin_size)]
    if not found or found[0][0].p_value is None:
        return [row for row, _, _ in found]
    # With the test, decided by q across the call's units.
    qs = q_values(row.p_value for row, _, _ in found)
    return [row._replace(verdict=verdict(scored, True, q, edge))
            for (row, scored, edge), q in zip(found, qs)]
