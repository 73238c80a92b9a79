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
import math
import os
import sys
import threading
from contextlib import ExitStack
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from .._lengths import EVENT_UNITS, is_length
from .._scoring import Verdict
from ..readers._files import inside_folder, plain_lines, read_text
from ..bands import chosen_bands, summary_line
from ..units import score_unit
from . import _run as lifecycle
from ._engines import (DEADLINE_FACTOR, DEADLINE_MINIMUM, EngineOptions,
                       open_engine, unit_threads)
from ._figures import RunFigures, keep, kept, missing_figures, unit_data
from ._options import (SCAN_BAND_HELP, Refused, UsageError,
                       add_bands_option, add_correction_option,
                       add_event_options, add_form_options,
                       add_overwrite_option, add_report_option, add_surrogate_options,
                       add_trial_options, form_of)
from ._outputs import OutputPaths, check_label
from ._plan import UnitsPlan, UnitsRequest, check_band_options, plan_units
from ._provenance import (recording_difference, recording_provenance,
                          refusal, request_inputs, run_key, short_form,
                          study_provenance, version_difference)
from ._report import write_report
from ._table import (UNTESTED, decided_by, print_table, row_of, typed_row,
                     unfit_row, unit_columns)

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
    # A row's own band takes the place of --band and --bands; without
    # one, the options' band, bands or the scan of the standard bands.
    own_band = [number(c, None) for c in ("fmin", "fmax")]
    if any(v is not None for v in own_band):
        # An empty edge beside a given one is --band's.
        for at, column in enumerate(("fmin", "fmax")):
            if own_band[at] is None:
                if defaults.band is None:
                    raise wrong(column, "empty while the other band edge "
                                "is given, and no --band FMIN FMAX gives it")
                own_band[at] = float(defaults.band[at])
        band, bands = tuple(own_band), None
    else:
        band, bands = defaults.band, defaults.bands
    if band is not None and band[0] >= band[1]:
        raise wrong("fmin", f"fmin {band[0]:g} Hz is not below fmax "
                    f"{band[1]:g} Hz")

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

    # A Kilosort folder has no trials of its own: without a length or
    # events, each band's trials back to back, of the length that fits it.
    if target.is_dir():
        if events is not None and window is None and trial_length is None:
            raise wrong("window_start", "empty: the events need a window "
                        "(window_start and window_end, or --window)")
        if events is None and window is not None:
            raise wrong("events", "empty: a window needs events")

    labels = (tuple(row["labels"].split()) if row.get("labels")
              else (defaults.labels or None))
    request = dataclasses.replace(
        defaults, path=target, fs=fs, band=band, bands=bands,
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
        return {"error": _reason(error), "units": [], "keys": [],
                "notes": [], "provenance": {"error": _reason(error)}}
    return {"error": None, "units": [int(u) for u in plan.units],
            "keys": [(int(u), label) for u, label in plan.keys],
            "scan": plan.scan, "notes": list(plan.notes),
            "provenance": provenance,
            "labels": {int(u): plan.recording.label(u) for u in plan.units}}


def _plan_of(value) -> dict:
    """A plan task's value; one the engine gave up on (an exception) as a
    recording not read."""
    if isinstance(value, BaseException):
        reason = _reason(value)
        return {"error": reason, "units": [], "keys": [], "notes": [],
                "provenance": {"error": reason}}
    return value


def score_study_unit(entry: StudyEntry, unit: int, label: str) -> dict:
    """A task: one unit's row in one band, as ``vantorel units`` gives it,
    with the recording's path first; with the unit's figure data under
    FIGURE when figures are asked for."""
    tested = entry.request.surrogates.surrogates != 0
    columns = _columns(tested, entry.request.form)[1:]
    try:
        plan = _planned(entry.request)
        band = plan.band(label)
        trials = plan.trials(unit, band)
        row = {"path": entry.cell}
        if not band.fits:
            row.update(unfit_row(unit, trials, plan.fs, band, tested,
                                 plan.form.name == "robust",
                                 plan.recording.label(unit), columns))
            return row
        threads = unit_threads(entry.threads)
        test = (None if plan.test is None
                else plan.test.settings(threads or None))
        unit_score, result, surrogate = score_unit(
            unit, trials, plan.fs, band.trial_length, band.band.fmin,
            band.band.fmax, test=test, threads=threads,
            correction=entry.request.correction, form=plan.form,
            band=band.band)
    except Exception as error:
        return failed_row(entry, f"failed: {_reason(error)}", tested, unit,
                          label)
    row.update(row_of(unit_score, result, surrogate,
                      plan.recording.label(unit), columns))
    if entry.figures:
        # Drawn by the client when the study ends, with its verdict by q.
        row[FIGURE] = unit_data(result, surrogate, band.band.fmin,
                                band.band.fmax)
    return row


# A task's row holds its unit's figure data under this key, which the
# client takes out before the row is written.
FIGURE = "figure data"


def failed_row(entry: StudyEntry, note: str, tested: bool,
               unit: Optional[int] = None,
               band: Optional[str] = None) -> dict:
    """The row of a recording that could not be read (no unit) or of a unit
    whose scoring failed (in a band)."""
    row = {c: float("nan") for c in _columns(tested, entry.request.form)}
    row.update(path=entry.cell, unit=unit, band=band, spike_count=None,
               label="", note=note, verdict=Verdict.FAILED, band_edge=None)
    if tested:
        row["q_value"] = None
    return row


def _retried(row: dict) -> bool:
    """Rows an interrupted study's resume does again: a recording not
    read, a unit whose scoring failed."""
    return row["unit"] is None or row["note"].startswith("failed:")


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
    if defaults.band is not None and defaults.bands is not None:
        check_band_options(defaults.band, defaults.bands, form.name,
                           defaults.correction)
    if defaults.bands is not None:
        # The names and edges at once; each recording's rate decides
        # which fit below its binned Nyquist frequency.
        try:
            chosen_bands(defaults.bands, nyquist=math.inf, form=form.name)
        except ValueError as error:
            raise UsageError(str(error)) from None
    options.test(1000.0, form.name)  # the options' own mistakes, at once
    entries = read_manifest(manifest, defaults)
    for entry in entries:
        try:
            check_band_options(entry.request.band, entry.request.bands,
                               form.name, entry.request.correction)
        except UsageError as error:
            raise UsageError(f"{manifest}, line {entry.line}: {error} "
                             f"(or the manifest's fmin and fmax)") from None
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


def _run(manifest, entries, options, form, paths: OutputPaths, claim,
         engine_options: EngineOptions) -> int:
    # Figures are wanted for --plot, drawn into a folder of it for each
    # recording (where each unit's figure data is kept meanwhile), and for
    # --report.
    drawing = paths.plot is not None or paths.report is not None
    with ExitStack() as stack:
        engine = stack.enter_context(open_engine(engine_options))
        taken = set()
        entries = [dataclasses.replace(
            e, threads=engine.threads, figures=drawing,
            plot=None if paths.plot is None else _figure_folder(paths.plot,
                                                                e, taken))
            for e in entries]
        plans = [_plan_of(plan) for plan in engine.ordered(
            plan_recording, [(e,) for e in entries],
            what=lambda arguments: arguments[0].cell)]
        job = StudyJob(manifest, entries, plans, options, form, paths,
                       engine, release=stack.close)
        return lifecycle.run(job, paths, claim)


class StudyJob(lifecycle.RunJob):
    """A study: the units of every recording the manifest lists, on the
    engine asked for, with q across the whole study."""

    whose = "this study's"

    def __init__(self, manifest, entries, plans, options, form,
                 paths: OutputPaths, engine, release):
        self.manifest, self.options, self.form = manifest, options, form
        self.paths, self.engine, self.release = paths, engine, release
        self.tested = options.surrogates != 0
        self.surrogates = options.surrogates
        self.columns = _columns(self.tested, form.name)
        self.provenance = study_provenance(
            manifest, [{"line": e.line, "path": e.cell, **plan["provenance"]}
                       for e, plan in zip(entries, plans)],
            paths.command_line)
        self.entries = [dataclasses.replace(e, footer=short_form(
            {"version": self.provenance["version"],
             "date": self.provenance["date"],
             "input": plan["provenance"].get("input", {})},
            paths.provenance_file())) for e, plan in zip(entries, plans)]
        self.plans = plans
        # Each row's key (the recording's cell, the unit, the band) and
        # its task.
        self.tasks = {(e.cell, u, label): (e, u, label)
                      for e, plan in zip(self.entries, plans)
                      for u, label in plan["keys"]}
        self.keys = list(self.tasks)
        self.failures = {at: failed_row(entry, f"not read: {plan['error']}",
                                        self.tested)
                         for at, (entry, plan) in enumerate(zip(self.entries,
                                                                plans))
                         if plan["error"] is not None}
        self.folders = {e.cell: e.plot for e in self.entries}
        # What each recording's kept figure data must carry, and its units'
        # labels now, which resumed rows must have.
        self.run_keys = {e.cell: run_key(plan["provenance"])
                         for e, plan in zip(self.entries, plans)}
        self.labels = {e.cell: plan.get("labels", {})
                       for e, plan in zip(self.entries, plans)}
        self.scans = {e.cell: bool(plan.get("scan"))
                      for e, plan in zip(self.entries, plans)}

    def check_resumed(self, stored, path):
        difference = version_difference(stored)
        if difference is not None:
            raise Refused(refusal(path, difference))
        earlier = {r.get("path"): r for r in stored.get("recordings") or []
                   if isinstance(r, dict)}
        for record in self.provenance["recordings"]:
            before = earlier.get(record["path"])
            if before is None or "error" in before or "error" in record:
                continue  # no rows of it are taken
            difference = recording_difference(before, record)
            if difference is not None:
                raise Refused(refusal(path, difference, record["path"]))

    def read_resumed(self, path, entries):
        known = {e.cell for e in self.entries}
        rows = _read_rows(path, entries)
        for row in rows:
            if row["path"] not in known:
                raise UsageError(f"{path} holds {row['path']}, which the "
                                 f"manifest does not list: not the same "
                                 f"study; cannot resume from it")
        rows = [row for row in rows if not _retried(row)]
        for row in rows:
            now = self.labels.get(row["path"], {})
            if "label" in row and row["unit"] in now:
                check_label(path, row["unit"], row["label"],
                            now[row["unit"]])
        return rows

    def key_of(self, row):
        return (row["path"], row["unit"], row.get("band"))

    def begin(self, done, remaining):
        for entry, plan in zip(self.entries, self.plans):
            for note in plan["notes"]:
                print(f"vantorel: {note}", file=sys.stderr)
            if plan["error"] is not None:
                print(f"vantorel: {entry.cell} (line {entry.line}): not "
                      f"read: {plan['error']}", file=sys.stderr)
        failures, form, options = self.failures, self.form, self.options
        units = len({key[:2] for key in self.keys})
        scan = len(self.keys) > units
        self.opening = (
            f"{_count(len(self.entries), 'recording')}, "
            f"{_count(units, 'unit')}"
            + (f" in {_count(len(self.keys), 'test')} (units x bands)"
               if scan else "")
            + (f" ({len(done)} done before)" if done else "")
            + (f", {_count(len(failures), 'recording')} not read"
               if failures else "")
            + f"; {form.describe()}"
            + (f"; tested against {options.describe(form.name)}, verdicts "
               f"by {decided_by(True, len(self.keys) if scan else 0)} of "
               f"the study" if self.tested else "")
            + f"; on {self.engine.description}")
        print(self.opening, file=sys.stderr)

    def written(self, done):
        return list(done.values()) + list(self.failures.values())

    def results(self, remaining, every_surrogate=False):
        tasks = [self.tasks[key] for key in remaining]
        if every_surrogate:
            tasks = [(dataclasses.replace(entry, request=dataclasses.replace(
                entry.request, surrogates=dataclasses.replace(
                    entry.request.surrogates, sequential="off"))), unit,
                label)
                for entry, unit, label in tasks]
        finished = self.engine.unordered(
            score_study_unit, tasks,
            what=lambda arguments: f"{arguments[0].cell}, unit "
            f"{arguments[1]}" + (f", band {arguments[2]}"
                                 if self.scans[arguments[0].cell] else ""))
        try:
            for index, row in finished:
                entry, unit, label = tasks[index]
                if isinstance(row, BaseException):
                    row = failed_row(entry, f"failed: {_reason(row)}",
                                     self.tested, unit, label)
                yield remaining[index], row, row.pop(FIGURE, None)
        finally:
            finished.close()

    def _data_key(self, key):
        # A unit's figure data by its id; in a scan, by its id and band.
        return key[1:] if self.scans[key[0]] else key[1]

    def kept_figure(self, key):
        return kept(self.folders[key[0]], self._data_key(key),
                    self.run_keys[key[0]])

    def keep_figure(self, key, data):
        if self.folders[key[0]] is not None:  # for a resumed study
            keep(self.folders[key[0]], self._data_key(key), data,
                 self.run_keys[key[0]])

    def scored(self):
        self.release()  # the engine's workers are not needed any more

    def partial_table(self, rows):
        print_table(list(rows.values()) + list(self.failures.values()),
                    sys.stdout, [c for c in self.columns if c != "q_value"])

    def final(self, rows):
        # In the manifest's order, each recording's units in id order.
        final = []
        for at, (entry, plan) in enumerate(zip(self.entries, self.plans)):
            if at in self.failures:
                final.append(self.failures[at])
            final += [rows[(entry.cell, u, label)]
                      for u, label in plan["keys"]]
        return final

    def figure_runs(self, root, rows, figures):
        taken = set()
        return [RunFigures(
            Path(entry.plot if entry.plot is not None
                 else _figure_folder(root, entry, taken)),
            [((u, label), rows[(entry.cell, u, label)],
              figures.get((entry.cell, u, label)))
             for u, label in plan["keys"]],
            title=entry.cell, footer=entry.footer, form=self.form.describe(),
            band=entry.request.band)
            for entry, plan in zip(self.entries, self.plans) if plan["units"]]

    def finish(self, final, runs):
        paths, tested = self.paths, self.tested
        if runs is not None and paths.report is not None:
            _report(self.manifest, runs, final, self.columns,
                    self.provenance, self.opening, paths)
        outputs = paths.tables
        scored = [r for r in final if r["unit"] is not None]
        failed = [r for r in scored if r["note"].startswith("failed:")]
        if not outputs:
            print_table(final, sys.stdout, list(self.columns))
        line = (f"study: {_count(len(scored), 'unit')} of "
                f"{_count(len(self.entries), 'recording')}")
        scan = any(plan.get("scan") for plan in self.plans)
        if tested and scan:
            by_unit = {}
            for r in scored:
                by_unit.setdefault((r["path"], r["unit"]), []).append(r)
            lines = [(key, summary_line(group))
                     for key, group in by_unit.items()]
            for (cell, unit), said in lines:
                print(f"{cell}, unit {unit}: {said}")
            rhythmic = sum(1 for _, said in lines
                           if said.startswith("rhythmic"))
            line = (f"study: {_count(len(by_unit), 'unit')} of "
                    f"{_count(len(self.entries), 'recording')} in "
                    f"{_count(len(scored), 'test')}, {rhythmic} rhythmic "
                    f"in a band ({decided_by(True, len(scored))} of the "
                    f"study)")
        elif tested:
            rhythmic = sum(1 for r in scored if r["verdict"] == Verdict.RHYTHMIC)
            edges = sum(1 for r in scored if r["verdict"] in (
                Verdict.SLOWER_THAN_THE_BAND, Verdict.FASTER_THAN_THE_BAND))
            line += (f", {rhythmic} rhythmic"
                     + (f" and {edges} slower or faster than the band"
                        if edges else "")
                     + f" ({decided_by(True)} of the study)")
        if self.failures:
            line += (f"; {_count(len(self.failures), 'recording')} not read "
                     f"(see the note column)")
        if outputs:
            line += f"; table in {', '.join(map(str, outputs))}"
        print(line)
        if not tested:
            print(UNTESTED)
        if self.failures or failed:
            lost = ([f"{len(self.failures)} of "
                     f"{_count(len(self.entries), 'recording')} not read"]
                    if self.failures else [])
            if failed:
                lost.append(f"{len(failed)} of "
                            f"{_count(len(scored), 'unit')} failed")
            sys.stdout.flush()
            print(f"vantorel: {' and '.join(lost)} (their rows' note says "
                  f"why)", file=sys.stderr)
            return UNITS_FAILED
        return 0


def _report(manifest, runs, rows, columns, provenance, header,
            paths: OutputPaths) -> None:
    """The --report page, once the study's verdicts are known: one table of
    every recording's units, each unit's figure titled with its verdict by
    q across the study, and a summary per recording (the runs' figures,
    RunFigures, drawn), embedded in the page."""
    figures = {(run.title, unit): path for run in runs
               for unit, path in run.pages.items()}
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
                      "empty (default: the recording's)",
                      band_help="one band, Hz, where the manifest's fmin "
                      "and fmax are empty, instead of the scan of the "
                      "standard bands (see --bands); the classic form "
                      "needs it")
    add_bands_option(study)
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
    add_overwrite_option(study)
    study.add_argument("--resume", action="store_true",
                       help="skip the units already in the --csv/--jsonl "
                       "file of an interrupted study")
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
                        "scores in this process, units side by side as "
                        "vantorel units scores them")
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
    add_surrogate_options(study)
    study.set_defaults(run=main)
