"""Where the units of a run are scored: in this process's threads (the
units command, and a study with --local-cluster 0), or on Dask's
distributed scheduler (a local cluster made for the run, or a running
one). Each engine gives the values of tasks as they finish; a task's
threads come from ``unit_threads``."""

from __future__ import annotations

import logging
import math
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
from collections import deque
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from .._scoring import available_cores
from .._workers import in_worker, in_workers
from ..units import share_threads
from ._options import UsageError


def unit_threads(threads: Optional[int]) -> int:
    """The threads of one unit's scoring (0: every core) of a task whose
    engine has `threads` threads per worker (None: none given). On a Dask
    worker, which runs as many tasks at once as it has task threads, they
    are shared among those by the units command's rule (one each when
    none are given); in this process, those InThreads gave it."""
    slots = _task_slots()
    if slots is None:
        given = task_threads()
        if given is not None:
            return given
        return 0 if threads is None else threads
    return share_threads(slots, slots if threads is None else threads)[1]


def _task_slots() -> Optional[int]:
    """The task threads of the Dask worker running this, None outside
    one (a process that has not imported distributed is none)."""
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return None
    try:
        return int(distributed.get_worker().state.nthreads)
    except ValueError:  # no worker in this process
        return None



# How long one unit may take on a Dask worker before it is given up there
# and tried once more on another: this many seconds, or DEADLINE_FACTOR
# times the slowest unit finished so far when that is longer. A unit's time
# counts from its hand-over, which is when it starts, since no more units
# are handed over than the workers have threads.
DEADLINE_MINIMUM = 15 * 60.0
DEADLINE_FACTOR = 20
# The longest wait for an answer of the scheduler (a result, the workers'
# threads): past it the scheduler is taken to have stopped. Five deadlines
# when a shorter deadline is given.
SCHEDULER_TIMEOUT = 60.0
# How long a local worker process may stay stopped (SIGSTOP) before it is
# replaced: well within a minute, and far longer than a pause of the
# machine.
STOPPED_WORKER = 45.0
# The step of the wait for finished units: short, so that Ctrl-C and a
# deadline are seen at once; a poll of local state, no traffic.
_POLL = 0.05


@dataclass(frozen=True)
class EngineOptions:
    """Where a study's units are scored, as the options give it."""

    scheduler: Optional[str] = None      # a running scheduler's address
    local_cluster: Optional[int] = None  # worker processes; 0: this process
    security: Optional[Path] = None      # Dask's TLS settings (YAML)
    dashboard: bool = False              # the local scheduler's dashboard
    threads: Optional[int] = None        # of each worker (None: default)
    deadline: Optional[float] = None     # seconds of one unit (None: rule)
    insecure_scheduler: bool = False     # a plain scheduler is trusted

    @classmethod
    def from_argparse(cls, args) -> "EngineOptions":
        return cls(scheduler=args.scheduler, local_cluster=args.local_cluster,
                   security=args.security, dashboard=args.dashboard,
                   threads=args.threads, deadline=args.deadline,
                   insecure_scheduler=args.insecure_scheduler)


class InThreads:
    """The tasks in this process's threads, by the one scheduler: up to as
    many at a time as ``share_threads`` gives for their count and
    `threads` in all (None: the cores this process may run on), any free
    worker starting the next, each in a thread that Ctrl-C does not wait
    for. A task learns its threads from ``task_threads()``."""

    description = "this process"

    def __init__(self, threads: Optional[int] = None):
        self.threads = threads

    def shape(self, count: int) -> tuple:
        """(tasks at a time, threads of each) for `count` tasks."""
        return share_threads(count, self.threads)

    def ordered(self, function, argument_lists, what=None):
        """The values of the tasks, one after another, in order."""
        return [in_worker(function, *arguments)
                for arguments in argument_lists]

    def unordered(self, function, argument_lists, what=None):
        """Yields (index, value) of each task; `argument_lists` is sized,
        and iterated on this thread as the tasks are handed out."""
        workers, each = self.shape(len(argument_lists))
        jobs = ((index, each, function, arguments)
                for index, arguments in enumerate(argument_lists))
        values = in_workers(_with_threads, jobs, workers)
        try:
            yield from values
        finally:
            values.close()  # left early: the tasks running stopped


