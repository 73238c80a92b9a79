#!/usr/bin/python3
"""Measures the robust form's window and its interval over trials on
simulated neurons (those of scripts/one_answer.py), with fixed seeds:

  window    power and calibration of the default test (K = 99) on the
            neurons of the window's question: depth 0.4 at 15 Hz, 30 trials
            of 3 s, and Poisson (2 ms dead time) and gamma-renewal (shape 4)
            neurons without a rhythm; the share at p <= 0.05 with Wilson
            intervals, the mean p, and the half-width M used.
  interval  coverage of the 95 % bootstrap interval of the frequency on
            rhythmic neurons (rates 10-30 Hz, depths 0.3-0.8, 6-80 Hz,
            30-100 trials of 3 s): among those with p at its floor, the
            share whose interval is determined and holds the true frequency
            (to half a bin), the share not determined, and the lowest bound;
            the cost of an interval per unit.

    PYTHONPATH=build/python /usr/bin/python3 scripts/window_interval.py \
        [window|interval|both] [--units N] [--workers N] [--json FILE]

Run it against two builds (PYTHONPATH) to compare them.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
import time
from multiprocessing import Pool
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import one_answer  # noqa: E402  (the neurons)

import vantorel  # noqa: E402

FS = 1000.0
SECONDS = 3.0
LENGTH = 3000
BAND = (4.0, 100.0)
K = 99


def wilson(hits: int, n: int, z: float = 1.96) -> tuple:
    if n == 0:
        return (math.nan, math.nan)
    p = hits / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return (centre - half, centre + half)


def trials_of(kind: str, params: dict, count: int, seed: int) -> list:
    if kind == "gamma":
        rng = np.random.default_rng(seed)
        out = [one_answer.gamma_trial(rng, SECONDS, one_answer.MEAN_RATE, 4.0)
               for _ in range(count)]
    else:
        out = one_answer.make_unit(kind, params, count, seed)
    return [np.floor(t * FS).astype(np.int64) for t in out]


def window_job(args):
    kind, seed = args
    params = {"freq": 15.0, "depth": 0.4} if kind == "sine" else {}
    trials = trials_of(kind, params, 30, seed)
    tested = vantorel.significance(trials, FS, LENGTH, *BAND, surrogates=K,
                                   seed=seed, form="robust", threads=1)
    hit = tested.p_value <= 0.05
    if kind == "sine":  # power: rhythmic within 1 Hz
        hit = hit and tested.verdict == "rhythmic" and \
            abs(tested.frequency - 15.0) <= 1.0
    return kind, bool(hit), float(tested.p_value), \
        int(tested.score_result.half_width)


def interval_job(seed: int):
    rng = np.random.default_rng(900000 + seed)
    freq = float(rng.uniform(6.0, 80.0))
    depth = float(rng.uniform(0.3, 0.8))
    rate = float(rng.uniform(10.0, 30.0))
    count = int(rng.integers(30, 101))
    trials = trials_of("sine", {"freq": freq, "depth": depth, "rate": rate},
                       count, seed)
    start = time.perf_counter()
    vantorel.score(trials, FS, LENGTH, *BAND, form="robust", threads=1)
    plain = time.perf_counter() - start
    start = time.perf_counter()
    tested = vantorel.significance(trials, FS, LENGTH, *BAND, surrogates=K,
                                   seed=seed, form="robust", threads=1,
                                   interval=True)
    row = tested.as_row()
    start2 = time.perf_counter()
    vantorel.score(trials, FS, LENGTH, *BAND, form="robust", threads=1,
                   interval=True)
    with_interval = time.perf_counter() - start2
    step = FS / (2 * tested.score_result.half_width)
    low, high = row["frequency_low_hz"], row["frequency_high_hz"]
    determined = not (math.isnan(low) or math.isnan(high))
    covered = determined and low - step / 2 <= freq <= high + step / 2
    return dict(freq=freq, depth=depth, rate=rate, trials=count,
                p=float(tested.p_value), determined=determined,
                covered=bool(covered), low=low, high=high,
                plain_s=plain, interval_s=with_interval,
                m=int(tested.score_result.half_width))


def window(pool, units: int) -> dict:
    jobs = [(kind, 5000 * i + seed) for i, kind in
            enumerate(("sine", "poisson", "gamma")) for seed in range(units)]
    cells = {}
    for kind, hit, p, m in pool.imap_unordered(window_job, jobs, chunksize=4):
        cell = cells.setdefault(kind, {"hits": 0, "n": 0, "p": [], "m": set()})
        cell["hits"] += hit
        cell["n"] += 1
        cell["p"].append(p)
        cell["m"].add(m)
    out = {}
    print(f"{'neuron':10} {'share at p<=0.05 (95 % Wilson)':34} "
          f"{'mean p':>8} {'M':>6}")
    for kind in ("sine", "poisson", "gamma"):
        c = cells[kind]
        lo, hi = wilson(c["hits"], c["n"])
        mean_p = float(np.mean(c["p"]))
        se = float(np.std(c["p"], ddof=1) / math.sqrt(c["n"]))
        out[kind] = dict(hits=c["hits"], n=c["n"], low=lo, high=hi,
                         mean_p=mean_p, mean_p_se=se, m=sorted(c["m"]))
        print(f"{kind:10} {c['hits']:4d}/{c['n']:<4d} "
              f"{100 * c['hits'] / c['n']:5.1f} % ({100 * lo:4.1f}-"
              f"{100 * hi:4.1f} %)     {mean_p:8.3f} "
              f"{','.join(str(m) for m in sorted(c['m'])):>6}")
    return out


def interval(pool, units: int) -> dict:
    rows = list(pool.imap_unordered(interval_job, range(units), chunksize=2))
    floor = 1.0 / (K + 1)
    at_floor = [r for r in rows if r["p"] <= floor + 1e-12]
    covered = sum(r["covered"] for r in at_floor)
    determined = sum(r["determined"] for r in at_floor)
    lows = [r["low"] for r in rows if not math.isnan(r["low"])]
    n = len(at_floor)
    lo, hi = wilson(covered, n)
    out = dict(units=len(rows), at_floor=n, covered=covered,
               covered_low=lo, covered_high=hi, determined=determined,
               lowest_bound_hz=min(lows) if lows else math.nan,
               score_s=float(np.mean([r["plain_s"] for r in rows])),
               interval_s=float(np.mean([r["interval_s"] for r in rows])),
               m=sorted({r["m"] for r in rows}))
    print(f"rhythmic units {len(rows)}, p at its floor {n}: covered "
          f"{covered} ({100 * covered / max(1, n):.1f} %, 95 % Wilson "
          f"{100 * lo:.1f}-{100 * hi:.1f} %), determined {determined}, "
          f"lowest bound {out['lowest_bound_hz']:.3g} Hz")
    print(f"cost per unit (one thread): score {1000 * out['score_s']:.0f} ms,"
          f" score with the interval {1000 * out['interval_s']:.0f} ms")
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", nargs="?", default="both",
                        choices=("window", "interval", "both"))
    parser.add_argument("--units", type=int, default=200)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    found = {"version": vantorel.__version__}
    with Pool(args.workers) as pool:
        if args.what in ("window", "both"):
            found["window"] = window(pool, args.units)
        if args.what in ("interval", "both"):
            found["interval"] = interval(pool, args.units)
    if args.json:
        args.json.write_text(json.dumps(found, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
