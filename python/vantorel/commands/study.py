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
import sys
import threading
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from .._lengths import is_length
from ..events import trials_from_events
from ..plotting import plot_result, plot_summary
from ..report import q_values
from ..units import score_unit
from ._options import (Refused, UsageError, add_correction_option,
                       add_event_options, add_form_options,
                       add_surrogate_options, add_trial_options, form_of)
from ._outputs import (OutputPaths, Outputs, interrupted, make_folder,
                       resumed_rows, write_figure)
from ._plan import UnitsPlan, UnitsRequest, plan_units
from ._provenance import (recording_difference, recording_provenance,
                          refusal, request_inputs, study_provenance,
                          version_difference)
from ._table import (UNTESTED, Summary, decided_by, final_verdicts,
                     print_table, row_of, typed_row, unit_columns)
from ._workers import in_worker, leave_if_pending, progress

# The manifest's columns; only path is required.
MANIFEST_COLUMNS = ("path", "fs", "fmin", "fmax", "trial_length", "events",
                    "window_start", "window_end", "labels")


@dataclass(frozen=True)
class StudyEntry:
    """One manifest row's recording and settings, as a task carries them."""

    line: int                # the row's line in the manifest
    cell: str                # the path as the manifest gives it
    request: UnitsRequest    # the units run of the row's recording
    threads: Optional[int] = 1  # of each unit's scoring; None: all cores
    plot: Optional[str] = None  # the folder of this recording's figures


def _columns(tested: bool) -> tuple:
    return ("path",) + unit_columns(tested)


# ---------------------------------------------------------------- manifest

def read_manifest(path: Path, defaults: UnitsRequest) -> list:
    """The manifest's rows as StudyEntry, the defaults (the options)
    filling empty cells. Raises UsageError with one line naming the line
    and the column of the first mistake."""
    try:
        text = path.read_text(encoding="utf-8-sig")
    except UnicodeDecodeError:
        raise UsageError(f"{path}: not a text file") from None
    except OSError as error:
        raise UsageError(f"{path}: cannot read the manifest "
                         f"({error.strerror or error})") from None
    lines = text.splitlines()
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
        labels=labels, units=None, recording_length=None, threads=None)
    return StudyEntry(line=line, cell=cell, request=request)


# ------------------------------------------------------------------- tasks

# The plan of the recording a worker process read last: its units' tasks
# come one after another, and each would otherwise read the recording anew.
_last_plan = {}
_plan_lock = threading.Lock()


def _planned(request: UnitsRequest) -> UnitsPlan:
    try:
        changed = os.stat(request.path).st_mtime_ns
    except OSError:
        changed = None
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
            "notes": list(plan.notes), "provenance": provenance}


def score_study_unit(entry: StudyEntry, unit: int) -> dict:
    """A task: one unit's row, as ``vantorel units`` gives it, with the
    recording's path first; the unit's figure written when asked for."""
    tested = entry.request.surrogates.surrogates != 0
    columns = _columns(tested)[1:]
    try:
        plan = _planned(entry.request)
        test = (None if plan.test is None
                else plan.test.settings(entry.threads))
        cut = trials_from_events(plan.recording.spikes(unit), plan.starts,
                                 (0, plan.trial_length), plan.fs,
                                 time_unit="samples")
        unit_score, result, surrogate = score_unit(
            unit, cut.trials, plan.fs, plan.trial_length, plan.fmin,
            plan.fmax, test=test, threads=entry.threads or 0,
            correction=entry.request.correction, form=plan.form)
    except Exception as error:
        return failed_row(entry, f"failed: {_reason(error)}", tested, unit)
    row = {"path": entry.cell}
    row.update(row_of(unit_score, result, surrogate,
                      plan.recording.label(unit), columns))
    if entry.plot is not None:
        make_folder(entry.plot)
        # Written as the unit finishes: its verdict by p.
        write_figure(Path(entry.plot) / f"unit_{unit}.png",
                     lambda path: plot_result(
                         result, path, plan.fmin, plan.fmax,
                         title=f"{entry.cell}: unit {unit}",
                         p_value=unit_score.p_value,
                         untestable_reason=(surrogate.untestable_reason
                                            if surrogate is not None
                                            else None)))
    return row


