"""One neuron's oscillation score, and its surrogate test, through the
compiled estimator."""

from __future__ import annotations

import enum
import sys
import warnings
from dataclasses import dataclass, field
from typing import NamedTuple, Optional

import numpy as np

from . import _core
from ._checks import one_of, real_number, whole_number
from ._lengths import (STAMP_UNITS, length_argument, parse_seconds,
                       seconds_per, time_unit_of)


@dataclass(frozen=True, eq=False)
class ScoreResult:
    """What the estimator found for one neuron, as ``score`` returns it.

    Attributes
    ----------
    score : float
        Oscillation score of the averaged autocorrelogram: the largest
        spectral magnitude inside the band over the mean magnitude (>= 0);
        NaN when the average could not be scored (``scored`` is False).
    confidence : float
        1 / (variation + 1) of the trials scored one by one, in (0, 1]; 0
        for a single trial or when the trials' mean score is 0.
    frequency : float
        Hz, clamped into [fmin, fmax]; NaN when the average was not scored.
    half_width : int
        M, the correlogram half-width in samples at ``rate``.
    band_half_width : int or None
        The band's window, the shortest trial the band takes
        (``half_width(fs, fmin, fmax)``): ``half_width`` in the classic
        form; in the robust form, whose window grows with the trials, at
        most it.
    sampling_rate : float
        Hz, the single-precision rate the estimator worked at: the binned
        rate in the robust form, as ``rate``.
    form : {"classic", "robust"}
        The form the neuron was scored in.
    bin_size : float or None
        The robust form's bin width in seconds; None for the classic form.
    rate : float
        Hz, the rate every array and bin index of the result is at: the
        binned rate in the robust form (1000 Hz for 1 ms bins), the stamps'
        own rate in the classic form.
    scored : bool
        True when the averaged autocorrelogram was scored.
    reason : str or None
        Why the average could not be scored (for instance "no spike pairs:
        the correlogram is empty"); None when it was scored.
    warnings : list of str
        One short line for each reason to doubt the score: the central
        peak's removal covered most of the window, too few spikes, or the
        band's largest magnitude on a band edge with a larger one beyond
        it.
    peak_bounds : tuple of int or None
        The flattened stretch of the averaged correlogram, bins (left,
        right), lag = bin - M; None when the bounds were not found.
    flattened_fraction : float
        How much of the window the central peak's removal covered, from 0
        to 1.
    trial_scores : numpy.ndarray
        Each trial's own score; NaN for a trial that was not scored (no
        spikes, or its correlogram could not be scored).
    qualifying_trials, empty_trials, unscorable_trials : int
        Trials that entered the average, trials without spikes, and trials
        with spikes whose own scoring failed.
    spike_count : int
        Spikes over all trials.
    overlap_corrected : bool
        True when the correlograms were divided by the trials' overlap
        envelope (``correction="overlap"``).
    spectrum : numpy.ndarray
        M magnitudes of the flattened average, bin k at ``frequencies[k]``.
    averaged : numpy.ndarray
        2M + 1 bins of the averaged autocorrelogram in pairs per second,
        bin k at lag ``lags[k]`` (lag 0, each spike with itself, at bin M).
    flattened : numpy.ndarray
        2M + 1 bins: the smoothed average with its central peak removed.
    band_bins : tuple of int or None
        The band's spectrum bins (first, last); None when not scored.
    band_peak_bin : int or None
        The bin of the band's largest magnitude; None when not scored.
    band_peak_is_local : bool
        Whether that magnitude is above both its neighbours.
    spectrum_peak_hz, spectrum_peak_magnitude : float
        The whole spectrum's largest magnitude above its first bin and its
        frequency; NaN when not scored.
    band_edge : {"none", "lower", "upper"}
        "lower" when the band's largest magnitude sits in its first bin
        and a bin below the band is larger ("upper": its last bin, and a
        bin above): the score then reads a rhythm outside the band.
    band_edge_hz : float
        The frequency of the largest magnitude beyond that edge; NaN for
        "none".
    frequencies : numpy.ndarray
        Hz of each spectrum bin, k * rate / (2M).
    lags : numpy.ndarray
        Seconds of each correlogram bin, (k - M) / rate.
    peak_bounds_s : tuple of float or None
        ``peak_bounds`` as lags in seconds.
    peak_remains_ratio : float
        The flattened stretch over the median of the flattened correlogram
        beyond it: near 1 when the central peak's removal reached its base,
        tens when it stopped at the top and the lag-0 bump stayed (a
        warning above 3); NaN when not scored.
    score_low, score_high, frequency_low, frequency_high : float
        The 95 % percentile bootstrap interval over trials, with
        ``interval=True`` in the robust form; NaN otherwise, with fewer
        than 3 qualifying trials, or when the frequency's is not
        determined (``interval_note`` says why).
    interval_trials : int
        The qualifying trials the interval was formed from; 0 when not
        asked.
    interval_note : str or None
        Why the interval's bounds are NaN although it was asked for; None
        otherwise. The note of a table's row carries it.
    stamps_past_end : int
        Time stamps at or past the trial length, outside their trial: a
        trial length too short for the stamps, or stamps of another unit.

    Notes
    -----
    The arrays are float64 copies of the estimator's single-precision
    values. When the average was not scored the estimator holds no
    spectrum and no flattened correlogram; both are then zeros of their
    full size, as the MEX module returns them. The MEX module reports such
    a score as -1 and the frequency as Fmin; here they are NaN, so that
    they never enter a mean or a ranking as numbers.

    Examples
    --------
    >>> import numpy as np
    >>> import vantorel
    >>> result = vantorel.score([[], []], fs=1000, trial_length=3000,
    ...                         fmin=4, fmax=100)
    >>> result.scored, result.score, result.frequency
    (False, nan, nan)
    >>> result.reason
    'no spike pairs: the correlogram is empty'
    >>> result.half_width, result.spectrum.shape, result.averaged.shape
    (2880, (2880,), (5761,))
    >>> bool(np.all(result.flattened == 0))
    True
    """

    score: float
    confidence: float
    frequency: float
    half_width: int
    sampling_rate: float
    scored: bool
    reason: Optional[str]
    warnings: list
    peak_bounds: Optional[tuple]
    flattened_fraction: float
    trial_scores: np.ndarray = field(repr=False)
    qualifying_trials: int = field(repr=False)
    empty_trials: int = field(repr=False)
    unscorable_trials: int = field(repr=False)
    spike_count: int = field(repr=False)
    overlap_corrected: bool = field(repr=False)
    spectrum: np.ndarray = field(repr=False)
    averaged: np.ndarray = field(repr=False)
    flattened: np.ndarray = field(repr=False)
    form: str = "classic"
    bin_size: Optional[float] = None
    rate: float = float("nan")
    peak_bounds_s: Optional[tuple] = field(default=None, repr=False)
    band_bins: Optional[tuple] = field(default=None, repr=False)
    band_peak_bin: Optional[int] = field(default=None, repr=False)
    band_peak_is_local: bool = field(default=False, repr=False)
    spectrum_peak_hz: float = field(default=float("nan"), repr=False)
    spectrum_peak_magnitude: float = field(default=float("nan"),
                                           repr=False)
    band_edge: str = "none"
    band_edge_hz: float = field(default=float("nan"), repr=False)
    # What the band edge advises; the note gives it only with a positive
    # test.
    band_advice: str = field(default="", repr=False)
    peak_remains_ratio: float = field(default=float("nan"), repr=False)
    score_low: float = field(default=float("nan"), repr=False)
    score_high: float = field(default=float("nan"), repr=False)
    frequency_low: float = field(default=float("nan"), repr=False)
    frequency_high: float = field(default=float("nan"), repr=False)
    interval_trials: int = field(default=0, repr=False)
    interval_note: Optional[str] = field(default=None, repr=False)
    band_half_width: Optional[int] = field(default=None, repr=False)
    stamps_past_end: int = field(default=0, repr=False)

    @property
    def frequencies(self) -> np.ndarray:
        """Hz of each spectrum bin: k * rate / (2M).

        Examples
        --------
        >>> import vantorel
        >>> result = vantorel.score([[]], fs=1000, trial_length=3000,
        ...                         fmin=4, fmax=100)
        >>> result.frequencies[:3].tolist()
        [0.0, 0.1736111111111111, 0.3472222222222222]
        """
        m = self.half_width
        return np.arange(m) * self.rate / (2 * m)

    @property
    def lags(self) -> np.ndarray:
        """Seconds of each correlogram bin: (k - M) / rate.

        Examples
        --------
        >>> import vantorel
        >>> result = vantorel.score([[]], fs=1000, trial_length=3000,
        ...                         fmin=4, fmax=100)
        >>> result.lags[[0, 2880, 5760]].tolist()
        [-2.88, 0.0, 2.88]
        """
        m = self.half_width
        return (np.arange(2 * m + 1) - m) / self.rate

    @property
    def form_text(self) -> str:
        """The form as headers and titles say it: "classic form" or
        "robust form, 1 ms bins"."""
        return form_text(self.form, self.bin_size)

    def as_row(self) -> dict:
        """The result's numbers and texts without its arrays, under the
        command line's column names (``frequency_hz``, the interval's
        ``frequency_low_hz`` ... ``score_high``, ``note``), for a table
        row or ``vantorel.to_dataframe``.

        Examples
        --------
        >>> import vantorel
        >>> trials = [[120, 245, 370, 495, 620], [], [130, 250, 380, 505]]
        >>> row = vantorel.score(trials, fs=1000, trial_length="3s", fmin=4,
        ...                      fmax=100).as_row()
        >>> row["frequency_hz"], row["spike_count"], row["form"]
        (7.986111164093018, 9, 'robust')
        """
        return {"spike_count": self.spike_count, "score": self.score,
                "confidence": self.confidence,
                "frequency_hz": self.frequency,
                **interval_columns(self), "band_edge": self.band_edge,
                "band_edge_hz": self.band_edge_hz, "scored": self.scored,
                "note": note_of(self), **_diagnostic_row(self)}


