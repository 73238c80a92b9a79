"""Every unit of a continuous spike-sorted recording, cut into trials."""

from __future__ import annotations

import sys
import warnings
from typing import Iterator, NamedTuple, Optional

import numpy as np

from . import _core
from ._checks import MAX_SAMPLE, real_number, sample_indices, whole_number
from ._lengths import length_argument
from ._scoring import (ALPHA, DEFAULT_SEED, DEFAULT_SEQUENTIAL,
                       DEFAULT_SURROGATES, INTERVAL_COLUMNS, MAX_THREADS,
                       Form, ScoreResult,
                       SignificanceResult, SurrogateSettings,
                       available_cores, default_kind, overlap_correction,
                       note_of, score_form, score_of, significance_of,
                       surrogate_settings, verdict)
from ._workers import in_workers
from .bands import (Band, band_needs, chosen_bands, custom_band,
                    needed_seconds)
from .readers import Recording
from .report import run_on_stopped
from .sources import score_arguments
from .trials import (band_trial_length, cut_trials, holds_band,
                     shortest_trial, trial_windows)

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
    # The robust form's bootstrap interval over trials (NaN with fewer than
    # 3 qualifying trials or not determined); None in the classic form.
    frequency_low_hz: Optional[float] = None
    frequency_high_hz: Optional[float] = None
    score_low: Optional[float] = None
    score_high: Optional[float] = None
    # With the test: the surrogates it drew (K, or fewer where the
    # sequential rule stopped it); None without the test or a score to
    # test.
    surrogates_used: Optional[int] = None
    # The rest of the command line's columns: the band edge, the q-value
    # over the call's units (score_units with the test), the unit's label
    # and its note (why not scored or tested, or its warnings).
    band_edge: Optional[str] = None
    q_value: Optional[float] = None
    label: Optional[str] = None
    note: Optional[str] = None
    # The band scored: its name ("theta") or "FMIN-FMAX", and its edges.
    band: Optional[str] = None
    fmin_hz: Optional[float] = None
    fmax_hz: Optional[float] = None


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
    frequency_low_hz, frequency_high_hz, score_low, score_high : float or None
        The robust form's 95 % bootstrap interval over trials of the
        frequency and the score (see ``score``'s ``interval``); NaN with
        fewer than 3 qualifying trials, not determined, or in a tested row
        whose p is above 0.05 (not formed there), None in the classic
        form.
    surrogates_used : int or None
        With the test, the surrogates it drew: K, or fewer where the
        sequential rule stopped it (``significance``'s ``sequential``);
        None without the test or when the unit was not scored.
    band_edge : str or None
        "none", "lower" or "upper", as ``ScoreResult.band_edge``.
    q_value : float or None
        The unit's Benjamini-Hochberg q-value across the call's units
        (``score_units`` with the test); NaN without a p-value, None
        without the test or from ``iter_unit_scores``.
    label : str or None
        The unit's label (a ``Recording``'s, or ``labels``); None without.
    note : str or None
        Why the unit was not scored or tested, or its warnings: the
        command line's note. Warnings are kept here, not raised.
    band : str or None
        The band this row scores: a standard name ("delta", "theta",
        "beta", "gamma", "high-gamma") or "FMIN-FMAX" ("4-100"); a run over
        units gives one row per unit and band.
    fmin_hz, fmax_hz : float or None
        The band's edges, Hz.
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

    def as_row(self) -> dict:
        """The row as a dict under the command line's column names, for
        ``vantorel.to_dataframe``."""
        return dict(self._asdict())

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


def planned_threads(threads: Optional[int], half_width: int
                    ) -> Optional[int]:
    """The threads a run takes in all for `threads` asked (None: every
    core) at correlogram half-width `half_width`: fewer when more were
    asked than the cores, or than the memory this process may still take
    holds at that window (cgroup memory.max, RLIMIT_AS), said in one line
    on stderr. None when every core is taken as asked."""
    workers, said, _ = _core.plan_threads(threads or 0, int(half_width))
    if not said:
        return threads
    print(f"vantorel: {said}", file=sys.stderr)
    return int(workers)


def share_threads(units: int, threads: Optional[int]) -> tuple[int, int]:
    """How a run of `units` units uses `threads` threads in all (None: the
    cores this process may run on, ``available_cores()``): (units scored
    at a time, threads each). Units are scored side by side, the threads
    shared among them; a lone unit has them all, 0 meaning every core when
    no count was given. The results do not depend on it."""
    total = threads if threads is not None else available_cores()
    workers = max(1, min(units, total))
    each = (max(1, total // workers) if workers > 1
            else (0 if threads is None else threads))
    return workers, each


def score_unit(unit, trials, fs, trial_length, fmin, fmax, *,
               test: Optional[SurrogateSettings] = None, threads: int = 0,
               correction=None, form: Optional[Form] = None, progress=None,
               band: Optional[Band] = None,
               label: Optional[str] = None
               ) -> tuple[UnitScore, ScoreResult,
                          Optional[SignificanceResult]]:
    """Scores one unit's trials (stamps in samples) and builds its row.

    `test`: checked surrogate settings (``surrogate_settings``), or None
    for no test; its ``threads`` are those of the test. `threads`: those
    of the scoring, 0 for every core. `form`: the checked form
    (``score_form``), default the robust one, which also forms the
    bootstrap interval over trials (``score``'s ``interval``): for every
    unit without a test, and with one for a unit at p <= ALPHA (NaN
    bounds for the others). Returns the
    row (its verdict from p), the full result and the surrogate test's
    result (None without the test, or when the average was not scored:
    the row's p-value and z are then NaN). `progress`: None, or a callable
    of (surrogates done, K) for the test. `band`: the row's band (default
    the band fmin-fmax, labelled "FMIN-FMAX")."""
    chosen = form if form is not None else score_form(None,
                                                      None, correction)
    overlapped = overlap_correction(correction)
    robust = chosen.name == "robust"
    # With a test, the interval (199 scored resamples) is formed only for
    # a unit whose own p is at or below ALPHA: every unit q can call
    # rhythmic, and no other.
    result = score_of(list(trials), fs, trial_length, fmin, fmax, chosen,
                      threads, overlapped, interval=robust and test is None)
    tested = p_value = z = used = None
    if test is not None:
        p_value = z = float("nan")
        if result.scored:
            tested = significance_of(list(trials), fs, trial_length, fmin,
                                     fmax, test, overlapped, chosen, result,
                                     progress)
            p_value, z = tested.p_value, tested.z
            used = tested.surrogates_used
            if robust and p_value <= ALPHA:
                result = score_of(list(trials), fs, trial_length, fmin,
                                  fmax, chosen, threads, overlapped,
                                  interval=True)
    count = int(sum(np.size(t) for t in trials))
    duration = len(trials) * trial_length / float(fs)
    interval = ({column: getattr(result, name)
                 for column, name in INTERVAL_COLUMNS.items()}
                if robust else {})
    named = band if band is not None else custom_band(fmin, fmax)
    row = UnitScore(int(unit), count, count / duration, result.score,
                    result.confidence, result.frequency, p_value, z,
                    verdict(result.scored, test is not None, p_value,
                            result.band_edge), **interval,
                    surrogates_used=used, band_edge=result.band_edge,
                    label=label, note=note_of(result, tested),
                    band=named.label, fmin_hz=named.fmin,
                    fmax_hz=named.fmax)
    return row, result, tested


def unfit_unit(unit, trials, fs, trial_length, band: Band, tested: bool,
               robust: bool, form: Optional[Form] = None,
               label: Optional[str] = None) -> UnitScore:
    """The row of a unit in a band its trials cannot hold: its spikes
    counted, no score, ``not testable``; with the checked `form`, its note
    the length the band needs."""
    nan = float("nan")
    count = int(sum(np.size(t) for t in trials))
    duration = len(trials) * trial_length / float(fs)
    interval = ({column: nan for column in INTERVAL_COLUMNS} if robust
                else {})
    note = (None if form is None else band_needs(
        band, shortest_trial(fs, band.fmin, band.fmax, form), fs,
        trial_length))
    return UnitScore(int(unit), count, count / duration, nan, nan, nan,
                     nan if tested else None, nan if tested else None,
                     verdict(True, True, None), **interval, label=label,
                     note=note, band=band.label, fmin_hz=band.fmin,
                     fmax_hz=band.fmax)


def iter_unit_scores(spike_times, spike_clusters=None, fs=None,
                     trial_length=None, fmin=None, fmax=None, units=None,
                     n_samples=None, surrogates=DEFAULT_SURROGATES,
                     seed=DEFAULT_SEED, kind=None, jitter=None,
                     threads=None, *, correction=None, form=None,
                     bin_size=None, events=None, window=None,
                     events_unit="s", progress=False, bands=None,
                     sequential=DEFAULT_SEQUENTIAL, labels=None
                     ) -> Iterator[tuple[UnitScore, ScoreResult]]:
    """Scores every unit of a continuous recording, unit after unit.

    Parameters
    ----------
    spike_times, spike_clusters, fs, trial_length, fmin, fmax, units, \
n_samples, surrogates, seed, kind, jitter, threads, correction, form, \
bin_size, events, window, events_unit, progress, bands, sequential, labels
        As for ``score_units`` (a ``Recording`` in place of the spike
        times too; the progress bar counts the rows, one per unit and band,
        as they are handed out). A test stopped by the sequential rule is
        not drawn on here: the q-values need every row (``score_units``
        does it).

    Returns
    -------
    iterator of (UnitScore, ScoreResult)
        For each unit and band, in the order of ``score_units``, its row
        and the full result of its trials (correlograms and spectrum
        included); None for the result of a band the trials cannot hold
        (its row ``not testable``). The iterator has a ``len``: the number
        of rows. Units are scored ahead on the call's threads but come out
        in order. Each row's verdict is decided by its own p (the q-values
        need every row).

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
    ...     fmin=4, fmax=100, n_samples=6000, surrogates=0)
    >>> len(scores)
    2
    >>> for row, result in scores:
    ...     print(row.unit, row.spike_count, result.half_width,
    ...           result.averaged.shape)
    1 4 2880 (5761,)
    2 3 2880 (5761,)
    """
    (spike_times, spike_clusters, fs, trial_length, n_samples, events,
     events_unit, labels) = _source(spike_times, spike_clusters, fs,
                                    trial_length, n_samples, events, window,
                                    events_unit, form, labels)
    if (fmin is None) != (fmax is None):
        raise TypeError("fmin and fmax go together: the band, in Hz")
    if fmin is not None:
        fmin, fmax = real_number(fmin, "fmin"), real_number(fmax, "fmax")
    if jitter is not None:
        jitter = length_argument(jitter, fs, "jitter", _core.MAX_JITTER)
    # An unknown form or correction refused before a unit.
    in_form = score_form(form, bin_size, correction)
    tested = _test_settings(surrogates, seed,
                            default_kind(in_form.name) if kind is None
                            else kind, jitter, threads, sequential)
    if threads is not None:
        whole_number(threads, "threads", 1, MAX_THREADS)
    if not (isinstance(progress, bool) or callable(progress)):
        raise TypeError(f"progress must be True, False or a callable, got "
                        f"{type(progress).__name__}")
    scanned, notes = chosen_bands(bands, fmin, fmax,
                                  nyquist=in_form.rate_at(fs) / 2,
                                  form=in_form.name, correction=correction)
    for note in notes:
        warnings.warn(note, stacklevel=3)
    times = sample_indices(spike_times)
    clusters = _cluster_ids(spike_clusters, times.shape[0])
    if n_samples is None:
        if times.size == 0:
            raise ValueError("there are no spikes")
        n_samples = int(times.max()) + 1
    else:
        n_samples = length_argument(n_samples, fs, "n_samples", MAX_SAMPLE)
        if not float(n_samples) >= 1:
            raise ValueError(f"n_samples must be positive, got "
                             f"{n_samples!r}")
        if float(n_samples) > MAX_SAMPLE:
            raise ValueError(f"n_samples must be at most 2**62 samples, got "
                             f"{n_samples!r}")
    # Each band's trials: the given ones, or back to back of the length
    # that fits the band.
    own_trials = trial_length is None and events is None and window is None
    lengths = [band_trial_length(fs, band.fmin, band.fmax, in_form)
               if own_trials else None for band in scanned]
    cuts = {}
    for length in lengths:
        if length not in cuts:
            cuts[length] = trial_windows(
                fs, int(n_samples),
                trial_length=trial_length if length is None else length,
                events=events, window=window, events_unit=events_unit)
    band_windows = [cuts[length] for length in lengths]
    fits = []
    for band, windows in zip(scanned, band_windows):
        # The band, the trial length and, in the robust form, the bin
        # width; one band its trials cannot hold is refused, a band of a
        # scan is not testable.
        if len(scanned) == 1 or holds_band(fs, band.fmin, band.fmax,
                                           windows.trial_length, in_form):
            _core.check_settings(fs, band.fmin, band.fmax,
                                 windows.trial_length, in_form.name,
                                 in_form.bin_seconds)
            fits.append(True)
        else:
            fits.append(False)
            needs = needed_seconds(shortest_trial(fs, band.fmin, band.fmax,
                                                  in_form), fs)
            warnings.warn(f"{band.describe()} is not testable in trials of "
                          f"{windows.trial_length / fs:g} s: it needs at "
                          f"least {needs:g} s", stacklevel=3)
    for windows in cuts.values():
        if windows.dropped:
            total = windows.dropped + windows.n_trials
            warnings.warn(f"{windows.dropped} of the {total} trial windows "
                          f"lie outside the recording ({int(n_samples)} "
                          f"samples) and are left out", stacklevel=3)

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

    # Grouped by unit and in time order.
    order = np.lexsort((times, clusters))
    times, clusters = times[order], clusters[order]

    tasks = len(chosen) * len(scanned)
    workers, inner = share_threads(tasks,
                                   None if threads is None else int(threads))
    if tested is not None:
        tested = tested._replace(threads=inner)

    def trials_of():
        # Each unit cut once for each set of trial windows, its bands in
        # the order given.
        for unit in chosen:
            lo = int(np.searchsorted(clusters, unit, side="left"))
            hi = int(np.searchsorted(clusters, unit, side="right"))
            cut = {}
            for band, windows, fit in zip(scanned, band_windows, fits):
                if id(windows) not in cut:
                    cut[id(windows)] = cut_trials(times[lo:hi], windows)
                yield unit, cut[id(windows)], band, windows, fit

    def scored(unit, trials, band, windows, fit):
        length = windows.trial_length
        if not fit:
            return unfit_unit(unit, trials, fs, length, band,
                              tested is not None,
                              in_form.name == "robust", in_form,
                              labels.get(int(unit))), None
        row, result, _ = score_unit(unit, trials, fs, length, band.fmin,
                                    band.fmax, test=tested, threads=inner,
                                    correction=correction, form=in_form,
                                    band=band, label=labels.get(int(unit)))
        return row, result

    # Cut on this thread as each unit is handed out; scored as the command
    # line scores its units.
    rows = in_workers(scored, trials_of(), workers)
    if progress is not False:
        rows = _counted(rows, tasks, progress)
    return _Sized(rows, tasks)


def _counted(rows, total: int, progress):
    """The rows, each counted as it comes: on a tqdm bar (progress True)
    or by calling progress(done, total)."""
    try:
        if progress is True:
            from tqdm import tqdm
            with tqdm(total=total, unit="unit", file=sys.stderr) as bar:
                for row in rows:
                    bar.update(1)
                    yield row
            return
        for done, row in enumerate(rows, 1):
            progress(done, total)
            yield row
    finally:
        rows.close()  # left early: the units being scored stopped


def _test_settings(surrogates, seed, kind, jitter, threads,
                   sequential=DEFAULT_SEQUENTIAL):
    """The checked settings, or None when the test is off (surrogates 0)."""
    if isinstance(surrogates, (int, float, np.integer, np.floating)) \
            and not isinstance(surrogates, (bool, np.bool_)) \
            and surrogates == 0:
        return None
    return surrogate_settings(surrogates, seed, kind, jitter, threads,
                              sequential)


def _stopped(row: UnitScore, surrogates) -> bool:
    """Whether the row's test stopped before K surrogates."""
    return row.surrogates_used is not None and \
        row.surrogates_used < int(surrogates)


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


def score_units(spike_times, spike_clusters=None, fs=None, trial_length=None,
                fmin=None, fmax=None, units=None, n_samples=None,
                surrogates=DEFAULT_SURROGATES, seed=DEFAULT_SEED, kind=None,
                jitter=None, threads=None,
                *, correction=None, form=None, bin_size=None,
                events=None, window=None, events_unit="s",
                progress=False, bands=None, sequential=DEFAULT_SEQUENTIAL,
                labels=None) -> list[UnitScore]:
    """Scores every unit of a continuous recording.

    Parameters
    ----------
    spike_times : array_like, Recording, SpikeInterface sorting or pynapple TsGroup
        Sample index of every spike (integers, or whole floating numbers, of
        0 or more; shape n or n x 1 as Kilosort writes it; int64 and uint64
        beyond 32 bits are fine). Or a ``Recording`` (``read_recording``):
        its spikes, clusters, sampling rate, length and labels are then
        taken from it (``fs`` and ``n_samples`` given override its own).
        Or a SpikeInterface ``BaseSorting`` or ``SortingAnalyzer`` (one
        segment; its samples, rate, units and, with a recording, length) or
        a pynapple ``TsGroup`` (times in seconds, on a 1 MHz grid unless
        ``fs`` is given; ``form="classic"`` needs ``fs``); ``spike_clusters``
        is then left out.
    spike_clusters : array_like of int
        Unit id of every spike, same length; not given with a Recording.
    fs : float
        Sampling rate, Hz.
    fmin, fmax : float, optional
        One band, Hz, as for ``score``; without it (and without
        ``bands``) every unit is scored in each standard band: delta 1-4,
        theta 4-12, beta 12-30, gamma 30-80 and high-gamma 80-150 Hz
        (those above half the binned rate left out, with a UserWarning).
    trial_length : int, float or str, optional
        L, in samples (a number, truncated toward zero) or a length text
        ("3s", "250ms", "90000"), 1 to 2**31 - 1 samples and at least
        ``half_width(fs, fmin, fmax)``. Without it and without ``events``,
        each band gets trials back to back of whole seconds, at least 3 s
        and at least its correlogram window (5 s for delta in 1 ms bins);
        with it, a band of a scan that the trials cannot hold is ``not
        testable`` (one band is refused). Without ``events``: trial k holds
        the spikes with k L <= t < (k + 1) L, for k = 0 .. K - 1 with K =
        n_samples // L: only complete trials are scored, so spikes after
        the last complete trial are left out (and not counted). With
        ``events`` and no ``window``: the window (0, L) from each event.
    units : sequence of int, optional
        Unit ids to score, in that order; default every id present, in
        ascending order. An id without spikes raises ValueError.
    n_samples : int or str, optional
        Length of the recording in samples (or a length text, "600s");
        default the last spike + 1.
    surrogates : int, default 1000
        Each unit's score is also tested against that many surrogate
        versions of its trials, as ``significance`` does and as the
        command line does by default (same settings, same seed for every
        unit, so a unit's p-value does not depend on which other units are
        scored); 0 skips the test.
    seed, kind, jitter
        The surrogate test's settings, as for ``significance``; the kind
        by default the form's own (group-shuffle for the robust form).
    threads : int or None, optional
        Threads for the call (1 to ``MAX_THREADS``); default every core.
        Units are scored side by side, up to that many at a time, the
        threads shared among them (a single unit gets them all for its
        trials and surrogates). The results are the same for any number.
    correction : {None, "overlap"}, default None
        Score every unit, and its surrogates, with the overlap correction
        (see ``score``); an option of the classic form.
    form : {"robust", "classic"}, optional
        The form every unit and its surrogates are scored in (see
        ``score``): by default the robust one, the stamps counted in bins
        of ``bin_size``, so that recordings at different rates give the
        same answer; the classic one when ``correction`` is given without
        a form.
    bin_size : float or str, default "1ms" (robust form only)
        As for ``score``.
    events : array_like or pynapple IntervalSet, optional
        Event times (1-D) in ``events_unit`` (an IntervalSet: its starts,
        in seconds, and its intervals' common length as the trial length): each unit's trials are then
        cut around them as the command line's ``--events`` cuts them, trial
        k holding the spikes E_k + start <= t < E_k + end as t - (E_k +
        start); windows that start before sample 0 or end past
        ``n_samples`` are left out (a UserWarning says how many).
    window : (start, end), optional
        The window around each event: numbers in ``events_unit`` or offset
        texts ("-0.5s", "250ms", "-100" samples); needs ``events``, and
        replaces ``trial_length``.
    events_unit : {"s", "ms", "samples"}, default "s"
        The unit of ``events`` and of the window's numbers, as the command
        line's ``--events-unit``: seconds and milliseconds rounded to the
        nearest sample.
    progress : bool or callable, default False
        True shows a progress bar of the rows on stderr (tqdm, imported
        only then); a callable is called with (rows done, rows) as each
        row comes.
    bands : sequence, optional
        The bands to scan instead of the standard set: names ("theta"),
        texts "FMIN-FMAX" ("4-100", labelled so) or pairs (fmin, fmax);
        not with ``fmin`` and ``fmax``, and not in the classic form, which
        scores one band.
    sequential : bool, default True
        As for ``significance``: each test stops once 10 surrogates have
        scored at least as high. Once the q-values are known, every
        stopped test whose p is at or below the largest p with q <= 0.05
        is drawn on to ``surrogates``, so that no verdict by q rests on a
        stopped test.
    labels : dict, optional
        A label per unit id ({3: "good"}); a Recording's own by default.

    Returns
    -------
    list of UnitScore
        One row per unit and band (each unit's bands in order, its
        ``band``, ``fmin_hz`` and ``fmax_hz`` saying which), with every
        column of the command line's table; with the test, each
        ``q_value`` is the row's Benjamini-Hochberg q-value across every
        row of the call, all units and bands, and decides its verdict:
        stricter than one band's, so a unit rhythmic in one band alone can
        read not rhythmic in a scan. ``unit_summary`` says in one line per
        unit where it is rhythmic. Each unit's warnings are in its
        ``note``, not raised. In the
        robust form a row also holds the bootstrap interval over trials
        (``frequency_low_hz`` ... ``score_high``), whose 199 resampled
        averages, each scored, cost about five to fifteen scores of the
        unit on one thread (more for longer trials): every row without a
        test, and with one each row at p <= 0.05 (every row q can call
        rhythmic; NaN for the others).

    Raises
    ------
    ValueError
        For spike times that are not sample indices (fractional, negative,
        not finite, beyond 2**63, not 1-D or n x 1), unit ids that are not
        integers or not one per spike, a trial length out of range or
        shorter than the correlogram window, no spikes (without
        ``n_samples``), an ``n_samples`` below 1, a recording shorter than
        one trial, a unit in ``units`` without spikes, a refused band,
        an unknown band name, a band given twice or above half the binned
        rate, ``bands`` with ``fmin`` and ``fmax``, the classic form
        without one band, surrogate settings out of range, an unknown form
        or correction, or a refused bin width.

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
    ...                             trial_length=3000, fmin=4, fmax=100,
    ...                             surrogates=0)
    >>> [(row.unit, row.spike_count, row.rate_hz) for row in rows]
    [(3, 216, 8.0), (5, 215, 7.962962962962963)]
    >>> round(rows[0].score, 1), rows[0].frequency_hz
    (103.7, 7.986111164093018)

    With ``n_samples`` every spike is in a complete trial; with
    ``surrogates`` each row has a p-value and a verdict:

    >>> rows = vantorel.score_units(spike_times, spike_clusters, fs=1000,
    ...                             trial_length=3000, fmin=4, fmax=100,
    ...                             n_samples=30000, surrogates=99)
    >>> [(row.unit, row.spike_count, row.p_value, row.verdict,
    ...   row.surrogates_used) for row in rows]
    [(3, 240, 0.01, 'rhythmic', 99), (5, 240, 0.4, 'not rhythmic', 25)]

    Unit 5's test stopped after 25 surrogates, once 10 of them scored as
    high as it (p = 10 / 25); ``sequential=False`` draws all 99:

    >>> rows = vantorel.score_units(spike_times, spike_clusters, fs=1000,
    ...                             trial_length=3000, fmin=4, fmax=100,
    ...                             n_samples=30000, surrogates=99,
    ...                             sequential=False)
    >>> [(row.unit, row.p_value, row.surrogates_used) for row in rows]
    [(3, 0.01, 99), (5, 0.43, 99)]

    Without a band, each unit in each standard band, each band's trials
    its own (delta's 5 s, the others' 3 s), q over all ten rows, and one
    line per unit:

    >>> rows = vantorel.score_units(spike_times, spike_clusters, fs=1000,
    ...                             n_samples=30000, surrogates=999)
    >>> [(row.band, row.verdict) for row in rows if row.unit == 3]
    [('delta', 'not rhythmic'), ('theta', 'rhythmic'), ('beta', 'slower than the band'), ('gamma', 'not rhythmic'), ('high-gamma', 'not rhythmic')]
    >>> vantorel.unit_summary(rows)["summary"].tolist()
    ['rhythmic: theta 7.99 Hz', 'not rhythmic in any band tested']

    Windows around events, as the command line's ``--events --window``:

    >>> rows = vantorel.score_units(spike_times, spike_clusters, fs=1000,
    ...                             fmin=4, fmax=100,
    ...                             events=[1.0, 8.0, 15.0, 22.0],
    ...                             window=("-0.5s", "2.5s"), surrogates=0)
    >>> [(row.unit, row.spike_count) for row in rows]
    [(3, 96), (5, 99)]
    """
    (spike_times, spike_clusters, fs, trial_length, n_samples, events,
     events_unit, labels) = _source(spike_times, spike_clusters, fs,
                                    trial_length, n_samples, events, window,
                                    events_unit, form, labels)

    def rows(chosen, rule, shown, only=None):
        # Every row of the call, or with `only` (a Band) that band's rows
        # of the chosen units.
        banded = (dict(bands=bands) if only is None or fmin is not None
                  else dict(bands=[only]))
        return [(row, *((result.scored, result.band_edge)
                        if result is not None else _UNFIT))
                for row, result in iter_unit_scores(
                    spike_times, spike_clusters, fs, trial_length, fmin,
                    fmax, units=chosen, n_samples=n_samples,
                    surrogates=surrogates, seed=seed, kind=kind,
                    jitter=jitter, threads=threads, correction=correction,
                    form=form, bin_size=bin_size, events=events,
                    window=window, events_unit=events_unit,
                    progress=shown, sequential=rule, labels=labels,
                    **banded)]

    found = rows(units, sequential, progress)
    if not found or found[0][0].p_value is None:
        return [row for row, _, _ in found]

    def run_on(due):
        # The same rows with every surrogate drawn, band by band.
        by_band = {}
        for i in due:
            by_band.setdefault(found[i][0].band, []).append(i)
        for label, indices in by_band.items():
            first = found[indices[0]][0]
            again = rows([found[i][0].unit for i in indices], False, False,
                         Band(label, first.fmin_hz, first.fmax_hz))
            for i, entry in zip(indices, again):
                found[i] = entry
        return [found[i][0].p_value for i in due]

    # With the test, decided by q across every row: all units and bands.
    qs = run_on_stopped([row.p_value for row, _, _ in found],
                        [_stopped(row, surrogates) for row, _, _ in found],
                        run_on, ALPHA)
    return [row._replace(q_value=q, verdict=verdict(scored, True, q, edge))
            for (row, scored, edge), q in zip(found, qs)]


class _Unfit(NamedTuple):
    """What the verdict by q reads of a band the trials cannot hold."""

    scored: bool = True
    band_edge: str = "none"


_UNFIT = _Unfit()


def _source(spike_times, spike_clusters, fs, trial_length, n_samples,
            events, window, events_unit, form, labels) -> tuple:
    """The one place a source becomes what a run over units scores: spike
    times, clusters, fs, the trial length, the recording's length, the
    events and their unit, and the labels. Arrays as given; a Recording's
    own spikes, rate, length and labels (fs and n_samples given override
    its); a SpikeInterface sorting's or a pynapple TsGroup's
    (``sources.score_arguments``)."""
    if isinstance(spike_times, Recording):
        recording = spike_times
        if spike_clusters is not None:
            raise TypeError("give a Recording alone, or spike_times with "
                            "spike_clusters, not both")
        units = recording.units
        trains = [np.asarray(recording.spikes(u), dtype=np.int64)
                  for u in units]
        spike_times = (np.concatenate(trains) if trains
                       else np.zeros(0, np.int64))
        spike_clusters = np.repeat(units, [t.size for t in trains])
        if fs is None:
            fs = recording.sample_rate
            if fs is None:
                raise TypeError(f"{recording.path} does not say its "
                                f"sampling rate: give fs")
        if n_samples is None:
            n_samples = recording.n_samples
        if labels is None:
            labels = dict(recording.labels)
    given = score_arguments(spike_times, spike_clusters, fs, trial_length,
                            n_samples, events, window, events_unit, form)
    if labels is None:
        labels = {}
    elif not isinstance(labels, dict):
        raise TypeError(f"labels must be a dict of unit id -> label, got "
                        f"{type(labels).__name__}")
    return (given.spike_times, given.spike_clusters,
            real_number(given.fs, "fs"), given.trial_length, given.n_samples,
            given.events, given.events_unit,
            {int(unit): str(text) for unit, text in labels.items()})


def to_dataframe(results, index=None):
    """A table of results, one row per result, without their arrays.

    Parameters
    ----------
    results : iterable or mapping
        ``ScoreResult``, ``SignificanceResult`` or ``UnitScore`` values (any
        mix; what ``score``, ``significance``, ``score_units`` and
        ``iter_unit_scores`` give, the latter's (row, result) pairs
        included, read by their row), or a mapping of names to them, the
        names then the index.
    index : str, optional
        A column to make the index, for instance "unit".

    Returns
    -------
    pandas.DataFrame
        One row per result under the command line's column names
        (``rate_hz``, ``frequency_hz``, ``p_value``, ``verdict``, ...: each
        result's ``as_row()``); the surrogate scores, the correlograms and
        the spectrum are left out. pandas is imported only when this is
        called.

    Raises
    ------
    TypeError
        For a value without ``as_row()``.
    ImportError
        When pandas is not installed.

    Examples
    --------
    >>> import vantorel
    >>> rows = vantorel.score_units(
    ...     spike_times=[10, 400, 1200, 2500, 3100, 4000, 5800],
    ...     spike_clusters=[1, 2, 1, 1, 2, 1, 2], fs=1000, trial_length="3s",
    ...     fmin=4, fmax=100, n_samples=6000, form="classic")
    >>> table = vantorel.to_dataframe(rows, index="unit")
    >>> table[["spike_count", "rate_hz"]].to_dict("index")
    {1: {'spike_count': 4, 'rate_hz': 0.6666666666666666}, 2: {'spike_count': 3, 'rate_hz': 0.5}}
    """
    import pandas

    if isinstance(results, dict):
        names, values = list(results), list(results.values())
    else:
        names, values = None, list(results)
    rows = []
    for value in values:
        if isinstance(value, tuple) and not hasattr(value, "as_row") \
                and value and hasattr(value[0], "as_row"):
            value = value[0]  # iter_unit_scores' (row, result)
        if not hasattr(value, "as_row"):
            raise TypeError(f"to_dataframe takes ScoreResult, "
                            f"SignificanceResult or UnitScore values, got "
                            f"{type(value).__name__}")
        rows.append(value.as_row())
    table = pandas.DataFrame(rows, index=names)
    return table.set_index(index) if index is not None else table