# The threads of the task an InThreads worker runs now.
_task = threading.local()


def _with_threads(index, threads, function, arguments):
    _task.threads = threads
    try:
        return index, function(*arguments)
    finally:
        del _task.threads


def task_threads() -> Optional[int]:
    """The threads InThreads gave the task this thread runs (0: every
    core), None outside one."""
    return getattr(_task, "threads", None)


@dataclass
class _Attempt:
    """A task handed to the scheduler: its future, which task it is, which
    try (1 or 2) and when it was handed over."""

    future: object
    index: int
    arguments: tuple
    attempt: int
    started: float


class Dask:
    """The tasks on a distributed scheduler, handed over as workers have
    threads free, results taken as they finish and released at once. A
    task that takes longer than the deadline is given up, its worker left
    out from then on (a local worker is killed and so started afresh), and
    tried once more; a second time, its value is TimeoutError("timed
    out")."""

    def __init__(self, client, description, threads=None, deadline=None,
                 kill=None, stopped=None):
        self.client, self.description = client, description
        self.threads = threads    # of each worker; None: one per task
        self.deadline = deadline  # seconds; None: the rule above
        self.kill = kill          # kill(address) of a local worker
        # stopped(): the local workers' processes that are stopped now,
        # {pid: address}; each is replaced once stopped for STOPPED_WORKER.
        self.stopped = stopped
        self._stopped_since = {}
        self._looked = 0.0
        self.silent = set()       # workers that did not answer in time
        self._slots = (0.0, 1)    # (when asked, the workers' threads)
        self.patience = (SCHEDULER_TIMEOUT if deadline is None
                         else min(SCHEDULER_TIMEOUT, 5 * deadline))

    def ordered(self, function, argument_lists, what=None):
        values = dict(self.unordered(function, argument_lists, what))
        return [values[index] for index in range(len(argument_lists))]

    def _ask(self, method, **options):
        """A question to the scheduler, with a bound on the wait: asked
        again until `patience` seconds have passed without an answer, which
        is silence (Dask's own comm timeouts, shorter, are not)."""
        started = time.monotonic()
        while True:
            left = self.patience - (time.monotonic() - started)
            try:
                return self.client.sync(method,
                                        callback_timeout=max(left, 0.1),
                                        **options)
            except OSError:  # TimeoutError included
                if time.monotonic() - started >= self.patience:
                    raise _SchedulerSilent() from None
                time.sleep(min(1.0, max(left, 0.0)))

    def _capacity(self) -> int:
        """The threads of the workers that answer, asked at most once a
        second; at least 1, so that work waits for the workers to come."""
        asked, slots = self._slots
        if time.monotonic() - asked > 1.0:
            workers = self._ask(self.client.scheduler.ncores)
            slots = sum(n for address, n in workers.items()
                        if address not in self.silent)
            self._slots = (time.monotonic(), max(1, slots))
        return self._slots[1]

    def _submit(self, function, index, arguments, attempt):
        # A second try goes to other workers than the silent ones; its key
        # differs from the first's, which the scheduler may still hold.
        workers = None
        if self.silent:
            workers = [address for address in self._ask(
                self.client.scheduler.ncores) if address not in self.silent]
        future = self.client.submit(function, *arguments, pure=attempt == 1,
                                    workers=workers or None)
        return _Attempt(future, index, arguments, attempt, time.monotonic())

    def _give_up(self, attempt: _Attempt) -> None:
        """The workers running an attempt past its deadline are left out
        (a local one killed, so that its nanny starts it afresh), and the
        attempt released: the scheduler, which no client then wants it
        from, forgets it (a message, not a call that could wait)."""
        key = attempt.future.key
        where = {address for address, keys in self._ask(
            self.client.scheduler.processing).items() if key in keys}
        self.silent |= where
        attempt.future.release()
        if self.kill is not None:
            for address in where:
                self.kill(address)
        self._slots = (0.0, 1)

    def unordered(self, function, argument_lists, what=None):
        """Yields (index, value) of each task as it finishes; what(arguments)
        names a task in the lines that say it was late."""
        queue = deque((index, arguments, 1) for index, arguments
                      in enumerate(argument_lists))
        unanswered = set(range(len(queue)))
        running = []
        slowest = 0.0
        try:
            while queue or running:
                while queue and len(running) < self._capacity():
                    running.append(self._submit(function, *queue.popleft()))
                now = time.monotonic()
                limit = self.deadline or max(DEADLINE_MINIMUM,
                                             DEADLINE_FACTOR * slowest)
                finished = [a for a in running if a.future.done()]
                late = [a for a in running if a not in finished
                        and now - a.started > limit]
                running = [a for a in running
                           if a not in finished and a not in late]
                for attempt in finished:
                    try:
                        value = attempt.future.result(
                            timeout=self.patience)
                    except OSError:  # no answer in time, or no connection
                        late.append(attempt)
                        continue
                    except Exception as error:  # its workers died too often
                        value = error
                    attempt.future.release()
                    slowest = max(slowest, now - attempt.started)
                    unanswered.discard(attempt.index)
                    yield attempt.index, value
                for attempt in late:
                    self._give_up(attempt)
                    name = (what(attempt.arguments) if what is not None
                            else f"task {attempt.index + 1}")
                    if attempt.attempt == 1:
                        print(f"vantorel: {name}: no result in {limit:g} s; "
                              f"tried once more", file=sys.stderr)
                        queue.appendleft((attempt.index, attempt.arguments,
                                          2))
                    else:
                        print(f"vantorel: {name}: no result again in "
                              f"{limit:g} s; given up", file=sys.stderr)
                        unanswered.discard(attempt.index)
                        yield attempt.index, TimeoutError("timed out")
                self._replace_stopped()
                if not finished and not late:
                    time.sleep(_POLL)
        except _SchedulerSilent:
            # Nothing more comes back: every task not yet answered is lost.
            print(f"vantorel: the scheduler did not answer in "
                  f"{self.patience:g} s; given up", file=sys.stderr)
            for attempt in running:
                attempt.future.release()
            for index in sorted(unanswered):
                yield index, TimeoutError("timed out (the scheduler does "
                                          "not answer)")


    def _replace_stopped(self) -> None:
        """A local worker process stopped (SIGSTOP, a debugger) for
        STOPPED_WORKER seconds is killed, once a second looked at: its nanny
        starts a new one and the scheduler runs its units again there."""
        if self.stopped is None or time.monotonic() - self._looked < 1.0:
            return
        now = self._looked = time.monotonic()
        stopped = self.stopped()
        self._stopped_since = {pid: self._stopped_since.get(pid, now)
                               for pid in stopped}
        for pid, since in list(self._stopped_since.items()):
            if now - since >= STOPPED_WORKER:
                print(f"vantorel: local worker process {pid} stopped for "
                      f"{STOPPED_WORKER:g} s: replaced, its units run "
                      f"again", file=sys.stderr)
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:  # gone already
                    pass
                del self._stopped_since[pid]


