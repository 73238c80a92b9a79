"""NWB 2.x files (HDF5), read with h5py from the layout the NWB schema
gives, without pynwb: the units table, the trials table, and the rate of
the first ElectricalSeries. Nothing in the file is ever executed."""

from __future__ import annotations

from pathlib import Path
from typing import Optional

import numpy as np

from ._recording import MissingSampleRate, Recording

# Per-unit label columns of the units table, in the order they win: a
# curator's label first, Kilosort's last.
LABEL_COLUMNS = ("label", "quality", "group", "KSLabel")


def _text(value) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8", errors="replace")
    return str(value)


def _electrical_series(group, depth: int = 2):
    """The first ElectricalSeries under group (children in name order,
    depth-first, at most `depth` levels down), or None."""
    import h5py
    for name in sorted(group):
        item = group.get(name)
        if not isinstance(item, h5py.Group):
            continue
        if _text(item.attrs.get("neurodata_type", "")) == "ElectricalSeries":
            return item
        if depth > 1:
            found = _electrical_series(item, depth - 1)
            if found is not None:
                return found
    return None


def _series_rate_and_end(series):
    """(rate Hz, end in seconds) of an ElectricalSeries, either None."""
    start = series.get("starting_time")
    if start is None or "rate" not in start.attrs:
        return None, None
    rate = float(start.attrs["rate"])
    if not np.isfinite(rate) or rate <= 0:
        return None, None
    data = series.get("data")
    end = None
    if data is not None and data.shape:
        end = float(start[()]) + data.shape[0] / rate
    return rate, end


def _seconds(dataset, path: Path, name: str) -> np.ndarray:
    values = np.asarray(dataset[()], dtype=np.float64).ravel()
    if not np.all(np.isfinite(values)):
        raise ValueError(f"{path}: {name} holds values that are not finite")
    return values


