"""One neuron's oscillation score, and its surrogate test, through the
compiled estimator."""

from __future__ import annotations

import operator
from dataclasses import dataclass, field
from typing import NamedTuple, Optional

import numpy as np

from . import _core


@dataclass(frozen=True, eq=False)
class ScoreResult:
    """What the estimator found for one neuron.

    score
        Oscillation score of the averaged autocorrelogram: the largest
        spectral magnitude inside the band over the mean magnitude (>= 0),
        or -1 when the average could not be scored (for instance when no
        trial has spikes).
    confidence
        1 / (variation + 1) of the trials scored one by one, in (0, 1]; 0
        for a single trial or when the trials' mean score is 0.
    frequency
        Hz, clamped into [fmin, fmax]; fmin when the average was not scored.
    half_width
        M, the correlogram half-width in samples.
    sampling_rate
        Hz, the single-precision rate the estimator worked at.
    spectrum
        M magnitudes of the flattened average, bin k at ``frequencies[k]``.
    averaged
        2M + 1 bins of the averaged autocorrelogram in pairs per second,
        bin k at lag ``lags[k]`` (lag 0, each spike with itself, at bin M).
    flattened
        2M + 1 bins: the smoothed average with its central peak removed.

    The arrays are float64 copies of the estimator's single-precision
    values. When the average was not scored (``scored`` is False) the
    estimator holds no spectrum and no flattened correlogram; both are then
    zeros of their full size, as the MEX module returns them.
    """

    score: float
    confidence: float
    frequency: float
    half_width: int
    sampling_rate: float
    spectrum: np.ndarray = field(repr=False)
    averaged: np.ndarray = field(repr=False)
    flattened: np.ndarray = field(repr=False)

    @property
    def scored(self) -> bool:
        """True when the averaged autocorrelogram was scored."""
        return self.score > -1.0

    @property
    def frequencies(self) -> np.ndarray:
        """Hz of each spectrum bin: k * fs / (2M)."""
        m = self.half_width
        return np.arange(m) * self.sampling_rate / (2 * m)

    @property
    def lags(self) -> np.ndarray:
        """Seconds of each correlogram bin: (k - M) / fs."""
        m = self.half_width
        return (np.arange(2 * m + 1) - m) / self.sampling_rate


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


def score(trials, fs, trial_length, fmin, fmax) -> ScoreResult:
    """Scores one neuron from its trials.

    trials
        A sequence of 1-D arrays, one per trial, of spike time stamps in
        samples: any integer or floating dtype, in any order. Values are
        truncated toward zero to 32-bit integers (12.9 -> 12, -3.7 -> -3)
        and each trial is sorted. NaN, infinities and values outside the
        32-bit range are refused. A trial may be empty.
    fs
        Sampling rate of the time stamps, Hz (used in single precision).
    trial_length
        Length of every trial in samples (truncated toward zero); at least
        the correlogram half-width ``half_width(fs, fmin, fmax)``.
    fmin, fmax
        The band of interest, Hz: 0 < fmin < fmax <= fs / 2.

    Only spike pairs within the same stretch [k L, (k + 1) L) of the time
    axis count (L the trial length, for time stamps of 0 and above), so
    time stamps may be relative to each trial's start, or absolute in
    consecutive trials of length L that start at 0: the results are the
    same.

    Raises ValueError for input the estimator cannot take. The computation
    runs without the GIL, and calls from several threads run in parallel.
    """
    return ScoreResult(**_core.score(_trial_list(trials), fs, trial_length,
                                     fmin, fmax))


def half_width(fs, fmin, fmax) -> int:
    """The correlogram half-width M in samples for a rate and a band.

    The smallest power of two not below max(fs / 4, 3 fs / fmin): trials
    must be at least this long. Raises ValueError for a refused band.
    """
    return _core.half_width(fs, fmin, fmax)


# The most surrogates one call may ask for: each costs one run of the
# estimator, so a mistyped count stops here instead of running for days.
MAX_SURROGATES = 1_000_000
# Worker threads one call may ask for.
MAX_THREADS = 1024
KINDS = ("isi-shuffle", "jitter")