class _SchedulerSilent(Exception):
    """The scheduler did not answer within SCHEDULER_TIMEOUT."""


class IgnoreInterrupt:
    """A Dask worker plugin of the local workers: Ctrl-C at the terminal
    reaches the whole process group, and the study's own process is the one
    to answer it. Set up in each worker process as it starts, on its main
    thread."""

    name = "vantorel-ignore-interrupt"

    def setup(self, worker) -> None:
        signal.signal(signal.SIGINT, signal.SIG_IGN)


def _read_security(path: Path):
    """Dask's TLS settings from a YAML file laid out as Dask's own
    configuration (distributed: comm: tls: ...), the files it names taken
    relative to its folder."""
    try:
        from distributed.security import Security
        import dask.config
    except ImportError:
        raise UsageError("the study's engines need Dask's distributed "
                         "package (Debian: python3-distributed)") from None
    if not path.is_file():
        raise UsageError(f"--security {path}: the file does not exist")
    try:
        read = dask.config.collect_yaml(paths=[str(path)])
    except OSError as error:
        raise UsageError(f"--security {path}: cannot read it "
                         f"({error.strerror or error})") from None
    except Exception as error:  # YAML's own errors name the place
        raise UsageError(f"--security {path}: not a YAML file ({error})"
                         .replace("\n", " ")) from None
    settings = read[0] if read else None
    tls = (settings or {}).get("distributed", {}).get("comm", {})
    if not isinstance(tls, dict) or not isinstance(tls.get("tls"), dict):
        raise UsageError(f"--security {path}: expected Dask's TLS "
                         f"settings, distributed: comm: tls: (ca-file, "
                         f"client: cert, key)")

    # Each setting by its dotted name, so that those not given keep Dask's
    # defaults; a file named relative to the YAML file's folder.
    settings = {}

    def flatten(node, name, files):
        for key, value in node.items():
            if isinstance(value, dict):
                flatten(value, f"{name}.{key}", files or key == "tls")
            else:
                if (files and isinstance(value, str) and value
                        and not os.path.isabs(value)):
                    value = str(path.resolve().parent / value)
                settings[f"{name}.{key}"] = value

    flatten({"tls": tls["tls"]} | {k: v for k, v in tls.items()
                                   if k != "tls" and not isinstance(v, dict)},
            "distributed.comm", False)
    try:
        with dask.config.set(settings):
            security = Security()
    except (KeyError, TypeError, ValueError) as error:
        raise UsageError(f"--security {path}: {error}") from None
    files = [f for f in (security.tls_ca_file, security.tls_client_cert,
                         security.tls_client_key) if f]
    missing = [f for f in files if not os.path.isfile(f)]
    if missing:
        raise UsageError(f"--security {path}: {missing[0]} does not exist")
    if not security.tls_ca_file or not security.tls_client_cert:
        raise UsageError(f"--security {path}: needs distributed: comm: tls: "
                         f"ca-file and client: cert")
    return security


