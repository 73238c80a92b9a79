"""Writes a small Kilosort/phy output folder of simulated units.

    /usr/bin/python3 examples/make_sorted_recording.py FOLDER
    /usr/bin/python3 examples/make_sorted_recording.py --bands FOLDER
    /usr/bin/python3 examples/make_sorted_recording.py --shared FOLDER

--bands: two minutes at 30 kHz of units rhythmic in delta, theta, beta
and gamma (two each) and four without a rhythm, for the scan of the
standard bands. --shared: two minutes of eight units that share a slow
1.8 Hz rhythm (two spikes a cycle on average, and at random besides) and
four
that fire at random, as on a recording under anaesthesia.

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


# unit id: (rhythm Hz or None, mean spikes per cycle, background Hz) of
# the --bands recording; each rhythm's spikes jittered by a twelfth of its
# period. Slow rhythms fire several spikes a cycle, as cortical neurons in
# slow waves do.
BAND_UNITS = {
    10: (1.8, 3.0, 3.0), 11: (2.7, 2.0, 4.0),
    20: (6.5, 0.8, 4.0), 21: (9.0, 0.6, 5.0),
    30: (16.0, 0.6, 6.0), 31: (24.0, 0.5, 8.0),
    40: (40.0, 0.4, 8.0), 41: (60.0, 0.35, 10.0),
    50: (None, 0.0, 5.0), 51: (None, 0.0, 12.0), 52: (None, 0.0, 25.0),
    53: (None, 0.0, 2.0),
}
# The --shared recording: units 0-7 on one 1.8 Hz rhythm, 8-11 without.
SHARED_HZ = 1.8


def band_train(rng, frequency, per_cycle, background, phase=None):
    """Spike times in seconds: Poisson(`per_cycle`) spikes at each cycle of
    `frequency` Hz (jittered by a twelfth of the period), plus Poisson
    background; the cycles start at `phase` seconds (random by
    default)."""
    times = [rng.uniform(0, DURATION, rng.poisson(background * DURATION))]
    if frequency is not None:
        start = rng.uniform(0, 1 / frequency) if phase is None else phase
        cycles = np.arange(start, DURATION, 1 / frequency)
        cycles = np.repeat(cycles, rng.poisson(per_cycle, cycles.size))
        times.append(cycles + rng.normal(0, 1 / (12 * frequency),
                                         cycles.size))
    times = np.concatenate(times)
    return np.sort(times[(times >= 0) & (times < DURATION)])


def band_trains(seed=30):
    """(unit id, spike samples) of the --bands recording."""
    rng = np.random.default_rng(seed)
    return [(unit, np.floor(band_train(rng, *settings) * FS))
            for unit, settings in BAND_UNITS.items()]


def shared_trains(seed=18):
    """(unit id, spike samples) of the --shared recording: one phase of
    the 1.8 Hz rhythm for every unit that has it."""
    rng = np.random.default_rng(seed)
    phase = rng.uniform(0, 1 / SHARED_HZ)
    trains = [(unit, np.floor(band_train(rng, SHARED_HZ, 2.0, 5.0, phase)
                              * FS)) for unit in range(8)]
    trains += [(unit, np.floor(band_train(rng, None, 0.0, 6.0) * FS))
               for unit in range(8, 12)]
    return trains


PARAMS = ("dat_path = 'recording.dat'\nn_channels_dat = 64\n"
          "dtype = 'int16'\noffset = 0\nsample_rate = 30000.\n"
          "hp_filtered = True\n")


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
    arguments = sys.argv[1:]
    scenario = arguments.pop(0) if arguments[:1] in (["--bands"],
                                                     ["--shared"]) else None
    if arguments[:1] in (["-h"], ["--help"]):
        print(__doc__)
        sys.exit(0)
    if len(arguments) != 1 or arguments[0].startswith("-"):
        sys.exit("usage: make_sorted_recording.py [--bands | --shared] "
                 "FOLDER")
    if scenario is None:
        main(Path(arguments[0]))
    else:
        write_spikes(Path(arguments[0]), band_trains() if scenario ==
                     "--bands" else shared_trains(), PARAMS)
