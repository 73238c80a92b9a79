"""The readers: one Recording from a Kilosort/phy folder, an NWB file and a
trial file, and the same spikes from a folder and its NWB mirror."""

import re

import numpy as np
import pytest

import vantorel
from nwb_files import write_nwb


def kilosort_folder(folder, times, clusters, sample_rate=1000.0, **tables):
    folder.mkdir(exist_ok=True)
    np.save(folder / "spike_times.npy",
            np.asarray(times, dtype=np.uint64)[:, None])
    np.save(folder / "spike_clusters.npy", np.asarray(clusters, np.int32))
    (folder / "params.py").write_text(f"sample_rate = {sample_rate!r}\n")
    for name, text in tables.items():
        (folder / f"{name}.tsv").write_text(text)
    return folder


KS = "cluster_id\tKSLabel\n1\tgood\n2\tmua\n3\tgood\n"
GROUP = "cluster_id\tgroup\n2\tgood\n3\tnoise\n"
INFO = ("cluster_id\tamp\tgroup\tKSLabel\tn_spikes\n1\t50\t\tgood\t3\n"
        "2\t20\tnoise\tmua\t2\n3\t30\t\tgood\t1\n")


@pytest.mark.parametrize("tables, labels", [
    ({}, {}),
    ({"cluster_KSLabel": KS}, {1: "good", 2: "mua", 3: "good"}),
    # phy's curation wins over Kilosort's label.
    ({"cluster_KSLabel": KS, "cluster_group": GROUP},
     {1: "good", 2: "good", 3: "noise"}),
    # cluster_info's group column is a curation too; its empty cells are
    # not, so Kilosort's label stands for them.
    ({"cluster_KSLabel": KS, "cluster_info": INFO},
     {1: "good", 2: "noise", 3: "good"}),
    ({"cluster_info": INFO, "cluster_group": GROUP},
     {1: "good", 2: "good", 3: "noise"}),
])
def test_kilosort_labels(tmp_path, tables, labels):
    folder = kilosort_folder(tmp_path / "ks", [5, 6, 7, 8, 9, 10],
                             [1, 2, 1, 3, 2, 1], **tables)
    recording = vantorel.read_recording(folder)
    assert recording.format == "kilosort"
    assert recording.units.tolist() == [1, 2, 3]
    assert recording.labels == labels
    assert recording.spikes(1).tolist() == [5, 7, 10]
    assert recording.notes == ()


def test_units_the_label_files_do_not_know(tmp_path):
    folder = kilosort_folder(tmp_path / "ks", [5, 6, 7, 8], [1, 4, 9, 9],
                             cluster_KSLabel=KS)
    recording = vantorel.read_recording(folder)
    assert recording.labels == {1: "good"}
    assert recording.label(4) is None
    assert recording.notes == (
        f"{folder}: units 4, 9 of spike_clusters.npy have no label in "
        f"cluster_KSLabel.tsv; kept as unlabelled",)


@pytest.mark.parametrize("name, text, says", [
    ("cluster_group", "id_of_cluster\tgroup\n1\tgood\n", "no cluster_id "
     "column (columns: id_of_cluster, group)"),
    ("cluster_KSLabel", "cluster_id\tlabel\n1\tgood\n", "no KSLabel column "
     "(columns: cluster_id, label)"),
    ("cluster_group", "cluster_id\tquality\n1\tgood\n", "no group or "
     "KSLabel column (columns: cluster_id, quality)"),
])
def test_label_files_without_their_columns_give_no_labels(tmp_path, name,
                                                          text, says):
    # The spikes are read all the same, and the note names the file.
    folder = kilosort_folder(tmp_path / "ks", [1, 4], [1, 1], **{name: text})
    recording = vantorel.read_recording(folder)
    assert recording.labels == {} and recording.spikes(1).tolist() == [1, 4]
    assert recording.notes == (f"{folder / (name + '.tsv')}: {says}; its "
                               f"labels are not used",)


@pytest.mark.parametrize("name, text, message", [
    ("cluster_group", "cluster_id\tgroup\none\tgood\n", "line 2: cluster id "
     "'one' is not a whole number"),
    ("cluster_group", "", "empty, expected a header line"),
])
def test_bad_label_files(tmp_path, name, text, message):
    folder = kilosort_folder(tmp_path / "ks", [1], [1], **{name: text})
    with pytest.raises(ValueError, match=re.escape(message)) as raised:
        vantorel.read_recording(folder)
    assert f"{name}.tsv" in str(raised.value)


PHY_INFO = ("cluster_id\tAmplitude\tKSLabel\tch\tgroup\tsh\tnote\n"
            "1\t50.1\tgood\t3\tnoise\t0\tburst\n"
            "2\t20.3\tmua\t7\t\t1\t\n3\t30.0\tgood\t9\tgood\t1\tfast\n")


