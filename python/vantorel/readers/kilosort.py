"""Kilosort / phy output folders: spike_times.npy, spike_clusters.npy,
params.py (parsed, never run) and the label files phy and Kilosort write.
``read_kilosort`` gives a folder's raw arrays, ``read`` its ``Recording``."""

from __future__ import annotations

import ast
import math
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import numpy as np

from .._checks import printable, sample_indices
from ._files import (cell_text, inside_folder, load_npy, read_table,
                     read_text, shown)
from ._recording import Recording, bulk_end_of

# A params.py holds a few short assignments; a larger file is not one.
_PARAMS_LIMIT = 1 << 20


@dataclass(frozen=True, eq=False)
class KilosortFolder:
    """Spikes of a sorted recording: sample indices and unit ids, as
    ``read_kilosort`` returns them.

    Attributes
    ----------
    path : pathlib.Path
        The folder.
    spike_times : numpy.ndarray
        int64 or uint64 sample indices, 1-D.
    spike_clusters : numpy.ndarray
        Unit id of each spike, 1-D.
    sample_rate : float or None
        Hz, from params.py; None without it.
    n_samples : int or None
        Length of the recording in samples, from the size of the raw data
        file that params.py names, when it is there; None otherwise.

    Examples
    --------
    >>> import numpy as np
    >>> from pathlib import Path
    >>> from vantorel import KilosortFolder
    >>> folder = KilosortFolder(Path("sorting"), np.array([5, 40]),
    ...                         np.array([2, 0]), sample_rate=None)
    >>> folder.n_samples is None
    True
    """

    path: Path
    spike_times: np.ndarray  # int64 or uint64 sample indices, 1-D
    spike_clusters: np.ndarray  # unit id of each spike, 1-D
    sample_rate: Optional[float]  # Hz, from params.py; None without it
    # Length of the recording in samples, from the size of the raw data
    # file that params.py names, when it is there; None otherwise.
    n_samples: Optional[int] = None


def read_params(path) -> dict:
    """The literal assignments of a phy ``params.py``, without running it.

    Parameters
    ----------
    path : str or os.PathLike
        The params.py file.

    Returns
    -------
    dict
        Name to value of each top-level ``name = <literal>``.

    Raises
    ------
    ValueError
        For a ``sample_rate`` that is not a literal, and for a file that is
        not valid Python.
    OSError
        For a file that cannot be read.

    Notes
    -----
    The file is parsed, never executed or imported: each top-level
    ``name = <literal>`` is evaluated with ``ast.literal_eval``; other
    statements are ignored.

    Examples
    --------
    >>> import vantorel
    >>> from pathlib import Path
    >>> _ = Path("params.py").write_text(
    ...     "import os\\nsample_rate = 30000.  # Hz\\nn_channels_dat = 32\\n"
    ...     "dat_path = os.getcwd()\\n")
    >>> vantorel.read_params("params.py")
    {'sample_rate': 30000.0, 'n_channels_dat': 32}
    """
    text = read_text(Path(path), limit=_PARAMS_LIMIT)
    try:
        tree = ast.parse(text, filename=str(path))
    except SyntaxError as error:
        raise ValueError(f"{shown(path)}: not a valid params.py "
                         f"({printable(error.msg)}, line {error.lineno})") \
            from None
    except (ValueError, MemoryError, RecursionError) as error:
        # Nesting beyond the parser's depth, a number of too many digits.
        reason = printable(str(error).splitlines()[0] if str(error) else
                           type(error).__name__)[:80]
        raise ValueError(f"{shown(path)}: not a valid params.py "
                         f"({reason})") from None
    params = {}
    for node in tree.body:
        if not (isinstance(node, ast.Assign) and len(node.targets) == 1
                and isinstance(node.targets[0], ast.Name)):
            continue
        name = node.targets[0].id
        try:
            params[name] = ast.literal_eval(node.value)
        except (ValueError, TypeError, SyntaxError, MemoryError,
                RecursionError):
            if name == "sample_rate":
                raise ValueError(
                    f"{shown(path)}, line {node.lineno}: sample_rate is not "
                    f"a plain number") from None
    return params


