"""Sorted spikes handed in as the field's own objects: a SpikeInterface
sorting (``BaseSorting`` from any of its extractors, or a
``SortingAnalyzer``) and a pynapple ``TsGroup``, with a pynapple
``IntervalSet`` as trials. Each becomes what the scoring takes: spike
samples, each spike's unit, the rate, the recording's length, the units'
labels. Neither package is imported unless such an object (or a
SpikeInterface folder) is handed in; the objects are told by their type's
module, so that the package imports without them."""

from __future__ import annotations

import math
import pickle
import re
import sys
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

import numpy as np

from ._checks import MAX_SAMPLE, printable
from .readers import Recording
from .readers._files import shown
from .readers._recording import bulk_end_of
from .readers.kilosort import read_params

# The grid a TsGroup's seconds are put on when no rate is given: one
# sample a microsecond, far finer than the robust form's bins, so that
# each spike falls in the bin its time in seconds gives.
SECONDS_GRID_HZ = 1_000_000.0
# The properties and metadata that hold unit labels, in the order they
# win: a curator's first (SpikeInterface names phy's group "quality"),
# Kilosort's last.
LABEL_PROPERTIES = ("label", "quality", "KSLabel")


@dataclass(frozen=True, eq=False)
class SpikeSource:
    """A sorting's spikes as the scoring takes them.

    Attributes
    ----------
    kind : str
        "spikeinterface" or "pynapple".
    spike_times : numpy.ndarray
        int64 sample index of every spike at ``fs``, in time order.
    spike_clusters : numpy.ndarray
        int64 unit of every spike.
    fs : float
        Hz: the sorting's own rate, or the grid a TsGroup's seconds are
        put on.
    units : numpy.ndarray
        int64 unit ids, ascending.
    unit_ids : dict
        Each unit's id in the object itself (SpikeInterface ids may be
        texts such as "3").
    n_samples : int or None
        The recording's length in samples, when the object knows it.
    labels : dict
        Unit to label, for the units that have one.
    notes : tuple of str
        What was passed by (a label property that holds no texts).

    Examples
    --------
    >>> import numpy as np
    >>> import pynapple as nap
    >>> import vantorel
    >>> group = nap.TsGroup({4: nap.Ts(t=np.array([0.25, 1.5])),
    ...                      9: nap.Ts(t=np.array([0.5]))},
    ...                     time_support=nap.IntervalSet(0, 2))
    >>> source = vantorel.spike_source(group, fs=1000)
    >>> source.spike_times.tolist(), source.spike_clusters.tolist()
    ([250, 500, 1500], [4, 9, 4])
    >>> source.n_samples
    2000
    """

    kind: str
    spike_times: np.ndarray
    spike_clusters: np.ndarray
    fs: float
    units: np.ndarray
    unit_ids: dict = field(default_factory=dict)
    n_samples: Optional[int] = None
    labels: dict = field(default_factory=dict)
    notes: tuple = ()


def _package_of(value) -> str:
    return type(value).__module__.split(".")[0]


def is_sorting(value) -> bool:
    """A SpikeInterface BaseSorting or SortingAnalyzer."""
    return _package_of(value) == "spikeinterface" and (
        hasattr(value, "get_unit_spike_train") or hasattr(value, "sorting"))


def is_ts_group(value) -> bool:
    """A pynapple TsGroup."""
    return (_package_of(value) == "pynapple"
            and type(value).__name__ == "TsGroup")


def is_interval_set(value) -> bool:
    """A pynapple IntervalSet."""
    return (_package_of(value) == "pynapple"
            and type(value).__name__ == "IntervalSet")


def is_source(value) -> bool:
    """An object ``spike_source`` turns into spikes."""
    return is_sorting(value) or is_ts_group(value)


