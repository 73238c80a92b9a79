"""The one scheduler of the runs over units: jobs run in daemon threads,
any free worker starting the next, and are waited for in short steps, so
that Ctrl-C reaches the main thread at once; and the progress bar over
them."""

from __future__ import annotations

import os
import sys
import threading
from collections import deque

from ._scoring import stop_threads

# A progress bar is worth showing from this many units on.
PROGRESS_FROM = 10

# Jobs started and not yet yielded, per worker: enough that one long job
# leaves the other workers busy, few enough that the values waiting behind
# it (a unit's correlograms and spectrum each) stay small.
AHEAD = 4

# What next() gives once the jobs are done.
_END = object()

# Workers started and not yet done (a thread counts from before its start,
# since Thread.is_alive is False until it runs). One left running by Ctrl-C
# makes the process end without the interpreter's shutdown, which a thread
# still inside the compiled core could not survive.
pending = set()


def start(function, job):
    """Starts function(*job) in a daemon thread; returns its outcome (filled
    with "value" or "error"), the event set when it ends, and the thread."""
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
    thread = threading.Thread(target=work, daemon=True)
    thread.start()
    return outcome, finished, thread


def _until(finished) -> None:
    # In short steps, so that Ctrl-C reaches this thread at once.
    while not finished.wait(0.1):
        pass


def wait(outcome, finished, _thread=None):
    """Waits for a started job in short steps, so that Ctrl-C reaches this
    thread at once; returns its value or raises its error."""
    _until(finished)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def stop(started) -> None:
    """Stops the compiled core's computations in the started jobs and waits
    for their threads to end: each ends at the core's next question between
    trials or surrogates, raising an error that nobody reads. So an error on
    the waiting thread leaves no thread inside the core, which could not
    survive the interpreter's exit."""
    threads = [thread.ident for _, _, thread in started]
    stop_threads(threads)
    try:
        for _, finished, _ in started:
            _until(finished)
    finally:
        stop_threads(threads, stop=False)


def in_worker(function, *arguments):
    """Runs function in a daemon thread and waits for it in short steps;
    the abandoned worker of a Ctrl-C ends with the process."""
    return wait(*start(function, arguments))


def in_workers(function, jobs, workers: int, ahead: int = AHEAD):
    """Yields function(*job) for each job in order, with up to `workers`
    jobs running at once, each in a daemon thread as in_worker runs one.
    A job starts as soon as any other ends, not only the first of those
    running: values that come before theirs are kept, for up to `ahead`
    times `workers` jobs started and not yet yielded, so that one long job
    does not leave the other workers idle. However it ends early (an error
    of a job, of the jobs' iterator, of the loop that reads the values, or
    Ctrl-C; close() it to be sure when), the jobs still running are
    stopped and their threads ended first."""
    jobs = iter(jobs)
    workers = max(1, workers)
    limit = workers * max(1, ahead)
    running = deque()
    exhausted = False

    def busy() -> int:
        return sum(1 for _, finished, _ in running if not finished.is_set())

    try:
        while True:
            while (not exhausted and len(running) < limit
                   and busy() < workers):
                job = next(jobs, _END)
                if job is _END:
                    exhausted = True
                else:
                    running.append(start(function, job))
            if not running:
                return
            # In short steps: Ctrl-C reaches this thread at once, and a
            # worker that ends is given the next job within one step.
            if running[0][1].wait(0.02):
                value = wait(*running[0])
                running.popleft()
                yield value
    finally:
        if running:
            stop(running)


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
