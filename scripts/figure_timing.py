#!/usr/bin/env python3
"""Times the figures of a run over units: a simulated 140-unit recording
(the one scripts/estimate_check.py makes, 2 minutes at 30 kHz, labels
good and mua) is scored once in the robust form with its default test
(199 surrogates) and its figure data kept; then the 140 unit figures and
the summary are drawn as the units command draws them when its run ends,
in 1, 4, 8 and 15 worker processes, each in a fresh interpreter (so that
the workers' start is counted), three runs each. Prints a Markdown table
(docs/performance.md holds one).

    PYTHONPATH=build/python /usr/bin/python3 scripts/figure_timing.py [RUNS]
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent
sys.path.insert(0, str(ROOT))
import estimate_check  # noqa: E402
from vantorel import available_cores  # noqa: E402

PROCESSES = (1, 4, 8, 15)
UNITS = 140


def prepare(folder: Path) -> None:
    """The recording, its table (t.csv) and its figure data (plots/)."""
    recording = folder / "ks"
    estimate_check.simulated_recording(recording, UNITS, 120.0)
    ids = np.unique(np.load(recording / "spike_clusters.npy"))
    (recording / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n" + "".join(
            f"{u}\t{'mua' if u % 4 == 0 else 'good'}\n" for u in ids))
    subprocess.run(
        [sys.executable, "-m", "vantorel", "units", str(recording),
         "--band", "4", "100", "--trial-length", "3s", "--surrogates", "199",
         "--csv", str(folder / "t.csv"), "--plot", str(folder / "plots")],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def draw(folder: Path, processes: int) -> float:
    """Seconds to draw every figure from the kept data, in a fresh
    interpreter: the workers' start included, reading the data not."""
    code = f"""
import csv, time
from pathlib import Path
from vantorel.commands import _figures
from vantorel.commands._table import typed_row

def main():
    folder = Path({str(folder)!r})
    with open(folder / "t.csv", newline="") as stream:
        rows = [typed_row(entry, "t.csv") for entry in csv.DictReader(
            line for line in stream if not line.startswith("#"))]
    units = [(row["unit"], row, _figures.kept(folder / "plots", row["unit"]))
             for row in rows]
    run = _figures.RunFigures(folder / "drawn", units, title="ks",
                              form="robust form, 1 ms bins", band=(4, 100))
    started = time.perf_counter()
    _figures.draw([run], {processes})
    print(time.perf_counter() - started)
    assert len(run.paths) == len(rows) and run.summary is not None

if __name__ == "__main__":
    main()
"""
    done = subprocess.run([sys.executable, "-c", code], check=True,
                          capture_output=True, text=True)
    return float(done.stdout.strip().splitlines()[-1])


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        prepare(folder)
        print(f"{UNITS} unit figures and the summary, {available_cores()} "
              f"cores, load average {os.getloadavg()[0]:.1f} at the start\n")
        print("| processes | wall-clock, s (each run) | median, s |")
        print("|---:|---|---:|")
        for processes in PROCESSES:
            times = [draw(folder, processes) for _ in range(runs)]
            print(f"| {processes} | "
                  f"{', '.join(f'{t:.2f}' for t in times)} | "
                  f"{sorted(times)[len(times) // 2]:.2f} |")


if __name__ == "__main__":
    main()
