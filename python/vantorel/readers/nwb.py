"""NWB 2.x files (HDF5), read with h5py from the layout the NWB schema
gives, without pynwb: the units table, the trials table, and the rate of
the first ElectricalSeries. Nothing in the file is ever executed, and
nothing outside it is read: every component of every path is looked at as
a link first, and external links, datasets stored in other files and
virtual datasets are refused."""

from __future__ import annotations

import math
from pathlib import Path
from typing import Optional

import numpy as np

from .._checks import MAX_SAMPLE, printable
from ._files import regular_file, shown
from ._recording import MissingSampleRate, Recording

# Per-unit label columns of the units table, in the order they win: a
# curator's label first, Kilosort's last.
LABEL_COLUMNS = ("label", "quality", "group", "KSLabel")

# Soft links followed on the way to one object; more is taken for a loop.
_MAX_HOPS = 40
# Values read from a dataset at a time, so that checking a column never
# holds more than this many of them beyond what is kept.
_BLOCK = 1 << 20
# The most a compressed dataset may unpack to, in times what it stores.
_MAX_RATIO = 64


def _text(value) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8", errors="replace")
    return str(value)


class _File:
    """An open NWB file whose objects are reached only through hard links
    and soft links within it."""

    def __init__(self, path: Path, handle):
        self.path, self.handle = path, handle

    def refuse(self, what: str):
        raise ValueError(f"{shown(self.path)}: {what}")

    def get(self, name: str, hops: int = 0):
        """The object at the absolute path `name`, or None when a
        component is missing; refuses an external link on the way, and
        soft links that never end."""
        import h5py
        node, at = self.handle, ""
        for part in [p for p in name.split("/") if p]:
            if not isinstance(node, h5py.Group):
                return None
            try:
                link = node.get(part, getlink=True)
            except (KeyError, RuntimeError, OSError, TypeError):
                self.refuse(f"{printable(at + '/' + part)} is a link of a "
                            f"kind that is not read")
            if link is None:
                return None
            at = f"{at}/{part}"
            if isinstance(link, h5py.ExternalLink):
                self.refuse(f"{printable(at.lstrip('/'))} is an external "
                            f"link to "
                            f"{printable(link.filename)}: only what the file "
                            f"itself holds is read")
            if isinstance(link, h5py.SoftLink):
                if hops >= _MAX_HOPS:
                    self.refuse(f"{printable(at.lstrip('/'))}: its soft "
                                f"links lead to "
                                f"one another without end")
                target = link.path
                if not target.startswith("/"):
                    target = at.rsplit("/", 1)[0] + "/" + target
                node = self.get(target, hops + 1)
                if node is None:
                    return None
            elif isinstance(link, h5py.HardLink):
                try:
                    node = node.get(part)
                except (KeyError, RuntimeError, OSError) as error:
                    self.refuse(f"{printable(at.lstrip('/'))} cannot be "
                                f"opened "
                                f"({printable(error)})")
            else:
                self.refuse(f"{printable(at.lstrip('/'))} is a link of a "
                            f"kind that is not read")
        return node

    def group(self, name: str):
        import h5py
        node = self.get(name)
        return node if isinstance(node, h5py.Group) else None

    def dataset(self, name: str, kinds: str = "iuf", ndim: Optional[int] = 1,
                what: str = "numbers"):
        """The dataset at `name` (None when missing), checked: in this
        file, of `kinds` of numbers and `ndim` dimensions, and holding the
        data it declares."""
        import h5py
        node = self.get(name)
        if node is None:
            return None
        shown_name = printable(name.strip("/"))
        if not isinstance(node, h5py.Dataset):
            self.refuse(f"{shown_name} is not a dataset")
        if node.is_virtual:
            self.refuse(f"{shown_name} is a virtual dataset, whose data lie "
                        f"in other files: only what the file itself holds "
                        f"is read")
        creation = node.id.get_create_plist()
        if creation.get_external_count() > 0:
            self.refuse(f"{shown_name} keeps its data in an external file: "
                        f"only what the file itself holds is read")
        if node.dtype.kind not in kinds or node.dtype.fields is not None:
            self.refuse(f"{shown_name} holds {printable(node.dtype)} values, "
                        f"expected {what}")
        if ndim is not None and node.ndim != ndim:
            shape = "a scalar" if node.ndim == 0 else f"shape {node.shape}"
            self.refuse(f"{shown_name} is {shape}, expected "
                        f"{'a 1-D array' if ndim == 1 else f'{ndim}-D'}")
        self._check_stored(node, shown_name, creation)
        return node

    def _check_stored(self, node, name: str, creation) -> None:
        """Refuses a dataset that declares more data than the file stores
        (reading it would give fill values and may claim any memory):
        uncompressed data must be stored in full, compressed chunked data
        in every chunk its shape needs."""
        if node.size == 0 or node.dtype.kind not in "iuf":
            return
        declared = node.size * node.dtype.itemsize
        stored = node.id.get_storage_size()
        if node.chunks is None or creation.get_nfilters() == 0:
            if stored < declared:
                self.refuse(f"{name} declares {node.size} values "
                            f"({declared} bytes) but the file stores "
                            f"{stored} bytes of them")
            return
        needed = math.prod(-(-n // c) for n, c in zip(node.shape,
                                                        node.chunks))
        present = node.id.get_num_chunks()
        if present < needed:
            self.refuse(f"{name} declares {node.size} values in {needed} "
                        f"chunks but the file stores {present} of them")
        # Spike times, ids and indices compress a few times, not more: a
        # file that would unpack into far more is refused before it is.
        if declared > _MAX_RATIO * stored + _BLOCK * 8:
            self.refuse(f"{name} declares {declared} bytes, more than "
                        f"{_MAX_RATIO} times the {stored} bytes it stores")