def _sample_rate(params: dict, path: Path) -> Optional[float]:
    if "sample_rate" not in params:
        return None
    value = params["sample_rate"]
    try:
        rate = float(value)
    except (TypeError, ValueError, OverflowError):
        rate = math.nan
    if (isinstance(value, bool) or not isinstance(value, (int, float))
            or not math.isfinite(rate) or rate <= 0):
        raise ValueError(f"{shown(path)}: sample_rate must be a positive "
                         f"number, got {cell_text(value)}")
    return rate


def _recording_samples(params: dict, folder: Path) -> Optional[int]:
    """(size - offset) / (channels * item size) of the raw data file(s), or
    None when params.py does not describe one that exists."""
    return _raw_data(params, folder)[0]


def _raw_data(params: dict, folder: Path) -> tuple:
    """(samples of the raw data file(s) or None, a note saying why there
    are none when params.py names a file that is not there, or None)."""
    paths = params.get("dat_path")
    if isinstance(paths, str):
        paths = [paths]
    channels, offset = params.get("n_channels_dat"), params.get("offset", 0)
    if (not isinstance(paths, (list, tuple)) or not paths
            or not all(isinstance(p, str) for p in paths)
            or not isinstance(channels, int) or isinstance(channels, bool)
            or channels < 1 or not isinstance(offset, int) or offset < 0):
        return None, None
    try:
        itemsize = np.dtype(str(params.get("dtype"))).itemsize
    except (TypeError, ValueError, SyntaxError):
        return None, None
    if not isinstance(params.get("dtype"), str) or itemsize < 1:
        return None, None
    total = 0
    for name in paths:
        try:
            path = Path(name)
            path = path if path.is_absolute() else folder / path
            found = path.is_file()
        except (ValueError, OSError):  # a NUL byte, a name too long
            found = False
        if not found:
            return None, (f"its dat_path '{printable(name)[:120]}' is not "
                          f"there, so the raw data do not give the "
                          f"recording's length")
        total += max(path.stat().st_size - offset, 0) // (channels * itemsize)
    return (total or None), None


def _load_vector(path: Path) -> np.ndarray:
    if not path.exists():
        raise ValueError(f"{shown(path)} is missing")
    values = load_npy(path)
    if values.ndim == 2 and values.shape[1] == 1:
        values = values[:, 0]
    if values.ndim != 1:
        raise ValueError(f"{shown(path)}: expected a 1-D array (or n x 1), "
                         f"got shape {values.shape}")
    return values


def cluster_file(folder: Path) -> str:
    """The file of each spike's unit: spike_clusters.npy (phy's curated
    ids), else, in a folder without it, Kilosort's spike_templates.npy."""
    if (not (folder / "spike_clusters.npy").exists()
            and (folder / "spike_templates.npy").exists()):
        return "spike_templates.npy"
    return "spike_clusters.npy"


def float_times_hint(values: np.ndarray) -> str:
    """What a message about spike times that are not integers adds: times
    with fractions are likely seconds."""
    finite = values[np.isfinite(values)] if values.size else values
    if finite.size and np.any(finite != np.trunc(finite)):
        return (" (fractional values: times in seconds? the file holds "
                "sample indices, so multiply them by the sampling rate)")
    return ""


