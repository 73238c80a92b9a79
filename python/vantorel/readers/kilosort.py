"""Kilosort / phy output folders: spike_times.npy, spike_clusters.npy,
params.py (parsed, never run) and the label files phy and Kilosort write."""

from __future__ import annotations

import csv
from pathlib import Path
from typing import Optional

import numpy as np

from ..kilosort import read_kilosort
from ..units import _sample_indices
from . import Recording

# The label files, in the order their labels win: phy's curation first
# (cluster_group.tsv, then the group column of cluster_info.tsv), then
# Kilosort's own KSLabel.
LABEL_SOURCES = (("cluster_group.tsv", "group"),
                 ("cluster_info.tsv", "group"),
                 ("cluster_KSLabel.tsv", "KSLabel"),
                 ("cluster_info.tsv", "KSLabel"))


def _read_tsv(path: Path) -> tuple[list, list]:
    try:
        with open(path, newline="", encoding="utf-8") as stream:
            rows = list(csv.reader(stream, delimiter="\t"))
    except UnicodeDecodeError:
        raise ValueError(f"{path}: not a text file") from None
    rows = [row for row in rows if any(cell.strip() for cell in row)]
    if not rows:
        raise ValueError(f"{path}: empty, expected a header line")
    return [cell.strip() for cell in rows[0]], rows[1:]


def read_labels(folder) -> tuple[dict, list]:
    """Unit labels of a phy/Kilosort folder, and the files they came from.

    Reads cluster_group.tsv, cluster_info.tsv and cluster_KSLabel.tsv when
    present; for each unit phy's curated label wins over Kilosort's. Empty
    cells give no label. Raises ValueError, naming the file, for a file
    without a cluster_id column or with an id that is not a whole number.
    """
    folder = Path(folder)
    labels: dict = {}
    used = []
    tables = {}
    for name, column in LABEL_SOURCES:
        path = folder / name
        if not path.is_file():
            continue
        if name not in tables:
            tables[name] = _read_tsv(path)
        header, rows = tables[name]
        id_column = next((c for c in ("cluster_id", "id") if c in header),
                         None)
        if id_column is None:
            raise ValueError(f"{path}: no cluster_id column (columns: "
                             f"{', '.join(header)})")
        if column not in header:
            if name != "cluster_info.tsv":
                raise ValueError(f"{path}: no {column} column (columns: "
                                 f"{', '.join(header)})")
            continue
        if name not in used:
            used.append(name)
        at, value_at = header.index(id_column), header.index(column)
        for number, row in enumerate(rows, start=2):
            cell = row[at].strip() if at < len(row) else ""
            try:
                unit = int(cell)
            except ValueError:
                raise ValueError(f"{path}, line {number}: cluster id "
                                 f"{cell!r} is not a whole number") from None
            value = row[value_at].strip() if value_at < len(row) else ""
            if value and unit not in labels:
                labels[unit] = value
    return labels, used


def read(directory, fs: Optional[float] = None) -> Recording:
    """One ``Recording`` from a Kilosort/phy folder.

    The sampling rate is ``fs`` when given, else params.py's
    ``sample_rate``; the length comes from the raw data file params.py
    names, when it is there.
    """
    folder = read_kilosort(directory)
    times = _sample_indices(folder.spike_times)
    clusters = folder.spike_clusters.astype(np.int64)
    notes = []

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

    labels, sources = read_labels(folder.path)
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
        path=folder.path, format="kilosort", units=units.astype(np.int64),
        sample_rate=None if fs is None else float(fs),
        n_samples=folder.n_samples,
        length_source=("from the raw data file" if folder.n_samples
                       is not None else "up to the last spike"),
        labels={u: v for u, v in labels.items() if u in bounds},
        notes=tuple(notes), _spikes=spikes,
        _last_spike=int(times.max()) if times.size else None)


def _id_list(ids, shown: int = 10) -> str:
    ids = [str(int(i)) for i in ids]
    if len(ids) > shown:
        return ", ".join(ids[:shown]) + f" and {len(ids) - shown} more"
    return ", ".join(ids)
