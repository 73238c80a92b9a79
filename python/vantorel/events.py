"""Trials aligned to events (stimulus onsets, TTL pulses, behavioural
markers), and files of event times."""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import numpy as np

from ._checks import printable, sample_indices
from ._lengths import EVENT_UNITS, seconds_per, time_unit_of
from .readers._files import (cell_text, load_npy, plain_lines, read_table,
                             read_text, reading, shown)
# to_samples and event_vector live with the trial windows, and are still
# read from here.
from .trials import (NoTrialInRecording, cut_trials, event_vector,
                     to_samples, trial_windows)

# The words a message uses for each unit events may be given in.
_UNIT_WORDS = {"s": "seconds", "ms": "milliseconds", "samples": "samples"}


@dataclass(frozen=True, eq=False)
class EventTrials:
    """Trials cut around events, as ``trials_from_events`` returns them.

    Attributes
    ----------
    trials : list of numpy.ndarray
        One int64 array per kept window: the spike stamps relative to the
        window's start, ascending.
    trial_length : int
        end - start in samples, the length of every trial.
    starts : numpy.ndarray
        int64 sample index of each kept window's start (event + start).
    dropped : int
        How many windows were left out because they start before sample 0
        or end past the recording.

    Examples
    --------
    >>> from vantorel import trials_from_events
    >>> cut = trials_from_events([5, 12, 30], [10, 25], (-5, 5), fs=1000,
    ...                          time_unit="samples")
    >>> len(cut), cut.trial_length, cut.dropped
    (2, 10, 0)
    """

    trials: list
    trial_length: int
    starts: np.ndarray
    dropped: int

    def __len__(self) -> int:
        return len(self.trials)

    def __iter__(self):
        return iter(self.trials)


def unit_mistake(events, time_unit: str, fs: float, n_samples: int,
                 window=(0, 0), option: str = "--events-unit {}") -> str:
    """What a message says when no trial window lies in the recording, or
    every trial is empty: the span of the events in seconds, how long the
    recording is, and the unit in which the events would fit it.

    Parameters
    ----------
    events : array_like
        The event times as given, in `time_unit`.
    time_unit : {"s", "ms", "samples"}
        The unit they were read in.
    fs : float
        Sampling rate, Hz.
    n_samples : int
        The recording's length (or where its spikes end), samples.
    window : (start, end)
        The trial around each event, samples.
    option : str
        How to name a unit in the suggestion, "{}" standing for it.

    Returns
    -------
    str
        One sentence, without a final stop: "the events span 1500 to
        598500 s read as seconds, and the recording lasts 600 s; read as
        milliseconds they span 1.5 to 598.5 s, which fits: --events-unit
        ms", or ending in "no unit fits them".

    Raises
    ------
    ValueError
        For an unknown ``time_unit``.

    Examples
    --------
    >>> import vantorel
    >>> text = vantorel.unit_mistake([1500, 4000, 598500], "s", 30000.0,
    ...                              18_000_000)
    >>> text.split("; ")[0]
    'the events span 1500 to 598500 s read as seconds, and the recording lasts 600 s'
    >>> text.split(": ")[-1]
    '--events-unit ms'
    """
    time_unit = time_unit_of(time_unit, None, "s", EVENT_UNITS)
    events = np.asarray(events, dtype=np.float64).ravel()
    length = n_samples / fs
    if events.size == 0:
        return f"there are no events, and the recording lasts {length:g} s"

    def span(unit):
        per = 1.0 / fs if unit == "samples" else seconds_per(unit)
        return events.min() * per, events.max() * per, events * per

    def fitting(seconds):
        starts = seconds * fs + window[0]
        return np.count_nonzero((starts >= 0)
                                & (starts + (window[1] - window[0])
                                   <= n_samples))

    low, high, seconds = span(time_unit)
    text = (f"the events span {low:g} to {high:g} s read as "
            f"{_UNIT_WORDS[time_unit]}, and the recording lasts {length:g} s")
    # The unit that fits most events; of two that fit as many, the one
    # whose events spread over more of the recording; both when they are
    # the same (milliseconds and samples at 1000 Hz).
    def merit(unit):
        low, high, seconds = span(unit)
        return fitting(seconds), high - low

    others = [unit for unit in ("s", "ms", "samples") if unit != time_unit]
    best = max(others, key=merit)
    best_low, best_high, best_seconds = span(best)
    if fitting(best_seconds) * 2 <= events.size or fitting(
            best_seconds) <= fitting(seconds):
        return text + "; no unit fits them"
    options = " or ".join(option.format(unit) for unit in others
                          if merit(unit) == merit(best))
    return (f"{text}; read as {_UNIT_WORDS[best]} they span {best_low:g} to "
            f"{best_high:g} s, which fits: {options}")