# The interval's columns, as the command line's tables name them, and the
# result's attribute each reads.
INTERVAL_COLUMNS = {"frequency_low_hz": "frequency_low",
                    "frequency_high_hz": "frequency_high",
                    "score_low": "score_low", "score_high": "score_high"}


def interval_columns(result) -> dict:
    """The bootstrap interval of a result under the tables' names: NaN
    where it was not formed."""
    return {column: getattr(result, name)
            for column, name in INTERVAL_COLUMNS.items()}


# The diagnostics a row carries beside the score, the same for a score and
# its surrogate test.
_DIAGNOSTICS = ("qualifying_trials", "empty_trials", "unscorable_trials",
                "half_width", "rate", "form", "bin_size",
                "flattened_fraction", "peak_remains_ratio",
                "band_peak_is_local", "spectrum_peak_hz",
                "spectrum_peak_magnitude", "overlap_corrected",
                "stamps_past_end")


def _diagnostic_row(result: "ScoreResult") -> dict:
    bounds = result.peak_bounds_s or (float("nan"), float("nan"))
    return {**{name: getattr(result, name) for name in _DIAGNOSTICS},
            "peak_left_s": bounds[0], "peak_right_s": bounds[1]}


def note_of(result, tested=None) -> str:
    """What a table's note says of a result (and of its surrogate test,
    when there is one), by the core's composer: why it was not scored, or
    its warnings and then why the test could not tell, joined by "; "."""
    untestable = tested.untestable_reason if tested is not None else None
    p_value = getattr(tested, "p_value", None)
    positive = p_value is not None and p_value <= ALPHA
    lines = list(result.warnings)
    if getattr(result, "interval_note", None):
        lines.append(result.interval_note)
    return _core.unit_note(bool(result.scored), result.reason, lines,
                           untestable, False,
                           getattr(result, "band_advice", ""), positive)


def untestable_note(reason) -> str:
    """What a note says of a test that cannot tell, by the core's composer:
    "not testable: " and why, or the verdict's words without a reason."""
    return (_core.unit_note(True, None, [], reason or None)
            or str(Verdict.NOT_TESTABLE))


def _trial_list(trials) -> list:
    if isinstance(trials, (str, bytes)):
        raise ValueError("trials must be a sequence of 1-D arrays, not a string")
    if isinstance(trials, np.ndarray) and trials.dtype != object:
        raise ValueError(
            f"trials must be a sequence of 1-D arrays, one per trial; got one "
            f"numeric array of shape {trials.shape} (wrap a single trial as "
            f"[times])")
    try:
        return list(trials)
    except TypeError:
        raise ValueError(
            f"trials must be a sequence of 1-D arrays, got "
            f"{type(trials).__name__}") from None


class VantorelWarning(UserWarning):
    """What ``score`` and ``significance`` warn of in the data they scored
    (too few spikes, a rhythm locked to the trials' start, the band peak on
    a band edge, ...): each text of the result's ``warnings``, raised once
    with this category, so that ``warnings.filterwarnings("ignore",
    category=vantorel.VantorelWarning)`` silences them. ``score_units``,
    ``iter_unit_scores`` and the command line keep each unit's warnings in
    its note instead.

    Attributes
    ----------
    args : tuple
        One text: the warning as the result's ``warnings`` holds it.

    Examples
    --------
    >>> import warnings
    >>> import vantorel
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     result = vantorel.score([[10, 200, 400]], fs=1000,
    ...                             trial_length=3000, fmin=4, fmax=100)
    >>> [w.category.__name__ for w in caught]
    ['VantorelWarning']
    >>> str(caught[0].message) == result.warnings[0]
    True
    """


def _raise_warnings(result, threads) -> None:
    """Each warning of a result, raised as a VantorelWarning at the caller
    of ``score`` or ``significance``, and the one line that says why the
    compute ran fewer threads than asked (more than the cores, or than the
    memory this process may still take holds at its window)."""
    for text in result.warnings:
        warnings.warn(text, VantorelWarning, stacklevel=3)
    if result.half_width > 0:
        _, fewer, _ = _core.plan_threads(threads or 0, int(result.half_width))
        if fewer:
            warnings.warn(fewer, VantorelWarning, stacklevel=3)


