#!/usr/bin/python3
"""One robust-form surrogate's cost on one thread, scoring included:
(t(K = 99) - t(K = 1)) / 98, the least of --repeat runs, for 30 trials of
3 s at 1 kHz (a 15 Hz Poisson neuron with a 2 ms dead time and a 15 Hz
neuron modulated at 20 Hz, depth 0.4) in 4-100 Hz and in beta. Prints one
JSON line; run it on two builds in turn to compare them:

    PYTHONPATH=build/python /usr/bin/python3 bench/surrogate_cost.py --kind group-shuffle
"""

import argparse
import json
import math
import time
import warnings

import numpy as np

import vantorel

FS, TRIALS, LENGTH = 1000.0, 30, 3000


def units():
    rng = np.random.default_rng(3)
    poisson = []
    for _ in range(TRIALS):
        t = np.sort(rng.uniform(0, LENGTH, rng.poisson(45)))
        keep = np.r_[True, np.diff(t) >= 2.0]
        poisson.append(np.floor(t[keep]).astype(np.int64))
    x = np.arange(LENGTH) / FS
    sine = [np.flatnonzero(rng.random(LENGTH) < 0.015 * (
        1 + 0.4 * np.sin(2 * np.pi * 20 * x + rng.uniform(0, 2 * np.pi))))
        for _ in range(TRIALS)]
    return {"poisson 15 Hz": poisson, "sine 20 Hz": sine}


def cost(trials, band, kind, repeat):
    def best(k):
        least = math.inf
        for _ in range(repeat):
            t0 = time.perf_counter()
            r = vantorel.significance(trials, FS, LENGTH, *band, surrogates=k,
                                      seed=1, kind=kind, threads=1,
                                      form="robust", sequential=False)
            least = min(least, time.perf_counter() - t0)
        return least, r.half_width
    many, m = best(99)
    one, _ = best(1)
    return (many - one) / 98, m


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kind", default=None,
                        help="a surrogate kind (default: the robust form's)")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    out = {"kind": args.kind or vantorel.FORM_DEFAULT_KINDS["robust"]}
    for name, trials in units().items():
        for label, band in (("4-100", (4.0, 100.0)), ("beta", (12.0, 30.0))):
            seconds, m = cost(trials, band, args.kind, args.repeat)
            out[f"{name}, {label}"] = {"ms": round(1000 * seconds, 4), "M": m}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
