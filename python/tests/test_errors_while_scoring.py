"""An error on the calling thread while scoring threads run: the call (or
the command) ends with that error, every thread it started stopped and
ended first, and the process goes on; it never aborts ("terminate called
without an active exception")."""

import errno
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

from vantorel import cli
from vantorel.commands import _outputs
from support import sorted_recording, write_kilosort

# The child: a signal handler raises Boom about half a second into a call
# on four threads that would run far longer; the call raises it, and the
# threads are those from before. Then the module still scores.
SIGNAL_CHILD = r"""
import os, signal, sys, threading
import numpy as np
import vantorel

class Boom(Exception):
    pass

def boom(signum, frame):
    raise Boom()

rng = np.random.default_rng(3)
trials = [np.sort(rng.choice(2000, 60, replace=False)) for _ in range(8)]
calls = {
    "significance": lambda: vantorel.significance(
        trials, 1000, 2000, 4, 100, surrogates=1_000_000, threads=4,
        sequential=False),
    "score": lambda: vantorel.score(trials * 20000, 1000, 2000, 4, 100,
                                    threads=4),
}
before = len(os.listdir("/proc/self/task"))
signal.signal(signal.SIGALRM, boom)
signal.setitimer(signal.ITIMER_REAL, 0.5)
try:
    calls[sys.argv[1]]()
    print("finished")
except Boom:
    print("raised")
print("threads", before, len(os.listdir("/proc/self/task")),
      threading.active_count())
print("after", vantorel.score(trials, 1000, 2000, 4, 100).scored, flush=True)
"""


@pytest.mark.parametrize("call", ["significance", "score"])
def test_a_signal_handler_that_raises_during_a_threaded_call(call):
    done = subprocess.run([sys.executable, "-c", SIGNAL_CHILD, call],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "raised"
    _, before, after, python_threads = lines[1].split()
    assert after == before and python_threads == "1"
    assert lines[2] == "after True"


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    """Twelve units over 60 s at 1 kHz, as Kilosort writes them."""
    times, ids = sorted_recording(5, 60_000, range(100, 112),
                                  [5.0 + 3 * unit for unit in range(12)],
                                  3.0, 1000.0)
    return write_kilosort(
        tmp_path_factory.mktemp("kilosort"), times.astype(np.uint64)[:, None],
        ids, "dat_path = 'raw.dat'\nn_channels_dat = 4\ndtype = 'int16'\n"
        "offset = 0\nsample_rate = 1000.\nhp_filtered = True\n")


def _units(folder, csv_path):
    return ["units", str(folder), "--band", "4", "100", "--trial-length",
            "3s", "--surrogates", "2000", "--threads", "4",
            "--csv", str(csv_path)]


def _full_disk_after_one_row(monkeypatch):
    written = []
    real = _outputs.Outputs.write

    def write(self, row):
        if written:
            raise OSError(errno.ENOSPC, "No space left on device")
        written.append(row)
        real(self, row)

    monkeypatch.setattr(_outputs.Outputs, "write", write)


def test_a_full_disk_during_units_on_several_threads(recording, tmp_path,
                                                     monkeypatch, capsys):
    _full_disk_after_one_row(monkeypatch)
    threads = threading.active_count()
    assert cli.main(_units(recording, tmp_path / "u.csv")) == 1
    # The units still being scored were stopped and their threads ended.
    assert threading.active_count() == threads
    said = capsys.readouterr().err.splitlines()
    assert said[-1] == "vantorel: error: [Errno 28] No space left on device"
    assert [line for line in said if "error" in line] == said[-1:]


# The same in a child that ends after the command, as `vantorel` does.
UNITS_CHILD = r"""
import errno, sys
from vantorel import cli
from vantorel.commands import _outputs

real = _outputs.Outputs.write
written = []

def write(self, row):
    if written:
        raise OSError(errno.ENOSPC, "No space left on device")
    written.append(row)
    real(self, row)

_outputs.Outputs.write = write
sys.exit(cli.main(sys.argv[1:]))
"""


def test_the_command_ends_with_one_line_not_an_abort(recording, tmp_path):
    done = subprocess.run(
        [sys.executable, "-c", UNITS_CHILD,
         *_units(recording, tmp_path / "u.csv")],
        capture_output=True, text=True, timeout=300, env=dict(os.environ))
    assert done.returncode == 1, done.stderr
    said = done.stderr.splitlines()
    assert said[-1] == "vantorel: error: [Errno 28] No space left on device"
    assert "terminate" not in done.stderr