def _integer_ids(ids, what: str) -> np.ndarray:
    """Unit ids as int64: integers, or texts of whole numbers; others are
    refused, since every row and file names its unit by a number."""
    values = list(ids)
    numbers = []
    for value in values:
        if isinstance(value, (int, np.integer)) and not isinstance(
                value, (bool, np.bool_)):
            numbers.append(int(value))
        elif isinstance(value, str) and re.fullmatch(r"\s*-?\d{1,18}\s*",
                                                     value):
            numbers.append(int(value))
        else:
            bad = ", ".join(repr(v) for v in values[:5])
            raise ValueError(
                f"{what}'s unit ids must be whole numbers to be scored (each "
                f"row names its unit by one); they are {printable(bad)}"
                f"{', ...' if len(values) > 5 else ''}: rename them first, "
                f"e.g. sorting.select_units(sorting.unit_ids, "
                f"renamed_unit_ids=range(len(sorting.unit_ids)))")
    found = np.asarray(numbers, dtype=np.int64)
    if np.unique(found).size != found.size:
        raise ValueError(f"{what}'s unit ids {printable(values)[:120]} name "
                         f"one number twice")
    return found


def _labels(columns: dict, units: np.ndarray, label_column: Optional[str],
            what: str, notes: list) -> dict:
    """Labels from `columns` (name to one value per unit): the known label
    columns that hold texts (the first that gives a unit one wins), or the
    one column named; numbers are no labels."""
    names = (label_column,) if label_column is not None else LABEL_PROPERTIES
    labels: dict = {}
    for name in names:
        if name not in columns:
            if label_column is not None:
                present = ", ".join(sorted(columns)) or "none"
                raise ValueError(f"{what} has no property {printable(name)} "
                                 f"to take labels from (its properties: "
                                 f"{printable(present)[:200]})")
            continue
        values = np.asarray(columns[name])
        if values.dtype.kind not in "OUS" or any(
                not isinstance(v, (str, bytes)) for v in values
                if values.dtype.kind == "O" and v is not None
                and not (isinstance(v, float) and math.isnan(v))):
            reason = (f"its {printable(name)} holds {values.dtype} values, "
                      f"not texts")
            if label_column is not None:
                raise ValueError(f"{what}: {reason}, so no unit labels")
            notes.append(f"{what}: {reason}; not taken as the units' labels")
            continue
        for unit, value in zip(units, values):
            if isinstance(value, bytes):
                value = value.decode("utf-8", errors="replace")
            text = "" if value is None or not isinstance(value, str) \
                else value.strip()
            if text and int(unit) not in labels:
                labels[int(unit)] = text
    return labels


def _sorting_of(value):
    """(BaseSorting, the analyzer or None) of a sorting or an analyzer."""
    if hasattr(value, "get_unit_spike_train"):
        return value, None
    return value.sorting, value


def _sorting_samples(sorting, analyzer) -> Optional[int]:
    """The recording's length of a one-segment sorting, when a recording
    is attached (the analyzer's, or one registered with the sorting)."""
    try:
        if analyzer is not None:
            return int(analyzer.get_num_samples(0))
        if sorting.has_recording():
            return int(sorting.get_num_samples(0))
    except (AttributeError, AssertionError, ValueError, TypeError):
        return None
    return None