class _Latest:
    """The `count` largest of the values added, in memory of that size."""

    def __init__(self, count: int):
        self.count, self.kept = count, np.zeros(0, dtype=np.int64)

    def add(self, values: np.ndarray) -> None:
        if self.count <= 0:
            return
        merged = np.concatenate((self.kept, values))
        if merged.size > self.count:
            merged = np.partition(merged, merged.size - self.count)[
                merged.size - self.count:]
        self.kept = merged

    def first(self):
        """The smallest of the largest values, None without any."""
        return int(self.kept.min()) if self.kept.size else None


def _read(dataset, start: int = 0, stop: Optional[int] = None,
          dtype=np.float64) -> np.ndarray:
    """dataset[start:stop] as `dtype`, read a block at a time."""
    stop = dataset.shape[0] if stop is None else stop
    values = np.empty(max(0, stop - start), dtype=dtype)
    for at in range(start, stop, _BLOCK):
        end = min(stop, at + _BLOCK)
        values[at - start:end - start] = dataset[at:end]
    return values


def _electrical_series(nwb: _File, name: str, notes: list, depth: int = 2):
    """The path of the first ElectricalSeries under the group `name`
    (children in name order, depth-first, at most `depth` levels down), or
    None; an external link on the way is said in `notes` and passed by."""
    import h5py
    group = nwb.get(name)
    if not isinstance(group, h5py.Group):
        return None
    for child in sorted(group):
        path = f"{name}/{child}"
        if isinstance(group.get(child, getlink=True), h5py.ExternalLink):
            notes.append(f"{shown(nwb.path)}: {printable(path.strip('/'))} "
                         f"is an external link, not followed: the "
                         f"recording's length is not taken from it")
            continue
        item = nwb.get(path)
        if not isinstance(item, h5py.Group):
            continue
        if _text(item.attrs.get("neurodata_type", "")) == "ElectricalSeries":
            return path
        if depth > 1:
            found = _electrical_series(nwb, path, notes, depth - 1)
            if found is not None:
                return found
    return None


def _scalar(value) -> Optional[float]:
    """A finite float from an attribute that holds one number, else None."""
    value = np.asarray(value)
    if value.size != 1 or value.dtype.kind not in "iuf":
        return None
    number = float(value.reshape(()))
    return number if math.isfinite(number) else None


