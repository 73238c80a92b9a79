"""One neuron's oscillation score, through the compiled estimator."""

from __future__ import annotations

from dataclasses import dataclass, field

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
    runs without the GIL; concurrent calls are serialised.
    """
    return ScoreResult(**_core.score(_trial_list(trials), fs, trial_length,
                                     fmin, fmax))


def half_width(fs, fmin, fmax) -> int:
    """The correlogram half-width M in samples for a rate and a band.

    The smallest power of two not below max(fs / 4, 3 fs / fmin): trials
    must be at least this long. Raises ValueError for a refused band.
    """
    return _core.half_width(fs, fmin, fmax)