def from_sorting(value, fs: Optional[float] = None,
                 label_column: Optional[str] = None) -> SpikeSource:
    """The spikes of a SpikeInterface BaseSorting or SortingAnalyzer: its
    sample indices at its own rate, its unit ids, its properties ``label``,
    ``quality`` (phy's curation) and ``KSLabel`` as labels.

    A sorting of more than one segment is refused: its segments are
    separate recordings, whose trials cannot be cut across them; score one
    at a time (``sorting.select_segments([k])``)."""
    sorting, analyzer = _sorting_of(value)
    what = type(value).__name__
    rate = float(sorting.get_sampling_frequency())
    if fs is not None and float(fs) != rate:
        raise ValueError(f"fs={float(fs):g}: the {what}'s spikes are samples "
                         f"at its own rate, {rate:g} Hz; leave fs out")
    segments = int(sorting.get_num_segments())
    if segments != 1:
        raise ValueError(
            f"the {what} has {segments} segments, separate recordings that "
            f"no trial may cross: score one segment at a time, "
            f"sorting.select_segments([k]) for segment k")
    ids = list(sorting.unit_ids)
    units = _integer_ids(ids, f"the {what}")
    times, clusters = [], []
    for unit, unit_id in zip(units, ids):
        train = np.asarray(sorting.get_unit_spike_train(unit_id,
                                                        segment_index=0))
        times.append(train.astype(np.int64))
        clusters.append(np.full(train.size, unit, dtype=np.int64))
    spike_times = np.concatenate(times) if times else np.zeros(0, np.int64)
    spike_clusters = (np.concatenate(clusters) if clusters
                      else np.zeros(0, np.int64))
    order = np.argsort(spike_times, kind="stable")
    notes: list = []
    properties = {key: sorting.get_property(key)
                  for key in sorting.get_property_keys()}
    labels = _labels(properties, units, label_column, f"the {what}", notes)
    order_ids = np.argsort(units)
    return SpikeSource(
        kind="spikeinterface", spike_times=spike_times[order],
        spike_clusters=spike_clusters[order], fs=rate,
        units=units[order_ids],
        unit_ids={int(u): i for u, i in zip(units, ids)},
        n_samples=_sorting_samples(sorting, analyzer), labels=labels,
        notes=tuple(notes))


def _seconds_to_samples(seconds: np.ndarray, fs: float, what: str):
    seconds = np.asarray(seconds, dtype=np.float64)
    if seconds.size and (not np.all(np.isfinite(seconds))
                         or seconds.min() < 0):
        raise ValueError(f"{what} must be finite seconds of 0 or more")
    samples = seconds * fs
    if samples.size and samples.max() > MAX_SAMPLE:
        raise ValueError(f"{what} reach {seconds.max():g} s, beyond 2**62 "
                         f"samples at {fs:g} Hz")
    return np.rint(samples).astype(np.int64)


def from_ts_group(group, fs: Optional[float] = None, form: str = "robust",
                  label_column: Optional[str] = None) -> SpikeSource:
    """The spikes of a pynapple TsGroup: its times (seconds) rounded to
    the nearest sample at ``fs``, else, in the robust form, on a grid of
    ``SECONDS_GRID_HZ``; its keys as units, its metadata ``label``,
    ``quality`` or ``KSLabel`` as labels; the recording ends where its
    time support does. The classic form scores the stamps at their own
    rate, which a TsGroup does not hold: it needs ``fs``."""
    if fs is None:
        if form == "classic":
            raise ValueError(
                "form='classic' scores spikes at the rate that stamped "
                "them, which a TsGroup (times in seconds) does not hold: "
                "give fs=, or score in the robust form")
        fs = SECONDS_GRID_HZ
    fs = float(fs)
    if not (math.isfinite(fs) and fs > 0):
        raise ValueError(f"fs must be a positive number of Hz, got {fs:g}")
    keys = list(group.keys())
    units = _integer_ids(keys, "the TsGroup")
    times, clusters = [], []
    for unit, key in zip(units, keys):
        samples = _seconds_to_samples(np.asarray(group[key].t), fs,
                                      f"the spike times of unit {int(unit)}")
        times.append(samples)
        clusters.append(np.full(samples.size, unit, dtype=np.int64))
    spike_times = np.concatenate(times) if times else np.zeros(0, np.int64)
    spike_clusters = (np.concatenate(clusters) if clusters
                      else np.zeros(0, np.int64))
    order = np.argsort(spike_times, kind="stable")
    n_samples = None
    support = getattr(group, "time_support", None)
    if support is not None and len(support):
        end = _seconds_to_samples(np.asarray(support.end)[-1:], fs,
                                  "the TsGroup's time support")[0]
        last = int(spike_times.max()) + 1 if spike_times.size else 0
        n_samples = max(int(end), last) or None
    notes: list = []
    columns = {name: np.asarray(group.get_info(name))
               for name in getattr(group, "metadata_columns", ())}
    labels = _labels(columns, units, label_column, "the TsGroup", notes)
    return SpikeSource(
        kind="pynapple", spike_times=spike_times[order],
        spike_clusters=spike_clusters[order], fs=fs,
        units=np.sort(units), unit_ids={int(u): k for u, k in
                                        zip(units, keys)},
        n_samples=n_samples, labels=labels, notes=tuple(notes))


