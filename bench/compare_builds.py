#!/usr/bin/python3
"""Times builds of one benchmark side by side: runs them in turn, ROUNDS
times each (a, b, c, a, b, c, ...), so that all see the same machine
load, and prints the median of every benchmark's rate or time for each
build, with each build's ratio to the first.

    /usr/bin/python3 bench/compare_builds.py LABEL=BINARY LABEL=BINARY ... \\
        [--rounds N] [--filter REGEX] [--counter NAME]

The binaries must be Google Benchmark programs. A benchmark that only some
builds have is shown for those. With --counter the named user
counter (for instance surrogates/s) is compared where a benchmark has it,
else the real time per iteration. Not run by ctest.
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys


def run(binary, pattern):
    cmd = [binary, "--benchmark_format=json"]
    if pattern:
        cmd.append(f"--benchmark_filter={pattern}")
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"]


def value(bench, counter):
    if counter and counter in bench:
        return float(bench[counter]), counter
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench.get("time_unit", "ns")]
    return float(bench["real_time"]) * scale * 1e3, "ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="+", metavar="LABEL=BINARY")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--filter", default="")
    parser.add_argument("--counter", default="surrogates/s")
    args = parser.parse_args()
    builds = []
    for spec in args.builds:
        label, sep, binary = spec.partition("=")
        if not sep or not label or not binary:
            parser.error(f"expected LABEL=BINARY, got {spec!r}")
        builds.append((label, binary))
    seen: dict = {}
    order: list = []
    for _ in range(args.rounds):
        for label, binary in builds:
            for bench in run(binary, args.filter):
                name = bench["name"]
                if name not in seen:
                    seen[name] = {"unit": None}
                    order.append(name)
                v, unit = value(bench, args.counter)
                seen[name].setdefault(label, []).append(v)
                seen[name]["unit"] = unit
    labels = [label for label, _ in builds]
    print(f"median of {args.rounds} runs each, in turn")
    heads = labels + [f"{label} / {labels[0]}" for label in labels[1:]]
    print("| benchmark | unit | " + " | ".join(heads) + " |")
    print("|---|---|" + "---|" * len(heads))
    for name in order:
        row = seen[name]
        medians = [statistics.median(row[label]) if label in row else None
                   for label in labels]
        cells = ["" if v is None else f"{v:.4g}" for v in medians]
        ratios = [f"{v / medians[0]:.2f}" if v and medians[0] else ""
                  for v in medians[1:]]
        print(f"| {name} | {row['unit']} | " + " | ".join(cells + ratios) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