def _local_cluster(count: int, threads: Optional[int], dashboard: bool,
                   folder: str):
    """A cluster of `count` worker processes (one task at a time each)
    whose every socket listens on 127.0.0.1 and speaks TLS with a
    certificate made for this run and held only in memory: a process
    without it cannot join, submit or read. The HTTP servers, which Dask
    starts even without a dashboard, serve nothing but the scheduler's
    dashboard when asked for."""
    from distributed import Nanny, Scheduler, SpecCluster
    from distributed.security import Security
    import dask.config
    try:
        security = Security.temporary()
    except ImportError:
        raise UsageError("the local cluster encrypts its traffic with a "
                         "certificate made for the run, which needs "
                         "python3-cryptography; --local-cluster 0 scores "
                         "in this process") from None
    loopback = dict(host="127.0.0.1", protocol="tls://", security=security)
    scheduler = {"cls": Scheduler, "options": dict(
        loopback, port=0, dashboard=dashboard,
        dashboard_address="127.0.0.1:0")}
    worker = {"cls": Nanny, "options": dict(
        loopback, nthreads=1, dashboard=False,
        dashboard_address="127.0.0.1:0", local_directory=folder,
        plugins=(IgnoreInterrupt(),), silence_logs=logging.ERROR,
        memory_limit=0)}
    routes = {"distributed.worker.http.routes": []}
    if not dashboard:
        routes["distributed.scheduler.http.routes"] = []
    # Started with Ctrl-C ignored, which the worker processes inherit from
    # their first instant (a press during the start is lost); one started
    # again later ignores it from its plugin's set-up on.
    main = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN) if main else None
    try:
        with dask.config.set(routes):
            cluster = SpecCluster(
                scheduler=scheduler, workers={i: worker for i in range(count)},
                worker=worker, security=security,
                silence_logs=logging.ERROR)
    finally:
        if main:
            signal.signal(signal.SIGINT, previous)
    return cluster


def _stopped_workers(cluster):
    """stopped() of the local workers: {pid: address} of those whose
    process is stopped now (state T in /proc/PID/stat)."""
    def stopped():
        found = {}
        for nanny in list(cluster.workers.values()):
            pid = getattr(nanny, "pid", None)
            if not pid:
                continue
            try:
                with open(f"/proc/{pid}/stat") as stream:
                    state = stream.read().rsplit(")", 1)[1].split()[0]
            except (OSError, IndexError):
                continue
            if state in ("T", "t"):
                found[pid] = getattr(nanny, "worker_address", None)
        return found
    return stopped


def _killer(cluster):
    """kill(address): ends the local worker process at that address at once
    (a stopped process too), so that its nanny starts a new one."""
    def kill(address):
        for nanny in list(cluster.workers.values()):
            pid = getattr(nanny, "pid", None)
            if pid and getattr(nanny, "worker_address", None) == address:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:  # gone already
                    pass
    return kill