def trials_from_events(spike_times, events, window, fs, *, time_unit=None,
                       recording_length=None, unit=None) -> EventTrials:
    """Cuts one unit's spikes into trials around events.

    Parameters
    ----------
    spike_times : array_like
        The unit's spike times in samples (whole numbers of 0 or more, in
        any order; shape n or n x 1).
    events : array_like
        Event times, 1-D: seconds (``time_unit="s"``) or samples
        (``time_unit="samples"``).
    window : (start, end)
        The trial around each event, in the same unit as ``events``, or as
        offset texts ("-0.5s", "250ms", "-100" for samples); start may be
        negative, end must lie after start.
    fs : float
        Sampling rate, Hz.
    time_unit : {"s", "ms", "samples"}, default "s"
        Unit of ``events`` and ``window``. Seconds and milliseconds are
        turned into samples by rounding to the nearest sample (halves to
        even), events and window each on their own.
    recording_length : int, optional
        Length of the recording in samples. Windows that end past it are
        dropped; windows that start before sample 0 are always dropped.
    unit : {"s", "ms", "samples"}, optional
        The older name of ``time_unit``, still taken.

    Returns
    -------
    EventTrials
        Trial k holds the spikes t with E_k + start <= t < E_k + end, as
        t - (E_k + start). Overlapping windows are allowed (a spike then
        lies in several trials). The trials are those of the kept events,
        in the order of ``events``. When no window is kept, or the spikes
        fall in none, a ``UserWarning`` says what the events span, how
        long the recording is (else where its spikes end) and which
        ``time_unit`` would fit (``unit_mistake``).

    Raises
    ------
    ValueError
        For a window of zero or negative length (after rounding), events
        that are not a 1-D array of finite numbers, an event or window
        bound beyond 2**62 samples, an unknown ``time_unit``.
    TypeError
        For both ``time_unit`` and ``unit``.

    Examples
    --------
    >>> import numpy as np
    >>> import vantorel
    >>> spikes = np.arange(0, 300_000, 1000)   # 1 kHz recording, 5 min
    >>> onsets = [0.2, 3.0, 6.5, 299.0]         # s; the last ends too late
    >>> cut = vantorel.trials_from_events(spikes, onsets, (-0.5, 2.5), fs=1000,
    ...                                   recording_length=300_000)
    >>> len(cut.trials), cut.dropped, cut.trial_length
    (2, 2, 3000)
    >>> cut.starts.tolist()
    [2500, 6000]
    >>> cut.trials[0][:3].tolist()
    [500, 1500, 2500]
    >>> result = vantorel.score(cut.trials, 1000, cut.trial_length, 4, 100)
    """
    unit = time_unit_of(time_unit, unit, "s", EVENT_UNITS)
    times = np.sort(sample_indices(spike_times), kind="stable")
    given = event_vector(events)
    if window is None:  # trial_windows takes none for trials back to back
        raise ValueError("window must be a pair (start, end), got None")
    try:
        windows = trial_windows(fs, recording_length, events=given,
                                window=window, events_unit=unit)
    except NoTrialInRecording as error:
        windows, outside = error.windows, str(error)
    else:
        outside = None
    trials = cut_trials(times, windows)
    if times.size and given.size and not any(t.size for t in trials):
        end = (int(recording_length) if recording_length is not None
               else int(times[-1]) + 1)
        warnings.warn(
            (outside or "every trial is empty") + ": "
            + unit_mistake(given, unit, float(fs), end, windows.window,
                           option='time_unit="{}"'), stacklevel=2)
    return EventTrials(trials, windows.trial_length, windows.starts,
                       windows.dropped)



