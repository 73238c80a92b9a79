"""``vantorel study MANIFEST``: every unit of every recording a manifest
lists, scored on Dask's distributed scheduler (or in this process), in one
table with the false-discovery correction across the whole study.

The unit of work is one unit's scoring. A task gets the recording's path
and settings and a unit id, never spikes: the worker reads the data itself
from the path it shares with the client. Tasks are pure (the same inputs
give the same row), so Dask reruns those of a worker that died. A task
calls the library (the plan, ``score_unit``), never a command.
"""

from __future__ import annotations

import csv
import dataclasses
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

from .._lengths import EVENT_UNITS, is_length
from .._scoring import available_cores
from ..readers._files import inside_folder, plain_lines, read_text
from ..events import trials_from_events
from ..report import q_values
from ..units import score_unit, share_threads
from ._options import (Refused, UsageError, add_correction_option,
                       add_event_options, add_form_options,
                       add_overwrite_option,
                       add_report_option, add_surrogate_options,
                       add_trial_options, form_of)
from ._figures import (RunFigures, draw, interrupted_drawing, keep, kept,
                       missing_figures, say_figures, unit_data)
from ._outputs import (OutputPaths, Outputs, check_label, figures_folder,
                       finished_table, interrupted, resumed_rows)
from ._plan import UnitsPlan, UnitsRequest, plan_units
from ._provenance import (recording_difference, recording_provenance,
                          refusal, request_inputs, run_key, short_form,
                          study_provenance,
                          version_difference)
from ._report import write_report
from ._table import (UNTESTED, decided_by, final_verdicts,
                     print_table, row_of, typed_row, unit_columns)
from ._workers import in_worker, leave_if_pending, progress

# The manifest's columns; only path is required.
MANIFEST_COLUMNS = ("path", "fs", "fmin", "fmax", "trial_length", "events",
                    "events_column", "events_unit", "window_start",
                    "window_end", "labels")


@dataclass(frozen=True)
class StudyEntry:
    """One manifest row's recording and settings, as a task carries them."""

    line: int                # the row's line in the manifest
    cell: str                # the path as the manifest gives it
    request: UnitsRequest    # the units run of the row's recording
    threads: Optional[int] = None  # of each worker (see unit_threads)
    plot: Optional[str] = None  # the folder of this recording's figures
    figures: bool = False    # whether the tasks give their figure data
    footer: str = ""  # what made its figures: the provenance's short form


def _columns(tested: bool, form: str) -> tuple:
    return ("path",) + unit_columns(tested, form == "robust")


# ---------------------------------------------------------------- manifest