def read_kilosort(directory) -> KilosortFolder:
    """Reads spike_times.npy, spike_clusters.npy and params.py if present.

    Parameters
    ----------
    directory : str or os.PathLike
        The Kilosort/phy output folder.

    Returns
    -------
    KilosortFolder
        spike_times are sample indices at the recording's rate;
        spike_clusters the unit id of each spike (phy's curated ids). The
        sampling rate comes from params.py's ``sample_rate``; it is None
        when there is no params.py or it has no sample_rate. The
        recording's length comes from the size of the raw data file
        params.py names (dat_path, relative to the folder, with
        n_channels_dat, dtype and offset) when that file is there.

    Raises
    ------
    ValueError
        For a folder that is not a directory, and for a missing or malformed
        file: a .npy file that is missing, not readable without pickle, not
        1-D (or n x 1) or not of integers, spike counts that differ between
        the two, a params.py that ``read_params`` refuses, or a
        ``sample_rate`` that is not a positive number.

    See Also
    --------
    score_units : scores the units of the folder.

    Examples
    --------
    A folder as Kilosort writes it, with 1000 samples of 4 int16 channels
    in the raw data file:

    >>> import numpy as np
    >>> import vantorel
    >>> from pathlib import Path
    >>> folder = Path("sorting")
    >>> folder.mkdir()
    >>> np.save(folder / "spike_times.npy",
    ...         np.array([[5], [40], [41]], dtype=np.uint64))
    >>> np.save(folder / "spike_clusters.npy", np.array([2, 0, 2], np.int32))
    >>> _ = (folder / "params.py").write_text(
    ...     "dat_path = 'raw.dat'\\nn_channels_dat = 4\\ndtype = 'int16'\\n"
    ...     "offset = 0\\nsample_rate = 30000.\\n")
    >>> _ = (folder / "raw.dat").write_bytes(bytes(1000 * 4 * 2))
    >>> sorting = vantorel.read_kilosort(folder)
    >>> sorting.spike_times.tolist(), sorting.spike_clusters.tolist()
    ([5, 40, 41], [2, 0, 2])
    >>> sorting.sample_rate, sorting.n_samples
    (30000.0, 1000)
    """
    folder = Path(directory)
    if not folder.is_dir():
        raise ValueError(f"{folder} is not a directory")
    times = _load_vector(folder / "spike_times.npy")
    clusters = _load_vector(folder / cluster_file(folder))
    if times.dtype.kind not in "iu":
        hint = float_times_hint(times) if times.dtype.kind == "f" else ""
        raise ValueError(f"{shown(folder / 'spike_times.npy')}: expected "
                         f"integer sample indices, got dtype {times.dtype}"
                         f"{hint}")
    if clusters.dtype.kind not in "iu":
        raise ValueError(f"{shown(folder / cluster_file(folder))}: expected "
                         f"integer unit ids, got dtype {clusters.dtype}")
    if times.shape[0] != clusters.shape[0]:
        raise ValueError(
            f"{folder}: spike_times.npy has {times.shape[0]} spikes but "
            f"{cluster_file(folder)} has {clusters.shape[0]}")
    sample_rate, n_samples, _ = _params_of(folder)
    if n_samples is not None and times.size and int(times.max()) >= n_samples:
        _refuse_raw_data_layout(folder, int(times.max()), n_samples)
    return KilosortFolder(folder, times, clusters, sample_rate, n_samples)


def _refuse_raw_data_layout(folder: Path, last: int, n_samples: int):
    """Spikes beyond the raw data's end as params.py describes it: its
    dtype (or channels) does not match the spike file, and taking it would
    drop every spike past that end."""
    params = read_params(folder / "params.py")
    raise ValueError(
        f"{shown(folder / 'params.py')}: its dtype {params.get('dtype')!r} "
        f"and n_channels_dat {params.get('n_channels_dat')} give the raw "
        f"data file {n_samples} samples, but "
        f"{shown(folder / 'spike_times.npy')} holds spikes up to sample "
        f"{last}: params.py does not match the spike file (check its dtype, "
        f"n_channels_dat and dat_path)")


def _params_of(folder: Path) -> tuple:
    """(sample rate, raw data samples, note about a missing raw data file)
    from the folder's params.py, None each without."""
    params_path = folder / "params.py"
    if not params_path.exists():
        return None, None, None
    params = read_params(params_path)
    return (_sample_rate(params, params_path),) + _raw_data(params, folder)


# The label files, in the order their labels win: phy's curation first
# (cluster_group.tsv, then the group column of cluster_info.tsv), then
# Kilosort's own KSLabel. Kilosort 4 writes cluster_group.tsv as a copy of
# cluster_KSLabel.tsv, with a KSLabel column in place of group.
LABEL_SOURCES = (("cluster_group.tsv", "group"),
                 ("cluster_group.tsv", "KSLabel"),
                 ("cluster_info.tsv", "group"),
                 ("cluster_KSLabel.tsv", "KSLabel"),
                 ("cluster_info.tsv", "KSLabel"))
