"""Readers of spike data: every format gives one ``Recording``.

A reader is one module here with a ``read(path, fs=None)`` function; the
format is told by what the path is (a folder, a ``.nwb`` file, a trial
file), see ``read_recording``. Files are data only: nothing in them is
ever executed.
"""

from __future__ import annotations

from pathlib import Path

from . import kilosort, nwb, trialfile
from ._files import file_being_read, reading, shown
from ._recording import MissingSampleRate, Recording


def read_recording(path, fs=None, label_column=None) -> Recording:
    """Reads a Kilosort/phy folder, an NWB file or a trial file.

    Parameters
    ----------
    path : path-like
        A folder (Kilosort/phy output), a file ending in ``.nwb`` (an NWB
        2.x file), or a JSON or text file of trials.
    fs : float, optional
        Sampling rate in Hz. NWB spike times are seconds and are turned
        into samples at this rate; by default at the rate the file gives.
    label_column : str, optional
        The one column the units' labels are taken from (an NWB units
        table's column, a column of a Kilosort/phy folder's
        cluster_group.tsv, cluster_info.tsv or cluster_NAME.tsv); by
        default the format's own label columns, phy's curation first.

    Returns
    -------
    Recording

    Raises
    ------
    ValueError
        For a missing or malformed file, naming it; ``MissingSampleRate``
        when an NWB file gives no rate and ``fs`` is None.

    Examples
    --------
    >>> from pathlib import Path
    >>> import vantorel
    >>> _ = Path("neuron.json").write_text(
    ...     '{"fs": 1000, "trial_length": "3s", "trials": [[12, 130], []]}')
    >>> recording = vantorel.read_recording("neuron.json")
    >>> recording.format, recording.trial_length, len(recording.trials)
    ('trials', 3000, 2)
    """
    path = Path(path)
    with reading(path):
        if path.is_dir():
            return kilosort.read(path, fs, label_column)
        if not path.exists():
            raise ValueError(f"{shown(path)} does not exist")
        if path.suffix.lower() == ".nwb":
            return nwb.read(path, fs, label_column)
        if label_column is not None:
            raise ValueError(f"{shown(path)}: a file of one neuron's trials "
                             f"has no unit labels to take from a column")
        return trialfile.read(path, fs)


__all__ = ["MissingSampleRate", "Recording", "file_being_read",
           "read_recording"]
