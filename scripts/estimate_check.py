#!/usr/bin/env python3
"""Compares the units command's estimated time with the time the run then
takes, on the example recording (examples/make_sorted_recording.py), on
a simulated recording of 140 units with figures (--plot), in both forms,
on a simulated recording of 30 units one of which fires 100 000 spikes
in one trial, and on two recordings of real size for the band scan (140
and 400 units over 2 minutes, a fifth of them rhythmic in each of delta,
theta, beta and gamma: banded_recording) with the default scan, one band
and one band with --sequential off, three runs each, and prints a
Markdown table (docs/performance.md holds one). WHICH, when given, keeps
the cases whose name holds it.

    PYTHONPATH=build/python /usr/bin/python3 scripts/estimate_check.py [RUNS [WHICH]]

The run's time is counted from the moment the estimate line is printed to
the command's end, which is what the estimate is of; the whole command's
time (reading the recording and timing the pilot included) is shown
beside it.
"""

import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
import make_sorted_recording  # noqa: E402

FS = 30000.0


def simulated_recording(folder: Path, units: int = 140,
                        duration: float = 600.0) -> None:
    """A Kilosort folder of `units` units over `duration` s at 30 kHz:
    Poisson backgrounds of 1 to 30 Hz, every third unit also firing on a
    share of the cycles of a 5 to 60 Hz rhythm. The same on every run."""
    rng = np.random.default_rng(140)
    trains = []
    for unit in range(units):
        background = rng.uniform(1.0, 30.0)
        times = [rng.uniform(0, duration,
                             rng.poisson(background * duration))]
        if unit % 3 == 0:
            frequency = rng.uniform(5, 60)
            cycles = np.arange(rng.uniform(0, 1 / frequency), duration,
                               1 / frequency)
            cycles = cycles[rng.random(cycles.size) < rng.uniform(0.2, 0.8)]
            times.append(cycles + rng.normal(0, 0.006, cycles.size))
        spikes = np.concatenate(times)
        spikes = np.floor(spikes[(spikes >= 0) & (spikes < duration)] * FS)
        trains.append((unit, spikes))
    make_sorted_recording.write_spikes(folder, trains,
                                       "sample_rate = 30000.\n")


# The rhythms of banded_recording: a fifth of its units in each band, the
# last fifth without.
RHYTHM_BANDS = ((1.5, 3.5), (5.0, 11.0), (14.0, 28.0), (35.0, 70.0))


def banded_recording(folder: Path, units: int = 140,
                     duration: float = 120.0) -> None:
    """A Kilosort folder of `units` units over `duration` s at 30 kHz, of
    real size for a band scan: Poisson backgrounds of 1 to 30 Hz, and of
    every five units one rhythmic in each of delta, theta, beta and gamma
    (firing on a fifth to four fifths of the cycles of a rhythm in the
    band, jittered by a twentieth of its period, at most 6 ms), the fifth
    without a rhythm. The same on every run."""
    rng = np.random.default_rng(units)
    trains = []
    for unit in range(units):
        background = rng.uniform(1.0, 30.0)
        times = [rng.uniform(0, duration,
                             rng.poisson(background * duration))]
        if unit % 5 < len(RHYTHM_BANDS):
            frequency = rng.uniform(*RHYTHM_BANDS[unit % 5])
            cycles = np.arange(rng.uniform(0, 1 / frequency), duration,
                               1 / frequency)
            cycles = cycles[rng.random(cycles.size) < rng.uniform(0.2, 0.8)]
            spread = min(0.006, 0.05 / frequency)
            times.append(cycles + rng.normal(0, spread, cycles.size))
        spikes = np.concatenate(times)
        spikes = np.floor(spikes[(spikes >= 0) & (spikes < duration)] * FS)
        trains.append((unit, spikes))
    make_sorted_recording.write_spikes(folder, trains,
                                       "sample_rate = 30000.\n")