def failed_row(entry: StudyEntry, note: str, tested: bool,
               unit: Optional[int] = None) -> dict:
    """The row of a recording that could not be read (no unit) or of a unit
    whose scoring failed."""
    row = {c: float("nan") for c in _columns(tested)}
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

class _InProcess:
    """The tasks run one after another in this process, each in a thread
    that Ctrl-C does not wait for."""

    description = "this process"
    threads = None

    def ordered(self, function, argument_lists):
        return [in_worker(function, *arguments)
                for arguments in argument_lists]

    def unordered(self, function, argument_lists):
        for index, arguments in enumerate(argument_lists):
            yield index, in_worker(function, *arguments)


class _Dask:
    """The tasks on a distributed scheduler; results taken as they finish
    and released at once."""

    threads = 1

    def __init__(self, client, description):
        self.client, self.description = client, description

    def ordered(self, function, argument_lists):
        futures = [self.client.submit(function, *arguments, pure=True)
                   for arguments in argument_lists]
        return self.client.gather(futures)

    def unordered(self, function, argument_lists):
        from distributed import as_completed
        index_of = {}
        futures = []
        for index, arguments in enumerate(argument_lists):
            future = self.client.submit(function, *arguments, pure=True)
            index_of[future.key] = index
            futures.append(future)
        pending = as_completed(futures)
        futures = None
        for future in pending:
            index = index_of[future.key]
            try:
                value = future.result()
            except Exception as error:  # workers died running it too often
                value = error
            future.release()
            yield index, value


@contextmanager
def _engine(scheduler: Optional[str], local_cluster: Optional[int]):
    """The engine of --scheduler ADDRESS or --local-cluster N (0: this
    process; by default one local worker process per core)."""
    if scheduler is not None and local_cluster is not None:
        raise UsageError("give --scheduler ADDRESS or --local-cluster N, "
                         "not both")
    if local_cluster == 0:
        yield _InProcess()
        return
    if local_cluster is not None and local_cluster < 0:
        raise UsageError(f"--local-cluster N takes 0 (this process) or more "
                         f"worker processes, got {local_cluster}")
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        raise UsageError("the study's engines need Dask's distributed "
                         "package (Debian: python3-distributed); "
                         "--local-cluster 0 runs in this process") from None
    cluster = None
    if scheduler is not None:
        try:
            client = Client(scheduler, timeout="10s")
        except (OSError, ValueError, TypeError) as error:
            raise UsageError(f"--scheduler {scheduler}: cannot "
                             f"connect ({error})") from None
        workers = len(client.scheduler_info()["workers"])
        description = (f"the scheduler at {scheduler} ({workers} "
                       f"workers now)")
    else:
        count = local_cluster or os.cpu_count() or 1
        cluster = LocalCluster(n_workers=count, threads_per_worker=1,
                               processes=True, dashboard_address=None,
                               silence_logs=logging.ERROR)
        client = Client(cluster)
        description = f"{count} local worker processes"
    try:
        yield _Dask(client, description)
    finally:
        client.close(timeout=5)
        if cluster is not None:
            cluster.close(timeout=5)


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

def _figure_folder(root: Path, entry: StudyEntry) -> str:
    """DIR/<the manifest's path with its separators as _>."""
    parts = [p for p in Path(entry.cell).parts
             if p not in ("..", ".") and p != Path(entry.cell).anchor]
    return str(root / ("_".join(parts) or "recording"))


def _count(number: int, thing: str) -> str:
    return f"{number} {thing}{'' if number == 1 else 's'}"


def main(args) -> int:
    return run(args.manifest, UnitsRequest.from_argparse(args),
               OutputPaths.from_argparse(args), scheduler=args.scheduler,
               local_cluster=args.local_cluster)