def _series_rate_and_end(nwb: _File, path: str):
    """(rate Hz, end in seconds) of an ElectricalSeries, either None."""
    start = nwb.dataset(f"{path}/starting_time", ndim=0)
    if start is None:
        return None, None
    rate = _scalar(start.attrs.get("rate"))
    if rate is None or rate <= 0:
        return None, None
    data = nwb.get(f"{path}/data")
    end = None
    import h5py
    if isinstance(data, h5py.Dataset) and data.shape:
        # Only the shape is read, which the file itself holds.
        offset = _scalar(start[()])
        if offset is not None:
            end = offset + data.shape[0] / rate
    return rate, end


def _seconds(nwb: _File, name: str) -> Optional[np.ndarray]:
    dataset = nwb.dataset(name)
    if dataset is None:
        return None
    values = _read(dataset)
    if not np.all(np.isfinite(values)):
        nwb.refuse(f"{name.strip('/')} holds values that are not finite")
    return values


def _samples(seconds: np.ndarray, fs: float, nwb: _File,
             what: str) -> np.ndarray:
    """Seconds to the nearest sample at fs, refusing what lies beyond the
    largest sample index taken."""
    samples = seconds * fs
    if samples.size and np.abs(samples).max() > MAX_SAMPLE:
        nwb.refuse(f"{what} reaches {np.abs(seconds).max():g} s, beyond "
                   f"2**62 samples at {fs:g} Hz")
    return np.rint(samples).astype(np.int64)


def _float32_note(nwb: _File, last: float, fs: float) -> Optional[str]:
    """A warning when float32 spike times are coarser than a tenth of a
    sample at the last spike: the times are rounded to that step."""
    step = float(np.spacing(np.float32(last)))
    if step * fs <= 0.1:
        return None
    return (f"warning: {shown(nwb.path)}: units/spike_times are float32, "
            f"which near the last spike ({last:g} s) step by {step:.3g} s "
            f"({step * fs:.3g} samples at {fs:g} Hz): the spike times are no "
            f"finer than that")


def _column_names(nwb: _File) -> list:
    """The units table's columns as its colnames attribute lists them."""
    names = nwb.group("units").attrs.get("colnames")
    if names is None:
        return []
    return [_text(name) for name in np.atleast_1d(names)]


def _label_column(nwb: _File, column: str, count: int) -> tuple:
    """(texts of one unit label column, None) or (None, why it holds no
    labels); a column that is not there at all gives (None, None)."""
    import h5py
    listed = column in _column_names(nwb)
    link = nwb.group("units").get(column, getlink=True)
    if link is None:
        return None, ("is listed among the table's columns but not stored"
                      if listed else None)
    if nwb.get(f"units/{column}_index") is not None:
        return None, "holds several values per unit"
    data = nwb.get(f"units/{column}")
    if not isinstance(data, h5py.Dataset):
        return None, "is not a dataset"
    dtype = data.dtype
    if h5py.check_dtype(ref=dtype) is not None:
        return None, "holds references to other objects, not texts"
    if dtype.kind not in "SOU" or dtype.fields is not None:
        return None, f"holds {printable(dtype)} values, not texts"
    if data.shape != (count,):
        return None, (f"holds {data.size} values for {count} units"
                      if data.ndim == 1 else
                      f"is of shape {data.shape}, not one text per unit")
    data = nwb.dataset(f"units/{column}", kinds="SOU", what="texts")
    return [_text(value).strip() for value in data[()]], None


def _labels(nwb: _File, ids: np.ndarray, column: Optional[str],
            notes: list) -> dict:
    """Each unit's label, from the known label columns (the first that has
    one wins) or from the one column named; a known column that holds no
    texts is passed by with a note, a named one is refused."""
    labels: dict = {}
    for name in (column,) if column is not None else LABEL_COLUMNS:
        texts, reason = _label_column(nwb, name, ids.size)
        if column is not None and texts is None:
            present = [c for c in _column_names(nwb) if c not in (
                "spike_times", "id") and not c.endswith("_index")]
            reason = reason or "is not in the units table"
            nwb.refuse(f"--label-column {printable(column)}: units/"
                       f"{printable(column)} {reason} (the table's columns: "
                       f"{printable(', '.join(present)) or 'none'})")
        if reason is not None:
            notes.append(f"{shown(nwb.path)}: units/{name} {reason}; not "
                         f"taken as the units' labels")
        for unit, text in zip(ids, texts or ()):
            if text and int(unit) not in labels:
                labels[int(unit)] = text
    return labels


