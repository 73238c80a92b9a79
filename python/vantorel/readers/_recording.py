"""What every reader gives: one ``Recording``, whatever the format."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional, Sequence

import numpy as np

from ._files import reading


class MissingSampleRate(ValueError):
    """The file does not say at which rate its spikes were stamped.

    Attributes
    ----------
    args : tuple
        The message, one line naming the file.

    Examples
    --------
    >>> import vantorel
    >>> issubclass(vantorel.MissingSampleRate, ValueError)
    True
    """


@dataclass(frozen=True, eq=False)
class Recording:
    """What a reader found, whatever the format.

    ``spikes(unit)`` gives one unit's spike samples (int64, ascending),
    read from the source when asked for: an NWB file is read one unit's
    slice at a time.

    Attributes
    ----------
    path : pathlib.Path
        The file or folder read.
    format : str
        "kilosort", "nwb" or "trials".
    units : numpy.ndarray
        int64 ids of the units, ascending (one unit, id 0, for a trial
        file); uint64 when an id lies beyond 2**63 - 1, so that no id
        changes.
    sample_rate : float or None
        Hz, or None when the source does not say.
    n_samples : int or None
        Length of the recording in samples, or None when unknown (then the
        recording ends after its last spike); ``length_source`` says where
        it came from.
    labels : dict
        Label of each unit that has one (phy's curation, Kilosort's
        KSLabel, an NWB label column); units not in it have none.
    events : numpy.ndarray or None
        The events the source itself holds, as int64 samples at ``fs``: an
        NWB file's trials table (its start_time values, rounded to the
        nearest sample). None when it holds none: an NWB file without a
        trials table, a Kilosort/phy folder (the sorter writes no events;
        an events file beside it is read with ``read_events`` and given to
        ``score_units(events=...)`` or ``--events``, never picked up on
        its own) and a trial file (its trials are cut already).
    trial_length : int or None
        Samples: the common length of the source's trials.
    trials : list of numpy.ndarray or None
        For a trial file, its trials as float64 arrays of time stamps in
        samples relative to each trial's start.
    band : tuple or None
        (fmin, fmax) in Hz when the source gives one.
    notes : tuple of str
        Short texts about what the reader mended (spike times sorted,
        units the label files do not know, ...), one line each; a text
        that starts with "warning: " says what may make the numbers wrong.
    own_rate : float or None
        Hz, the rate the source itself gives (params.py's sample_rate, an
        NWB file's), whatever ``fs`` chose; None when it gives none.
    bulk_end : int or None
        The sample by which 99.9 % of the spikes have come (the 99.9th
        percentile of every spike's sample index); None without spikes.

    Examples
    --------
    >>> import numpy as np
    >>> from pathlib import Path
    >>> import vantorel
    >>> folder = Path("sorting")
    >>> folder.mkdir()
    >>> np.save(folder / "spike_times.npy",
    ...         np.array([[5], [40], [41]], np.uint64))
    >>> np.save(folder / "spike_clusters.npy", np.array([2, 0, 2], np.int32))
    >>> _ = (folder / "params.py").write_text("sample_rate = 30000.\\n")
    >>> _ = (folder / "cluster_group.tsv").write_text(
    ...     "cluster_id\\tgroup\\n0\\tgood\\n2\\tnoise\\n")
    >>> recording = vantorel.read_recording(folder)
    >>> recording.units.tolist(), recording.sample_rate, recording.labels
    ([0, 2], 30000.0, {0: 'good', 2: 'noise'})
    >>> recording.spikes(2).tolist()
    [5, 41]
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
    own_rate: Optional[float] = None
    bulk_end: Optional[int] = None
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
        with reading(self.path):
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


def bulk_end_of(times: np.ndarray):
    """The sample by which 99.9 % of `times` have come (one of them), or
    None for none."""
    if times.size == 0:
        return None
    at = min(times.size - 1, math.ceil(0.999 * times.size) - 1)
    return int(np.partition(times, at)[at])
