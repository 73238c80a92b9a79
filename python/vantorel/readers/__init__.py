"""Readers of spike data: every format gives one ``Recording``.

A reader is one module here with a ``read(path, fs=None)`` function; the
format is told by what the path is (a folder, a ``.nwb`` file, a trial
file), see ``read_recording``. Files are data only: nothing in them is
ever executed.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional, Sequence

import numpy as np


class MissingSampleRate(ValueError):
    """The file does not say at which rate its spikes were stamped."""


@dataclass(frozen=True, eq=False)
class Recording:
    """What a reader found, whatever the format.

    path
        The file or folder read.
    format
        "kilosort", "nwb" or "trials".
    units
        int64 ids of the units, ascending (one unit, id 0, for a trial
        file).
    sample_rate
        Hz, or None when the source does not say.
    n_samples
        Length of the recording in samples, or None when unknown (then the
        recording ends after its last spike); ``length_source`` says where
        it came from.
    labels
        Label of each unit that has one (phy's curation, Kilosort's
        KSLabel, an NWB label column); units not in it have none.
    events
        Trial starts in samples from the source (an NWB trials table), or
        None.
    trial_length
        Samples: the common length of the source's trials, or None.
    trials
        For a trial file, its trials as float64 arrays of time stamps in
        samples relative to each trial's start; None otherwise.
    band
        (fmin, fmax) in Hz when the source gives one, else None.
    notes
        Short texts about what the reader mended (spike times sorted,
        units the label files do not know, ...), one line each.

    ``spikes(unit)`` gives one unit's spike samples (int64, ascending),
    read from the source when asked for.
    """

    path: Path
    format: str
    units: np.ndarray
    sample_rate: Optional[float]
    n_samples: Optional[int] = None
    length_source: str = "up to the last spike"
    labels: dict = field(default_factory=dict)
    events: Optional[np.ndarray] = None
    trial_length: Optional[int] = None
    trials: Optional[list] = None
    band: Optional[tuple] = None
    notes: Sequence[str] = ()
    _spikes: Optional[Callable[[int], np.ndarray]] = field(default=None,
                                                            repr=False)
    _last_spike: Optional[int] = field(default=None, repr=False)

    def spikes(self, unit) -> np.ndarray:
        """Sample indices of one unit's spikes, int64, ascending."""
        if self._spikes is None:
            raise ValueError(f"{self.path} holds trials, not a recording's "
                             f"spikes")
        unit = int(unit)
        if unit not in self._unit_set:
            raise ValueError(f"{self.path} has no unit {unit}")
        return self._spikes(unit)

    @property
    def _unit_set(self) -> frozenset:
        return frozenset(int(u) for u in self.units)

    @property
    def last_spike(self) -> Optional[int]:
        """The latest spike's sample index, None without spikes."""
        return self._last_spike

    def label(self, unit) -> Optional[str]:
        """The unit's label, or None."""
        return self.labels.get(int(unit))


def read_recording(path, fs=None) -> Recording:
    """Reads a Kilosort/phy folder, an NWB file or a trial file.

    Parameters
    ----------
    path : path-like
        A folder (Kilosort/phy output), a file ending in ``.nwb`` (an NWB
        2.x file), or a JSON or text file of trials.
    fs : float, optional
        Sampling rate in Hz. NWB spike times are seconds and are turned
        into samples at this rate; by default at the rate the file gives.

    Returns
    -------
    Recording

    Raises
    ------
    ValueError
        For a missing or malformed file, naming it; ``MissingSampleRate``
        when an NWB file gives no rate and ``fs`` is None.
    """
    from . import kilosort, nwb, trialfile
    path = Path(path)
    if path.is_dir():
        return kilosort.read(path, fs)
    if not path.exists():
        raise ValueError(f"{path} does not exist")
    if path.suffix.lower() == ".nwb":
        return nwb.read(path, fs)
    return trialfile.read(path, fs)


__all__ = ["MissingSampleRate", "Recording", "read_recording"]