# The columns that hold labels in these files, whatever their cells look
# like ("2" in a group column is a label); any other column a user names
# must hold texts that are not numbers.
LABEL_FILE_COLUMNS = ("group", "KSLabel")


def _read_tsv(path: Path) -> tuple[list, list]:
    rows = read_table(path, "\t")
    if not rows:
        raise ValueError(f"{shown(path)}: empty, expected a header line")
    return [cell.strip() for cell in rows[0][1]], rows[1:]


def _label_sources(folder: Path, column: Optional[str]) -> tuple:
    """(file, column) pairs looked at for labels: the known ones, or those
    that may hold the column a user named (phy's tables first, then
    Kilosort's cluster_NAME.tsv)."""
    if column is None:
        return LABEL_SOURCES
    names = ["cluster_group.tsv", "cluster_info.tsv", f"cluster_{column}.tsv",
             "cluster_KSLabel.tsv"]
    return tuple((name, column) for name in dict.fromkeys(names))


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def read_labels(folder, column: Optional[str] = None) -> tuple:
    """Unit labels of a phy/Kilosort folder, the files they came from, and
    notes on the label files that could not give any.

    Reads cluster_group.tsv, cluster_info.tsv and cluster_KSLabel.tsv when
    present; for each unit phy's curated label wins over Kilosort's. Empty
    cells give no label. A label file without an id column or without its
    label column gives none, and a note says so; an id that is not a whole
    number is refused (ValueError naming the file). ``column`` names the
    one column to take the labels from instead (in cluster_group.tsv,
    cluster_info.tsv or cluster_NAME.tsv); a ValueError says when no file
    has it or when it holds numbers.
    """
    folder = Path(folder)
    labels: dict = {}
    used, notes = [], []
    tables = {}
    for name, label_column in _label_sources(folder, column):
        path = folder / name
        if not path.is_file():
            continue
        inside_folder(path, folder)
        if name not in tables:
            tables[name] = _read_tsv(path)
        header, rows = tables[name]
        id_column = next((c for c in ("cluster_id", "id") if c in header),
                         None)
        if id_column is None:
            note = (f"{shown(path)}: no cluster_id column (columns: "
                    f"{printable(', '.join(header))[:200]}); its labels are "
                    f"not used")
            if note not in notes:
                notes.append(note)
            continue
        if label_column not in header:
            known = [c for n, c in LABEL_SOURCES if n == name]
            if (column is None and name != "cluster_info.tsv"
                    and not any(c in header for c in known)):
                note = (f"{shown(path)}: no {' or '.join(known)} column "
                        f"(columns: {printable(', '.join(header))[:200]}); "
                        f"its labels are not used")
                if note not in notes:
                    notes.append(note)
            continue
        if name not in used:
            used.append(name)
        at, value_at = header.index(id_column), header.index(label_column)
        cells = []
        for number, row in rows:
            cell = row[at].strip() if at < len(row) else ""
            try:
                unit = int(cell) if len(cell) < 40 else None
            except ValueError:
                unit = None
            if unit is None:
                raise ValueError(f"{shown(path)}, line {number}: cluster id "
                                 f"{cell_text(cell)} is not a whole number")
            value = row[value_at].strip() if value_at < len(row) else ""
            cells.append((unit, value))
        if (column is not None and column not in LABEL_FILE_COLUMNS
                and any(v for _, v in cells)
                and all(_is_number(v) for _, v in cells if v)):
            raise ValueError(f"{shown(path)}: its {printable(column)} column "
                             f"holds numbers, not unit labels (labels are "
                             f"texts such as good, mua or noise)")
        for unit, value in cells:
            if value and unit not in labels:
                labels[unit] = value
    if column is not None and not used:
        present = sorted({c for name, (header, _) in tables.items()
                          for c in header if c not in ("cluster_id", "id")})
        raise ValueError(
            f"{shown(folder)}: no label file has a column "
            f"{printable(column)} (looked in "
            f"{', '.join(dict.fromkeys(n for n, _ in _label_sources(folder, column)))}"
            + (f"; their columns: {printable(', '.join(present))[:200]}"
               if present else "; none of them is there") + ")")
    return labels, used, notes


