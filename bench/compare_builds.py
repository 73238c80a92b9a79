#!/usr/bin/python3
"""Times two builds of one benchmark side by side: runs them in turn,
ROUNDS times each (old, new, old, new, ...), so that both see the same
machine load, and prints the median of every benchmark's rate or time for
each build with their ratio.

    /usr/bin/python3 bench/compare_builds.py OLD_BINARY NEW_BINARY \\
        [--rounds N] [--filter REGEX] [--counter NAME]

Both binaries must be Google Benchmark programs. A benchmark that only one
build has is shown for that build alone. With --counter the named user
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
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--filter", default="")
    parser.add_argument("--counter", default="surrogates/s")
    args = parser.parse_args()
    seen: dict = {}
    order: list = []
    for _ in range(args.rounds):
        for which, binary in (("old", args.old), ("new", args.new)):
            for bench in run(binary, args.filter):
                name = bench["name"]
                if name not in seen:
                    seen[name] = {"old": [], "new": [], "unit": None}
                    order.append(name)
                v, unit = value(bench, args.counter)
                seen[name][which].append(v)
                seen[name]["unit"] = unit
    print(f"| benchmark | unit | old (median of {args.rounds}) | new | new / old |")
    print("|---|---|---|---|---|")
    for name in order:
        row = seen[name]
        old = statistics.median(row["old"]) if row["old"] else None
        new = statistics.median(row["new"]) if row["new"] else None
        ratio = f"{new / old:.2f}" if old and new else ""
        show = lambda v: "" if v is None else f"{v:.4g}"  # noqa: E731
        print(f"| {name} | {row['unit']} | {show(old)} | {show(new)} | {ratio} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