def spike_source(value, fs: Optional[float] = None, form: str = "robust",
                 label_column: Optional[str] = None) -> SpikeSource:
    """The spikes of a SpikeInterface sorting or a pynapple TsGroup, as
    ``score_units`` takes them when either is its first argument.

    Parameters
    ----------
    value : BaseSorting, SortingAnalyzer or TsGroup
        A SpikeInterface sorting of one segment (samples at its own rate)
        or a pynapple TsGroup (times in seconds).
    fs : float, optional
        Hz. For a TsGroup the rate its seconds are rounded to (default
        ``SECONDS_GRID_HZ`` in the robust form; the classic form needs
        it); for a sorting, if given, its own rate.
    form : {"robust", "classic"}, default "robust"
        The form the spikes will be scored in.
    label_column : str, optional
        The property (SpikeInterface) or metadata column (pynapple) that
        holds the labels; default ``label``, ``quality``, then ``KSLabel``.

    Returns
    -------
    SpikeSource

    Raises
    ------
    TypeError
        For another object.
    ValueError
        For a sorting of several segments, an ``fs`` other than the
        sorting's rate, a TsGroup in the classic form without ``fs``, unit
        ids that are not whole numbers, or a named label column that is
        missing or holds numbers.

    Examples
    --------
    >>> import spikeinterface.core as si
    >>> import vantorel
    >>> sorting = si.NumpySorting.from_unit_dict(
    ...     {3: np.array([10, 300]), 5: np.array([40])}, 1000.0)
    >>> sorting.set_property("quality", np.array(["good", "mua"]))
    >>> source = vantorel.spike_source(sorting)
    >>> source.fs, source.units.tolist(), source.labels
    (1000.0, [3, 5], {3: 'good', 5: 'mua'})
    """
    if is_sorting(value):
        return from_sorting(value, fs, label_column)
    if is_ts_group(value):
        return from_ts_group(value, fs, form, label_column)
    raise TypeError(f"{type(value).__name__} is neither a SpikeInterface "
                    f"sorting nor a pynapple TsGroup")


def intervals_as_trials(intervals, fs: float, trial_length=None) -> tuple:
    """(event times in seconds, trial length in samples) of a pynapple
    IntervalSet: each interval is a trial from its start; their common
    length, after rounding to samples at ``fs``, unless ``trial_length``
    is given (then returned as it is)."""
    starts = np.asarray(intervals.start, dtype=np.float64)
    ends = np.asarray(intervals.end, dtype=np.float64)
    if trial_length is not None:
        return starts, trial_length
    lengths = np.unique(_seconds_to_samples(ends, fs, "the intervals' ends")
                        - _seconds_to_samples(starts, fs,
                                              "the intervals' starts"))
    if lengths.size == 0:
        raise ValueError("the IntervalSet holds no interval, so no trial")
    if lengths.size > 1:
        seconds = ends - starts
        raise ValueError(
            f"the IntervalSet's intervals last {seconds.min():g} s to "
            f"{seconds.max():g} s; trials are of one length: give "
            f"trial_length= (each trial then starts at an interval's start)")
    return starts, int(lengths[0])


@dataclass(frozen=True)
class SourceArguments:
    """``score_units``'s arguments with a source's spikes in place."""

    spike_times: object
    spike_clusters: object
    fs: object
    trial_length: object
    n_samples: object
    events: object
    events_unit: str
    source: Optional[SpikeSource] = None


