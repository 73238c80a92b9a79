"""NWB files as pynwb itself writes them (the layout users hand in: an
electrodes table, trials and epochs, extra unit columns of any type),
read by the package's own reader, which does not use pynwb. Needs pynwb
(the test venv)."""

import os
import subprocess
import sys
from datetime import datetime, timezone

import numpy as np
import pytest
from pynwb import NWBHDF5IO, NWBFile
from pynwb.ecephys import ElectricalSeries
from pynwb.misc import Units

import vantorel

FS = 30000.0
# Spike times in seconds, three units; unit 1's cross a trial boundary.
SPIKES = {0: [0.0125, 0.5, 1.25, 2.00003], 1: [0.1, 1.6, 2.9],
          2: [0.7, 0.7000333, 2.2]}
TRIALS = [(0.5, 1.5, "a"), (1.5, 2.5, "b")]


def pynwb_file(path, group=None, quality=None, series=True,
               resolution=None):
    """A file pynwb writes: 4 electrodes on one shank, 3 units (times in
    seconds), a trials table with a stimulus column and an epoch; `group`
    the units' group column ("int": the shank's number, "reference": the
    ElectrodeGroup, "text": phy's curation), `quality` a text column;
    `series` an ElectricalSeries of 3 s at FS in /acquisition."""
    nwb = NWBFile(session_description="test", identifier="pynwb-test",
                  session_start_time=datetime(2024, 1, 1,
                                              tzinfo=timezone.utc))
    device = nwb.create_device("probe")
    shank = nwb.create_electrode_group("shank0", description="shank",
                                       location="CA1", device=device)
    for _ in range(4):
        nwb.add_electrode(group=shank, location="CA1")
    if series:
        region = nwb.create_electrode_table_region([0, 1, 2, 3], "all")
        nwb.add_acquisition(ElectricalSeries(
            name="raw", data=np.zeros((int(3 * FS), 4), np.int16),
            electrodes=region, rate=FS))
    nwb.add_trial_column("stimulus", "the stimulus shown")
    for start, stop, stimulus in TRIALS:
        nwb.add_trial(start_time=start, stop_time=stop, stimulus=stimulus)
    nwb.add_epoch(start_time=0.0, stop_time=3.0, tags=["session"])
    if resolution is not None:
        nwb.units = Units(name="units", description="sorted",
                          resolution=resolution)
    values = {"int": [1, 1, 2], "reference": [shank] * 3,
              "text": ["good", "", "noise"]}
    if group is not None:
        nwb.add_unit_column("group", "the units' group")
    if quality is not None:
        nwb.add_unit_column("quality", "curation")
    for unit, times in SPIKES.items():
        columns = {}
        if group is not None:
            columns["group"] = values[group][unit]
        if quality is not None:
            columns["quality"] = quality[unit]
        nwb.add_unit(spike_times=times, electrodes=[unit], **columns)
    with NWBHDF5IO(str(path), "w") as io:
        io.write(nwb)
    return path


def note_of(path, column, says):
    return f"{path}: units/{column} {says}; not taken as the units' labels"


NOT_INT = "holds int64 values, not texts"
NOT_REF = "holds references to other objects, not texts"


@pytest.mark.parametrize("group, quality, labels, notes", [
    # The shank's number in group is no label: passed by, said once.
    ("int", None, {}, [("group", NOT_INT)]),
    ("reference", None, {}, [("group", NOT_REF)]),
    # phy's curation as text is one; empty cells give none.
    ("text", None, {0: "good", 2: "noise"}, []),
    (None, None, {}, []),
    # quality wins over group; a group that holds no texts is still said.
    ("int", ["mua", "good", "good"], {0: "mua", 1: "good", 2: "good"},
     [("group", NOT_INT)]),
    ("text", ["mua", "", "good"], {0: "mua", 2: "good"}, []),
])
def test_label_columns_of_a_pynwb_file(tmp_path, group, quality, labels,
                                       notes):
    path = pynwb_file(tmp_path / "s.nwb", group=group, quality=quality)
    recording = vantorel.read_recording(path)
    assert recording.labels == labels
    assert list(recording.notes) == [note_of(path, c, s) for c, s in notes]


def test_a_pynwb_file_is_read_as_pynwb_reads_it(tmp_path):
    path = pynwb_file(tmp_path / "s.nwb", group="int")
    recording = vantorel.read_recording(path)
    with NWBHDF5IO(str(path), "r") as io:
        units = io.read().units
        ids = units.id[:]
        seconds = [units["spike_times"][k] for k in range(len(ids))]
    assert recording.units.tolist() == list(ids) == [0, 1, 2]
    assert recording.sample_rate == FS and recording.own_rate == FS
    for unit, times in zip(ids, seconds):
        assert recording.spikes(unit).tolist() == np.rint(
            np.asarray(times) * FS).astype(np.int64).tolist()
    # The trials table gives the events and their length; the epochs are
    # no trials.
    assert recording.events.tolist() == [int(0.5 * FS), int(1.5 * FS)]
    assert recording.trial_length == int(FS)
    assert recording.n_samples == int(3 * FS)
    assert recording.length_source == "to the end of the ElectricalSeries"


@pytest.mark.parametrize("resolution, fs, rate, n_samples", [
    (None, None, None, None),              # no rate anywhere: --fs asked
    (None, 20000.0, 20000.0, int(2.5 * 20000)),
    (1 / FS, None, FS, int(2.5 * FS)),     # the resolution gives it
])
def test_a_pynwb_file_without_raw_data(tmp_path, resolution, fs, rate,
                                       n_samples):
    path = pynwb_file(tmp_path / "s.nwb", series=False, resolution=resolution)
    if rate is None:
        with pytest.raises(vantorel.MissingSampleRate, match="give --fs"):
            vantorel.read_recording(path, fs)
        return
    recording = vantorel.read_recording(path, fs)
    assert recording.sample_rate == rate
    assert recording.n_samples == n_samples  # the last trial's stop_time
    assert recording.spikes(1).tolist() == np.rint(
        np.asarray(SPIKES[1]) * rate).astype(np.int64).tolist()


@pytest.mark.parametrize("column, labels, refusal", [
    ("quality", {0: "mua", 1: "good", 2: "good"}, None),
    ("group", None, "--label-column group: units/group " + NOT_INT),
    ("shank", None, "--label-column shank: units/shank is not in the units "
     "table (the table's columns: group, quality, electrodes)"),
])
def test_label_column_of_a_pynwb_file(tmp_path, column, labels, refusal):
    path = pynwb_file(tmp_path / "s.nwb", group="int",
                      quality=["mua", "good", "good"])
    if refusal is not None:
        with pytest.raises(ValueError) as raised:
            vantorel.read_recording(path, label_column=column)
        assert str(raised.value).startswith(f"{path}: {refusal}")
        return
    recording = vantorel.read_recording(path, label_column=column)
    assert recording.labels == labels
    assert recording.notes == ()  # group is not looked at


def test_the_command_line_scores_a_pynwb_file(tmp_path):
    path = pynwb_file(tmp_path / "s.nwb", group="int",
                      quality=["good", "mua", "good"])
    done = subprocess.run(
        [sys.executable, "-m", "vantorel", "units", str(path), "--band", "8",
         "100", "--trial-length", "1s", "--surrogates", "0", "--label",
         "good", "--csv", str(tmp_path / "scores.csv")],
        capture_output=True, text=True, env=dict(os.environ),
        stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    assert "units/group holds int64 values" in done.stderr
    lines = (tmp_path / "scores.csv").read_text().splitlines()
    assert [line.split(",")[0] for line in lines[1:]] == ["0", "2"]
