#!/usr/bin/env python3
"""The sequential surrogate test on a real-sized simulated recording: the
surrogates a test draws, the run's wall time with and without the rule,
and whether the verdicts are those of the fixed test where its p is below
0.01 or above 0.1. Prints Markdown tables (docs/performance.md holds
them).

    PYTHONPATH=build/python /usr/bin/python3 scripts/sequential_check.py [SEEDS]

Each seed simulates a Kilosort folder of 400 units over 2 minutes at
30 kHz (Poisson backgrounds of 1 to 30 Hz; every third unit also fires on
a share of 2 % to 60 % of the cycles of a 5 to 60 Hz rhythm, from barely
to plainly rhythmic) and scores it with ``vantorel units --band 4 100
--trial-length 3s`` and up to 1000 surrogates, once with --sequential on
(the default) and once off, one run after the other on the same build.
The surrogates each test drew before any draw-on come from
``iter_unit_scores`` on the same trials (the rule alone).
"""

import csv
import math
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import vantorel
from vantorel._scoring import SEQUENTIAL_EXCEEDANCES

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
import make_sorted_recording  # noqa: E402

FS = 30000.0
UNITS = 400
DURATION = 120.0
K = 1000
OPTIONS = ("--band", "4", "100", "--trial-length", "3s")


def simulated_recording(folder: Path, seed: int):
    """The seed's Kilosort folder; returns (spike samples, unit ids)."""
    rng = np.random.default_rng(seed)
    trains = []
    for unit in range(UNITS):
        background = rng.uniform(1.0, 30.0)
        times = [rng.uniform(0, DURATION,
                             rng.poisson(background * DURATION))]
        if unit % 3 == 0:
            frequency = rng.uniform(5, 60)
            cycles = np.arange(rng.uniform(0, 1 / frequency), DURATION,
                               1 / frequency)
            cycles = cycles[rng.random(cycles.size) < rng.uniform(0.02, 0.6)]
            times.append(cycles + rng.normal(0, 0.006, cycles.size))
        spikes = np.concatenate(times)
        spikes = np.floor(spikes[(spikes >= 0) & (spikes < DURATION)] * FS)
        trains.append((unit, spikes))
    make_sorted_recording.write_spikes(folder, trains,
                                       "sample_rate = 30000.\n")
    samples = np.concatenate([s for _, s in trains]).astype(np.int64)
    ids = np.concatenate([np.full(s.size, u) for u, s in trains])
    return samples, ids


def units_run(folder: Path, table: Path, rule: str):
    """The units command's rows (by unit) and its wall time, s."""
    started = time.perf_counter()
    done = subprocess.run(
        [sys.executable, "-m", "vantorel", "units", str(folder), *OPTIONS,
         "--surrogates", str(K), "--sequential", rule, "--csv", str(table)],
        capture_output=True, text=True, stdin=subprocess.DEVNULL)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit(done.stderr)
    with open(table, newline="") as stream:
        rows = {int(r["unit"]): r for r in csv.DictReader(stream)}
    return rows, seconds


def number(text):
    return float(text) if text not in ("", None) else math.nan


def interval(hits: int, n: int):
    """Wilson's 95 % interval of a share."""
    if n == 0:
        return math.nan, math.nan
    z = 1.959963984540054
    p = hits / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return max(0.0, centre - half), min(1.0, centre + half)


def main(seeds: int) -> None:
    print(f"h = {SEQUENTIAL_EXCEEDANCES}, K = {K}, {UNITS} units of "
          f"{DURATION:g} s at {FS:g} Hz, `vantorel units PATH "
          f"{' '.join(OPTIONS)} --surrogates {K}`\n")
    print("| seed | tested | mean drawn by the rule | of those with fixed "
          "p > 0.1 | stopped | drawn on to K | mean drawn in all | wall on | "
          "wall off | on / off |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    agree = {"p < 0.01": [0, 0], "0.01 <= p <= 0.1": [0, 0],
             "p > 0.1": [0, 0]}
    p_sums = {key: [0.0, 0.0] for key in agree}
    for seed in range(1, seeds + 1):
        with tempfile.TemporaryDirectory() as scratch:
            folder = Path(scratch) / "ks"
            samples, ids = simulated_recording(folder, seed)
            on, wall_on = units_run(folder, Path(scratch) / "on.csv", "on")
            off, wall_off = units_run(folder, Path(scratch) / "off.csv",
                                      "off")
            # The rule alone, before the run draws any test on.
            alone = {row.unit: row.surrogates_used
                     for row, _ in vantorel.iter_unit_scores(
                         samples, ids, FS, "3s", 4, 100,
                         n_samples=int(DURATION * FS), surrogates=K)
                     if row.surrogates_used is not None}
        tested = sorted(alone)
        stopped = [u for u in tested if alone[u] < K]
        drawn_on = [u for u in stopped if int(on[u]["surrogates_used"]) == K]
        in_all = sum(alone[u] for u in tested) + K * len(drawn_on)
        null = [alone[u] for u in tested
                if number(off[u]["p_value"]) > 0.1]
        print(f"| {seed} | {len(tested)} | "
              f"{np.mean([alone[u] for u in tested]):.1f} | "
              f"{np.mean(null):.1f} | "
              f"{len(stopped)} | {len(drawn_on)} | "
              f"{in_all / len(tested):.1f} | {wall_on:.1f} s | "
              f"{wall_off:.1f} s | {wall_on / wall_off:.2f} |")
        for unit in tested:
            p_fixed = number(off[unit]["p_value"])
            key = ("p < 0.01" if p_fixed < 0.01 else
                   "p > 0.1" if p_fixed > 0.1 else "0.01 <= p <= 0.1")
            agree[key][1] += 1
            agree[key][0] += on[unit]["verdict"] == off[unit]["verdict"]
            p_sums[key][0] += number(on[unit]["p_value"])
            p_sums[key][1] += p_fixed
    print("\n| fixed-K p | units | same verdict | share (95 % interval) | "
          "mean p, sequential | mean p, fixed |")
    print("|---|---|---|---|---|---|")
    for key, (same, n) in agree.items():
        low, high = interval(same, n)
        print(f"| {key} | {n} | {same} | {same / max(n, 1):.3f} "
              f"({low:.3f}-{high:.3f}) | {p_sums[key][0] / max(n, 1):.4f} | "
              f"{p_sums[key][1] / max(n, 1):.4f} |")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