def score_arguments(spike_times, spike_clusters, fs, trial_length,
                    n_samples, events, window, events_unit, form,
                    bin_size=None) -> SourceArguments:
    """What ``score_units`` scores: the arrays given, or the spikes, rate
    and length of a sorting or TsGroup given in their place (then
    ``spike_clusters`` is left out, ``fs`` only for a TsGroup); an
    IntervalSet as ``events`` gives the trials' starts and length."""
    source = None
    if is_source(spike_times):
        if spike_clusters is not None:
            raise TypeError("spike_clusters come from the "
                            f"{type(spike_times).__name__}: leave them out")
        source = spike_source(spike_times, fs, form)
        spike_times, spike_clusters, fs = (source.spike_times,
                                           source.spike_clusters, source.fs)
        if n_samples is None:
            n_samples = source.n_samples
    elif spike_clusters is None or fs is None:
        raise TypeError("score_units needs spike_clusters and fs beside "
                        "spike sample indices, or a SpikeInterface sorting "
                        "or a pynapple TsGroup in their place")
    if is_interval_set(events):
        if window is not None:
            raise ValueError("an IntervalSet gives the trials; leave window "
                             "out (or give its starts as events)")
        if events_unit != "s":
            raise ValueError("an IntervalSet's times are seconds; leave "
                             "events_unit out")
        events, trial_length = intervals_as_trials(events, float(fs),
                                                   trial_length)
    return SourceArguments(spike_times, spike_clusters, fs, trial_length,
                           n_samples, events, events_unit, source)


# ----------------------------------------------------- folders, as a reader

def _spikeinterface(module: str):
    """A SpikeInterface module ("core", "extractors", "sorters"), or a
    ValueError that says how to install it."""
    try:
        if module == "extractors":
            import spikeinterface.extractors as found
        elif module == "sorters":
            import spikeinterface.sorters as found
        else:
            import spikeinterface.core as found
    except ImportError as error:
        raise ValueError(f"--reader spikeinterface needs SpikeInterface "
                         f"({printable(error)}): pip install "
                         f"'vantorel[spikeinterface]'") from None
    return found


class _CodeFromFile(Exception):
    """What SpikeInterface was about to run from a file of the folder."""


@contextmanager
def _no_code_from_files():
    """While SpikeInterface reads a folder: nothing unpickled (a pickled
    extractor, provenance or extension, an object array among the
    properties), no params.py executed (its phy and Kilosort readers run
    it as Python; the package's own literal reader stands in) and no class
    outside SpikeInterface built from a name in the folder's JSON. Each of
    those runs code of the file's choosing. Put back when the read ends."""
    def no_unpickling(file=None, *args, **kwargs):
        raise _CodeFromFile(f"would unpickle "
                            f"{getattr(file, 'name', 'a file')}")

    class NoUnpickler:
        def __init__(self, file=None, *args, **kwargs):
            no_unpickling(file)

    def literal_params(path):
        return {k.lower(): v for k, v in read_params(Path(path)).items()}

    base = sys.modules.get("spikeinterface.core.base")
    named_class = getattr(base, "_get_class_from_string", None)

    def spikeinterface_class(name):
        if not str(name).startswith("spikeinterface."):
            raise _CodeFromFile(f"would build the class {printable(name)} "
                                f"named in the folder")
        return named_class(name)

    swaps = [(pickle, "load", no_unpickling), (pickle, "loads", no_unpickling),
             (pickle, "Unpickler", NoUnpickler)]
    if named_class is not None:
        swaps.append((base, "_get_class_from_string", spikeinterface_class))
    for name, module in list(sys.modules.items()):
        if name.startswith("spikeinterface") and callable(
                getattr(module, "read_python", None)):
            swaps.append((module, "read_python", literal_params))
    kept = [(module, attribute, getattr(module, attribute))
            for module, attribute, _ in swaps]
    try:
        for module, attribute, replacement in swaps:
            setattr(module, attribute, replacement)
        yield
    finally:
        for module, attribute, original in kept:
            setattr(module, attribute, original)