def read(path, fs: Optional[float] = None) -> Recording:
    """One ``Recording`` from an NWB file's units table.

    Spike times (seconds) become samples by rounding to the nearest sample
    at ``fs``, else at 1 / the ``resolution`` of units/spike_times, else at
    the rate of the first ElectricalSeries; without any, raises
    ``MissingSampleRate``. The recording ends at the last trial's
    stop_time when there is a trials table, else at the end of that
    ElectricalSeries, else after the last spike. The trials table's
    start_time values become ``events`` and their common duration, when
    they share one after rounding to samples, ``trial_length``.
    """
    import h5py
    path = Path(path)
    if not path.is_file():
        raise ValueError(f"{path} does not exist")
    try:
        handle = h5py.File(path, "r")
    except OSError:
        raise ValueError(f"{path}: not an NWB (HDF5) file") from None
    with handle:
        units_table = handle.get("units")
        if not isinstance(units_table, h5py.Group):
            raise ValueError(f"{path}: no units table (/units), so no "
                             f"sorted spikes to score")
        for name in ("id", "spike_times", "spike_times_index"):
            if not isinstance(units_table.get(name), h5py.Dataset):
                raise ValueError(f"{path}: the units table has no {name}")
        spike_times = units_table["spike_times"]
        ids = np.asarray(units_table["id"][()]).ravel()
        index = np.asarray(units_table["spike_times_index"][()]).ravel()
        if ids.dtype.kind not in "iu" or index.dtype.kind not in "iu":
            raise ValueError(f"{path}: units/id and units/spike_times_index "
                             f"must hold integers")
        if ids.size != index.size:
            raise ValueError(f"{path}: units/id has {ids.size} entries but "
                             f"units/spike_times_index has {index.size}")
        if np.unique(ids).size != ids.size:
            raise ValueError(f"{path}: units/id holds the same id twice")
        index = index.astype(np.int64)
        ends = index
        starts = np.concatenate(([0], index[:-1]))
        if index.size and (np.any(ends < starts) or index.min() < 0
                           or index[-1] > spike_times.shape[0]):
            raise ValueError(f"{path}: units/spike_times_index does not "
                             f"index units/spike_times")

        # The rate that turns seconds into samples.
        series = (_electrical_series(handle["acquisition"])
                  if isinstance(handle.get("acquisition"), h5py.Group)
                  else None)
        series_rate, series_end = (_series_rate_and_end(series)
                                   if series is not None else (None, None))
        resolution = float(spike_times.attrs.get("resolution", -1.0))
        if fs is None:
            if np.isfinite(resolution) and resolution > 0:
                fs = 1.0 / resolution
            elif series_rate is not None:
                fs = series_rate
            else:
                raise MissingSampleRate(
                    f"{path}: the file gives no sampling rate for its spike "
                    f"times (no resolution on units/spike_times, no "
                    f"ElectricalSeries rate): give --fs")
        fs = float(fs)

        labels = {}
        for column in LABEL_COLUMNS:
            data = units_table.get(column)
            if (not isinstance(data, h5py.Dataset)
                    or f"{column}_index" in units_table
                    or data.shape != (ids.size,)):
                continue
            for unit, value in zip(ids, data[()]):
                text = _text(value).strip()
                if text and int(unit) not in labels:
                    labels[int(unit)] = text

        # One unit's slice at a time: check, sort, find the last spike.
        notes, unsorted = [], []
        last = None
        for unit, a, b in zip(ids, starts, ends):
            if a == b:
                continue
            values = np.asarray(spike_times[a:b], dtype=np.float64)
            if not np.all(np.isfinite(values)) or values.min() < 0:
                raise ValueError(f"{path}: spike times of unit {int(unit)} "
                                 f"must be finite seconds of 0 or more")
            if np.any(np.diff(values) < 0):
                unsorted.append(int(unit))
            top = float(values.max())
            last = top if last is None else max(last, top)
        if unsorted:
            notes.append(f"{path}: spike times of unit"
                         f"{'s' if len(unsorted) > 1 else ''} "
                         f"{', '.join(map(str, unsorted))} are not in time "
                         f"order; sorted")

        events = trial_length = None
        n_samples, source = None, "up to the last spike"
        trials = handle.get("intervals/trials")
        if isinstance(trials, h5py.Group) and isinstance(
                trials.get("start_time"), h5py.Dataset):
            start = _seconds(trials["start_time"], path,
                             "intervals/trials/start_time")
            events = np.rint(start * fs).astype(np.int64)
            if isinstance(trials.get("stop_time"), h5py.Dataset):
                stop = _seconds(trials["stop_time"], path,
                                "intervals/trials/stop_time")
                if stop.shape != start.shape:
                    raise ValueError(f"{path}: the trials table's start_time "
                                     f"and stop_time differ in length")
                durations = np.unique(np.rint((stop - start) * fs))
                if durations.size == 1 and durations[0] >= 1:
                    trial_length = int(durations[0])
                if stop.size:
                    n_samples = int(np.rint(stop.max() * fs))
                    source = "to the last trial's stop_time"
        if n_samples is None and series_end is not None:
            n_samples = int(np.rint(series_end * fs))
            source = "to the end of the ElectricalSeries"

    bounds = {int(u): (int(a), int(b)) for u, a, b in zip(ids, starts, ends)}

    def spikes(unit: int) -> np.ndarray:
        a, b = bounds[unit]
        with h5py.File(path, "r") as again:
            values = np.asarray(again["units/spike_times"][a:b],
                                dtype=np.float64)
        return np.sort(np.rint(values * fs).astype(np.int64))

    order = np.argsort(ids, kind="stable")
    return Recording(
        path=path, format="nwb", units=ids[order].astype(np.int64),
        sample_rate=fs, n_samples=n_samples, length_source=source,
        labels=labels, events=events, trial_length=trial_length,
        notes=tuple(notes), _spikes=spikes,
        _last_spike=None if last is None else int(np.rint(last * fs)))