def dense_recording(folder: Path, units: int = 30,
                    duration: float = 300.0) -> None:
    """A Kilosort folder of `units` Poisson units of 1 to 30 Hz over
    `duration` s at 30 kHz, unit 0 also firing 100 000 spikes within the
    3 s from 30 s on: one trial whose pairs outnumber all the others'."""
    rng = np.random.default_rng(30)
    trains = []
    for unit in range(units):
        times = rng.uniform(0, duration, rng.poisson(rng.uniform(1.0, 30.0)
                                                     * duration))
        if unit == 0:
            times = np.concatenate([times, rng.uniform(30.0, 33.0, 100_000)])
        spikes = np.floor(times * FS)
        trains.append((unit, spikes))
    make_sorted_recording.write_spikes(folder, trains,
                                       "sample_rate = 30000.\n")


def estimated_seconds(line: str) -> float:
    amount, unit = re.match(r"estimated time: about ([\d.]+) (s|min|h)\b",
                            line).groups()
    return float(amount) * {"s": 1, "min": 60, "h": 3600}[unit]


def timed_run(arguments):
    """(estimated seconds, seconds from the estimate line to the end,
    seconds in all)."""
    started = time.perf_counter()
    # Each run writes over the last one's table.
    child = subprocess.Popen([sys.executable, "-m", "vantorel", *arguments,
                              "--overwrite"],
                             stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    estimate = said = None
    for line in child.stderr:
        if line.startswith("estimated time: "):
            said = time.perf_counter()
            estimate = estimated_seconds(line)
    if child.wait() != 0 or estimate is None:
        raise SystemExit(f"vantorel {' '.join(map(str, arguments))} failed")
    ended = time.perf_counter()
    return estimate, ended - said, ended - started


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    which = sys.argv[2] if len(sys.argv) > 2 else ""
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        example, simulated = folder / "example", folder / "simulated"
        dense = folder / "dense"
        make_sorted_recording.main(example)
        simulated_recording(simulated)
        dense_recording(dense)
        cases = []
        for form in ("robust", "classic"):
            cases.append((f"example, 7 units, 200 surrogates, {form}",
                          ["units", example, "--band", "4", "100",
                           "--events", example / "events.csv",
                           "--events-column", "onset_s", "--window",
                           "-0.5s", "2.5s", "--surrogates", "200",
                           "--form", form, "--csv", folder / "e.csv"]))
        for form in ("robust", "classic"):
            cases.append((f"simulated, 140 units, 1000 surrogates, "
                          f"--plot, {form}",
                          ["units", simulated, "--band", "4", "100",
                           "--trial-length", "3s", "--form", form,
                           "--plot", folder / "figures", "--csv",
                           folder / "s.csv"]))
        for units in (140, 400):
            banded = folder / f"banded{units}"
            banded_recording(banded, units)
            for name, options in (
                    ("the default scan", []),
                    ("one band", ["--band", "4", "100", "--trial-length",
                                  "3s"]),
                    ("one band, --sequential off",
                     ["--band", "4", "100", "--trial-length", "3s",
                      "--sequential", "off"])):
                cases.append((f"banded, {units} units, 2 min, 1000 "
                              f"surrogates, {name}",
                              ["units", banded, *options, "--surrogates",
                               "1000", "--csv", folder / "b.csv"]))
        for form in ("robust", "classic"):
            cases.append((f"dense unit, 30 units, 200 surrogates, {form}",
                          ["units", dense, "--band", "4", "100",
                           "--trial-length", "3s", "--surrogates", "200",
                           "--form", form, "--csv", folder / "d.csv"]))
        print("| recording | run | estimate | run after it | run / estimate "
              "| whole command |")
        print("|---|---|---|---|---|---|")
        for name, arguments in cases:
            if which not in name:
                continue
            for k in range(runs):
                estimate, after, whole = timed_run(arguments)
                print(f"| {name} | {k + 1} | {estimate:g} s | {after:.2f} s "
                      f"| {after / estimate:.2f} | {whole:.2f} s |",
                      flush=True)


if __name__ == "__main__":
    main()