def score(trials, fs, trial_length, fmin, fmax, *, time_unit=None,
          threads=None, correction=None, unit=None, form=None,
          bin_size=None, interval=False) -> ScoreResult:
    """Scores one neuron from its trials.

    Parameters
    ----------
    trials : sequence of 1-D array_like
        One array per trial of spike time stamps in samples (see
        ``time_unit``): any integer or floating dtype, in any order. Values
        are truncated toward zero to 32-bit integers (12.9 -> 12, -3.7
        -> -3) and each trial is sorted. NaN, infinities and values outside
        the 32-bit range are refused. A trial may be empty. Stamps that look
        like seconds (fractional, and all within trial_length / fs of 0) are
        refused.
    fs : float
        Sampling rate of the time stamps, Hz (used in single precision).
    trial_length : int, float or str
        Length of every trial: samples as a number (truncated toward
        zero), or a length text by the command line's grammar ("3s",
        "250ms", "90000": seconds and milliseconds rounded to the nearest
        sample at fs); at least the correlogram half-width
        ``half_width(fs, fmin, fmax)``.
    fmin, fmax : float
        The band of interest, Hz: 0 < fmin < fmax <= fs / 2.
    time_unit : {"samples", "s", "ms"}, default "samples"
        The unit of the time stamps: "s" and "ms" are turned into samples
        by rounding to the nearest sample at fs (halves to even).
    threads : int or None, default None
        Threads that score the trials (1 to ``MAX_THREADS``); None (the
        default, as for ``significance`` and ``score_units``) for every
        core this process may run on (``available_cores()``): its CPU
        affinity mask, and a cgroup CPU quota where one is set (a SLURM or
        container allocation), not the machine's count; it was 1 in
        releases without a version. The results are the same bits for any
        number.
    correction : {None, "overlap"}, default None
        "overlap" divides each trial's correlogram by the trials' overlap
        envelope before it is scored and before it enters the average: the
        bin at lag d is multiplied by L / (L - |d|), L the trial length.
        A trial holds pairs at lag d only in its first L - |d| samples, so
        the averaged correlogram falls off like a triangle;
        when the window is a sizeable part of the trial, the central
        peak's removal can follow that triangle to the window's edges and
        the score then reads the envelope, not a rhythm (a warning says
        so). With the correction the score holds as trials are added.
        ``averaged`` is then the corrected average. An option of the
        classic form only: the robust form always corrects, so given
        without ``form`` it picks the classic form.
    unit : {"samples", "s", "ms"}, optional
        The older name of ``time_unit``, still taken.
    form : {"robust", "classic"}, optional
        None (the default) scores in the robust form, or in the classic one
        when ``correction`` is given: the rule of every entry but the
        module's own five-argument ``Vantorel`` call, the command line's and
        ``score_units``'s too. Pin ``form="classic"`` to get the method's
        own bits. "classic" scores the stamps at their own rate fs, the
        method's own form. "robust" counts them in bins of ``bin_size``
        first (the
        bin of stamp s is the largest q with q w <= s, w = fs * bin_size
        samples; a trial of L samples is the smallest Q with Q w >= L
        bins) and scores at the binned rate with the overlap correction:
        the answer then does not hang on the rig's sampling rate (stamps of
        any rate that fall in the same bins give the same bits).
    bin_size : float or str, default "1ms" (robust form only)
        The bin width: seconds as a number (0.001), or a length text with
        its unit ("1ms", "0.5ms", "0.002s"). Refused when narrower than a
        sample at fs, too wide for fmax (the binned rate's half below it)
        or not a positive finite number.
    interval : bool, default False (robust form only)
        Also forms the 95 % percentile bootstrap interval over trials of
        the score and the frequency (199 resamples of the qualifying
        trials, drawn with replacement from a fixed seed; at least 3
        qualifying trials): ``score_low``, ``score_high``,
        ``frequency_low``, ``frequency_high``, ``interval_trials``. The
        frequency interval lies within the band; when it is wider than a
        third of the band or reaches the band's first or last bin it is
        not determined: its bounds and the score's are NaN and
        ``interval_note`` says why. Refused with the classic form.

    Returns
    -------
    ScoreResult
        The score, its confidence, the frequency and the correlograms and
        spectrum they come from, at ``result.rate`` (the binned rate in the
        robust form). Each text of its ``warnings`` is also raised with
        ``warnings.warn`` as a ``VantorelWarning``.

    Raises
    ------
    ValueError
        For input the estimator cannot take: trials that are not a
        sequence of 1-D arrays (one numeric array, a string), time stamps
        it refuses, a refused band, or trials shorter than the correlogram
        half-width; a thread count out of range; an unknown form, a
        refused bin width, ``bin_size`` with the classic form or
        ``correction`` with the robust one; a length text that does not
        read (named: "trial_length '3 sec': expected ...").
    TypeError
        For fs, trial_length, fmin or fmax of the wrong type, in one line
        naming it ("fs must be a number, got str"), or both ``time_unit``
        and ``unit``.
    KeyboardInterrupt
        On Ctrl-C, within about a second (the core stops between trials),
        when called from the main thread.

    See Also
    --------
    significance : the same score tested against surrogate spike trains.
    half_width : the correlogram half-width, the shortest trial length.

    Notes
    -----
    Only spike pairs within the same stretch [k L, (k + 1) L) of the time
    axis count (L the trial length, for time stamps of 0 and above), so
    time stamps may be relative to each trial's start, or absolute in
    consecutive trials of length L that start at 0: the results are the
    same.

    The computation runs without the GIL, and calls from several threads
    run in parallel.

    Examples
    --------
    Ten trials of 3 s at 1 kHz of a neuron that fires once per cycle of an
    8 Hz rhythm, 10 ms off the beat:

    >>> import numpy as np
    >>> import vantorel
    >>> rng = np.random.default_rng(1)
    >>> trials = [np.arange(60, 3000, 125) + rng.normal(0, 10, 24)
    ...           for _ in range(10)]
    >>> result = vantorel.score(trials, fs=1000, trial_length=3000, fmin=4,
    ...                         fmax=100, form="classic")
    >>> round(result.score, 2), round(result.confidence, 2)
    (47.02, 0.83)
    >>> result.frequency, result.half_width
    (7.8125, 1024)

    Trials shorter than the correlogram half-width are refused:

    >>> vantorel.score(trials, fs=1000, trial_length=1000, fmin=4, fmax=100,
    ...                form="classic")
    Traceback (most recent call last):
    ...
    ValueError: The trial length of 1000 sampling units (1 s) is shorter than the correlogram window of 1024 sampling units (1.024 s) that Fmin = 4 Hz needs at 1000 Hz: use trials of at least 1024 sampling units, or raise Fmin to at least 5.86 Hz.
    """
    fs, trial_length, fmin, fmax = checked_arguments(fs, trial_length, fmin,
                                                     fmax)
    workers = 0 if threads is None else whole_number(threads, "threads", 1,
                                                     MAX_THREADS)
    chosen = score_form(form, bin_size, correction)
    _check_interval(interval, chosen)
    result = score_of(_in_samples(trials, fs, time_unit, unit), fs,
                      trial_length, fmin, fmax, chosen, workers,
                      overlap_correction(correction), interval)
    _raise_warnings(result, workers)
    return result


