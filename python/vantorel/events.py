"""Trials aligned to events (stimulus onsets, TTL pulses, behavioural
markers), and files of event times."""

from __future__ import annotations

import csv
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import numpy as np

from ._checks import sample_indices
from ._lengths import EVENT_UNITS, MAX_TRIAL_LENGTH, time_unit_of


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


def _to_samples(values, fs: float, unit: str, name: str) -> np.ndarray:
    values = np.asarray(values)
    if values.dtype.kind not in "iuf" or (values.dtype.kind == "f" and
                                          not np.all(np.isfinite(values))):
        raise ValueError(f"{name} must be finite numbers")
    if unit == "samples":
        if values.dtype.kind == "f" and np.any(values != np.trunc(values)):
            raise ValueError(f"{name} in samples must be whole numbers")
        return values.astype(np.int64)
    return np.rint(values.astype(np.float64) * fs).astype(np.int64)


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
        The trial around each event, in the same unit as ``events``; start
        may be negative, end must lie after start.
    fs : float
        Sampling rate, Hz.
    time_unit : {"s", "samples"}, default "s"
        Unit of ``events`` and ``window``. Seconds are turned into samples
        by rounding to the nearest sample (halves to even), events and
        window each on their own.
    recording_length : int, optional
        Length of the recording in samples. Windows that end past it are
        dropped; windows that start before sample 0 are always dropped.
    unit : {"s", "samples"}, optional
        The older name of ``time_unit``, still taken.

    Returns
    -------
    EventTrials
        Trial k holds the spikes t with E_k + start <= t < E_k + end, as
        t - (E_k + start). Overlapping windows are allowed (a spike then
        lies in several trials). The trials are those of the kept events,
        in the order of ``events``.

    Raises
    ------
    ValueError
        For a window of zero or negative length (after rounding), events
        that are not a 1-D array of finite numbers, an unknown
        ``time_unit``.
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
    if not float(fs) > 0 or not np.isfinite(float(fs)):
        raise ValueError(f"fs must be a positive number, got {fs!r}")
    times = np.sort(sample_indices(spike_times), kind="stable")
    events = np.asarray(events)
    if events.ndim == 2 and events.shape[1] == 1:
        events = events[:, 0]
    if events.ndim != 1:
        raise ValueError(f"events must be a 1-D array, got shape "
                         f"{events.shape}")
    try:
        start, end = window
    except (TypeError, ValueError):
        raise ValueError(f"window must be a pair (start, end), got "
                         f"{window!r}") from None
    start, end = _to_samples(np.array([start, end]), fs, unit, "window")
    if end <= start:
        raise ValueError(f"the window {window[0]!r} to {window[1]!r} has "
                         f"{'zero' if end == start else 'negative'} length"
                         f"{' in samples' if unit == 's' else ''}")
    length = int(end - start)
    if length > MAX_TRIAL_LENGTH:
        raise ValueError(f"the window of {length} samples is longer than "
                         f"2**31 - 1 samples")
    starts = _to_samples(events, fs, unit, "events") + start
    kept = starts >= 0
    if recording_length is not None:
        kept &= starts + length <= int(recording_length)
    starts = starts[kept]
    lo = np.searchsorted(times, starts, side="left")
    hi = np.searchsorted(times, starts + length, side="left")
    trials = [times[a:b] - s for a, b, s in zip(lo, hi, starts)]
    return EventTrials(trials, length, starts, int(kept.size - kept.sum()))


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
    if not path.is_file():
        raise ValueError(f"events file {path} does not exist")
    suffix = path.suffix.lower()
    if suffix == ".npy":
        try:
            values = np.load(path, allow_pickle=False)
        except (ValueError, OSError) as error:
            raise ValueError(f"{path}: not a readable .npy array "
                             f"({error})") from None
        if values.ndim == 2 and values.shape[1] == 1:
            values = values[:, 0]
        if values.ndim != 1 or values.dtype.kind not in "iuf":
            raise ValueError(f"{path}: expected a 1-D array of numbers, got "
                             f"shape {values.shape} and dtype {values.dtype}")
        values = values.astype(np.float64)
    elif suffix in (".csv", ".tsv"):
        values = _table_column(path, "\t" if suffix == ".tsv" else ",",
                               column)
    else:
        if column is not None:
            raise ValueError(f"{path}: a column is named, but only .csv and "
                             f".tsv files have columns")
        values = []
        try:
            lines = path.read_text(encoding="utf-8").splitlines()
        except UnicodeDecodeError:
            raise ValueError(f"{path}: not a text file of event times") \
                from None
        for number, line in enumerate(lines, start=1):
            if line.lstrip().startswith("#"):
                continue
            for cell in line.replace(",", " ").split():
                try:
                    values.append(float(cell))
                except ValueError:
                    raise ValueError(f"{path}, line {number}: {cell[:40]!r} "
                                     f"is not a number") from None
        values = np.array(values, dtype=np.float64)
    if not np.all(np.isfinite(values)):
        raise ValueError(f"{path}: event times must be finite numbers")
    return values


def _table_column(path: Path, delimiter: str, column) -> np.ndarray:
    try:
        with open(path, newline="", encoding="utf-8") as stream:
            rows = [row for row in csv.reader(stream, delimiter=delimiter)
                    if any(cell.strip() for cell in row)]
    except UnicodeDecodeError:
        raise ValueError(f"{path}: not a text file") from None
    if not rows:
        raise ValueError(f"{path}: empty, expected a header line")
    header = [cell.strip() for cell in rows[0]]
    if column is None:
        if len(header) != 1:
            raise ValueError(f"{path} has the columns {', '.join(header)}: "
                             f"name one with --events-column")
        column = header[0]
    if column not in header:
        raise ValueError(f"{path} has no column {column!r} (columns: "
                         f"{', '.join(header)})")
    at = header.index(column)
    values = []
    for number, row in enumerate(rows[1:], start=2):
        cell = row[at].strip() if at < len(row) else ""
        try:
            values.append(float(cell))
        except ValueError:
            raise ValueError(f"{path}, line {number}: {column} {cell[:40]!r} "
                             f"is not a number") from None
    return np.array(values, dtype=np.float64)
