"""vantorel_write's CSV from Octave against the command line's for the same
units: the same columns in the same order, the numbers to 1e-12 relative,
the texts equal."""

import csv
import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

from support import sorted_recording, write_kilosort

OCTAVE = shutil.which("octave-cli")
MEX_DIR = os.environ.get("VANTOREL_MEX_DIR")
pytestmark = pytest.mark.skipif(
    OCTAVE is None or not MEX_DIR,
    reason="needs octave-cli and the built toolbox (VANTOREL_MEX_DIR)")

FS = 1000
TEXTS = {"band", "band_edge", "verdict", "label", "note"}


def table(path):
    with open(path, newline="", encoding="utf-8") as stream:
        reader = csv.reader(stream)
        return next(reader), list(reader)


def same_cell(column, a, b):
    if column in TEXTS or a == "" or b == "":
        return a == b
    x, y = float(a), float(b)
    if math.isinf(x) or math.isinf(y):
        return x == y
    return abs(x - y) <= 1e-12 * max(abs(x), abs(y))


@pytest.mark.parametrize("form", [[], ["--form", "classic"]],
                         ids=["robust", "classic"])
def test_vantorel_write_gives_the_command_lines_csv(tmp_path, form):
    # Four units over 30 s: rhythms at 6, 11 and 40 Hz and a sparse one.
    times, ids = sorted_recording(8, 30_000, (3, 5, 9), (6.0, 11.0, 40.0),
                                  3.0, FS)
    times = np.concatenate([times, [100, 12_345, 29_000]])
    ids = np.concatenate([ids, [12, 12, 12]]).astype(np.int32)
    order = np.argsort(times, kind="stable")
    times, ids = times[order], ids[order]
    folder = write_kilosort(tmp_path / "ks", times.astype(np.uint64)[:, None],
                            ids, "sample_rate = 1000.\n")
    cli_csv = tmp_path / "cli.csv"
    done = subprocess.run(
        [sys.executable, "-m", "vantorel", "units", str(folder), "--band",
         "4", "100", "--trial-length", "3010", "--surrogates", "40",
         "--seed", "2", *form, "--csv", str(cli_csv)],
        capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr

    np.savetxt(tmp_path / "times.txt", times, fmt="%d")
    np.savetxt(tmp_path / "ids.txt", ids, fmt="%d")
    octave_csv = tmp_path / "octave.csv"
    options = "'form', 'classic', " if form else ""
    script = (f"addpath('{MEX_DIR}'); warning('off', 'all'); "
              f"t = load('{tmp_path / 'times.txt'}'); "
              f"c = load('{tmp_path / 'ids.txt'}'); "
              f"r = vantorel_units(t, c, 1000, 'trialLength', 3010, "
              f"'surrogates', 40, 'seed', 2, {options}'band', [4 100]); "
              f"vantorel_write(r, '{octave_csv}');")
    done = subprocess.run([OCTAVE, "--norc", "--no-history", "--quiet",
                           "--eval", script],
                          capture_output=True, text=True, check=False)
    assert octave_csv.exists(), done.stdout + done.stderr

    cli_header, cli_rows = table(cli_csv)
    octave_header, octave_rows = table(octave_csv)
    assert octave_header == cli_header
    assert len(octave_rows) == len(cli_rows) == 4
    for cli_row, octave_row in zip(cli_rows, octave_rows):
        for column, a, b in zip(cli_header, cli_row, octave_row):
            assert same_cell(column, a, b), (column, a, b, cli_row, octave_row)
    # The cases the comparison covers: rhythmic units, one not scored.
    verdicts = [row[cli_header.index("verdict")] for row in cli_rows]
    assert "not scored" in verdicts and "rhythmic" in verdicts
