"""Small NWB 2.x files written with h5py in the layout the NWB schema gives
(the parts a spike-data reader uses), for the reader's tests."""

from __future__ import annotations

import h5py
import numpy as np

_TEXT = h5py.string_dtype("utf-8")


def _table(group, neurodata_type, colnames, description):
    group.attrs["namespace"] = "core"
    group.attrs["neurodata_type"] = neurodata_type
    group.attrs["colnames"] = np.array(colnames, dtype=object)
    group.attrs["description"] = description


def write_nwb(path, spikes_s, ids=None, resolution=None, labels=None,
              trials=None, series_rate=None, series_samples=0,
              index_dtype=np.uint32, units=True):
    """An NWB file of sorted units.

    spikes_s: one float64 array of spike times in seconds per unit (in
    the order given, unsorted ones stay so); ids: their ids (default 0..);
    resolution: the spike_times attribute (omitted when None); labels:
    {column: [text per unit]}; trials: (start_time, stop_time) arrays for
    /intervals/trials; series_rate: an ElectricalSeries in /acquisition of
    series_samples samples at that rate; units False leaves /units out.
    """
    ids = np.arange(len(spikes_s)) if ids is None else np.asarray(ids)
    with h5py.File(path, "w") as f:
        f.attrs["namespace"] = "core"
        f.attrs["neurodata_type"] = "NWBFile"
        f.attrs["nwb_version"] = "2.6.0"
        f.create_dataset("identifier", data="test", dtype=_TEXT)
        f.create_dataset("session_start_time",
                         data="2024-01-01T00:00:00+00:00", dtype=_TEXT)
        acquisition = f.create_group("acquisition")
        f.create_group("analysis")
        f.create_group("processing")
        if series_rate is not None:
            series = acquisition.create_group("ElectricalSeries")
            series.attrs["namespace"] = "core"
            series.attrs["neurodata_type"] = "ElectricalSeries"
            series.create_dataset("data", shape=(series_samples, 4),
                                  dtype=np.int16)
            start = series.create_dataset("starting_time", data=0.0)
            start.attrs["rate"] = float(series_rate)
            start.attrs["unit"] = "seconds"
        if units:
            table = f.create_group("units")
            columns = ["spike_times"] + list(labels or {})
            _table(table, "Units", columns, "sorted units")
            table.create_dataset("id", data=ids.astype(np.int64))
            flat = (np.concatenate(spikes_s) if len(spikes_s)
                    else np.zeros(0))
            times = table.create_dataset("spike_times",
                                         data=flat.astype(np.float64))
            if resolution is not None:
                times.attrs["resolution"] = float(resolution)
            ends = np.cumsum([len(s) for s in spikes_s]).astype(index_dtype)
            index = table.create_dataset("spike_times_index", data=ends)
            index.attrs["neurodata_type"] = "VectorIndex"
            index.attrs["target"] = times.ref
            for column, values in (labels or {}).items():
                table.create_dataset(column, data=list(values), dtype=_TEXT)
        if trials is not None:
            intervals = f.create_group("intervals")
            table = intervals.create_group("trials")
            _table(table, "TimeIntervals", ["start_time", "stop_time"],
                   "trials")
            start, stop = (np.asarray(v, dtype=np.float64) for v in trials)
            table.create_dataset("id", data=np.arange(start.size))
            table.create_dataset("start_time", data=start)
            table.create_dataset("stop_time", data=stop)
    return path