def read_manifest(path: Path, defaults: UnitsRequest) -> list:
    """The manifest's rows as StudyEntry, the defaults (the options)
    filling empty cells. Raises UsageError with one line naming the line
    and the column of the first mistake."""
    try:
        inside_folder(path, path.absolute().parent, "the manifest ")
        text = read_text(path, "the manifest ", undecodable="not a text file")
    except ValueError as error:
        raise UsageError(str(error)) from None
    except OSError as error:
        raise UsageError(f"{path}: cannot read the manifest "
                         f"({error.strerror or error})") from None
    lines = plain_lines(text)
    header_line = next((i for i, line in enumerate(lines) if line.strip()),
                       None)
    if header_line is None:
        raise UsageError(f"{path}: empty; expected a header line with a "
                         f"path column")
    tab = path.suffix.lower() == ".tsv" or "\t" in lines[header_line]
    reader = csv.reader(lines, delimiter="\t" if tab else ",")
    try:
        table = list(reader)
    except csv.Error as error:  # a cell over 128 KiB, a NUL byte
        raise UsageError(f"{path}, line {reader.line_num}: not a readable "
                         f"table ({error})") from None
    header = [cell.strip() for cell in table[header_line]]
    unknown = [c for c in header if c not in MANIFEST_COLUMNS]
    if unknown:
        raise UsageError(f"{path}, line {header_line + 1}: unknown column "
                         f"{unknown[0]!r} (the columns are "
                         f"{', '.join(MANIFEST_COLUMNS)})")
    if "path" not in header:
        raise UsageError(f"{path}, line {header_line + 1}: no path column "
                         f"(columns: {', '.join(header)})")
    repeated = sorted({c for c in header if header.count(c) > 1})
    if repeated:
        raise UsageError(f"{path}, line {header_line + 1}: column "
                         f"{repeated[0]!r} given twice")
    folder = path.resolve().parent
    entries = []
    listed = {}  # (device, inode) of each recording listed: its entry
    for at in range(header_line + 1, len(table)):
        cells = table[at]
        if not any(cell.strip() for cell in cells):
            continue
        line = at + 1
        if len(cells) > len(header):
            raise UsageError(f"{path}, line {line}: {len(cells)} cells "
                             f"under a header of {len(header)} columns")
        row = {c: (cells[i].strip() if i < len(cells) else "")
               for i, c in enumerate(header)}
        entry = _entry(path, folder, line, row, defaults)
        status = os.stat(entry.request.path)
        twice = listed.setdefault((status.st_dev, status.st_ino), entry)
        if twice is not entry:
            raise UsageError(f"{path}, line {line}, column path: "
                             f"{entry.cell} is listed on line {twice.line} "
                             f"already")
        entries.append(entry)
    if not entries:
        raise UsageError(f"{path}: no recordings listed under the header")
    return entries


def _entry(manifest: Path, folder: Path, line: int, row: dict,
           defaults: UnitsRequest) -> StudyEntry:
    def wrong(column, what):
        return UsageError(f"{manifest}, line {line}, column {column}: {what}")

    cell = row["path"]
    if not cell:
        raise wrong("path", "empty; expected a Kilosort folder or an NWB "
                    "file")
    target = Path(cell).expanduser()
    target = target if target.is_absolute() else folder / target
    if not target.exists():
        raise wrong("path", f"{cell} does not exist (read from {folder})")

    def number(column, default):
        text = row.get(column, "")
        if not text:
            return default
        try:
            value = float(text)
        except ValueError:
            raise wrong(column, f"{text!r} is not a number") from None
        if not math.isfinite(value) or value <= 0:
            raise wrong(column, f"{text!r}: expected a positive number")
        return value

    fs = number("fs", defaults.fs)
    default_band = defaults.band if defaults.band is not None else (None,
                                                                    None)
    fmin, fmax = number("fmin", default_band[0]), number("fmax",
                                                         default_band[1])
    for column, value in (("fmin", fmin), ("fmax", fmax)):
        if value is None:
            raise wrong(column, "empty, and no --band FMIN FMAX gives it")
    if fmin >= fmax:
        raise wrong("fmin", f"fmin {fmin:g} Hz is not below fmax "
                    f"{fmax:g} Hz")

    # A row's own trials (a trial length, or a window) take the place of
    # both options.
    own = bool(row.get("trial_length") or row.get("window_start")
               or row.get("window_end"))
    trial_length = row.get("trial_length") or (
        None if own else defaults.trial_length)
    if trial_length is not None and not is_length(trial_length):
        raise wrong("trial_length", f"{trial_length!r}: expected samples "
                    f"(90000), seconds (3s) or milliseconds (250ms)")

    given = [row.get("window_start", ""), row.get("window_end", "")]
    if any(given) and not all(given):
        missing = "window_end" if given[0] else "window_start"
        raise wrong(missing, "empty while the other window bound is given")
    window = tuple(given) if all(given) else (
        defaults.window if defaults.window is not None and not own else None)
    if window is not None:
        for column, value in zip(("window_start", "window_end"), window):
            if not is_length(value, signed=True):
                raise wrong(column, f"{value.strip()!r}: expected samples "
                            f"(-100), seconds (-0.5s) or milliseconds "
                            f"(250ms)")

    events = None
    if row.get("events"):
        events = Path(row["events"]).expanduser()
        events = events if events.is_absolute() else folder / events
        if not events.is_file():
            raise wrong("events", f"{row['events']} does not exist (read "
                        f"from {folder})")
    elif defaults.events is not None:
        events = defaults.events.resolve()

    # The events file's column and unit: the row's own, else the options';
    # a row that reads no events file (an NWB file's own trials, trials
    # back to back) takes neither option.
    own_column = row.get("events_column", "")
    own_unit = row.get("events_unit", "")
    if own_unit and own_unit not in EVENT_UNITS:
        raise wrong("events_unit", f"{own_unit!r}: expected "
                    f"{' or '.join(EVENT_UNITS)}")
    if events is None:
        for column, value in (("events_column", own_column),
                              ("events_unit", own_unit)):
            if value:
                raise wrong(column, f"{value!r} for no events file (the "
                            f"events cell is empty, and so is --events)")
        events_column = events_unit = None
    else:
        events_column = own_column or defaults.events_column
        events_unit = own_unit or defaults.events_unit

    if target.is_dir():  # a Kilosort folder has no trials of its own
        if events is None and trial_length is None:
            raise wrong("trial_length", "empty, and no --trial-length, "
                        "events or --events gives the trials")
        if events is not None and window is None and trial_length is None:
            raise wrong("window_start", "empty: the events need a window "
                        "(window_start and window_end, or --window)")
        if events is None and window is not None:
            raise wrong("events", "empty: a window needs events")

    labels = (tuple(row["labels"].split()) if row.get("labels")
              else (defaults.labels or None))
    request = dataclasses.replace(
        defaults, path=target, fs=fs, band=(fmin, fmax),
        trial_length=trial_length, window=window, events=events,
        events_column=events_column, events_unit=events_unit,
        labels=labels, units=None, recording_length=None, threads=None)
    return StudyEntry(line=line, cell=cell, request=request)


