"""Kilosort/phy output folders as Kilosort 2, 2.5, 3 and 4 and phy write
them, read by the package's reader and by SpikeInterface's (the units,
spikes and labels must agree). Needs spikeinterface (the test venv)."""

import numpy as np
import pytest
import spikeinterface.extractors as se

import vantorel

FS = 30000.0
CHANNELS = 4
SAMPLES = 90_000


def spikes(seed=3):
    rng = np.random.default_rng(seed)
    times = np.sort(rng.choice(SAMPLES, 600, replace=False))
    clusters = rng.choice([0, 1, 2, 5], times.size)
    return times, clusters


def tsv(folder, name, column, values):
    rows = "".join(f"{unit}\t{value}\n" for unit, value in values.items())
    (folder / name).write_text(f"cluster_id\t{column}\n{rows}")


KS_LABELS = {0: "good", 1: "mua", 2: "good", 5: "mua"}


def kilosort_folder(folder, version):
    """What the sorter writes. Kilosort 2, 2.5 and 3 (MATLAB's rezToPhy):
    spike_times.npy uint64 and spike_templates/spike_clusters.npy uint32,
    n x 1; cluster_KSLabel/ContamPct/Amplitude.tsv; a params.py with
    sample_rate = 30000. and no newline at its end. Kilosort 4 (Python):
    int64 and int32, 1-D; the same tsv files and cluster_group.tsv as a
    copy of cluster_KSLabel.tsv (a KSLabel column, no group); sample_rate
    a float, dat_path absolute."""
    folder.mkdir()
    times, clusters = spikes()
    raw = folder / "recording.dat"
    raw.write_bytes(bytes(SAMPLES * CHANNELS * 2))
    if version == "4":
        np.save(folder / "spike_times.npy", times.astype(np.int64))
        np.save(folder / "spike_clusters.npy", clusters.astype(np.int32))
        np.save(folder / "spike_templates.npy", clusters.astype(np.int32))
        dat_path, rate = repr(str(raw)), "30000.0"
    else:
        np.save(folder / "spike_times.npy",
                times.astype(np.uint64)[:, None])
        np.save(folder / "spike_templates.npy",
                clusters.astype(np.uint32)[:, None])
        np.save(folder / "spike_clusters.npy",
                clusters.astype(np.uint32)[:, None])
        dat_path, rate = "'recording.dat'", "30000."
    tsv(folder, "cluster_KSLabel.tsv", "KSLabel", KS_LABELS)
    tsv(folder, "cluster_ContamPct.tsv", "ContamPct",
        {u: 10.0 * u for u in KS_LABELS})
    tsv(folder, "cluster_Amplitude.tsv", "Amplitude",
        {u: 40.0 + u for u in KS_LABELS})
    if version == "4":
        (folder / "cluster_group.tsv").write_text(
            (folder / "cluster_KSLabel.tsv").read_text())
    (folder / "params.py").write_text(
        f"dat_path = {dat_path}\nn_channels_dat = {CHANNELS}\n"
        f"dtype = 'int16'\noffset = 0\nsample_rate = {rate}\n"
        f"hp_filtered = False")
    return folder


def curate_in_phy(folder, curation):
    """What phy adds on saving: cluster_group.tsv with the curated group,
    and cluster_info.tsv with every column it shows."""
    tsv(folder, "cluster_group.tsv", "group", curation)
    lines = ["cluster_id\tAmplitude\tContamPct\tKSLabel\tamp\tch\tdepth\t"
             "fr\tgroup\tn_spikes\tsh"]
    times, clusters = spikes()
    for unit, label in KS_LABELS.items():
        lines.append(f"{unit}\t{40.0 + unit}\t{10.0 * unit}\t{label}\t"
                     f"{30.5 + unit}\t{unit % CHANNELS}\t{20 * unit}\t"
                     f"{np.sum(clusters == unit) / 3:.2f}\t"
                     f"{curation.get(unit, '')}\t{np.sum(clusters == unit)}\t"
                     f"{unit % 2}")
    (folder / "cluster_info.tsv").write_text("\n".join(lines) + "\n")


CURATION = {0: "good", 1: "noise", 2: "mua", 5: "good"}


@pytest.mark.parametrize("version", ["2", "2.5", "3", "4"])
@pytest.mark.parametrize("curated", [False, True])
def test_kilosort_folders_read_as_spikeinterface_reads_them(tmp_path,
                                                            version,
                                                            curated):
    folder = kilosort_folder(tmp_path / f"ks{version}", version)
    if curated:
        curate_in_phy(folder, CURATION)
    recording = vantorel.read_recording(folder)
    theirs = se.read_phy(folder)
    assert recording.units.tolist() == [int(u) for u in theirs.unit_ids]
    assert recording.sample_rate == theirs.get_sampling_frequency() == FS
    assert recording.n_samples == SAMPLES
    for unit in recording.units:
        assert recording.spikes(unit).tolist() == \
            theirs.get_unit_spike_train(unit).tolist()
    # phy's curation (SpikeInterface's quality) wins over Kilosort's label.
    ks_labels = dict(zip(theirs.unit_ids, theirs.get_property("KSLabel")))
    assert {int(u): v for u, v in ks_labels.items()} == KS_LABELS
    expected = CURATION if curated else KS_LABELS
    if curated:
        quality = dict(zip(theirs.unit_ids, theirs.get_property("quality")))
        assert {int(u): v for u, v in quality.items()} == CURATION
    assert recording.labels == expected
    assert recording.notes == ()
    assert vantorel.read_recording(
        folder, label_column="KSLabel").labels == KS_LABELS


def test_a_folder_without_spike_clusters(tmp_path):
    # Units are then Kilosort's templates, as SpikeInterface takes them.
    folder = kilosort_folder(tmp_path / "ks", "3")
    (folder / "spike_clusters.npy").unlink()
    recording = vantorel.read_recording(folder)
    theirs = se.read_kilosort(folder)
    assert recording.units.tolist() == [int(u) for u in theirs.unit_ids]
    for unit in recording.units:
        assert recording.spikes(unit).tolist() == \
            theirs.get_unit_spike_train(unit).tolist()
    assert recording.notes == (f"{folder}: no spike_clusters.npy; the units "
                               f"are Kilosort's templates, from "
                               f"spike_templates.npy",)