def run(manifest: Path, defaults: UnitsRequest, paths: OutputPaths, *,
        scheduler: Optional[str] = None,
        local_cluster: Optional[int] = None) -> int:
    """Scores the units of the manifest's recordings (the defaults filling
    its empty cells) on the engine asked for, says so on the console and
    writes the paths; returns the exit code (130 when stopped by
    Ctrl-C)."""
    options = defaults.surrogates
    options.test(1000.0)  # the options' own mistakes, at once
    form = form_of(defaults.form, defaults.bin_size, defaults.correction)
    entries = read_manifest(manifest, defaults)
    inputs = [("MANIFEST", manifest)]
    for e in entries:
        inputs += request_inputs(e.request, f"line {e.line} of the manifest",
                                 f"the events of line {e.line} of the "
                                 f"manifest")
    paths.check(inputs)
    with paths.claim() as claim:
        return _run(manifest, entries, options, form, paths, claim,
                    scheduler, local_cluster)


def _resumed(paths: OutputPaths, entries, columns, provenance) -> dict:
    """The rows of the interrupted study the outputs hold, when they are
    of the same recordings and settings (refused otherwise)."""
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
        return [row for row in rows if not _retried(row)]

    return resumed_rows(paths.tables, columns, "this study's", read,
                        lambda row: (row["path"], row["unit"]), check)


def _run(manifest, entries, options, form, paths: OutputPaths, claim,
         scheduler, local_cluster) -> int:
    tested = options.surrogates != 0
    columns = _columns(tested)
    outputs = paths.tables

    with _engine(scheduler, local_cluster) as engine:
        entries = [dataclasses.replace(
            e, threads=engine.threads,
            plot=None if paths.plot is None else _figure_folder(paths.plot,
                                                                e))
            for e in entries]
        plans = engine.ordered(plan_recording, [(e,) for e in entries])
        provenance = study_provenance(
            manifest, [{"line": e.line, "path": e.cell, **plan["provenance"]}
                       for e, plan in zip(entries, plans)],
            paths.command_line)
        done = ({} if not paths.resume else
                _resumed(paths, entries, columns, provenance))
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
        print(f"{_count(len(entries), 'recording')}, "
              f"{_count(len(jobs), 'unit')}"
              + (f" ({len(rows)} done before)" if rows else "")
              + (f", {_count(len(failures), 'recording')} not read" if failures
                 else "")
              + f"; {form.describe()}"
              + (f"; tested against {options.describe()}, verdicts by "
                 f"{decided_by(True)} of the study" if tested else "")
              + f"; on {engine.description}", file=sys.stderr)
        stream = Outputs(paths.csv, paths.jsonl, columns, list(rows.values())
                         + list(failures.values()), provenance)
        try:
            finished = engine.unordered(score_study_unit, remaining)
            for index, row in progress(finished, len(remaining)):
                entry, unit = remaining[index]
                if isinstance(row, BaseException):
                    row = failed_row(entry, f"failed: {_reason(row)}",
                                     tested, unit)
                rows[(entry.cell, unit)] = row
                stream.write(row)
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
    stream.finish(final)

    if paths.plot is not None:
        for entry, plan in zip(entries, plans):
            if plan["units"]:
                write_figure(Path(entry.plot) / "summary.png",
                             lambda path: plot_summary(
                                 [Summary(rows[(entry.cell, u)])
                                  for u in plan["units"]], path,
                                 form=form.describe()))
    scored = [r for r in final if r["unit"] is not None]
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
    return 0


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
        "are scored by one local worker process per core.")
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
    study.add_argument("--resume", action="store_true",
                       help="skip the units already in the --csv/--jsonl "
                       "file of an interrupted study")
    engine = study.add_argument_group(
        "engine", "Where the units are scored; workers read the recordings "
        "from the paths the manifest gives, which they must share.")
    engine.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler, e.g. "
                        "tcp://host:8786")
    engine.add_argument("--local-cluster", type=int, metavar="N",
                        help="a local cluster of N worker processes "
                        "(default: one per core); 0 scores in this process")
    add_form_options(study)
    add_correction_option(study)
    add_surrogate_options(study, default=1000)
    study.set_defaults(run=main)