def _check_interval(interval, chosen: "Form") -> None:
    if not isinstance(interval, bool):
        raise ValueError(f"interval must be True or False, got {interval!r}")
    if interval and chosen.name != "robust":
        raise ValueError("interval goes with form='robust': the interval over "
                         "trials is formed in the robust form only")


def checked_arguments(fs, trial_length, fmin, fmax) -> tuple:
    """fs, the trial length, fmin and fmax checked for their types before
    the compiled core sees them (a wrong one is a TypeError naming it, in
    one line), the trial length in samples when given as a length text;
    their ranges are the core's to check."""
    fs = real_number(fs, "fs")
    return (fs, length_argument(trial_length, fs, "trial_length"),
            real_number(fmin, "fmin"), real_number(fmax, "fmax"))


def available_cores() -> int:
    """The cores this process may run on.

    Parameters
    ----------
    None

    Returns
    -------
    int
        The smaller of the CPU affinity mask's count and a cgroup CPU
        quota where one is set (a SLURM or container allocation), not the
        machine's count; at least 1. What ``threads=None`` means for
        ``score`` and ``significance``, and the threads ``score_units``
        and ``iter_unit_scores`` share among their units. Read anew on
        each call.

    Raises
    ------
    None

    Examples
    --------
    >>> import vantorel
    >>> vantorel.available_cores() >= 1
    True
    """
    return int(_core.available_cores())


def score_of(trials: list, fs, trial_length, fmin, fmax, chosen: "Form",
             threads: int = 1, overlapped: bool = False,
             interval: bool = False) -> ScoreResult:
    """The score of trials already in samples, in a form already checked
    (``score_form``); `threads` 0 for every core, `overlapped` for the
    classic form's overlap correction, `interval` for the bootstrap
    interval over trials (robust form)."""
    return _score_result(_core.score(trials, fs, trial_length, fmin, fmax,
                                     threads, bool(overlapped),
                                     form=chosen.name,
                                     bin_seconds=chosen.bin_seconds,
                                     interval=bool(interval)))


# The defaults the core gives every front end: K, the seed and the robust
# form's bin width in seconds. A sequential stopping rule, when the test
# gains one, becomes the default beside K.
DEFAULT_SURROGATES = _core.DEFAULTS["surrogates"]
DEFAULT_SEED = _core.DEFAULTS["seed"]
# Whether a test stops once SEQUENTIAL_EXCEEDANCES (h) surrogates have
# scored at least as high as the trials (p = h / l after l surrogates), as
# it does unless told not to; K is then the most it draws.
DEFAULT_SEQUENTIAL = _core.DEFAULTS["sequential"]
SEQUENTIAL_EXCEEDANCES = _core.SEQUENTIAL_EXCEEDANCES
# The forms a neuron can be scored in; the robust form's bin width when
# none is given.
FORMS = _core.FORMS
DEFAULT_BIN_SIZE = _core.DEFAULTS["bin_seconds"]


class Form(NamedTuple):
    """A checked form: its name and the bin width the core is given, in
    seconds (read by the robust form only)."""

    name: str
    bin_seconds: float
    bin_given: bool = False  # bin_size was given, not the default

    def describe(self) -> str:
        return form_text(self.name, self.bin_seconds
                         if self.name == "robust" else None)

    def rate_at(self, fs) -> float:
        """Hz, the rate results are at for stamps at fs, as the core forms
        it: fs in single precision in the classic form; in the robust form
        fs / w with w = fs b samples a bin, in double, rounded to single
        precision (1000 Hz for 1 ms bins at any fs that 1 ms fills)."""
        rate = float(np.float32(fs))
        if self.name != "robust":
            return rate
        return float(np.float32(rate / (rate * self.bin_seconds)))

    def asdict(self, fs) -> dict:
        """The form as the JSON files hold it: its name, the bin width in
        seconds (None in the classic form) and the rate at fs."""
        return {"form": self.name,
                "bin_size": (self.bin_seconds if self.name == "robust"
                             else None),
                "rate": self.rate_at(fs)}


def default_form(form=None, correction=None):
    """The form an entry scores in when ``form`` is None: the robust one,
    but the classic one when ``correction`` is given (the classic form's
    option; the robust form always corrects). Every entry but the method's
    own five-argument call follows this rule. A form given is returned as
    it is.

    >>> from vantorel._scoring import default_form
    >>> default_form(), default_form(correction="overlap"), default_form("classic")
    ('robust', 'classic', 'classic')
    """
    if form is not None:
        return form
    return "classic" if correction is not None else "robust"


def score_form(form="classic", bin_size=None, correction=None) -> Form:
    """Checks a form and its options: the form's name (None for
    ``default_form``'s choice), ``bin_size`` (the robust form's only:
    seconds as a number or a length text such as "1ms") and
    ``correction`` (the classic form's only). The bin width's range is the
    core's to check, against the rate and band. Raises ValueError.

    Examples
    --------
    >>> from vantorel._scoring import score_form
    >>> score_form("robust", "0.5ms")
    Form(name='robust', bin_seconds=0.0005, bin_given=True)
    >>> score_form("classic", "1ms")
    Traceback (most recent call last):
    ...
    ValueError: bin_size goes with form='robust'; the classic form scores the stamps at their own rate
    """
    form = default_form(form, correction)
    if not isinstance(form, str) or form not in FORMS:
        raise ValueError(f"form must be {one_of(FORMS)}, got {form!r}")
    overlap_correction(correction)
    if form == "classic":
        if bin_size is not None:
            raise ValueError("bin_size goes with form='robust'; the classic "
                             "form scores the stamps at their own rate")
        return Form(form, parse_seconds(DEFAULT_BIN_SIZE, "bin_size"))
    if correction is not None:
        raise ValueError("correction is an option of the classic form: the "
                         "robust form always divides by the trials' overlap "
                         "envelope")
    given = bin_size is not None
    return Form(form, parse_seconds(bin_size if given else DEFAULT_BIN_SIZE,
                                    "bin_size"), given)


def form_text(form: str, bin_size: Optional[float]) -> str:
    """"classic form", or "robust form, 1 ms bins" for the robust form
    with its bin width in seconds.

    Examples
    --------
    >>> from vantorel._scoring import form_text
    >>> form_text("robust", 0.001), form_text("robust", 0.0025)
    ('robust form, 1 ms bins', 'robust form, 2.5 ms bins')
    >>> form_text("classic", None)
    'classic form'
    """
    if form != "robust" or bin_size is None:
        return f"{form} form"
    return f"{form} form, {bin_size * 1000:.6g} ms bins"