def read(path, fs: Optional[float] = None,
         label_column: Optional[str] = None) -> Recording:
    """One ``Recording`` from an NWB file's units table.

    Spike times (seconds) become samples by rounding to the nearest sample
    at ``fs``, else at 1 / the ``resolution`` of units/spike_times, else at
    the rate of the first ElectricalSeries; without any, raises
    ``MissingSampleRate``. The recording ends where the raw data end (that
    ElectricalSeries), else at the last trial's stop_time when there is a
    trials table, else after the last spike. The trials table's
    start_time values become ``events`` and their common duration, when
    they share one after rounding to samples, ``trial_length``. Labels
    come from the first of LABEL_COLUMNS that holds texts, or from
    ``label_column``; a known column that holds something else (the
    shank's number in ``group``, references) is passed by with a note.
    """
    import h5py
    path = Path(path)
    regular_file(path)
    try:
        handle = h5py.File(path, "r")
    except OSError:
        raise ValueError(f"{shown(path)}: not an NWB (HDF5) file") from None
    with handle:
        try:
            return _read_open(_File(path, handle), fs, label_column)
        except (OSError, RuntimeError, KeyError) as error:
            raise ValueError(_damaged(path, error)) from None


def _damaged(path: Path, error: BaseException) -> str:
    """What a read that HDF5 itself failed says: the file is damaged."""
    reason = printable(str(error).splitlines()[0] if str(error) else
                       type(error).__name__)[:200]
    return f"{shown(path)}: damaged HDF5 data ({reason})"