# ------------------------------------------------------------------- tasks

# The plan of the recording a worker process read last: its units' tasks
# come one after another, and each would otherwise read the recording anew.
_last_plan = {}
_plan_lock = threading.Lock()


def _changed(path) -> object:
    """What tells a recording's state apart: a file's modification time,
    or a folder's files' (a label file curated anew leaves the folder's
    own time as it was)."""
    try:
        if not os.path.isdir(path):
            return os.stat(path).st_mtime_ns
        with os.scandir(path) as found:
            return tuple(sorted((e.name, e.stat().st_mtime_ns)
                                for e in found))
    except OSError:
        return None


def _planned(request: UnitsRequest) -> UnitsPlan:
    changed = _changed(request.path)
    key = (request, changed)
    with _plan_lock:
        if key not in _last_plan:
            _last_plan.clear()
            _last_plan[key] = plan_units(request)
        return _last_plan[key]


def _reason(error: BaseException) -> str:
    text = str(error).strip() or type(error).__name__
    if isinstance(error, (UsageError, ValueError, OSError)):
        return text
    return f"{type(error).__name__}: {text}"


def plan_recording(entry: StudyEntry) -> dict:
    """A task: the units of the row's recording, the reader's notes and
    the recording's provenance, or why the recording could not be read."""
    try:
        plan = _planned(entry.request)
        provenance = recording_provenance(entry.request, plan)
    except Exception as error:  # reported in the table; the study goes on
        return {"error": _reason(error), "units": [], "notes": [],
                "provenance": {"error": _reason(error)}}
    return {"error": None, "units": [int(u) for u in plan.units],
            "notes": list(plan.notes), "provenance": provenance,
            "labels": {int(u): plan.recording.label(u) for u in plan.units}}


def _plan_of(value) -> dict:
    """A plan task's value; one the engine gave up on (an exception) as a
    recording not read."""
    if isinstance(value, BaseException):
        reason = _reason(value)
        return {"error": reason, "units": [], "notes": [],
                "provenance": {"error": reason}}
    return value