CORRECTIONS = (None, "overlap")


def overlap_correction(correction) -> bool:
    """True for the overlap correction; raises ValueError for an unknown
    one."""
    if correction is not None and not (isinstance(correction, str)
                                       and correction in CORRECTIONS):
        raise ValueError(f"correction must be None or 'overlap', got "
                         f"{correction!r}")
    return correction == "overlap"


def _in_samples(trials, fs, time_unit, unit) -> list:
    """The trials as a list, their stamps in samples: seconds and
    milliseconds rounded to the nearest sample at fs."""
    listed = _trial_list(trials)
    seconds = seconds_per(time_unit_of(time_unit, unit, "samples",
                                       STAMP_UNITS))
    if seconds is None:
        return listed
    rate = float(fs) * seconds
    converted = []
    for index, trial in enumerate(listed):
        values = np.asarray(trial)
        if values.dtype.kind not in "iuf":
            raise ValueError(f"trial {index}: dtype {values.dtype} is not a "
                             f"real number type")
        converted.append(np.rint(values.astype(np.float64) * rate))
    return converted


def _score_result(found: dict) -> ScoreResult:
    """The module's dict as a ScoreResult: an unscored average reads NaN,
    and so does each trial that was not scored; bins the core marks as
    missing (-1) read None."""
    scored = found["reason"] is None
    if not scored:
        found["score"] = float("nan")
        found["frequency"] = float("nan")
    scores = found["trial_scores"]
    scores[scores < 0] = np.nan
    bin_seconds = found.pop("bin_seconds")
    found["peak_bounds_s"] = found.pop("peak_bounds_seconds")
    for name in ("spectrum_peak_hz", "spectrum_peak_magnitude",
                 "band_edge_hz", "score_low", "score_high", "frequency_low",
                 "frequency_high"):
        if found.get(name, 0) is None:
            found[name] = float("nan")
    return ScoreResult(scored=scored, bin_size=bin_seconds, **found)


# The verdicts, one rule for every front end: "rhythmic", "slower than the
# band", "faster than the band", "not rhythmic", "not testable", "not
# tested", "not scored", "failed".
def stop_threads(threads, stop: bool = True) -> None:
    """Lists the Python threads (by ``threading.get_ident()``) whose
    computations in the compiled core stop at once, raising RuntimeError:
    those running and those they start while listed. ``stop=False`` lists
    them no more."""
    _core.stop_threads([int(t) for t in threads], bool(stop))


VERDICTS = _core.VERDICTS


class _Word(str, enum.Enum):
    """A word of the core's list that reads as its text wherever it is
    written or shown (print, f-strings, CSV, JSON, a notebook's repr), as
    the plain texts of earlier releases did."""

    def __str__(self) -> str:
        return str.__str__(self)

    def __repr__(self) -> str:
        return repr(str.__str__(self))

    def __format__(self, spec: str) -> str:
        return str.__format__(str.__str__(self), spec)


# The verdicts as the core lists them, Verdict.RHYTHMIC ... Verdict.FAILED;
# each member equals its text ("rhythmic", "slower than the band" ...).
Verdict = _Word("Verdict", [(text.upper().replace(" ", "_"), text)
                            for text in VERDICTS],
                module=__name__, qualname="Verdict")

# A test is positive when its deciding value (q in a run over several
# units, p for one unit) is at most this.
ALPHA = _core.ALPHA


def verdict(scored: bool, tested: bool, value, band_edge: str = "none",
            failed: bool = False) -> str:
    """The verdict of one unit by the core's rule: the first of failed,
    not scored, not tested (no surrogates), not testable (`value` NaN or
    None), then a positive test (`value` <= 0.05) as "slower than the
    band" / "faster than the band" on a lower / upper band edge, else
    "rhythmic"; "not rhythmic" otherwise. `value` is q in a run over
    several units, p for one unit.

    Examples
    --------
    >>> from vantorel._scoring import verdict
    >>> verdict(True, True, 0.01), verdict(True, True, 0.01, "lower")
    ('rhythmic', 'slower than the band')
    >>> verdict(True, True, 0.2), verdict(True, True, None)
    ('not rhythmic', 'not testable')
    >>> verdict(True, False, None), verdict(False, True, 0.01)
    ('not tested', 'not scored')
    """
    number = float("nan") if value is None else float(value)
    return Verdict(_core.verdict(bool(failed), bool(scored), bool(tested),
                                 number, band_edge))


def half_width(fs, fmin, fmax) -> int:
    """The correlogram half-width M in samples for a rate and a band.

    Parameters
    ----------
    fs : float
        Sampling rate, Hz.
    fmin, fmax : float
        The band of interest, Hz: 0 < fmin < fmax <= fs / 2.

    Returns
    -------
    int
        The smallest power of two not below max(fs / 4, 3 fs / fmin):
        trials must be at least this long.

    Raises
    ------
    ValueError
        For a refused band.

    Examples
    --------
    >>> import vantorel
    >>> vantorel.half_width(1000, 4, 100)
    1024
    >>> vantorel.half_width(30000, 4, 100)
    32768
    >>> vantorel.half_width(1000, 4, 600)
    Traceback (most recent call last):
    ...
    ValueError: The band Fmin = 4 Hz, Fmax = 600 Hz is refused: it needs 0 < Fmin < Fmax <= fs / 2 = 500 Hz.
    """
    return _core.half_width(fs, fmin, fmax)


# The most surrogates one call may ask for: each costs one run of the
# estimator, so a mistyped count stops here instead of running for days.
MAX_SURROGATES = _core.MAX_SURROGATES
# Worker threads one call may ask for.
MAX_THREADS = _core.MAX_THREADS
# The largest jitter, in samples.
MAX_JITTER = _core.MAX_JITTER
# The surrogate kinds, and those of them that shift spikes by a jitter.
KINDS = _core.KINDS
JITTER_KINDS = _core.JITTER_KINDS
# What each kind keeps and breaks, in one line, for help texts.
KIND_DESCRIPTIONS = dict(_core.KIND_DESCRIPTIONS)
# The kind each form is tested with when none is named (the classic
# form's, isi-shuffle, is DEFAULT_KIND).
FORM_DEFAULT_KINDS = dict(_core.FORM_DEFAULT_KINDS)
DEFAULT_KIND = FORM_DEFAULT_KINDS["classic"]


def default_kind(form: str = "classic") -> str:
    """The surrogate kind a test in `form` takes when none is named:
    isi-shuffle for the classic form, group-shuffle for the robust one."""
    return FORM_DEFAULT_KINDS.get(form, DEFAULT_KIND)