@dataclass(frozen=True, eq=False)
class SignificanceResult:
    """The surrogate test of one neuron's oscillation score.

    score, confidence, frequency
        The neuron's own results, as ``score`` gives them (frequency in Hz,
        clamped into [fmin, fmax]).
    surrogate_mean, surrogate_sd
        Mean and sample standard deviation (n - 1) of the scorable
        surrogates' scores; NaN when there are too few of them.
    z
        (score - surrogate_mean) / surrogate_sd; +-inf when every surrogate
        scores the same, NaN when they also equal the score.
    p_value
        (1 + exceedances) / (surrogates + 1): never 0, at least
        1 / (surrogates + 1). Take significance from it, not from z.
    surrogate_scores
        float64 array of the K surrogate scores, surrogate k at index k; -1
        for a surrogate whose average could not be scored.
    exceedances
        Surrogates scoring at least the neuron's score.
    unscorable
        Surrogates scoring -1 (counted below the score, left out of the
        mean and deviation).
    surrogates, seed, kind, jitter
        The settings used (jitter is None for isi-shuffle).
    threads_used
        Workers that ran; the results do not depend on it.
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


def _whole(value, name: str, low: int, high: int) -> int:
    """A whole number in [low, high] from an int (numpy ones too), or from
    a float whose value is whole and at most 2**53 - 1 in size (beyond, a
    float need not be the number typed); bools and the rest are refused."""
    if isinstance(value, (bool, np.bool_)):
        raise ValueError(f"{name} must be a whole number, got {value!r}")
    try:
        number = operator.index(value)
    except TypeError:
        if not isinstance(value, (float, np.floating)) or not (
                np.isfinite(value) and float(value).is_integer()):
            raise ValueError(
                f"{name} must be a whole number, got {value!r}") from None
        if abs(float(value)) > 2.0**53 - 1:
            raise ValueError(
                f"{name} {float(value)!r} is a float beyond 2**53 - 1, where "
                f"floats no longer hold every whole number: give it as an "
                f"int")
        number = int(value)
    if not low <= number <= high:
        raise ValueError(
            f"{name} must be between {low} and {high}, got {value!r}")
    return number


def significance(trials, fs, trial_length, fmin, fmax, surrogates=1000,
                 seed=1, kind="isi-shuffle", jitter=None,
                 threads=None) -> SignificanceResult:
    """Tests one neuron's oscillation score against surrogate spike trains.

    Scores the trials as ``score`` does, then ``surrogates`` (K) surrogate
    versions of them that keep what is not rhythm, and reports where the
    neuron's score falls among theirs. trials, fs, trial_length, fmin and
    fmax are as for ``score``.

    surrogates
        K, a whole number from 1 to 1000000; the smallest p-value possible
        is 1 / (K + 1).
    seed
        A whole number from 0 to 2**64 - 1. The same seed gives the same
        surrogates on every platform, for any number of threads.
    kind
        "isi-shuffle" (within each trial the first spike stays and the
        intervals between spikes are put in a random order) or "jitter"
        (each spike moves by a uniform whole offset of at most ``jitter``
        samples, reflected back into its trial).
    jitter
        J in samples, from 1 to 2**31 - 1: needed for "jitter", and only
        for it.
    threads
        Workers, 1 to 1024; None for every core.

    Raises ValueError for input the estimator cannot take, for settings
    out of range, and when the neuron's averaged autocorrelogram cannot be
    scored (there is then no score to test). The computation runs without
    the GIL.
    """
    settings = surrogate_settings(surrogates, seed, kind, jitter, threads)
    return _test(_trial_list(trials), fs, trial_length, fmin, fmax, settings)


class SurrogateSettings(NamedTuple):
    """Checked settings of the surrogate test (see ``significance``)."""

    surrogates: int
    seed: int
    kind: str
    jitter: Optional[int]  # None for isi-shuffle
    threads: int  # 0 for every core


def surrogate_settings(surrogates=1000, seed=1, kind="isi-shuffle",
                       jitter=None, threads=None) -> SurrogateSettings:
    """Checks the settings ``significance`` takes; raises ValueError."""
    count = _whole(surrogates, "surrogates", 1, MAX_SURROGATES)
    seed_value = _whole(seed, "seed", 0, 2**64 - 1)
    if not isinstance(kind, str) or kind not in KINDS:
        raise ValueError(f"kind must be 'isi-shuffle' or 'jitter', got "
                         f"{kind!r}")
    if kind == "jitter":
        if jitter is None:
            raise ValueError("the jitter kind needs jitter, the largest "
                             "shift of a spike in samples")
        shift = _whole(jitter, "jitter", 1, 2**31 - 1)
    else:
        if jitter is not None:
            raise ValueError("jitter is given, but the isi-shuffle kind "
                             "takes none")
        shift = None
    workers = 0 if threads is None else _whole(threads, "threads", 1,
                                               MAX_THREADS)
    return SurrogateSettings(count, seed_value, kind, shift, workers)


def _test(trials: list, fs, trial_length, fmin, fmax,
          settings: SurrogateSettings) -> SignificanceResult:
    result = _core.significance(trials, fs, trial_length, fmin, fmax,
                                settings.surrogates, settings.seed,
                                settings.kind, settings.jitter or 0,
                                settings.threads)
    return SignificanceResult(surrogates=settings.surrogates,
                              seed=settings.seed, kind=settings.kind,
                              jitter=settings.jitter, **result)