def score_study_unit(entry: StudyEntry, unit: int) -> dict:
    """A task: one unit's row, as ``vantorel units`` gives it, with the
    recording's path first; with the unit's figure data under FIGURE when
    figures are asked for."""
    tested = entry.request.surrogates.surrogates != 0
    columns = _columns(tested, entry.request.form)[1:]
    try:
        plan = _planned(entry.request)
        threads = unit_threads(entry.threads)
        test = (None if plan.test is None
                else plan.test.settings(threads or None))
        cut = trials_from_events(plan.recording.spikes(unit), plan.starts,
                                 (0, plan.trial_length), plan.fs,
                                 time_unit="samples")
        unit_score, result, surrogate = score_unit(
            unit, cut.trials, plan.fs, plan.trial_length, plan.fmin,
            plan.fmax, test=test, threads=threads,
            correction=entry.request.correction, form=plan.form)
    except Exception as error:
        return failed_row(entry, f"failed: {_reason(error)}", tested, unit)
    row = {"path": entry.cell}
    row.update(row_of(unit_score, result, surrogate,
                      plan.recording.label(unit), columns))
    if entry.figures:
        # Drawn by the client when the study ends, with its verdict by q.
        row[FIGURE] = unit_data(result, surrogate, plan.fmin, plan.fmax)
    return row


# A task's row holds its unit's figure data under this key, which the
# client takes out before the row is written.
FIGURE = "figure data"


def unit_threads(threads: Optional[int]) -> int:
    """The threads of one unit's scoring (0: every core) of a task whose
    engine has `threads` threads per worker (None: none given). On a Dask
    worker, which runs as many tasks at once as it has task threads, they
    are shared among those by the units command's rule (one each when
    none are given); in this process, a unit has them all."""
    slots = _task_slots()
    if slots is None:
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


def failed_row(entry: StudyEntry, note: str, tested: bool,
               unit: Optional[int] = None) -> dict:
    """The row of a recording that could not be read (no unit) or of a unit
    whose scoring failed."""
    row = {c: float("nan") for c in _columns(tested, entry.request.form)}
    row.update(path=entry.cell, unit=unit, spike_count=None, label="",
               note=note, verdict="failed", band_edge=None)
    if tested:
        row["q_value"] = None
    return row


def _retried(row: dict) -> bool:
    """Rows an interrupted study's resume does again: a recording not
    read, a unit whose scoring failed."""
    return row["unit"] is None or row["note"].startswith("failed:")


# ----------------------------------------------------------------- engines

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


class _InProcess:
    """The tasks run one after another in this process, each in a thread
    that Ctrl-C does not wait for."""

    description = "this process"

    def __init__(self, threads: Optional[int]):
        self.threads = threads

    def ordered(self, function, argument_lists, what=None):
        return [in_worker(function, *arguments)
                for arguments in argument_lists]

    def unordered(self, function, argument_lists, what=None):
        for index, arguments in enumerate(argument_lists):
            yield index, in_worker(function, *arguments)


@dataclass
class _Attempt:
    """A task handed to the scheduler: its future, which task it is, which
    try (1 or 2) and when it was handed over."""

    future: object
    index: int
    arguments: tuple
    attempt: int
    started: float


