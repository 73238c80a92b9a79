"""Reading a Kilosort / phy output folder."""

from __future__ import annotations

import ast
import math
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import numpy as np


@dataclass(frozen=True, eq=False)
class KilosortFolder:
    """Spikes of a sorted recording: sample indices and unit ids."""

    path: Path
    spike_times: np.ndarray  # int64 or uint64 sample indices, 1-D
    spike_clusters: np.ndarray  # unit id of each spike, 1-D
    sample_rate: Optional[float]  # Hz, from params.py; None without it
    # Length of the recording in samples, from the size of the raw data
    # file that params.py names, when it is there; None otherwise.
    n_samples: Optional[int] = None


def read_params(path) -> dict:
    """The literal assignments of a phy ``params.py``, without running it.

    The file is parsed, never executed or imported: each top-level
    ``name = <literal>`` is evaluated with ``ast.literal_eval``; other
    statements are ignored. A ``sample_rate`` that is not a literal raises
    ValueError, as does a file that is not valid Python.
    """
    text = Path(path).read_text(encoding="utf-8")
    try:
        tree = ast.parse(text, filename=str(path))
    except SyntaxError as error:
        raise ValueError(f"{path}: not a valid params.py ({error.msg}, line "
                         f"{error.lineno})") from None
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
                    f"{path}, line {node.lineno}: sample_rate is not a plain "
                    f"number") from None
    return params


def _sample_rate(params: dict, path: Path) -> Optional[float]:
    if "sample_rate" not in params:
        return None
    value = params["sample_rate"]
    if (isinstance(value, bool) or not isinstance(value, (int, float))
            or not math.isfinite(value) or value <= 0):
        raise ValueError(f"{path}: sample_rate must be a positive number, "
                         f"got {value!r}")
    return float(value)


def _recording_samples(params: dict, folder: Path) -> Optional[int]:
    """(size - offset) / (channels * item size) of the raw data file(s), or
    None when params.py does not describe one that exists."""
    paths = params.get("dat_path")
    if isinstance(paths, str):
        paths = [paths]
    channels, offset = params.get("n_channels_dat"), params.get("offset", 0)
    if (not isinstance(paths, (list, tuple)) or not paths
            or not all(isinstance(p, str) for p in paths)
            or not isinstance(channels, int) or isinstance(channels, bool)
            or channels < 1 or not isinstance(offset, int) or offset < 0):
        return None
    try:
        itemsize = np.dtype(str(params.get("dtype"))).itemsize
    except TypeError:
        return None
    if not isinstance(params.get("dtype"), str) or itemsize < 1:
        return None
    total = 0
    for name in paths:
        path = Path(name)
        path = path if path.is_absolute() else folder / path
        if not path.is_file():
            return None
        total += max(path.stat().st_size - offset, 0) // (channels * itemsize)
    return total or None


def _load_vector(path: Path) -> np.ndarray:
    if not path.is_file():
        raise ValueError(f"{path} is missing")
    try:
        values = np.load(path, allow_pickle=False)
    except (ValueError, OSError) as error:
        raise ValueError(f"{path}: not a readable .npy array ({error})") \
            from None
    if values.ndim == 2 and values.shape[1] == 1:
        values = values[:, 0]
    if values.ndim != 1:
        raise ValueError(f"{path}: expected a 1-D array (or n x 1), got "
                         f"shape {values.shape}")
    return values


def read_kilosort(directory) -> KilosortFolder:
    """Reads spike_times.npy, spike_clusters.npy and params.py if present.

    spike_times are sample indices at the recording's rate; spike_clusters
    the unit id of each spike (phy's curated ids). The sampling rate comes
    from params.py's ``sample_rate``; it is None when there is no
    params.py or it has no sample_rate. The recording's length comes from
    the size of the raw data file params.py names (dat_path, relative to
    the folder, with n_channels_dat, dtype and offset) when that file is
    there. Raises ValueError for a missing or malformed file.
    """
    folder = Path(directory)
    if not folder.is_dir():
        raise ValueError(f"{folder} is not a directory")
    times = _load_vector(folder / "spike_times.npy")
    clusters = _load_vector(folder / "spike_clusters.npy")
    if times.dtype.kind not in "iu":
        raise ValueError(f"{folder / 'spike_times.npy'}: expected integer "
                         f"sample indices, got dtype {times.dtype}")
    if clusters.dtype.kind not in "iu":
        raise ValueError(f"{folder / 'spike_clusters.npy'}: expected integer "
                         f"unit ids, got dtype {clusters.dtype}")
    if times.shape[0] != clusters.shape[0]:
        raise ValueError(
            f"{folder}: spike_times.npy has {times.shape[0]} spikes but "
            f"spike_clusters.npy has {clusters.shape[0]}")
    params_path = folder / "params.py"
    sample_rate = n_samples = None
    if params_path.is_file():
        params = read_params(params_path)
        sample_rate = _sample_rate(params, params_path)
        n_samples = _recording_samples(params, folder)
    return KilosortFolder(folder, times, clusters, sample_rate, n_samples)