@contextmanager
def open_engine(options: EngineOptions):
    """The engine of --scheduler ADDRESS or --local-cluster N (0: this
    process; by default one local worker process per core, or per
    --threads N cores)."""
    scheduler, local_cluster = options.scheduler, options.local_cluster
    if scheduler is not None and local_cluster is not None:
        raise UsageError("give --scheduler ADDRESS or --local-cluster N, "
                         "not both")
    if options.threads is not None and options.threads < 1:
        raise UsageError(f"--threads must be 1 or more, got "
                         f"{options.threads}")
    if options.deadline is not None and not (
            math.isfinite(options.deadline) and options.deadline > 0):
        raise UsageError(f"--deadline must be a positive number of "
                         f"seconds, got {options.deadline:g}")
    if options.security is not None and scheduler is None:
        raise UsageError("--security FILE goes with --scheduler ADDRESS: "
                         "the local cluster makes its own certificate")
    if options.dashboard and scheduler is not None:
        raise UsageError("--dashboard goes with the local cluster: a "
                         "running scheduler has its own")
    if scheduler is not None and not options.insecure_scheduler and (
            scheduler.split("://", 1)[0].lower() != "tls"
            or "://" not in scheduler):
        raise UsageError(
            f"--scheduler {scheduler} is not a tls:// address: any process "
            f"that can reach it (another user of this machine at a port "
            f"it took first, anyone on its network) can pose as its "
            f"workers, and their results are unpickled in this process, "
            f"which runs their code; give tls://HOST:PORT with --security "
            f"FILE, or --insecure-scheduler if you trust every process "
            f"that can reach it")
    if options.insecure_scheduler and scheduler is None:
        raise UsageError("--insecure-scheduler goes with --scheduler "
                         "ADDRESS")
    if local_cluster == 0:
        if options.dashboard:
            raise UsageError("--dashboard goes with the local cluster, not "
                             "--local-cluster 0")
        yield InThreads(options.threads)
        return
    if local_cluster is not None and local_cluster < 0:
        raise UsageError(f"--local-cluster N takes 0 (this process) or more "
                         f"worker processes, got {local_cluster}")
    try:
        from distributed import Client
    except ImportError:
        raise UsageError("the study's engines need Dask's distributed "
                         "package (Debian: python3-distributed); "
                         "--local-cluster 0 runs in this process") from None
    cluster = folder = None
    if scheduler is not None:
        security = (None if options.security is None
                    else _read_security(options.security))
        try:
            client = Client(scheduler, timeout="10s", security=security)
        except (OSError, ValueError, TypeError) as error:
            raise UsageError(f"--scheduler {scheduler}: cannot "
                             f"connect ({error})") from None
        workers = len(client.scheduler_info()["workers"])
        description = (f"the scheduler at {scheduler} ({workers} "
                       f"workers now)")
        kill = None
    else:
        count = local_cluster or max(1, available_cores()
                                     // (options.threads or 1))
        # The workers' own folder, this user's only, gone after the run.
        folder = tempfile.mkdtemp(prefix="vantorel-study-")
        try:
            cluster = _local_cluster(count, options.threads,
                                     options.dashboard, folder)
            client = Client(cluster)
        except BaseException:
            if cluster is not None:
                cluster.close(timeout=5)
            shutil.rmtree(folder, ignore_errors=True)
            raise
        description = (f"{count} local worker process"
                       + ("es" if count > 1 else "") + (
                           f" of {options.threads} threads"
                           if options.threads else ""))
        if options.dashboard:
            port = cluster.scheduler.http_server.port
            print(f"vantorel: the dashboard is at http://127.0.0.1:{port}/ "
                  f"(readable by anyone on this machine)", file=sys.stderr)
        kill = _killer(cluster)
    try:
        yield Dask(client, description, options.threads, options.deadline,
                   kill, None if cluster is None
                   else _stopped_workers(cluster))
    finally:
        try:
            client.close(timeout=5)
            if cluster is not None:
                cluster.close(timeout=5)
        finally:
            if folder is not None:
                shutil.rmtree(folder, ignore_errors=True)