class _Dask:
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
def _engine(options: EngineOptions):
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
        yield _InProcess(options.threads)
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
        yield _Dask(client, description, options.threads, options.deadline,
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


# ------------------------------------------------------------------- resume

def _read_rows(path: Path, entries) -> list:
    """The rows of an earlier run of this study, from the file's entries
    (a last line cut short by a hard stop left out)."""
    rows = []
    for entry in entries:
        cell = entry.pop("path")
        if entry["unit"] in ("", None):
            continue  # a recording not read: read again
        row = {"path": cell}
        row.update(typed_row(entry, path))
        rows.append(row)
    return rows


# --------------------------------------------------------------------- run

def _figure_folder(root: Path, entry: StudyEntry, taken: set) -> str:
    """DIR/<the manifest's path with its separators as _>, one folder for
    each recording: a name an earlier row took gets _line<N> (its line in
    the manifest) added."""
    parts = [p for p in Path(entry.cell).parts
             if p not in ("..", ".") and p != Path(entry.cell).anchor]
    name = "_".join(parts) or "recording"
    if name in taken:
        name = f"{name}_line{entry.line}"
    taken.add(name)
    return str(root / name)


def _count(number: int, thing: str) -> str:
    return f"{number} {thing}{'' if number == 1 else 's'}"


# The exit status of a study in which a recording was not read or a unit's
# scoring failed (their rows say why).
UNITS_FAILED = 3


def main(args) -> int:
    return run(args.manifest, UnitsRequest.from_argparse(args),
               OutputPaths.from_argparse(args),
               EngineOptions.from_argparse(args))


def run(manifest: Path, defaults: UnitsRequest, paths: OutputPaths,
        engine_options: EngineOptions = EngineOptions()) -> int:
    """Scores the units of the manifest's recordings (the defaults filling
    its empty cells) on the engine asked for, says so on the console and
    writes the paths; returns the exit code (UNITS_FAILED when a recording
    or a unit failed, 130 when stopped by Ctrl-C)."""
    options = defaults.surrogates
    form = form_of(defaults.form, defaults.bin_size, defaults.correction)
    options.test(1000.0, form.name)  # the options' own mistakes, at once
    entries = read_manifest(manifest, defaults)
    if not any(e.request.events is not None for e in entries):
        given = [name for name, value in (
            ("--events-column", defaults.events_column),
            ("--events-unit", defaults.events_unit)) if value is not None]
        if given:
            raise UsageError(f"{' and '.join(given)} "
                             f"{'goes' if len(given) == 1 else 'go'} with "
                             f"events files (--events, or the manifest's "
                             f"events column), and no row has one")
    inputs = [("MANIFEST", manifest)]
    for e in entries:
        inputs += request_inputs(e.request, f"line {e.line} of the manifest",
                                 f"the events of line {e.line} of the "
                                 f"manifest")
    paths.check(inputs)
    with paths.claim() as claim:
        return _run(manifest, entries, options, form, paths, claim,
                    engine_options)


def _resumed(paths: OutputPaths, entries, columns, provenance,
             labels) -> dict:
    """The rows of the interrupted study the outputs hold, when they are
    of the same recordings and settings, and their units of the same
    labels (labels: {recording's cell: {unit: label}}); refused
    otherwise."""
    known = {e.cell for e in entries}

    def check(stored, path):
        difference = version_difference(stored)
        if difference is not None:
            raise Refused(refusal(path, difference))
        earlier = {r.get("path"): r for r in stored.get("recordings") or []
                   if isinstance(r, dict)}
        for record in provenance["recordings"]:
            before = earlier.get(record["path"])
            if before is None or "error" in before or "error" in record:
                continue  # no rows of it are taken
            difference = recording_difference(before, record)
            if difference is not None:
                raise Refused(refusal(path, difference, record["path"]))

    def read(path, entries):
        rows = _read_rows(path, entries)
        for row in rows:
            if row["path"] not in known:
                raise UsageError(f"{path} holds {row['path']}, which "
                                 f"the manifest does not list: not the "
                                 f"same study; cannot resume from it")
            if (not _retried(row) and "label" in row
                    and row["unit"] in labels.get(row["path"], {})):
                check_label(path, row["unit"], row["label"],
                            labels[row["path"]][row["unit"]])
        return [row for row in rows if not _retried(row)]

    return resumed_rows(paths.tables, columns, "this study's", read,
                        lambda row: (row["path"], row["unit"]), check)


def _run(manifest, entries, options, form, paths: OutputPaths, claim,
         engine_options: EngineOptions) -> int:
    tested = options.surrogates != 0
    columns = _columns(tested, form.name)
    outputs = paths.tables

    # Figures are wanted for --plot, drawn into a folder of it for each
    # recording (where each unit's figure data is kept meanwhile), and for
    # --report.
    drawing = paths.plot is not None or paths.report is not None
    taken = set()
    with _engine(engine_options) as engine:
        entries = [dataclasses.replace(
            e, threads=engine.threads, figures=drawing,
            plot=None if paths.plot is None else _figure_folder(paths.plot,
                                                                e, taken))
            for e in entries]
        plans = [_plan_of(plan) for plan in engine.ordered(
            plan_recording, [(e,) for e in entries],
            what=lambda arguments: arguments[0].cell)]
        provenance = study_provenance(
            manifest, [{"line": e.line, "path": e.cell, **plan["provenance"]}
                       for e, plan in zip(entries, plans)],
            paths.command_line)
        entries = [dataclasses.replace(e, footer=short_form(
            {"version": provenance["version"], "date": provenance["date"],
             "input": plan["provenance"].get("input", {})},
            paths.provenance_file())) for e, plan in zip(entries, plans)]
        done = ({} if not paths.resume else
                _resumed(paths, entries, columns, provenance,
                         {e.cell: plan.get("labels", {})
                          for e, plan in zip(entries, plans)}))
        failures, jobs = {}, []
        for at, (entry, plan) in enumerate(zip(entries, plans)):
            for note in plan["notes"]:
                print(f"vantorel: {note}", file=sys.stderr)
            if plan["error"] is not None:
                print(f"vantorel: {entry.cell} (line {entry.line}): not "
                      f"read: {plan['error']}", file=sys.stderr)
                failures[at] = failed_row(entry,
                                          f"not read: {plan['error']}",
                                          tested)
            jobs += [(entry, unit) for unit in plan["units"]]
        rows = {(e.cell, u): done[(e.cell, u)] for e, u in jobs
                if (e.cell, u) in done}
        remaining = [(e, u) for e, u in jobs if (e.cell, u) not in rows]
        opening = (f"{_count(len(entries), 'recording')}, "
                   f"{_count(len(jobs), 'unit')}"
                   + (f" ({len(rows)} done before)" if rows else "")
                   + (f", {_count(len(failures), 'recording')} not read"
                      if failures else "")
                   + f"; {form.describe()}"
                   + (f"; tested against {options.describe(form.name)}, "
                      f"verdicts by "
                      f"{decided_by(True)} of the study" if tested else "")
                   + f"; on {engine.description}")
        finished = (finished_table(outputs, len(remaining))
                    if paths.resume else None)
        if finished is not None:
            print(f"vantorel: {finished}", file=sys.stderr)
            return 0
        print(opening, file=sys.stderr)
        stream = Outputs(paths.csv, paths.jsonl, columns, list(rows.values())
                         + list(failures.values()), provenance)
        # Each unit's figure data, the units done before from the kept
        # files.
        folders = {e.cell: e.plot for e in entries}
        keys = {e.cell: run_key(plan["provenance"])
                for e, plan in zip(entries, plans)}
        figures = ({key: kept(folders[key[0]], key[1], keys[key[0]])
                    for key in rows} if drawing else {})
        try:
            finished = engine.unordered(
                score_study_unit, remaining,
                what=lambda arguments: f"{arguments[0].cell}, unit "
                f"{arguments[1]}")
            for index, row in progress(finished, len(remaining)):
                entry, unit = remaining[index]
                if isinstance(row, BaseException):
                    row = failed_row(entry, f"failed: {_reason(row)}",
                                     tested, unit)
                data = row.pop(FIGURE, None)
                rows[(entry.cell, unit)] = row
                stream.write(row)
                if data is not None:
                    figures[(entry.cell, unit)] = data
                    if entry.plot is not None:  # for a resumed study
                        keep(entry.plot, unit, data, keys[entry.cell])
        except KeyboardInterrupt:
            stream.interrupted()
            claim.release()
            if not outputs:
                print_table(list(rows.values()) + list(failures.values()),
                            sys.stdout,
                            [c for c in columns if c != "q_value"])
            print(interrupted(len(rows), len(jobs), outputs),
                  file=sys.stderr)
            leave_if_pending()  # a thread still inside the core
            was_interrupted = True
        except BaseException:
            stream.close()  # the rows so far stay in FILE.partial
            raise
        else:
            was_interrupted = False
    if was_interrupted:
        return 130

    # In the manifest's order, each recording's units in id order; q across
    # the whole study.
    final = []
    for at, (entry, plan) in enumerate(zip(entries, plans)):
        if at in failures:
            final.append(failures[at])
        final += [rows[(entry.cell, u)] for u in plan["units"]]
    if tested:
        final_verdicts(final, q_values(r["p_value"] for r in final))
    # The table is final now: written before the figures, which only add
    # to a note; its streamed rows stay until they are drawn.
    stream.finish(final, keep_partial=drawing)
    if drawing:
        with figures_folder(paths.plot) as root:
            taken = set()
            runs = [RunFigures(
                Path(entry.plot if entry.plot is not None
                     else _figure_folder(root, entry, taken)),
                [(u, rows[(entry.cell, u)], figures.get((entry.cell, u)))
                 for u in plan["units"]],
                title=entry.cell, footer=entry.footer, form=form.describe(),
                band=entry.request.band)
                for entry, plan in zip(entries, plans) if plan["units"]]
            try:
                draw(runs)
            except KeyboardInterrupt:
                return interrupted_drawing(stream, claim, outputs)
            say_figures(runs)
            stream.finish(final)  # with the figures' notes
            if paths.report is not None:
                _report(manifest, runs, final, columns, provenance, opening,
                        paths)
    scored = [r for r in final if r["unit"] is not None]
    failed = [r for r in scored if r["note"].startswith("failed:")]
    if not outputs:
        print_table(final, sys.stdout, list(columns))
    line = (f"study: {_count(len(scored), 'unit')} of "
            f"{_count(len(entries), 'recording')}")
    if tested:
        rhythmic = sum(1 for r in scored if r["verdict"] == "rhythmic")
        edges = sum(1 for r in scored if r["verdict"] in (
            "slower than the band", "faster than the band"))
        line += (f", {rhythmic} rhythmic"
                 + (f" and {edges} slower or faster than the band"
                    if edges else "")
                 + f" ({decided_by(True)} of the study)")
    if failures:
        line += (f"; {_count(len(failures), 'recording')} not read (see "
                 f"the note column)")
    if outputs:
        line += f"; table in {', '.join(map(str, outputs))}"
    print(line)
    if not tested:
        print(UNTESTED)
    if failures or failed:
        lost = [f"{len(failures)} of {_count(len(entries), 'recording')} "
                f"not read"] if failures else []
        if failed:
            lost.append(f"{len(failed)} of {_count(len(scored), 'unit')} "
                        f"failed")
        sys.stdout.flush()
        print(f"vantorel: {' and '.join(lost)} (their rows' note says why)",
              file=sys.stderr)
        return UNITS_FAILED
    return 0


def _report(manifest, runs, rows, columns, provenance, header,
            paths: OutputPaths) -> None:
    """The --report page, once the study's verdicts are known: one table of
    every recording's units, each unit's figure titled with its verdict by
    q across the study, and a summary per recording (the runs' figures,
    RunFigures, drawn), embedded in the page."""
    figures = {(run.title, unit): path for run in runs
               for unit, path in run.paths.items()}
    summaries = {run.title: run.summary for run in runs
                 if run.summary is not None}
    missing = missing_figures(rows, figures,
                              key=lambda row: (row["path"], row["unit"]))
    write_report(paths.report, f"vantorel study: {manifest}", provenance,
                 header, columns, rows, figures, summaries, missing)


def add_parser(commands) -> None:
    """The study command's options: those of the units command as the
    defaults of the manifest's empty cells, the outputs and the engine."""
    study = commands.add_parser(
        "study", help="score every unit of every recording a manifest lists, "
        "on a Dask cluster",
        description="Scores every unit of every recording listed in a "
        "CSV/TSV manifest (columns: " + ", ".join(MANIFEST_COLUMNS) +
        "; only path is required, relative to the manifest's folder), in "
        "one table with q-values across the whole study. The options give "
        "the settings of the manifest's empty cells. By default the units "
        "are scored by one local worker process per core.",
        epilog="Exit status: 0 when every unit was scored; 3 when a "
        "recording could not be read or a unit's scoring failed (the table "
        "holds their rows, with the reason in the note column; a resumed "
        "run does them again); 2 when an input or an option is refused "
        "before any work (one line names it); 1 for the unexpected; 130 "
        "when stopped by Ctrl-C.")
    study.add_argument("manifest", type=Path, metavar="MANIFEST",
                       help="CSV or TSV file, one recording per row")
    add_trial_options(study, required=False,
                      fs_help="sampling rate where the manifest's fs is "
                      "empty (default: the recording's)")
    add_event_options(
        study, events_help="event times for rows whose events cell is empty",
        column_help="the column of .csv/.tsv events files",
        label_help="score only units with this label where the labels cell "
        "is empty (repeatable)")
    study.add_argument("--csv", type=Path, metavar="FILE",
                       help="write the table as CSV (its rows streamed into "
                       "FILE.partial as units finish)")
    study.add_argument("--jsonl", type=Path, metavar="FILE",
                       help="write one JSON object per unit as it finishes")
    study.add_argument("--plot", type=Path, metavar="DIR",
                       help="write each recording's unit figures and "
                       "summary.png into a folder of DIR")
    add_report_option(study)
    study.add_argument("--resume", action="store_true",
                       help="skip the units already in the --csv/--jsonl "
                       "file of an interrupted study")
    add_overwrite_option(study)
    engine = study.add_argument_group(
        "engine", "Where the units are scored; workers read the recordings "
        "from the paths the manifest gives, which they must share. The "
        "local cluster listens on 127.0.0.1 only and encrypts and "
        "authenticates its traffic with a certificate made for the run.")
    engine.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler, e.g. "
                        "tls://host:8786 with --security; it and its "
                        "workers must be trusted: their results are "
                        "unpickled in this process (a tcp:// address needs "
                        "--insecure-scheduler)")
    engine.add_argument("--insecure-scheduler", action="store_true",
                        help="take a --scheduler address without TLS "
                        "(tcp://): every process that can reach it must be "
                        "trusted, since it can run code in this one")
    engine.add_argument("--security", type=Path, metavar="FILE",
                        help="with --scheduler: Dask's TLS settings, a YAML "
                        "file of distributed: comm: tls: ca-file, client: "
                        "cert, key (paths relative to the file's folder)")
    engine.add_argument("--local-cluster", type=int, metavar="N",
                        help="a local cluster of N worker processes "
                        "(default: one per core, or per --threads cores); 0 "
                        "scores in this process")
    engine.add_argument("--threads", type=int, metavar="N",
                        help="threads of each worker process, shared among "
                        "the units it scores at once (default: 1 on a "
                        "cluster, every core in this process)")
    engine.add_argument("--dashboard", action="store_true",
                        help="start the local cluster's Dask dashboard, on "
                        "127.0.0.1 and without a password")
    engine.add_argument("--deadline", type=float, metavar="SECONDS",
                        help="give up a unit on a worker after this long, "
                        "try it once more elsewhere, then report it "
                        "'failed: timed out' (default: %d times the slowest "
                        "unit so far, at least %d minutes)"
                        % (DEADLINE_FACTOR, DEADLINE_MINIMUM // 60))
    add_form_options(study)
    add_correction_option(study)
    add_surrogate_options(study, default=1000)
    study.set_defaults(run=main)
