#!/usr/bin/python3
"""Measures the candidate surrogate kinds of the robust form side by side on
the same simulated neurons: for each neuron kind x band x surrogate kind,
the share of units at p <= 0.05 whatever the verdict, the share called
`rhythmic` (for the rhythmic neurons: with the frequency within 1 Hz of the
true one), the mean p, each with its interval, and each kind's cost per
surrogate. Writes a markdown table to stdout (and --out FILE).

    PYTHONPATH=build/python /usr/bin/python3 scripts/null_candidates.py \
        [--units 200] [--surrogates 99] [--workers 4] [--out FILE]

Neurons (30 trials of 3 s, stamps at 1 kHz; every draw from a fixed seed;
each unit is tested with every kind, so the kinds are compared pairwise):
  poisson         Poisson, rate 2-50 Hz, no dead time (a multi-unit cluster)
  poisson-dead    the same with a 2 ms dead time
  gamma           gamma renewal, shape 2-8, rate 2-50 Hz
  bursting        bursts of 2-6 spikes 2-8 ms apart holding 10-70 % of the
                  spikes, the rest Poisson, rate 2-50 Hz, 2 ms dead time
  up-down         up/down states at 0.5-3 Hz, up 20-70 % of each cycle at
                  1.9 / duty x the rate, down at 0.1 x, rate 2-50 Hz
  sine            sine-modulated at depth 0.4, 15 Hz mean rate, the
                  frequency drawn inside the band's middle 70 %
The neurons' building blocks come from scripts/one_answer.py. The robust
form with the fixed test of K surrogates (no sequential stopping), so the
p-values are the plain K-surrogate test's.
"""

from __future__ import annotations

import argparse
import math
import sys
import time
from multiprocessing import Pool
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
try:
    import vantorel
    import one_answer as oa
except ImportError as error:  # the package is not built or not on the path
    sys.exit(f"null_candidates.py: {error}: build the package and run with "
             "PYTHONPATH=build/python")

KINDS = ("pattern-jitter", "group-shuffle", "burst-jitter", "isi-shuffle")
BANDS = {"4-100": (4.0, 100.0), "theta": (4.0, 12.0), "beta": (12.0, 30.0),
         "gamma": (30.0, 80.0)}
NULLS = ("poisson", "poisson-dead", "gamma", "bursting", "up-down")
TRIALS, SECONDS, FS = 30, 3.0, 1000.0
LENGTH = int(SECONDS * FS)


def _constant(rng, rate, seconds, dead):
    t = oa._poisson_times(rng, lambda x: np.full_like(x, rate), rate, seconds)
    return oa._dead(t, dead)


def _bursting(rng, rate, seconds, size, gap, share):
    bursts = rng.poisson(rate * share / size * seconds)
    singles = rng.uniform(0, seconds, rng.poisson(rate * (1 - share) * seconds))
    parts = [singles]
    for start in rng.uniform(0, seconds, bursts):
        k = int(rng.integers(2, 7)) if size is None else size
        parts.append(start + np.cumsum(np.r_[0, rng.uniform(gap[0], gap[1], k - 1)]))
    t = np.sort(np.concatenate(parts))
    return oa._dead(t[t < seconds], 0.002)


def _updown(rng, rate, seconds, freq, duty):
    phase = rng.uniform(0, 1)
    up = rate * (1 - 0.1 * (1 - duty)) / duty
    fn = lambda t: np.where(((t * freq + phase) % 1.0) < duty, up, 0.1 * rate)
    return oa._dead(oa._poisson_times(rng, fn, up, seconds), 0.002)


