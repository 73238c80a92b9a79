"""Writes a small Kilosort/phy output folder of simulated units.

    /usr/bin/python3 examples/make_sorted_recording.py FOLDER

Two minutes at 30 kHz: spike_times.npy, spike_clusters.npy, params.py,
Kilosort's cluster_KSLabel.tsv, phy's cluster_group.tsv (a curation that
overrides two of Kilosort's labels; unit 7 is left out of both), and
events.csv, 36 stimulus onsets in seconds (column onset_s). The same
folder comes out on every run.
"""

import sys
from pathlib import Path

import numpy as np

FS = 30000.0
DURATION = 120.0  # s

# unit id: (rhythm Hz or None, spikes per cycle kept, background Hz,
#           Kilosort label, phy label or None)
UNITS = {
    0: (8.0, 0.8, 4.0, "good", None),
    1: (40.0, 0.5, 6.0, "good", None),
    2: (None, 0.0, 12.0, "good", None),
    3: (20.0, 0.6, 8.0, "mua", None),
    4: (None, 0.0, 25.0, "good", "noise"),
    5: (6.0, 0.9, 3.0, "good", "mua"),
    7: (12.0, 0.7, 5.0, None, None),
}


def train(rng, frequency, kept, background):
    """Spike times in seconds: a spike on a share `kept` of the cycles of
    `frequency` Hz (jittered by 8 ms), plus Poisson background."""
    times = [rng.uniform(0, DURATION, rng.poisson(background * DURATION))]
    if frequency is not None:
        cycles = np.arange(rng.uniform(0, 1 / frequency), DURATION,
                           1 / frequency)
        cycles = cycles[rng.random(cycles.size) < kept]
        times.append(cycles + rng.normal(0, 0.008, cycles.size))
    times = np.concatenate(times)
    return times[(times >= 0) & (times < DURATION)]


def write_spikes(folder: Path, trains, params: str) -> None:
    """Writes Kilosort's spike_times.npy (uint64, n x 1) and
    spike_clusters.npy (int32), in time order, and params.py, into folder
    (made when missing). trains: (unit id, spike sample indices) pairs."""
    folder.mkdir(parents=True, exist_ok=True)
    samples = np.concatenate([spikes for _, spikes in trains])
    ids = np.concatenate([np.full(np.size(spikes), unit)
                          for unit, spikes in trains])
    order = np.argsort(samples, kind="stable")
    np.save(folder / "spike_times.npy",
            samples[order].astype(np.uint64)[:, None])
    np.save(folder / "spike_clusters.npy", ids[order].astype(np.int32))
    (folder / "params.py").write_text(params)


def main(folder: Path) -> None:
    rng = np.random.default_rng(2024)
    trains = [(unit, np.floor(train(rng, frequency, kept, background) * FS))
              for unit, (frequency, kept, background, _, _) in UNITS.items()]
    write_spikes(folder, trains,
                 "dat_path = 'recording.dat'\nn_channels_dat = 64\n"
                 "dtype = 'int16'\noffset = 0\nsample_rate = 30000.\n"
                 "hp_filtered = True\n")
    (folder / "cluster_KSLabel.tsv").write_text(
        "cluster_id\tKSLabel\n" + "".join(
            f"{unit}\t{ks}\n" for unit, (*_, ks, _) in UNITS.items()
            if ks is not None))
    (folder / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n" + "".join(
            f"{unit}\t{phy}\n" for unit, (*_, phy) in UNITS.items()
            if phy is not None))
    onsets = 1.0 + 3.2 * np.arange(36) + rng.uniform(0, 0.3, 36)
    (folder / "events.csv").write_text(
        "onset_s,stimulus\n" + "".join(
            f"{onset!r},{'grating' if k % 2 else 'flash'}\n"
            for k, onset in enumerate(onsets)))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_sorted_recording.py FOLDER")
    main(Path(sys.argv[1]))
