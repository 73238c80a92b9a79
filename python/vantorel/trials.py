"""The trials of a continuous recording: the windows every unit is cut
into (back to back, or around events) and the cut of one unit's spikes,
for the library, the command line and the study alike."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import _core
from ._checks import MAX_SAMPLE, checked_samples, real_number
from ._lengths import (EVENT_UNITS, MAX_TRIAL_LENGTH, length_argument,
                       parse_offset, seconds_per, time_unit_of)


class NoTrialInRecording(ValueError):
    """No trial window lies within the recording; ``windows`` holds none,
    and says how many were dropped."""

    def __init__(self, windows: "TrialWindows"):
        super().__init__(f"no trial window lies within the recording "
                         f"({windows.dropped} dropped)")
        self.windows = windows


@dataclass(frozen=True, eq=False)
class TrialWindows:
    """The trials every unit of a recording is cut into, as
    ``trial_windows`` makes them.

    Attributes
    ----------
    fs : float
        Sampling rate, Hz.
    n_samples : int or None
        The recording's length in samples; None when nothing bounds the
        windows' end.
    trial_length : int
        Every trial's length, samples.
    window : (int, int)
        (start, end) around each event in samples; (0, trial_length) for
        trials back to back.
    starts : numpy.ndarray
        int64 first sample of each kept window, in the order of the
        events (ascending back to back).
    dropped : int
        Windows left out because they start before sample 0 or end past
        the recording.
    events : numpy.ndarray or None
        int64 sample of each event as given (kept or not); None for
        trials back to back.

    Examples
    --------
    >>> from vantorel.trials import trial_windows
    >>> back_to_back = trial_windows(1000, 10_000, trial_length="3s")
    >>> back_to_back.starts.tolist(), back_to_back.trial_length
    ([0, 3000, 6000], 3000)
    >>> around = trial_windows(1000, 10_000, events=[0.2, 5.0, 9.5],
    ...                        window=(-0.5, 2.5))
    >>> around.starts.tolist(), around.dropped
    ([4500], 2)
    """

    fs: float
    n_samples: Optional[int]
    trial_length: int
    window: tuple
    starts: np.ndarray
    dropped: int
    events: Optional[np.ndarray] = None

    @property
    def n_trials(self) -> int:
        return int(self.starts.size)

    @property
    def back_to_back(self) -> bool:
        return self.events is None


def trial_windows(fs, n_samples, *, trial_length=None, events=None,
                  window=None, events_unit="s") -> TrialWindows:
    """The windows a recording's units are cut into.

    Parameters
    ----------
    fs : float
        Sampling rate, Hz.
    n_samples : int or None
        The recording's length in samples. Trials back to back fill it
        with whole trials; windows around events that end past it are
        left out (None: only those that start before sample 0).
    trial_length : int, float or str, optional
        L in samples (a number, truncated toward zero) or a length text
        ("3s", "250ms", "90000"): trials back to back, k L <= t < (k + 1)
        L for k = 0 .. n_samples // L - 1; with ``events`` and no
        ``window``, the window (0, L) from each event.
    events : array_like, optional
        Event times (1-D, or n x 1) in ``events_unit``.
    window : (start, end), optional
        The window around each event: numbers in ``events_unit`` or
        offset texts ("-0.5s", "250ms", "-100" samples); needs ``events``,
        and replaces ``trial_length``.
    events_unit : {"s", "ms", "samples"}, default "s"
        The unit of ``events`` and of the window's numbers: seconds and
        milliseconds rounded to the nearest sample (halves to even).

    Returns
    -------
    TrialWindows

    Raises
    ------
    ValueError
        For a window of zero or negative length in samples, one longer
        than 2**31 - 1 samples, windows that reach beyond 2**63 samples, a
        recording shorter than one trial, no window within the recording
        (``NoTrialInRecording``), events that are not finite numbers or
        lie beyond 2**62 samples, a trial length out of range.
    TypeError
        For a missing trial length or window, events given as a text.

    Examples
    --------
    >>> from vantorel.trials import trial_windows
    >>> windows = trial_windows(30000, 3_600_000, events=[1.0, 8.0, 119.0],
    ...                         window=("-0.5s", "2.5s"))
    >>> windows.starts.tolist(), windows.trial_length, windows.dropped
    ([15000, 225000], 90000, 1)
    >>> trial_windows(1000, 2000, trial_length="3s")
    Traceback (most recent call last):
    ...
    ValueError: the recording (2000 samples) is shorter than one trial of 3000 samples
    """
    fs = real_number(fs, "fs")
    if not (math.isfinite(fs) and fs > 0):
        raise ValueError(f"fs must be a positive number, got {fs!r}")
    if window is not None and trial_length is not None:
        raise ValueError("give window=(start, end) or trial_length, not "
                         "both")
    if events is None:
        if window is not None:
            raise ValueError("window needs events: the trials are cut "
                             "around them")
        if trial_length is None:
            raise TypeError("give trial_length (trials back to back) or "
                            "events and window")
        length = _trial_length(trial_length, fs)
        n_trials = int(n_samples) // length
        if n_trials < 1:
            raise ValueError(
                f"the recording ({int(n_samples)} samples) is shorter than "
                f"one trial of {length} samples")
        return TrialWindows(fs, int(n_samples), length, (0, length),
                            np.arange(n_trials, dtype=np.int64) * length, 0)

    unit = time_unit_of(events_unit, None, "s", EVENT_UNITS)
    if isinstance(events, (str, bytes)):
        raise TypeError("events must be an array of event times (read a "
                        "file with vantorel.read_events)")
    samples = to_samples(event_vector(events), fs, unit, "events")
    if window is None:
        if trial_length is None:
            raise TypeError("events need window=(start, end), or "
                            "trial_length for windows that start at each "
                            "event")
        start, length = 0, _trial_length(trial_length, fs)
    else:
        if isinstance(window, (str, bytes)) or np.size(window) != 2:
            raise ValueError(f"window must be a pair (start, end), got "
                             f"{window!r}")
        start, end = (_bound(bound, fs, unit) for bound in window)
        if end <= start:
            rounded = unit != "samples" or any(
                isinstance(bound, str) and not _plain_samples(bound)
                for bound in window)
            raise ValueError(
                f"the window {_shown(window[0])} to {_shown(window[1])} has "
                f"{'zero' if end == start else 'negative'} length"
                f"{' in samples' if rounded else ''}")
        length = end - start
        if length > MAX_TRIAL_LENGTH:
            raise ValueError(f"the window of {length} samples exceeds "
                             f"{MAX_TRIAL_LENGTH} samples")
    # Every window's first and end sample fits 64 bits.
    if samples.size and (int(samples.min()) + start < -2**63
                         or int(samples.max()) + start + length > 2**63 - 1):
        raise ValueError("the windows around the events reach beyond 2**63 "
                         "samples")
    first = samples + start
    inside = first >= 0
    if n_samples is not None:
        inside &= first + length <= int(n_samples)
    kept = first[inside]
    windows = TrialWindows(fs, None if n_samples is None else int(n_samples),
                           int(length), (int(start), int(start) + int(length)),
                           kept, int(first.size - kept.size), samples)
    if kept.size == 0:
        raise NoTrialInRecording(windows)
    return windows


# Trials cut for a band without a given length are whole seconds, and at
# least this many (the core's rule).
SHORTEST_BAND_TRIAL = _core.SHORTEST_BAND_TRIAL_SECONDS


def band_window(fs, fmin, fmax, form) -> int:
    """The correlogram's window M for a band, in samples at the form's
    rate (`form` a checked ``Form``; in the robust form, bins): a trial
    must hold M of them. Raises ValueError for a band the rate cannot
    hold."""
    return _core.check_settings(fs, fmin, fmax, MAX_TRIAL_LENGTH, form.name,
                                form.bin_seconds)


def holds_band(fs, fmin, fmax, length: int, form) -> bool:
    """Whether trials of `length` samples at fs hold the band's window."""
    return _core.holds_band(fs, fmin, fmax, int(length), form.name,
                            form.bin_seconds)