def null_unit(kind, seed):
    """The trials (arrays of stamps at 1 kHz) of one null unit."""
    rng = np.random.default_rng(seed)
    rate = rng.uniform(2.0, 50.0)
    shape = rng.uniform(2.0, 8.0)
    share = rng.uniform(0.1, 0.7)
    size = int(rng.integers(2, 7))
    freq, duty = rng.uniform(0.5, 3.0), rng.uniform(0.2, 0.7)
    trials = []
    for _ in range(TRIALS):
        if kind == "poisson":
            t = _constant(rng, rate, SECONDS, 0.0)
        elif kind == "poisson-dead":
            t = _constant(rng, rate, SECONDS, 0.002)
        elif kind == "gamma":
            t = oa.gamma_trial(rng, SECONDS, rate, shape)
        elif kind == "bursting":
            t = _bursting(rng, rate, SECONDS, size, (0.002, 0.008), share)
        elif kind == "up-down":
            t = _updown(rng, rate, SECONDS, freq, duty)
        else:
            raise ValueError(kind)
        trials.append(t)
    return trials


def sine_unit(band, seed):
    rng = np.random.default_rng(seed)
    lo, hi = BANDS[band]
    width = hi - lo
    freq = rng.uniform(lo + 0.15 * width, hi - 0.15 * width)
    return freq, [oa.sine_trial(rng, SECONDS, oa.MEAN_RATE, freq, 0.4)
                  for _ in range(TRIALS)]


def as_stamps(trials):
    return [np.minimum(np.floor(t * FS), LENGTH - 1).astype(np.int64)
            for t in trials]


def test_unit(job):
    """[(neuron, band, kind, p, rhythmic)] of one unit under every kind."""
    neuron, band, index, K = job
    seed = 7919 * (NULLS + ("sine",)).index(neuron) + index + 100_000
    if neuron == "sine":
        seed += 1_000_000 * list(BANDS).index(band)
        freq, trials = sine_unit(band, seed)
        bands = [band]
    else:
        freq, trials = None, null_unit(neuron, seed)
        bands = list(BANDS)
    stamps = as_stamps(trials)
    rows = []
    for b in bands:
        for kind in KINDS:
            r = vantorel.significance(stamps, FS, LENGTH, *BANDS[b],
                                      surrogates=K, seed=index + 1, kind=kind,
                                      threads=1, form="robust",
                                      sequential=False)
            p = r.p_value
            rhythmic = r.verdict == "rhythmic"
            if freq is not None:
                rhythmic = rhythmic and abs(r.frequency - freq) <= 1.0
            rows.append((neuron, b, kind, p, rhythmic))
    return rows


def wilson(k, n, z=1.96):
    if n == 0:
        return float("nan"), float("nan")
    p = k / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return centre - half, centre + half


