"""What the output and provenance tests share: a small sorted recording
(a Kilosort/phy folder, its NWB mirror, an events file) and the command
line run in this process or in a child."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import numpy as np

from nwb_files import write_nwb
from support import sorted_recording, write_kilosort
from vantorel import cli

FS = 1000.0
UNITS = (1, 3, 5)
EVENTS = 0.8 + 3.1 * np.arange(10)  # s


def make_recording(root: Path, seed: int = 40, labels=None) -> Path:
    """root/ks (with cluster_group.tsv when labels are given, {unit: label}),
    root/mirror.nwb of the same spikes, root/events.csv; returns root."""
    times, ids = sorted_recording(seed, 36_000, UNITS, (8.0, 12.0, 30.0),
                                  4.0, FS)
    folder = write_kilosort(root / "ks", times.astype(np.uint64)[:, None],
                            ids.astype(np.int32), "sample_rate = 1000.\n")
    if labels is not None:
        (folder / "cluster_group.tsv").write_text(
            "cluster_id\tgroup\n" + "".join(f"{u}\t{v}\n"
                                            for u, v in labels.items()))
    write_nwb(root / "mirror.nwb", [times[ids == u] / FS for u in UNITS],
              ids=UNITS, resolution=1 / FS)
    (root / "events.csv").write_text(
        "onset,late\n" + "".join(f"{e!r},{e + 0.1!r}\n" for e in EVENTS))
    return root


def main(*arguments, capsys=None):
    """The command line in this process: (exit status, stdout, stderr)."""
    code = cli.main([str(a) for a in arguments])
    if capsys is None:
        return code
    captured = capsys.readouterr()
    return code, captured.out, captured.err


def command(*arguments) -> list:
    return [sys.executable, "-m", "vantorel", *map(str, arguments)]


def run(*arguments):
    """The command line in a child process."""
    return subprocess.run(command(*arguments), capture_output=True,
                          text=True, env=dict(os.environ),
                          stdin=subprocess.DEVNULL)


def files_of(folder: Path) -> dict:
    """Every file under folder by its relative path, with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes()
            for p in sorted(Path(folder).rglob("*")) if p.is_file()}
