"""Ctrl-C during vantorel.score and vantorel.significance: a Python process
sent SIGINT about a second into a call that would run far longer raises
KeyboardInterrupt within about a second, and goes on working; also inside
one dense trial, whose counting alone lasts far longer."""

import os
import signal
import subprocess
import sys
import time

import pytest

# The child: each call starts with "go N" and, interrupted, prints
# "interrupted N"; afterwards a small score shows the module still works.
CHILD = r"""
import sys
import numpy as np
import vantorel

rng = np.random.default_rng(3)
trials = [np.sort(rng.choice(2000, 60, replace=False)) for _ in range(8)]
calls = {
    # Every surrogate drawn, so that the test lasts.
    "significance": lambda: vantorel.significance(trials, 1000, 2000, 4, 100,
                                                  surrogates=1_000_000,
                                                  sequential=False),
    # One thread, so that the score lasts long enough to be interrupted
    # whatever the machine's cores.
    "score": lambda: vantorel.score(trials * 20000, 1000, 2000, 4, 100,
                                    threads=1),
    # One trial of 3e8 samples at 30 kHz with a spike every 22 samples:
    # counting its pairs takes about half a minute by either route.
    # The classic form: the robust one counts the trial in 1 ms bins, fast.
    "dense": lambda: vantorel.score([np.arange(0, 300_000_000, 22)], 30000,
                                    300_000_000, 4, 100, form="classic"),
}
for n, name in enumerate(sys.argv[1:], 1):
    print("go", n, flush=True)
    try:
        calls[name]()
        print("finished", n, flush=True)
    except KeyboardInterrupt:
        print("interrupted", n, flush=True)
print("after", vantorel.score(trials, 1000, 2000, 4, 100).scored, flush=True)
"""


def _read_line(process, deadline):
    line = process.stdout.readline()
    assert line, "the child ended early"
    assert time.monotonic() < deadline, f"too late: {line!r}"
    return line.strip()


# The time allowed for the answer to the interrupt: generous for the calls
# of many small trials; for the dense trial only a guard against waiting
# for the trial's end.
ANSWER_SECONDS = {"significance": 3.0, "score": 3.0, "dense": 10.0}


@pytest.mark.parametrize("call", ["significance", "score", "dense"])
def test_ctrl_c_raises_keyboard_interrupt_within_about_a_second(call):
    process = subprocess.Popen([sys.executable, "-c", CHILD, call],
                               stdout=subprocess.PIPE, text=True,
                               env=dict(os.environ))
    try:
        assert _read_line(process, time.monotonic() + 60) == "go 1"
        time.sleep(1.0)
        process.send_signal(signal.SIGINT)
        sent = time.monotonic()
        # Generous: uninterrupted, the score runs for about 25 s here and
        # the surrogate test for minutes.
        assert _read_line(process, sent + ANSWER_SECONDS[call]) == "interrupted 1"
        assert _read_line(process, sent + 10.0) == "after True"
        assert process.wait(timeout=10) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