@dataclass(frozen=True, eq=False)
class SignificanceResult:
    """The surrogate test of one neuron's oscillation score, as
    ``significance`` returns it.

    Attributes
    ----------
    score, confidence, frequency : float
        The neuron's own results, as ``score`` gives them (frequency in Hz,
        clamped into [fmin, fmax]).
    surrogate_mean, surrogate_sd : float
        Mean and sample standard deviation (n - 1) of the scorable
        surrogates' scores; NaN when there are too few of them.
    z : float
        (score - surrogate_mean) / surrogate_sd; +-inf when every surrogate
        scores the same, NaN when they also equal the score.
    p_value : float
        (1 + exceedances) / (surrogates_used + 1) when every one of the
        ``surrogates`` was drawn: never 0, at least 1 / (surrogates + 1).
        With the sequential rule, a test stopped at the l-th surrogate, once
        ``SEQUENTIAL_EXCEEDANCES`` (h) of them scored at least as high, has
        p = h / l (Besag and Clifford's), at least h / surrogates: every p
        below h / surrogates is the fixed test's, and ``significance``
        draws a test that stops at p <= 0.05 on to ``surrogates``, so that
        such a p is the fixed test's too. Take significance from
        it, not from z. NaN (and z too) when the test cannot tell:
        ``untestable_reason`` says why.
    surrogates_used : int
        The surrogates drawn: ``surrogates``, or fewer where the sequential
        rule stopped the test.
    untestable_reason : str or None
        Why p is NaN (the surrogates could not differ from the trials, none
        could be scored, or all scored alike); None when tested.
    surrogate_scores : numpy.ndarray
        float64 array of the surrogates_used scores, surrogate k at index
        k; -1 for a surrogate whose average could not be scored.
    exceedances : int
        Surrogates scoring at least the neuron's score.
    unscorable : int
        Surrogates scoring -1 (counted below the score, left out of the
        mean and deviation).
    surrogates, seed : int
        The settings used (``surrogates`` the most the test may draw).
    sequential : bool
        The setting used: whether the test could stop early.
    kind : str
        The setting used, a name of the surrogate kinds ("isi-shuffle",
        "group-shuffle" ...).
    jitter : int or None
        The setting used, in samples of fs; None for isi-shuffle. The
        robust form moves spikes by whole bins: the largest number of bins
        not above it, at least one.
    jitter_used : int or None
        The jitter the surrogates used, in samples at ``rate`` (bins in the
        robust form); None for isi-shuffle.
    threads_used : int
        Workers that ran; the results do not depend on it.
    form, bin_size, rate, band_edge, band_edge_hz
        As ``ScoreResult`` has them for the neuron's own score: the
        surrogates are made and scored in the same form.
    tested : bool
        True when the test could tell: the surrogates were made and scored
        and p is a number. False when the neuron's average could not be
        scored (no score to test) or the surrogates could not tell (p NaN,
        ``untestable_reason``).
    reason : str or None
        Why the neuron was not tested: the average's reason, as
        ``ScoreResult.reason``, or the ``untestable_reason``; None when
        tested.
    scored, warnings, spike_count
        As ``ScoreResult`` has them for the neuron's own score.
    score_result : ScoreResult
        The neuron's own score in full: its arrays (``spectrum``,
        ``averaged``, ...) and diagnostics. The diagnostics are also read
        here by their names: ``peak_bounds``, ``peak_bounds_s``,
        ``flattened_fraction``, ``peak_remains_ratio``,
        ``band_peak_is_local``, ``spectrum_peak_hz``,
        ``spectrum_peak_magnitude``, ``qualifying_trials``,
        ``empty_trials``, ``unscorable_trials``, ``half_width``.
    verdict : str
        The one-unit verdict, decided by p (see ``verdict``): "not scored"
        when not tested.

    Examples
    --------
    Ten trials of a neuron firing at random, without rhythm:

    >>> import numpy as np
    >>> import vantorel
    >>> rng = np.random.default_rng(2)
    >>> irregular = [rng.uniform(0, 3000, 24) for _ in range(10)]
    >>> test = vantorel.significance(irregular, fs=1000, trial_length=3000,
    ...                              fmin=4, fmax=100, surrogates=99, seed=1,
    ...                              sequential=False, form="classic")
    >>> test.surrogate_scores.shape, test.exceedances, test.unscorable
    ((99,), 84, 0)
    >>> test.p_value == (1 + test.exceedances) / (test.surrogates + 1)
    True

    By default the test stops once 10 surrogates have scored as high:

    >>> test = vantorel.significance(irregular, fs=1000, trial_length=3000,
    ...                              fmin=4, fmax=100, surrogates=99, seed=1,
    ...                              form="classic")
    >>> test.surrogates_used, test.exceedances, test.p_value
    (10, 10, 1.0)
    >>> test.p_value == test.exceedances / test.surrogates_used
    True
    >>> test.kind, test.jitter
    ('isi-shuffle', None)
    """

    score: float
    confidence: float
    frequency: float
    surrogate_mean: float
    surrogate_sd: float
    z: float
    p_value: float
    surrogate_scores: np.ndarray = field(repr=False)
    exceedances: int
    unscorable: int
    surrogates: int
    seed: int
    kind: str
    jitter: Optional[int]
    threads_used: int
    jitter_used: Optional[int] = None
    surrogates_used: int = 0
    sequential: bool = False
    untestable_reason: Optional[str] = None
    band_edge: str = "none"
    band_edge_hz: float = float("nan")
    form: str = "classic"
    bin_size: Optional[float] = None
    rate: float = float("nan")
    tested: bool = True
    reason: Optional[str] = None
    scored: bool = True
    warnings: list = field(default_factory=list)
    spike_count: int = 0
    score_result: Optional[ScoreResult] = field(default=None, repr=False)

    @property
    def verdict(self) -> str:
        """The verdict of one unit, by p: "rhythmic", "slower than the
        band", "faster than the band", "not rhythmic", "not testable", or
        "not scored" when there was no score to test."""
        return verdict(self.scored, True, self.p_value, self.band_edge)

    def as_row(self) -> dict:
        """The test's numbers and texts without the surrogate scores and
        the arrays, under the command line's column names (``frequency_hz``,
        ``p_value``, ``z``, ``verdict``, ``note``), for a table row or
        ``vantorel.to_dataframe``.

        Examples
        --------
        >>> import vantorel
        >>> test = vantorel.significance([[], []], fs=1000, trial_length="3s",
        ...                              fmin=4, fmax=100, surrogates=9)
        >>> row = test.as_row()
        >>> row["tested"], row["verdict"], row["note"]
        (False, 'not scored', 'not scored: no spike pairs: the correlogram is empty')
        """
        observed = self.score_result
        return {"spike_count": self.spike_count, "score": self.score,
                "confidence": self.confidence,
                "frequency_hz": self.frequency,
                **interval_columns(observed), "band_edge": self.band_edge,
                "band_edge_hz": self.band_edge_hz, "p_value": self.p_value,
                "z": self.z, "verdict": self.verdict,
                "note": note_of(observed, self), "scored": self.scored,
                "tested": self.tested,
                "surrogate_mean": self.surrogate_mean,
                "surrogate_sd": self.surrogate_sd,
                "exceedances": self.exceedances,
                "unscorable": self.unscorable,
                "surrogates_used": self.surrogates_used,
                "surrogates": self.surrogates, "seed": self.seed,
                "sequential": self.sequential,
                "kind": self.kind, "jitter": self.jitter,
                **_diagnostic_row(observed)}