def read(directory, fs: Optional[float] = None,
         label_column: Optional[str] = None) -> Recording:
    """One ``Recording`` from a Kilosort/phy folder.

    The sampling rate is ``fs`` when given, else params.py's
    ``sample_rate``; the length comes from the raw data file params.py
    names, when it is there. The labels come from ``label_column`` when
    given (see ``read_labels``).
    """
    folder = read_kilosort(directory)
    times = sample_indices(folder.spike_times)
    clusters = _unit_ids(folder.spike_clusters)
    notes = []
    own_rate, _, missing_raw = _params_of(folder.path)
    if cluster_file(folder.path) != "spike_clusters.npy":
        notes.append(f"{shown(folder.path)}: no spike_clusters.npy; the "
                     f"units are Kilosort's templates, from "
                     f"{cluster_file(folder.path)}")
    if missing_raw is not None and folder.n_samples is None:
        notes.append(f"{shown(folder.path / 'params.py')}: {missing_raw}; "
                     f"it is taken up to the last spike")

    # Group by unit, each unit's spikes in time order; say so when a unit's
    # spikes were out of order.
    order = np.argsort(clusters, kind="stable")
    grouped_times, grouped = times[order], clusters[order]
    backwards = (np.diff(grouped_times) < 0) & (grouped[1:] == grouped[:-1])
    if backwards.any():
        late = np.unique(grouped[1:][backwards])
        notes.append(f"{folder.path / 'spike_times.npy'}: spike times of "
                     f"unit{'s' if late.size > 1 else ''} "
                     f"{_id_list(late)} are not in time order; sorted")
        order = np.lexsort((times, clusters))
        grouped_times, grouped = times[order], clusters[order]
    units = np.unique(grouped)
    starts = np.searchsorted(grouped, units, side="left")
    ends = np.searchsorted(grouped, units, side="right")
    bounds = {int(u): (int(a), int(b)) for u, a, b in zip(units, starts, ends)}

    labels, sources, label_notes = read_labels(folder.path, label_column)
    notes.extend(label_notes)
    if sources:
        unknown = [u for u in bounds if u not in labels]
        if unknown:
            notes.append(
                f"{folder.path}: unit{'s' if len(unknown) > 1 else ''} "
                f"{_id_list(unknown)} of spike_clusters.npy "
                f"{'have' if len(unknown) > 1 else 'has'} no label in "
                f"{', '.join(sources)}; kept as unlabelled")

    def spikes(unit: int) -> np.ndarray:
        a, b = bounds[unit]
        return grouped_times[a:b]

    if fs is None:
        fs = folder.sample_rate
    return Recording(
        path=folder.path, format="kilosort", units=units,
        sample_rate=None if fs is None else float(fs),
        n_samples=folder.n_samples,
        length_source=("from the raw data file" if folder.n_samples
                       is not None else "up to the last spike"),
        labels={u: v for u, v in labels.items() if u in bounds},
        notes=tuple(notes), own_rate=own_rate, bulk_end=bulk_end_of(times),
        _spikes=spikes,
        _last_spike=int(times.max()) if times.size else None)


def _unit_ids(clusters: np.ndarray) -> np.ndarray:
    """Unit ids as int64, or as uint64 when one lies beyond 2**63 - 1, so
    that every id keeps its value (2**64 - 1 is not -1)."""
    if (clusters.dtype.kind == "u" and clusters.size
            and clusters.max() > np.iinfo(np.int64).max):
        return clusters.astype(np.uint64)
    return clusters.astype(np.int64)


def _id_list(ids, shown: int = 10) -> str:
    ids = [str(int(i)) for i in ids]
    if len(ids) > shown:
        return ", ".join(ids[:shown]) + f" and {len(ids) - shown} more"
    return ", ".join(ids)