@pytest.mark.parametrize("column, tables, labels, refusal", [
    # Kilosort's own label over phy's curation.
    ("KSLabel", {"cluster_info": PHY_INFO, "cluster_group":
                 "cluster_id\tgroup\n1\tnoise\n3\tgood\n"},
     {1: "good", 2: "mua", 3: "good"}, None),
    ("note", {"cluster_info": PHY_INFO}, {1: "burst", 3: "fast"}, None),
    # cluster_NAME.tsv, as Kilosort writes one per property.
    ("ContamPct", {"cluster_ContamPct": "cluster_id\tContamPct\n1\tlow\n"},
     {1: "low"}, None),
    # A known label column takes numbers as texts; another does not.
    ("group", {"cluster_group": "cluster_id\tgroup\n1\t2\n"}, {1: "2"},
     None),
    ("sh", {"cluster_info": PHY_INFO}, None, "cluster_info.tsv: its sh column "
     "holds numbers, not unit labels"),
    ("depth", {"cluster_info": PHY_INFO}, None, ": no label file has a "
     "column depth (looked in cluster_group.tsv, cluster_info.tsv, "
     "cluster_depth.tsv, cluster_KSLabel.tsv; their columns: Amplitude, "
     "KSLabel, ch, group, note, sh)"),
])
def test_kilosort_label_column(tmp_path, column, tables, labels, refusal):
    folder = kilosort_folder(tmp_path / "ks", [5, 6, 7], [1, 2, 3], **tables)
    if refusal is not None:
        with pytest.raises(ValueError, match=re.escape(refusal)):
            vantorel.read_recording(folder, label_column=column)
        return
    recording = vantorel.read_recording(folder, label_column=column)
    assert recording.labels == labels


def test_unsorted_kilosort_spikes_are_sorted(tmp_path):
    folder = kilosort_folder(tmp_path / "ks", [9, 3, 5, 1, 8], [1, 1, 2, 2, 1])
    recording = vantorel.read_recording(folder)
    assert recording.spikes(1).tolist() == [3, 8, 9]
    assert recording.spikes(2).tolist() == [1, 5]
    assert recording.notes == (f"{folder / 'spike_times.npy'}: spike times "
                               f"of units 1, 2 are not in time order; "
                               f"sorted",)


def test_nwb_mirror_of_a_kilosort_folder(tmp_path):
    fs = 30000.0
    rng = np.random.default_rng(8)
    samples = np.sort(rng.integers(0, 3_000_000_000, 4000))
    ids = rng.choice([3, 11, 12], samples.size)
    folder = kilosort_folder(tmp_path / "ks", samples, ids, fs,
                             cluster_KSLabel="cluster_id\tKSLabel\n3\tgood\n"
                             "11\tmua\n12\tgood\n")
    write_nwb(tmp_path / "mirror.nwb",
              [samples[ids == u] / fs for u in (3, 11, 12)], ids=[3, 11, 12],
              resolution=1 / fs, labels={"KSLabel": ["good", "mua", "good"]})
    from_folder = vantorel.read_recording(folder)
    from_nwb = vantorel.read_recording(tmp_path / "mirror.nwb")
    assert from_nwb.format == "nwb" and from_nwb.sample_rate == fs
    assert from_nwb.units.tolist() == from_folder.units.tolist()
    assert from_nwb.labels == from_folder.labels
    for unit in (3, 11, 12):
        assert from_nwb.spikes(unit).dtype == np.int64
        assert (from_nwb.spikes(unit).tolist()
                == from_folder.spikes(unit).tolist())
    assert from_nwb.last_spike == from_folder.last_spike == samples.max()


@pytest.mark.parametrize("change, notes", [
    # The shank's number where phy's curation would be; a column the table
    # lists but does not store.
    ("int group", ["units/group holds int64 values, not texts"]),
    ("unstored quality", ["units/quality is listed among the table's "
                          "columns but not stored"]),
    ("float quality", ["units/quality holds float64 values, not texts"]),
])
def test_nwb_label_columns_that_hold_no_labels(tmp_path, change, notes):
    import h5py
    path = write_nwb(tmp_path / "r.nwb", [np.array([0.5]), np.array([0.7])],
                     resolution=0.001, labels={"KSLabel": ["good", "mua"]})
    with h5py.File(path, "a") as f:
        units = f["units"]
        if change == "int group":
            units.create_dataset("group", data=np.array([3, 4], np.int64))
        elif change == "float quality":
            units.create_dataset("quality", data=np.array([0.5, 0.9]))
        units.attrs["colnames"] = np.array(
            list(units.attrs["colnames"]) + [change.split()[1]], dtype=object)
    recording = vantorel.read_recording(path)
    assert recording.labels == {0: "good", 1: "mua"}
    assert list(recording.notes) == [
        f"{path}: {note}; not taken as the units' labels" for note in notes]