def _forwarded(name: str) -> property:
    def read(self):
        return getattr(self.score_result, name)
    read.__doc__ = f"The neuron's own score's ``{name}`` (ScoreResult)."
    return property(read)


# The neuron's own diagnostics, read on its test by their names.
for _name in ("peak_bounds", "peak_bounds_s", "flattened_fraction",
              "peak_remains_ratio", "band_peak_is_local", "spectrum_peak_hz",
              "spectrum_peak_magnitude", "qualifying_trials", "empty_trials",
              "unscorable_trials", "half_width"):
    setattr(SignificanceResult, _name, _forwarded(_name))
del _name


def significance(trials, fs, trial_length, fmin, fmax,
                 surrogates=DEFAULT_SURROGATES, seed=DEFAULT_SEED, kind=None,
                 jitter=None,
                 threads=None, *, time_unit=None, correction=None,
                 unit=None, form=None,
                 bin_size=None, progress=False,
                 sequential=DEFAULT_SEQUENTIAL,
                 interval=False) -> SignificanceResult:
    """Tests one neuron's oscillation score against surrogate spike trains.

    Scores the trials as ``score`` does, then ``surrogates`` (K) surrogate
    versions of them that keep what is not rhythm, and reports where the
    neuron's score falls among theirs.

    Parameters
    ----------
    trials, fs, trial_length, fmin, fmax, time_unit
        As for ``score`` (``time_unit`` sets the unit of the trials, not of
        ``jitter``, which is in samples).
    surrogates : int, default 1000
        K, a whole number from 1 to 1000000; the smallest p-value possible
        is 1 / (K + 1).
    seed : int, default 1
        A whole number from 0 to 2**64 - 1. The same seed gives the same
        surrogates on every platform, for any number of threads.
    kind : {"isi-shuffle", "jitter", "burst-jitter", "pattern-jitter", "group-shuffle"}, optional
        "isi-shuffle" (the classic form's default: within each trial the
        first spike stays and the intervals between spikes are put in a
        random order), "jitter" (each spike moves by a uniform whole offset
        of at most ``jitter`` samples, reflected back into its trial) or
        "burst-jitter" (runs of spikes closer than 1 / fmax move together,
        each by a uniform offset of at most 1 / (2 fmin) s in time rescaled
        by the trials' common rate, so that bursts, the dead time, each
        trial's count and the trial-locked rate stay and a rhythm in the
        band goes), "pattern-jitter" (each spike redrawn uniformly within
        its window of 1 / fmin, intervals up to min(10 ms, 1 / (2 fmax))
        kept) or "group-shuffle" (the robust form's default: in each trial
        spikes closer than min(1 / fmax, half the unit's mean interval)
        form groups kept whole, and the groups and the intervals between
        them are shuffled, so that a renewal neuron's intervals, bursts
        included, stay and a rhythm in the band goes; the null hypothesis
        is that the groups and the intervals between them are
        exchangeable); docs/calibration.md measures each. None (the
        default) takes the form's own.
    jitter : int or str, optional
        J in samples, from 1 to 2**31 - 1, or a length text ("5ms",
        "0.01s", "150") turned into samples at fs: needed for "jitter",
        and only for it.
    threads : int, optional
        Workers, 1 to 1024; None (the default, as for ``score`` and
        ``score_units``) for every core this process may run on
        (``available_cores()``: its CPU affinity mask and cgroup CPU
        quota).
    correction : {None, "overlap"}, default None
        Score the neuron and every surrogate with the overlap correction
        (see ``score``; the classic form's option).
    unit : {"samples", "s", "ms"}, optional
        The older name of ``time_unit``, still taken.
    form, bin_size
        As for ``score``: the neuron and every surrogate are scored in that
        form.
    progress : bool or callable, default False
        True shows a progress bar of the surrogates on stderr (tqdm,
        imported only then); a callable is called with (surrogates done,
        K) about every 20 ms on the calling thread, and what it raises
        stops the test and is raised here.
    sequential : bool, default True
        Stop drawing surrogates once 10 (``SEQUENTIAL_EXCEEDANCES``, h) of
        them have scored at least as high as the trials, where p can no
        longer come out small: p is then h / l after l surrogates
        (Besag and Clifford, Biometrika 78:301, 1991), and a test that
        reaches ``surrogates`` first is the fixed test, to the bit. Every
        p below h / ``surrogates`` (0.01 with 1000) is the fixed test's,
        and a stopped test whose p is at or below 0.05 (``ALPHA``, so that
        it could be significant) draws on to ``surrogates`` and takes the
        fixed test's p. False draws all ``surrogates``.
    interval : bool, default False (robust form only)
        Also forms the neuron's interval over trials, as ``score`` does; a
        row (``as_row()``) then holds ``frequency_low_hz``,
        ``frequency_high_hz``, ``score_low`` and ``score_high``.

    Returns
    -------
    SignificanceResult
        The neuron's score, the surrogates' scores, the p-value and z, and
        the score's warnings and diagnostics. A neuron whose average
        cannot be scored is not tested: ``tested`` is False, ``reason``
        says why, p and z are NaN and the verdict is "not scored".

    Raises
    ------
    ValueError
        For input the estimator cannot take and settings out of range.
    TypeError
        For an argument of the wrong type (named in one line), or both
        ``time_unit`` and ``unit``.
    KeyboardInterrupt
        On Ctrl-C, within about a second (the core stops between trials
        and surrogates, every worker joined), when called from the main
        thread.

    See Also
    --------
    score : the score alone.
    surrogate_settings : the checks of the settings.

    Notes
    -----
    The computation runs without the GIL.

    Examples
    --------
    The 8 Hz neuron of ``score``'s example scores above each of 99
    surrogates, so its p-value is the smallest possible, 1 / (99 + 1):

    >>> import numpy as np
    >>> import vantorel
    >>> rng = np.random.default_rng(1)
    >>> trials = [np.arange(60, 3000, 125) + rng.normal(0, 10, 24)
    ...           for _ in range(10)]
    >>> test = vantorel.significance(trials, fs=1000, trial_length=3000,
    ...                              fmin=4, fmax=100, surrogates=99, seed=1,
    ...                              form="classic")
    >>> test.p_value, test.exceedances, round(test.z, 1)
    (0.01, 0, 5.1)

    A neuron without spikes has no score to test:

    >>> test = vantorel.significance([[], []], fs=1000, trial_length=3000,
    ...                              fmin=4, fmax=100)
    >>> test.tested, test.reason, test.p_value
    (False, 'no spike pairs: the correlogram is empty', nan)
    """
    fs, trial_length, fmin, fmax = checked_arguments(fs, trial_length, fmin,
                                                     fmax)
    if jitter is not None:
        jitter = length_argument(jitter, fs, "jitter", MAX_JITTER)
    chosen = score_form(form, bin_size, correction)
    settings = surrogate_settings(surrogates, seed,
                                  default_kind(chosen.name) if kind is None
                                  else kind, jitter, threads, sequential)
    if not (isinstance(progress, bool) or callable(progress)):
        raise TypeError(f"progress must be True, False or a callable, got "
                        f"{type(progress).__name__}")
    _check_interval(interval, chosen)
    trials = _in_samples(trials, fs, time_unit, unit)
    overlapped = overlap_correction(correction)
    observed = score_of(trials, fs, trial_length, fmin, fmax, chosen,
                        settings.threads, overlapped, interval)
    _raise_warnings(observed, settings.threads)
    if not observed.scored:
        return untested(observed, settings)
    # On its own, the test's q is its p: a stopped test that could be
    # significant draws on to K.
    if progress is True:
        with _progress_bar(settings.surrogates) as hook:
            return significance_of(trials, fs, trial_length, fmin, fmax,
                                   settings, overlapped, chosen, observed,
                                   hook, _core.ONE_TEST_DRAW_ON)
    return significance_of(trials, fs, trial_length, fmin, fmax, settings,
                           overlapped, chosen, observed,
                           progress or None, _core.ONE_TEST_DRAW_ON)