def _read_open(nwb: _File, fs: Optional[float],
               label_column: Optional[str]) -> Recording:
    import h5py
    path = nwb.path
    if nwb.group("units") is None:
        nwb.refuse("no units table (/units), so no sorted spikes to score")
    for name in ("id", "spike_times", "spike_times_index"):
        if not isinstance(nwb.get(f"units/{name}"), h5py.Dataset):
            nwb.refuse(f"the units table has no {name}")
    ids_set = nwb.dataset("units/id", kinds="iu", what="integer ids")
    index_set = nwb.dataset("units/spike_times_index", kinds="iu",
                            what="integer indices")
    spike_times = nwb.dataset("units/spike_times", kinds="f",
                              what="spike times in seconds (floats)")
    ids = _read(ids_set, dtype=ids_set.dtype)
    index = _read(index_set, dtype=index_set.dtype)
    if ids.size != index.size:
        nwb.refuse(f"units/id has {ids.size} entries but "
                   f"units/spike_times_index has {index.size}")
    if ids.dtype.kind == "u" and ids.size and ids.max() > np.iinfo(
            np.int64).max:
        ids = ids.astype(np.uint64)
    else:
        ids = ids.astype(np.int64)
    if np.unique(ids).size != ids.size:
        nwb.refuse("units/id holds the same id twice")
    if index.dtype.kind == "u" and index.size and index.max() > np.iinfo(
            np.int64).max:
        nwb.refuse("units/spike_times_index does not index "
                   "units/spike_times")
    index = index.astype(np.int64)
    ends = index
    starts = np.concatenate(([0], index[:-1])).astype(np.int64)
    if index.size and (np.any(ends < starts) or index.min() < 0
                       or index[-1] > spike_times.shape[0]):
        nwb.refuse("units/spike_times_index does not index "
                   "units/spike_times")

    # The rate that turns seconds into samples.
    notes = []
    series = _electrical_series(nwb, "/acquisition", notes)
    series_rate = series_end = None
    if series is not None:
        try:
            series_rate, series_end = _series_rate_and_end(nwb, series)
        except ValueError as error:
            # Its data may be kept in another file: the recording's length
            # and rate are then not taken from it.
            notes.append(f"{error}; so the recording's length is not taken "
                         f"from {printable(series.strip('/'))}")
    resolution = spike_times.attrs.get("resolution")
    if resolution is not None:
        given = resolution
        resolution = _scalar(given)
        if resolution is None:
            nwb.refuse(f"the resolution of units/spike_times is "
                       f"{printable(repr(given))[:60]}, not one finite "
                       f"number of seconds")
    own_rate = None
    if resolution is not None and resolution > 0:
        own_rate = 1.0 / resolution
    elif series_rate is not None:
        own_rate = series_rate
    if fs is None:
        if own_rate is None:
            raise MissingSampleRate(
                f"{shown(path)}: the file gives no sampling rate for its "
                f"spike times (no resolution on units/spike_times, no "
                f"ElectricalSeries rate): give --fs")
        fs = own_rate
    fs = float(fs)

    labels = _labels(nwb, ids, label_column, notes)

    # One block of one unit's slice at a time: check, find the last spike
    # and the unsorted units, and keep the latest 0.1 % of the spikes, the
    # first of which is where the bulk of them end.
    unsorted, last = [], None
    total = int(index[-1]) if index.size else 0
    latest = _Latest(total - max(0, math.ceil(0.999 * total) - 1))
    for unit, a, b in zip(ids, starts, ends):
        previous = None
        for at in range(int(a), int(b), _BLOCK):
            values = _read(spike_times, at, min(int(b), at + _BLOCK))
            if not np.all(np.isfinite(values)) or values.min() < 0:
                nwb.refuse(f"spike times of unit {int(unit)} must be "
                           f"finite seconds of 0 or more")
            if (np.any(np.diff(values) < 0) or previous is not None
                    and values[0] < previous) and int(unit) not in unsorted:
                unsorted.append(int(unit))
            previous = values[-1]
            top = float(values.max())
            last = top if last is None else max(last, top)
            latest.add(_samples(values, fs, nwb,
                                f"the spike times of unit {int(unit)}"))
    if unsorted:
        notes.append(f"{shown(path)}: spike times of unit"
                     f"{'s' if len(unsorted) > 1 else ''} "
                     f"{', '.join(map(str, unsorted))} are not in time "
                     f"order; sorted")
    if last is not None and spike_times.dtype.itemsize < 8:
        note = _float32_note(nwb, last, fs)
        if note is not None:
            notes.append(note)
    bulk_end = latest.first()

    # The recording's end: the raw data's, else the last trial's, else the
    # last spike's.
    events = trial_length = None
    n_samples, source = None, "up to the last spike"
    start = _seconds(nwb, "intervals/trials/start_time")
    if start is not None:
        events = _samples(start, fs, nwb, "intervals/trials/start_time")
        stop = _seconds(nwb, "intervals/trials/stop_time")
        if stop is not None:
            if stop.shape != start.shape:
                nwb.refuse("the trials table's start_time and stop_time "
                           "differ in length")
            stop_samples = _samples(stop, fs, nwb,
                                    "intervals/trials/stop_time")
            durations = np.unique(stop_samples - events)
            if durations.size == 1 and durations[0] >= 1:
                trial_length = int(durations[0])
            if stop.size:
                n_samples = int(stop_samples.max())
                source = "to the last trial's stop_time"
    if series_end is not None:
        if abs(series_end) * fs > MAX_SAMPLE:
            nwb.refuse(f"{printable(series.strip('/'))} ends at "
                       f"{series_end:g} s, beyond 2**62 samples")
        n_samples = int(np.rint(series_end * fs))
        source = "to the end of the ElectricalSeries"

    bounds = {int(u): (int(a), int(b)) for u, a, b in zip(ids, starts, ends)}

    def spikes(unit: int) -> np.ndarray:
        a, b = bounds[unit]
        try:
            with h5py.File(path, "r") as again:
                values = _read(again["units/spike_times"], a, b)
        except (OSError, RuntimeError, KeyError) as error:
            raise ValueError(_damaged(path, error)) from None
        return np.sort(np.rint(values * fs).astype(np.int64))

    order = np.argsort(ids, kind="stable")
    return Recording(
        path=path, format="nwb", units=ids[order],
        sample_rate=fs, n_samples=n_samples, length_source=source,
        labels=labels, events=events, trial_length=trial_length,
        notes=tuple(notes), own_rate=own_rate, bulk_end=bulk_end,
        _spikes=spikes,
        _last_spike=None if last is None else int(np.rint(last * fs)))