def shortest_trial(fs, fmin, fmax, form) -> int:
    """The shortest trial in samples at fs that holds the band's window
    (the rate may not be whole samples a bin: the core's own check
    decides)."""
    return _band_trials(fs, fmin, fmax, form)[1]


def band_trial_length(fs, fmin, fmax, form) -> int:
    """The trials back to back a band gets when no length is given, in
    samples at fs: whole seconds, at least SHORTEST_BAND_TRIAL and at
    least the band's window (5 s for delta, 1-4 Hz, in 1 ms bins). The
    one rule of every run over units, the core's.

    Examples
    --------
    >>> from vantorel._scoring import score_form
    >>> from vantorel.trials import band_trial_length
    >>> robust = score_form("robust")
    >>> band_trial_length(30000, 1, 4, robust) / 30000
    5.0
    >>> band_trial_length(30000, 4, 12, robust) / 30000
    3.0
    """
    return _band_trials(fs, fmin, fmax, form)[2]


def _band_trials(fs, fmin, fmax, form) -> tuple:
    return _core.band_trials(fs, fmin, fmax, form.name, form.bin_seconds)


def cut_trials(times, windows: TrialWindows) -> list:
    """One unit's trials: for each window, the spikes s <= t < s + L as
    t - s (int64), where `times` are the unit's spike samples (1-D; sorted
    here when they are not). Overlapping windows share their spikes.

    Examples
    --------
    >>> from vantorel.trials import cut_trials, trial_windows
    >>> windows = trial_windows(1000, 10, trial_length=4)
    >>> [t.tolist() for t in cut_trials([1, 3, 5, 9], windows)]
    [[1, 3], [1]]
    """
    times = np.asarray(times, dtype=np.int64).ravel()
    if times.size > 1 and np.any(times[1:] < times[:-1]):
        times = np.sort(times, kind="stable")
    starts, length = windows.starts, windows.trial_length
    first = np.searchsorted(times, starts, side="left")
    last = np.searchsorted(times, starts + length, side="left")
    return [times[a:b] - at for a, b, at in zip(first, last, starts)]