def cost_per_surrogate(K=99, repeats=5):
    """Seconds per surrogate of each kind on one thread, on a 15 Hz Poisson
    unit and the 20 Hz sine unit in 4-100 Hz: (t(K) - t(1)) / (K - 1), the
    least of `repeats`."""
    units = {"poisson 15 Hz": as_stamps([_constant(np.random.default_rng(3), 15.0,
                                                   SECONDS, 0.002)
                                         for _ in range(TRIALS)]),
             "sine 20 Hz": as_stamps(oa.make_unit(
                 "sine", {"freq": 20.0, "depth": 0.4}, TRIALS, 5))}
    costs = {}
    for name, stamps in units.items():
        for kind in KINDS:
            def run(k):
                best = math.inf
                for _ in range(repeats):
                    t0 = time.perf_counter()
                    vantorel.significance(stamps, FS, LENGTH, 4.0, 100.0,
                                          surrogates=k, seed=1, kind=kind,
                                          threads=1, form="robust",
                                          sequential=False)
                    best = min(best, time.perf_counter() - t0)
                return best
            costs[(name, kind)] = (run(K) - run(1)) / (K - 1)
    return costs


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--units", type=int, default=200,
                        help="units per cell (default 200)")
    parser.add_argument("--surrogates", type=int, default=99,
                        help="K (default 99)")
    parser.add_argument("--workers", type=int, default=4,
                        help="processes (default 4)")
    parser.add_argument("--out", type=Path, help="also write the table here")
    args = parser.parse_args(argv)
    if args.units < 1 or args.surrogates < 1 or args.workers < 1:
        parser.error("--units, --surrogates and --workers take 1 or more")
    jobs = [(n, None, i, args.surrogates) for n in NULLS for i in range(args.units)]
    jobs += [("sine", b, i, args.surrogates) for b in BANDS for i in range(args.units)]
    started = time.time()
    with Pool(args.workers) as pool:
        results = [row for rows in pool.imap(test_unit, jobs, chunksize=4)
                   for row in rows]
    elapsed = time.time() - started
    cells = {}
    for neuron, band, kind, p, rhythmic in results:
        cells.setdefault((neuron, band, kind), []).append((p, rhythmic))
    lines = [f"{len(cells)} cells of {args.units} units, K = {args.surrogates}, "
             f"{TRIALS} trials of {SECONDS:g} s at {FS:g} Hz, robust form, "
             f"fixed test; {elapsed:.0f} s on {args.workers} processes.", ""]
    lines.append("| neuron | band | " + " | ".join(KINDS) + " |")
    lines.append("|---|---|" + "---|" * len(KINDS))
    # The worst cell, and the worst without the up/down states (their slow
    # rhythm is a rhythm below the band, which the verdict's band-edge
    # rules, not the surrogates, are to answer).
    worst = {kind: (None, -1.0) for kind in KINDS}
    steady = {kind: (None, -1.0) for kind in KINDS}
    power = {kind: [] for kind in KINDS}
    for neuron in NULLS + ("sine",):
        for band in BANDS:
            entries = []
            for kind in KINDS:
                rows = cells[(neuron, band, kind)]
                ps = np.array([p for p, _ in rows], float)
                valid = ps[np.isfinite(ps)]
                n = len(rows)
                low = int(np.sum(valid <= 0.05))
                called = sum(1 for _, r in rows if r)
                lo, hi = wilson(low, n)
                mean = valid.mean() if valid.size else float("nan")
                se = valid.std(ddof=1) / math.sqrt(valid.size) if valid.size > 1 else float("nan")
                share = called if neuron == "sine" else max(low, called)
                if neuron == "sine":
                    power[kind].append(called / n)
                else:
                    if share / n > worst[kind][1]:
                        worst[kind] = (f"{neuron} {band}", share / n)
                    if neuron != "up-down" and share / n > steady[kind][1]:
                        steady[kind] = (f"{neuron} {band}", share / n)
                nan = f", {n - valid.size} NaN" if valid.size < n else ""
                entries.append(f"{low / n:.1%} [{lo:.1%}, {hi:.1%}]; "
                               f"rh {called / n:.1%}; p̄ {mean:.3f} ± {se:.3f}{nan}")
            lines.append(f"| {neuron} | {band} | " + " | ".join(entries) + " |")
    lines += ["", "Each entry: the share at p <= 0.05 [95 % Wilson interval]; "
              "rh the share called `rhythmic` (sine: with the frequency within "
              "1 Hz); p̄ the mean p ± its standard error.", "",
              "| kind | worst null cell (the larger share) | worst without "
              "up/down states | power, sine depth 0.4 (4-100, theta, beta, "
              "gamma) | cost per surrogate, ms (Poisson 15 Hz / sine 20 Hz) |",
              "|---|---|---|---|---|"]
    costs = cost_per_surrogate(args.surrogates)
    for kind in KINDS:
        where, share = worst[kind]
        calm, calmShare = steady[kind]
        lines.append(f"| {kind} | {where}: {share:.1%} | {calm}: {calmShare:.1%} | "
                     + ", ".join(f"{x:.1%}" for x in power[kind])
                     + f" | {1000 * costs[('poisson 15 Hz', kind)]:.3f} / "
                       f"{1000 * costs[('sine 20 Hz', kind)]:.3f} |")
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if args.out is not None:
        args.out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