class _progress_bar:
    """A tqdm bar of a test's surrogates, its hook called with (done,
    total)."""

    def __init__(self, total: int):
        from tqdm import tqdm
        self._bar = tqdm(total=total, unit="surrogate", file=sys.stderr)

    def __enter__(self):
        def hook(done, total):
            if done > self._bar.n:
                self._bar.update(done - self._bar.n)
        return hook

    def __exit__(self, *exc):
        self._bar.close()
        return False


def untested(observed: ScoreResult,
             settings: SurrogateSettings) -> SignificanceResult:
    """The test of a neuron whose average could not be scored: not tested,
    with the score's reason, p and z NaN."""
    nan = float("nan")
    return SignificanceResult(
        score=observed.score, confidence=observed.confidence,
        frequency=observed.frequency, surrogate_mean=nan, surrogate_sd=nan,
        z=nan, p_value=nan, surrogate_scores=np.zeros(0), exceedances=0,
        unscorable=0, surrogates=settings.surrogates, seed=settings.seed,
        kind=settings.kind, jitter=settings.jitter, threads_used=0,
        sequential=settings.sequential,
        band_edge=observed.band_edge, band_edge_hz=observed.band_edge_hz,
        form=observed.form, bin_size=observed.bin_size, rate=observed.rate,
        tested=False, reason=observed.reason, scored=False,
        warnings=list(observed.warnings),
        spike_count=observed.spike_count, score_result=observed)


class SurrogateSettings(NamedTuple):
    """Checked settings of the surrogate test (see ``significance``)."""

    surrogates: int
    seed: int
    kind: str
    jitter: Optional[int]  # None for isi-shuffle
    threads: int  # 0 for every core
    # Whether the test may stop early (see ``significance``).
    sequential: bool = DEFAULT_SEQUENTIAL


def surrogate_settings(surrogates=DEFAULT_SURROGATES, seed=DEFAULT_SEED,
                       kind=DEFAULT_KIND,
                       jitter=None, threads=None,
                       sequential=DEFAULT_SEQUENTIAL) -> SurrogateSettings:
    """Checks the settings ``significance`` takes.

    Parameters
    ----------
    surrogates, seed, kind, jitter, threads, sequential
        As for ``significance``, with the same defaults.

    Returns
    -------
    SurrogateSettings
        The settings as whole numbers: ``jitter`` None for isi-shuffle,
        ``threads`` 0 for every core.

    Raises
    ------
    ValueError
        For a setting out of range or not a whole number (bools are
        refused; a float must be whole and at most 2**53 - 1), an unknown
        kind, "jitter" without ``jitter``, or ``jitter`` with
        "isi-shuffle".

    Examples
    --------
    >>> from vantorel._scoring import surrogate_settings
    >>> surrogate_settings(200, seed=3, kind="jitter", jitter=20.0)
    SurrogateSettings(surrogates=200, seed=3, kind='jitter', jitter=20, threads=0, sequential=True)
    >>> surrogate_settings(kind="jitter")
    Traceback (most recent call last):
    ...
    ValueError: the jitter kind needs jitter, the largest shift of a spike in samples
    """
    count = whole_number(surrogates, "surrogates", 1, MAX_SURROGATES)
    seed_value = whole_number(seed, "seed", 0, 2**64 - 1)
    if not isinstance(kind, str) or kind not in KINDS:
        raise ValueError(f"kind must be {one_of(KINDS)}, got {kind!r}")
    if kind in JITTER_KINDS:
        if jitter is None:
            raise ValueError(f"the {kind} kind needs jitter, the largest "
                             f"shift of a spike in samples")
        shift = whole_number(jitter, "jitter", 1, MAX_JITTER)
    else:
        if jitter is not None:
            raise ValueError(f"jitter is given, but the {kind} kind takes "
                             f"none")
        shift = None
    workers = 0 if threads is None else whole_number(threads, "threads", 1,
                                                     MAX_THREADS)
    if not isinstance(sequential, (bool, np.bool_)):
        raise TypeError(f"sequential must be True or False, got "
                        f"{type(sequential).__name__}")
    return SurrogateSettings(count, seed_value, kind, shift, workers,
                             bool(sequential))


def significance_of(trials: list, fs, trial_length, fmin, fmax,
                    settings: SurrogateSettings,
                    overlapped: bool = False,
                    chosen: Optional[Form] = None,
                    observed: Optional[ScoreResult] = None,
                    progress=None,
                    draw_on_at_or_below: float = 0.0) -> SignificanceResult:
    """The surrogate test of trials already in samples, with settings
    already checked (``significance`` checks them); `overlapped` for the
    overlap correction, `chosen` the checked form (default classic),
    `observed` the trials' score in that form when already formed (else
    formed here), `progress` None or a callable of (done, total),
    `draw_on_at_or_below` the p at or below which a stopped test draws on
    to K (0, never: a run over units draws on by q). The average must be
    scorable (``untested`` gives the result otherwise)."""
    chosen = chosen or score_form()
    if observed is None:
        observed = score_of(trials, fs, trial_length, fmin, fmax, chosen,
                            settings.threads, overlapped)
    result = _core.significance(trials, fs, trial_length, fmin, fmax,
                                settings.surrogates, settings.seed,
                                settings.kind, settings.jitter or 0,
                                settings.threads, bool(overlapped),
                                form=chosen.name,
                                bin_seconds=chosen.bin_seconds,
                                progress=progress,
                                sequential=settings.sequential,
                                draw_on_at_or_below=draw_on_at_or_below)
    bin_seconds = result.pop("bin_seconds")
    if result["band_edge_hz"] is None:
        result["band_edge_hz"] = float("nan")
    return SignificanceResult(
        surrogates=settings.surrogates, seed=settings.seed,
        kind=settings.kind, jitter=settings.jitter, **result,
        sequential=settings.sequential,
        bin_size=bin_seconds,
        tested=result["untestable_reason"] is None,
        reason=result["untestable_reason"], scored=observed.scored, warnings=list(observed.warnings),
        spike_count=observed.spike_count, score_result=observed)