def to_samples(values, fs: float, unit: str, name: str) -> np.ndarray:
    """int64 samples of times in `unit` ("s", "ms" or "samples") at `fs`,
    seconds and milliseconds rounded to the nearest sample (halves to
    even); refuses values that are not finite, samples that are not whole
    and any time beyond 2**62 samples, so that no sum of an event and a
    window bound can wrap."""
    values = np.asarray(values)
    if values.dtype.kind not in "iuf" or (values.dtype.kind == "f" and
                                          not np.all(np.isfinite(values))):
        raise ValueError(f"{name} must be finite numbers")
    if unit == "samples":
        if values.dtype.kind == "f" and np.any(values != np.trunc(values)):
            raise ValueError(f"{name} in samples must be whole numbers")
        if values.size and (values.max() > MAX_SAMPLE
                            or values.min() < -MAX_SAMPLE):
            raise ValueError(f"{name}: a time beyond 2**62 samples, the "
                             f"largest index taken")
        return values.astype(np.int64)
    return checked_samples(values, fs * seconds_per(unit), name)


def event_vector(events) -> np.ndarray:
    """Event times as a 1-D array (a column n x 1 taken as its values);
    ValueError for any other shape."""
    events = np.asarray(events)
    if events.ndim == 2 and events.shape[1] == 1:
        events = events[:, 0]
    if events.ndim != 1:
        raise ValueError(f"events must be a 1-D array, got shape "
                         f"{events.shape}")
    return events


def _trial_length(value, fs: float) -> int:
    """A trial length argument as whole samples, 1 to 2**31 - 1."""
    samples = length_argument(value, fs, "trial_length")
    number = float(samples)
    if not math.isfinite(number) or not 1 <= int(number) <= MAX_TRIAL_LENGTH:
        raise ValueError(
            f"trial_length must be between 1 and {MAX_TRIAL_LENGTH} samples, "
            f"got {value!r}")
    return int(number)


def _bound(bound, fs: float, unit: str) -> int:
    """A window bound in samples: an offset text by the grammar, or a
    number in `unit`."""
    if isinstance(bound, str):
        return parse_offset(bound, fs)
    real_number(bound, "window")
    return int(to_samples(np.array([bound]), fs, unit, "window")[0])


def _plain_samples(text: str) -> bool:
    """Whether an offset text is a bare number of samples ("-100")."""
    return text.strip().lstrip("+-").isdigit()


def _shown(bound) -> str:
    """A window bound as a message shows it: a text as typed, a number as
    Python writes it."""
    return bound.strip() if isinstance(bound, str) else repr(bound)