def _load_folder(path: Path, si_format: Optional[str]):
    """The sorting SpikeInterface reads from `path`: with ``si_format`` its
    extractor ``read_<si_format>``; else a folder it saved (a sorting or a
    SortingAnalyzer) or a sorter's output folder it ran."""
    if si_format is not None:
        extractors = _spikeinterface("extractors")
        reader = getattr(extractors, f"read_{si_format}", None)
        if not re.fullmatch(r"[a-z0-9_]+", si_format) or reader is None:
            known = sorted(name[5:] for name in dir(extractors)
                           if name.startswith("read_"))
            raise ValueError(f"--si-format {printable(si_format)}: "
                             f"SpikeInterface has no such reader (it has "
                             f"{', '.join(known)[:600]})")
        return reader(path)
    core = _spikeinterface("core")
    if (path / "spikeinterface_log.json").is_file():
        return _spikeinterface("sorters").read_sorter_folder(path)
    info = path / "spikeinterface_info.json"
    if info.is_file() and "SortingAnalyzer" in info.read_text(
            encoding="utf-8", errors="replace")[:4096]:
        return core.load_sorting_analyzer(path, load_extensions=False)
    if (path / "si_folder.json").is_file() or path.suffix == ".zarr":
        return core.load_extractor(path)
    raise ValueError(f"{shown(path)}: not a folder SpikeInterface saved (no "
                     f"si_folder.json, spikeinterface_info.json or "
                     f"spikeinterface_log.json): for a sorter's own output, "
                     f"name its format with --si-format (e.g. kilosort, phy, "
                     f"mountainsort5, spykingcircus)")


def read_spikeinterface(path, fs: Optional[float] = None,
                        si_format: Optional[str] = None,
                        label_column: Optional[str] = None) -> Recording:
    """One ``Recording`` of what SpikeInterface reads from ``path``: a
    folder it saved (``sorting.save``, a SortingAnalyzer), a sorter's
    output folder it ran, or, with ``si_format``, any sorter's output its
    extractor ``read_<si_format>`` reads.

    Nothing of the folder runs as code: a folder that SpikeInterface would
    read by unpickling a file, by executing its params.py or by building a
    class from outside SpikeInterface is refused, naming what it would
    have run (params.py files are read as literals instead)."""
    path = Path(path)
    if not path.exists():
        raise ValueError(f"{shown(path)} does not exist")
    _spikeinterface("extractors" if si_format is not None else "core")
    try:
        with _no_code_from_files():
            loaded = _load_folder(path, si_format)
    except _CodeFromFile as unsafe:
        raise ValueError(f"{shown(path)}: SpikeInterface {unsafe} to read "
                         f"it, which runs code of the file's choosing; not "
                         f"read (save the sorting as JSON and plain arrays, "
                         f"or pass its spike times)") from None
    except (ValueError, ImportError):
        raise
    except Exception as error:  # noqa: BLE001 - any reader's failure
        reason = printable(str(error).splitlines()[0] if str(error) else
                           type(error).__name__)[:200]
        raise ValueError(f"{shown(path)}: SpikeInterface could not read it "
                         f"({type(error).__name__}: {reason})") from None
    source = from_sorting(loaded, fs, label_column)
    order = np.lexsort((source.spike_times, source.spike_clusters))
    grouped, by_unit = source.spike_times[order], source.spike_clusters[order]
    starts = np.searchsorted(by_unit, source.units, side="left")
    ends = np.searchsorted(by_unit, source.units, side="right")
    bounds = {int(u): (int(a), int(b))
              for u, a, b in zip(source.units, starts, ends)}

    def spikes(unit: int) -> np.ndarray:
        a, b = bounds[unit]
        return grouped[a:b]

    times = source.spike_times
    return Recording(
        path=path, format="spikeinterface", units=source.units,
        sample_rate=source.fs, n_samples=source.n_samples,
        length_source=("from the recording SpikeInterface holds"
                       if source.n_samples is not None
                       else "up to the last spike"),
        labels=source.labels, notes=source.notes, own_rate=source.fs,
        bulk_end=bulk_end_of(times), _spikes=spikes,
        _last_spike=int(times.max()) if times.size else None)