@pytest.mark.parametrize("fs, resolution, series_rate, expected", [
    (None, 1 / 30000, 20000.0, 30000.0),   # the resolution first
    (None, -1.0, 20000.0, 20000.0),        # -1: unknown
    (None, None, 25000.0, 25000.0),
    (10000.0, 1 / 30000, 20000.0, 10000.0),  # the caller's rate wins
])
def test_nwb_sampling_rate(tmp_path, fs, resolution, series_rate, expected):
    path = write_nwb(tmp_path / "r.nwb", [np.array([0.5, 1.0])],
                     resolution=resolution, series_rate=series_rate)
    recording = vantorel.read_recording(path, fs)
    assert recording.sample_rate == expected
    assert recording.spikes(0).tolist() == [round(0.5 * expected),
                                            round(expected)]


def test_nwb_without_a_rate(tmp_path):
    path = write_nwb(tmp_path / "r.nwb", [np.array([0.5])])
    with pytest.raises(vantorel.MissingSampleRate, match="give --fs"):
        vantorel.read_recording(path)


# The recording's end: the raw data's (the ElectricalSeries) where the file
# has them, else the last trial's stop_time, else the last spike.
@pytest.mark.parametrize("trials, series_samples, n_samples, source, "
                         "trial_length", [
    (([1.0, 4.0], [3.0, 6.0]), 50_000, 50_000, "to the end of the "
     "ElectricalSeries", 2000),
    (([1.0, 4.0], [3.0, 6.0]), None, 6000, "to the last trial's "
     "stop_time", 2000),
    (([1.0, 4.0], [3.0, 7.0]), None, 7000, "to the last trial's "
     "stop_time", None),
    (None, 50_000, 50_000, "to the end of the ElectricalSeries", None),
])
def test_nwb_length_and_trials(tmp_path, trials, series_samples, n_samples,
                               source, trial_length):
    path = write_nwb(tmp_path / "r.nwb", [np.array([0.25, 2.0])],
                     series_rate=None if series_samples is None else 1000.0,
                     series_samples=series_samples or 0,
                     resolution=None if series_samples else 0.001,
                     trials=trials)
    recording = vantorel.read_recording(path)
    assert recording.n_samples == n_samples
    assert recording.length_source == source
    assert recording.trial_length == trial_length
    if trials is None:
        assert recording.events is None
    else:
        assert recording.events.tolist() == [1000, 4000]


def test_nwb_without_length_ends_after_the_last_spike(tmp_path):
    path = write_nwb(tmp_path / "r.nwb", [np.array([0.5]), np.array([2.0])],
                     resolution=0.001)
    recording = vantorel.read_recording(path)
    assert recording.n_samples is None and recording.last_spike == 2000


def test_nwb_unsorted_spikes_are_sorted(tmp_path):
    path = write_nwb(tmp_path / "r.nwb", [np.array([0.1, 0.2]),
                                          np.array([0.9, 0.3, 0.5])],
                     ids=[5, 6], resolution=0.001, index_dtype=np.uint8)
    recording = vantorel.read_recording(path)
    assert recording.spikes(6).tolist() == [300, 500, 900]
    assert recording.notes == (f"{path}: spike times of unit 6 are not in "
                               f"time order; sorted",)


@pytest.mark.parametrize("kind, message", [
    ("no units", "no units table (/units)"),
    ("not hdf5", "not an NWB (HDF5) file"),
    ("bad index", "units/spike_times_index does not index units/spike_times"),
    ("negative", "spike times of unit 0 must be finite seconds of 0 or more"),
])
def test_bad_nwb_files(tmp_path, kind, message):
    path = tmp_path / "r.nwb"
    if kind == "not hdf5":
        path.write_text("hello")
    else:
        spikes = [np.array([-1.0 if kind == "negative" else 1.0])]
        write_nwb(path, spikes, resolution=0.001, units=kind != "no units")
        if kind == "bad index":
            import h5py
            with h5py.File(path, "a") as f:
                f["units/spike_times_index"][0] = 7
    with pytest.raises(ValueError, match=re.escape(message)) as raised:
        vantorel.read_recording(path)
    assert str(path) in str(raised.value)


def test_trial_file(tmp_path):
    path = tmp_path / "neuron.json"
    path.write_text('{"fs": 1000, "trial_length": "3s", "band": [4, 100], '
                    '"trials": [[1, 2.5], []]}')
    recording = vantorel.read_recording(path)
    assert recording.format == "trials" and recording.units.tolist() == [0]
    assert recording.sample_rate == 1000.0 and recording.trial_length == 3000
    assert recording.band == (4, 100)
    assert [t.tolist() for t in recording.trials] == [[1.0, 2.5], []]
    with pytest.raises(ValueError, match="holds trials"):
        recording.spikes(0)


def test_missing_path(tmp_path):
    with pytest.raises(ValueError, match=re.escape(
            f"{tmp_path / 'nothing'} does not exist")):
        vantorel.read_recording(tmp_path / "nothing")
