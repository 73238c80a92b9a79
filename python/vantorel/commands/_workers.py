"""The commands' worker threads: jobs run in daemon threads and waited for
in short steps, so that Ctrl-C reaches the main thread at once; and the
progress bar over them."""

from __future__ import annotations

import itertools
import os
import sys
import threading
from collections import deque

# A progress bar is worth showing from this many units on.
PROGRESS_FROM = 10

# Workers started and not yet done (a thread counts from before its start,
# since Thread.is_alive is False until it runs). One left running by Ctrl-C
# makes the process end without the interpreter's shutdown, which a thread
# still inside the compiled core could not survive.
pending = set()


def start(function, job):
    """Starts function(*job) in a daemon thread; returns its outcome (filled
    with "value" or "error") and the event set when it ends."""
    outcome = {}
    finished = threading.Event()
    token = object()

    def work():
        try:
            outcome["value"] = function(*job)
        except BaseException as error:  # handed to the waiting thread
            outcome["error"] = error
        finally:
            pending.discard(token)
            finished.set()

    pending.add(token)
    threading.Thread(target=work, daemon=True).start()
    return outcome, finished


def wait(outcome, finished):
    """Waits for a started job in short steps, so that Ctrl-C reaches this
    thread at once; returns its value or raises its error."""
    while not finished.wait(0.1):
        pass
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def in_worker(function, *arguments):
    """Runs function in a daemon thread and waits for it in short steps;
    the abandoned worker of a Ctrl-C ends with the process."""
    return wait(*start(function, arguments))


def in_workers(function, jobs, workers: int):
    """Yields function(*job) for each job in order, with up to `workers`
    jobs running at once, each in a daemon thread as in_worker runs one."""
    jobs = iter(jobs)
    running = deque(start(function, job)
                    for job in itertools.islice(jobs, max(1, workers)))
    while running:
        started = running.popleft()
        value = wait(*started)
        running.extend(start(function, job)
                       for job in itertools.islice(jobs, 1))
        yield value


def leave_if_pending() -> None:
    """After Ctrl-C: flushes what was said, and ends the process at once
    (exit code 130) while a worker may still be inside the compiled core."""
    sys.stdout.flush()
    sys.stderr.flush()
    if pending:
        os._exit(130)


def progress(iterable, total: int):
    """The iterable, behind a progress bar on a terminal for many units
    (when tqdm is there)."""
    if total < PROGRESS_FROM or not sys.stderr.isatty():
        return iterable
    try:
        from tqdm import tqdm
    except ImportError:
        return iterable
    return tqdm(iterable, total=total, unit="unit", file=sys.stderr)