def read_events(path, column: Optional[str] = None) -> np.ndarray:
    """Event times from a file.

    Parameters
    ----------
    path : str or os.PathLike
        ``.npy``: a 1-D numeric array (or n x 1). ``.csv`` / ``.tsv``: a
        table with a header line. Any other file: numbers separated by
        whitespace or commas, lines starting with # being comments.
    column : str, optional
        The column of a ``.csv`` / ``.tsv`` table; by default its only
        column.

    Returns
    -------
    numpy.ndarray
        float64 event times, in the file's own unit, in the file's order.

    Raises
    ------
    ValueError
        Naming the file, for a missing or malformed one, a column it does
        not have, or values that are not finite numbers.

    Examples
    --------
    >>> from pathlib import Path
    >>> import vantorel
    >>> _ = Path("events.csv").write_text(
    ...     "onset_s,stimulus\\n1.5,flash\\n4.0,grating\\n")
    >>> vantorel.read_events("events.csv", "onset_s").tolist()
    [1.5, 4.0]
    """
    path = Path(path)
    with reading(path):
        return _read_events(path, column)


def _read_events(path: Path, column) -> np.ndarray:
    if not path.exists():
        raise ValueError(f"events file {shown(path)} does not exist")
    suffix = path.suffix.lower()
    if suffix == ".npy":
        values = load_npy(path)
        if values.ndim == 2 and values.shape[1] == 1:
            values = values[:, 0]
        if values.ndim != 1 or values.dtype.kind not in "iuf":
            raise ValueError(f"{shown(path)}: expected a 1-D array of "
                             f"numbers, got shape {values.shape} and dtype "
                             f"{values.dtype}")
        values = values.astype(np.float64)
    elif suffix in (".csv", ".tsv"):
        values = _table_column(path, "\t" if suffix == ".tsv" else ",",
                               column)
    else:
        if column is not None:
            raise ValueError(f"{shown(path)}: a column is named, but only "
                             f".csv and .tsv files have columns")
        values = []
        lines = plain_lines(read_text(path, undecodable="not a text file "
                                      "of event times"))
        for number, line in enumerate(lines, start=1):
            if line.lstrip().startswith("#"):
                continue
            for cell in line.replace(",", " ").split():
                try:
                    values.append(float(cell))
                except ValueError:
                    raise ValueError(f"{shown(path)}, line {number}: "
                                     f"{cell_text(cell)} is not a number") \
                        from None
        values = np.array(values, dtype=np.float64)
    if not np.all(np.isfinite(values)):
        raise ValueError(f"{shown(path)}: event times must be finite "
                         f"numbers")
    return values


def _table_column(path: Path, delimiter: str, column) -> np.ndarray:
    rows = read_table(path, delimiter)
    if not rows:
        raise ValueError(f"{shown(path)}: empty, expected a header line")
    header = [cell.strip() for cell in rows[0][1]]
    columns = printable(", ".join(header))[:200]
    if column is None:
        if len(header) != 1:
            raise ValueError(f"{shown(path)} has the columns {columns}: "
                             f"name one with --events-column")
        column = header[0]
    if column not in header:
        raise ValueError(f"{shown(path)} has no column {cell_text(column)} "
                         f"(columns: {columns})")
    at = header.index(column)
    values = []
    for number, row in rows[1:]:
        cell = row[at].strip() if at < len(row) else ""
        try:
            values.append(float(cell) if len(cell) < 400 else None)
        except ValueError:
            values.append(None)
        if values[-1] is None:
            raise ValueError(f"{shown(path)}, line {number}: "
                             f"{printable(column)} {cell_text(cell)} is not "
                             f"a number")
    return np.array(values, dtype=np.float64)
