"""The figures of a run over units: each unit's figure data taken as it
finishes (and kept in the figures' folder, so that a resumed run draws the
units done before), and every figure drawn when the run ends, once the
q-values and verdicts are known, side by side in worker processes.

The workers are started by a fork server (a fresh interpreter that has
loaded the plotting code once, and forks a worker for each slot): never
forked from this process, which may run threads, and never daemonic
children of a Dask worker, since they run in the client. Each worker gets
a unit's compact figure data (rebinned correlograms, the spectrum up to the
figure's edge, the surrogate scores, the title's numbers), never the
full-resolution arrays. The workers never see Ctrl-C (it is blocked in
them, and they are ended by this process), so that a stop prints one line.
A figure that could not be written is said in its unit's note; the unit
keeps its score.
"""

from __future__ import annotations

import io
import math
import multiprocessing
import os
import signal
import stat
import sys
import zipfile
from dataclasses import dataclass, field
from multiprocessing import resource_tracker
from pathlib import Path
from typing import Optional

from .._scoring import Verdict, available_cores
from ..bands import summary_of
from ..plotting import (draw_bands, draw_unit, figure_data,
                        load_figure_data, page_png, plot_summary,
                        save_figure_data)
from ._outputs import make_folder, write_bytes, write_figure
from ._table import Summary

# Each unit's figure data, in the figures' folder.
DATA_FOLDER = ".figure-data"
# Each unit's compact image for the report page, in the figures' folder.
PAGE_FOLDER = ".page-figures"
SUMMARY = "summary.png"
# From this many figures on, they are drawn in worker processes; fewer
# take less time here than the workers take to start.
PARALLEL_FROM = 8
# The workers' start, seconds, as the time estimate counts it.
START_SECONDS = 1.0
# What a unit without kept figure data says in its note.
NO_DATA = ("figure not written: the earlier run kept no figure data (it "
           "ran without --plot)")
# What a unit says whose kept figure data are not this run's (another
# run's settings or input, a damaged file, not a regular file).
FOREIGN_DATA = "figure not written: kept data from another run"
# The most a unit's kept figure data may take, on the disk and unpacked;
# a unit's compact data take well under a megabyte.
KEPT_BYTES = 16 << 20


class _Foreign:
    """Kept figure data that this run must not draw from."""

    def __repr__(self):
        return "FOREIGN"


FOREIGN = _Foreign()


def unit_name(unit) -> str:
    """unit_<id>, or for a unit's figure data in one band of a scan
    unit_<id>_<band>."""
    if isinstance(unit, tuple):
        unit, band = unit
        return f"unit_{unit}_{band}"
    return f"unit_{unit}"


def unit_data(result, surrogate, fmin: float, fmax: float) -> dict:
    """A unit's compact figure data (``vantorel.plotting.figure_data``)."""
    return figure_data(result, fmin, fmax, surrogate)


def _data_folder(folder) -> Path:
    """The figures' folder's .figure-data, a folder of its own: a link or
    a file planted in its place is removed (not followed), so that the
    data go nowhere else."""
    where = Path(folder) / DATA_FOLDER
    try:
        status = os.lstat(where)
    except FileNotFoundError:
        status = None
    if status is not None and not stat.S_ISDIR(status.st_mode):
        os.unlink(where)
        status = None
    if status is None:
        make_folder(where)
    return where


def keep(folder, unit, data: dict, run: str) -> None:
    """A unit's figure data kept in the figures' folder, for a resumed
    run of the same key (`run`, ``_provenance.run_key``); an .npz file of
    numbers and texts only, written whole."""
    where = _data_folder(folder)
    write_bytes(where / f"{unit_name(unit)}.npz",
                save_figure_data({**data, "run": run}))


def kept(folder, unit, run: str):
    """The figure data an earlier run of the same key kept for a unit; None
    when none was kept, FOREIGN when what is there is another run's, too
    large, damaged, or not a regular file in a folder of its own."""
    if folder is None:
        return None
    where = Path(folder) / DATA_FOLDER
    path = where / f"{unit_name(unit)}.npz"
    try:
        if not stat.S_ISDIR(os.lstat(where).st_mode):
            return FOREIGN
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW
                             | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError:  # a link (ELOOP), or not to be read
        return FOREIGN
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode) or status.st_size > KEPT_BYTES:
            return FOREIGN
        with open(descriptor, "rb", closefd=False) as stream:
            content = stream.read(KEPT_BYTES + 1)
    except OSError:
        return FOREIGN
    finally:
        os.close(descriptor)
    try:
        with zipfile.ZipFile(io.BytesIO(content)) as archive:
            if sum(i.file_size for i in archive.infolist()) > KEPT_BYTES:
                return FOREIGN
        data = load_figure_data(io.BytesIO(content))
    except (OSError, ValueError, KeyError, EOFError, zipfile.BadZipFile,
            RuntimeError):
        return FOREIGN
    if data.pop("run", None) != run:
        return FOREIGN
    return data


@dataclass
class RunFigures:
    """The figures of one recording's units, to draw into ``folder``.

    ``units``: (unit id, its final row, its figure data or None) in the
    run's order, or in a scan ((unit id, band), ...) for each unit and
    band, a unit's bands drawn in one figure; ``title``: what names the recording in the titles;
    ``footer``: what made them; ``form``: the form's words; ``band``: the
    band (the summary's frequency axis). After ``draw``, ``paths`` maps
    each unit id whose figure was written to its PNG, ``pages`` to its
    compact image for the report page (``plotting.page_png``), and
    ``summary`` is the summary's PNG (None when it could not be
    written)."""

    folder: Path
    units: list
    title: str = ""
    footer: str = ""
    form: Optional[str] = None
    band: Optional[tuple] = None
    paths: dict = field(default_factory=dict)
    pages: dict = field(default_factory=dict)
    summary: Optional[Path] = None
    summary_error: Optional[str] = None


def _title(run: RunFigures, unit, row) -> str:
    label = row.get("label")
    named = f"unit {unit}" + (f" ({label})" if label else "")
    return f"{run.title}: {named}" if run.title else named


def _unit_payload(run: RunFigures, unit, row, data) -> dict:
    payload = dict(data)
    payload.update(title=_title(run, unit, row), footer=run.footer,
                   verdict=row["verdict"])
    for key in ("p_value", "q_value"):
        if row.get(key) is not None:
            payload[key] = float(row[key])
    return payload


def _ignore_interrupts() -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _reason(error: BaseException) -> str:
    if isinstance(error, OSError) and error.strerror:
        return error.strerror + (f": {error.filename}" if error.filename
                                 else "")
    return str(error) or type(error).__name__


def page_path(path: Path) -> Path:
    """Where a unit figure's compact image for the report page is kept."""
    return path.parent / PAGE_FOLDER / path.name


def draw_job(job) -> Optional[str]:
    """Draws one figure: ("unit", payload, path) or ("summary", (rows,
    options), path); a unit's figure is drawn once and written twice, in
    full at path and compact at page_path(path). None when written, else
    why not."""
    kind, payload, path = job
    try:
        if kind == "unit":
            drawn = []
            write_figure(path, lambda stream: drawn.append(
                draw_unit(payload, stream)))
            make_folder(page_path(path).parent)
            write_bytes(page_path(path), page_png(drawn[0]))
        elif kind == "bands":
            write_figure(path, lambda stream: draw_bands(payload, stream))
            # The page's image: the same bands, drawn compact.
            compact = draw_bands(payload, None, compact=True)
            make_folder(page_path(path).parent)
            write_bytes(page_path(path), page_png(compact))
        else:
            rows, options = payload
            write_figure(path, lambda stream: plot_summary(rows, stream,
                                                           **options))
    except Exception as error:  # said in the unit's note
        return _reason(error)
    return None


def processes_for(jobs: int, processes: Optional[int] = None) -> int:
    """The worker processes that draw this many figures: one here below
    PARALLEL_FROM, else up to `processes` (default the cores this process
    may run on, ``available_cores()``)."""
    if jobs < PARALLEL_FROM:
        return 1
    available = processes or available_cores()
    return max(1, min(available, jobs))


def figure_seconds(each: float, summary: float, units: int,
                   processes: Optional[int] = None) -> float:
    """The time figures take at the end of a run: `units` figures of
    `each` seconds and a summary, in processes_for's workers (and their
    start)."""
    workers = processes_for(units + 1, processes)
    if workers == 1:
        return each * units + summary
    return (START_SECONDS + each * math.ceil(units / workers)
            + max(0.0, summary - each))


def draw_jobs(jobs: list, processes: Optional[int] = None) -> list:
    """Draws the jobs (see draw_job), in worker processes from
    PARALLEL_FROM jobs on; what each said, in order."""
    workers = processes_for(len(jobs), processes)
    if workers == 1:
        return [draw_job(job) for job in jobs]
    context = multiprocessing.get_context("forkserver")
    # The server loads the plotting library once, for every worker.
    context.set_forkserver_preload([__name__, "matplotlib.figure",
                                    "matplotlib.backends.backend_agg",
                                    "matplotlib.collections"])
    # The fork server, the pool's threads and the workers start with
    # Ctrl-C blocked, and keep it so: this process ends them. (The
    # resource tracker, started first, unblocks it in the thread that
    # starts it: so it is started before.)
    resource_tracker.ensure_running()
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        pool = context.Pool(workers, initializer=_ignore_interrupts)
    except BaseException:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
        raise
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
        # Each recording's summary first: it is the slowest.
        pending = pool.map_async(draw_job, jobs, chunksize=1)
        while True:
            try:
                return pending.get(0.1)  # in short steps, for Ctrl-C
            except multiprocessing.TimeoutError:
                continue
    finally:
        # However it ends, no worker outlives it.
        pool.terminate()
        pool.join()


def draw(runs: list, processes: Optional[int] = None) -> list:
    """Draws the runs' figures (RunFigures) into their folders, all in one
    set of workers; a figure that could not be written is said in its
    row's note ("figure not written: ..."), and the row keeps its score.
    Returns the runs, their ``paths`` and ``summary`` filled."""
    jobs, owners = [], []
    for run in runs:
        make_folder(run.folder)
        summary_rows = [Summary(row) for _, row, _ in run.units]
        options = dict(form=run.form, footer=run.footer, band=run.band)
        bands = _scan_bands(run)
        if bands:
            options["bands"] = bands
        jobs.append(("summary", (summary_rows, options),
                     Path(run.folder) / SUMMARY))
        owners.append((run, None, [None]))
        if not bands:
            for unit, row, data in run.units:
                unit = unit[0] if isinstance(unit, tuple) else unit
                if row["verdict"] == Verdict.FAILED:
                    continue
                if data is None or data is FOREIGN:
                    _note(row, NO_DATA if data is None else FOREIGN_DATA)
                    continue
                jobs.append(("unit", _unit_payload(run, unit, row, data),
                             Path(run.folder) / f"{unit_name(unit)}.png"))
                owners.append((run, unit, [row]))
            continue
        for unit, members in _by_unit(run.units).items():
            payload = _bands_payload(run, unit, members)
            if payload is None:
                continue
            jobs.append(("bands", payload,
                         Path(run.folder) / f"{unit_name(unit)}.png"))
            owners.append((run, unit, [row for row, _ in members]))
    said = draw_jobs(jobs, processes)
    for (run, unit, rows), job, error in zip(owners, jobs, said):
        path = job[2]
        if unit is None:
            if error is None:
                run.summary = path
            else:
                run.summary_error = error
        elif error is None:
            run.paths[unit] = path
            run.pages[unit] = page_path(path)
        else:
            for row in rows:
                _note(row, f"figure not written: {error}")
    return runs


def _scan_bands(run: RunFigures) -> list:
    """The (label, fmin, fmax) of a scan's bands, in order; empty when each
    unit has one row."""
    bands = {}
    for key, row, _ in run.units:
        if isinstance(key, tuple) and row.get("band") is not None:
            bands.setdefault(row["band"], (row["band"], row["fmin_hz"],
                                           row["fmax_hz"]))
    units = {key[0] if isinstance(key, tuple) else key
             for key, _, _ in run.units}
    if len(bands) < 2 and len(run.units) <= len(units):
        return []
    return sorted(bands.values(), key=lambda b: (b[1], b[2]))


def _by_unit(units) -> dict:
    """A scan's (row, figure data) of each unit, by unit id."""
    grouped = {}
    for key, row, data in units:
        grouped.setdefault(key[0], []).append((row, data))
    return grouped


def _bands_payload(run: RunFigures, unit, members) -> Optional[dict]:
    """A unit's multi-band figure, or None when it has nothing to draw
    (every band failed, or no band's figure data was kept)."""
    rows = [row for row, _ in members if row["verdict"] != Verdict.FAILED]
    if not rows:
        return None
    line, named_in = _named_elsewhere(rows)
    bands = []
    for row, data in members:
        if row["verdict"] == Verdict.FAILED:
            continue
        if data is FOREIGN:
            _note(row, FOREIGN_DATA)
            return None
        if data is None:
            if (row.get("note") or "").startswith("not testable: the "
                                                  "trials"):
                bands.append({"band": row["band"], "fmin": row["fmin_hz"],
                              "fmax": row["fmax_hz"],
                              "verdict": row["verdict"],
                              "note": row["note"]})
                continue
            _note(row, NO_DATA)
            return None
        payload = _unit_payload(run, unit, row, data)
        payload["band"] = row["band"]
        if named_in.get(id(row)):
            payload["named_in"] = named_in[id(row)]
        bands.append(payload)
    return {"title": _title(run, unit, rows[0]), "footer": run.footer,
            "summary": line, "bands": bands}


def _named_elsewhere(rows) -> tuple:
    """A unit's summary line, and for each of its rows (by id) whose
    rhythm the line names in another band, that band's label."""
    line, _, named_in = summary_of(rows)
    return line, {id(row): rows[at]["band"]
                  for row, at in zip(rows, named_in) if at is not None}


def draw_figures(folder, units, rows: dict, figures: dict,
                 processes=None, *, title: str = "", footer: str = "",
                 form=None, band=None) -> RunFigures:
    """Draws the figures of a run's units into folder, from their final
    rows (verdict by q) and figure data (``unit_data``, None for a unit
    whose data was not kept), in worker processes (up to `processes`,
    default every core): unit_<id>.png each and summary.png. A figure
    that could not be written is said in its row's note. Returns the
    RunFigures: ``paths`` maps each unit id drawn to its PNG, ``summary``
    the summary's PNG."""
    run = RunFigures(Path(folder), [(u, rows[u], figures.get(u))
                                    for u in units], title=title,
                     footer=footer, form=form, band=band)
    return draw([run], processes)[0]


def missing_figures(rows, paths: dict, key=lambda row: row["unit"]) -> dict:
    """Why each row (with a unit) whose key is not in paths has no
    figure: its failure, or what its note says of its figure."""
    missing = {}
    for row in rows:
        if row["unit"] is None or key(row) in paths:
            continue
        note = row.get("note") or ""
        if row.get("verdict") == Verdict.FAILED:
            missing[key(row)] = f"no figure: {note}"
        else:
            said = [part for part in note.split("; ")
                    if part.startswith("figure not written")]
            missing[key(row)] = said[-1] if said else "figure not written"
    return missing


def interrupted_drawing(stream, claim, outputs) -> int:
    """Ctrl-C while the figures are drawn: the rows written so far stay
    resumable, the outputs' lock goes, one line says so; the exit status."""
    stream.interrupted()
    claim.release()
    print(f"interrupted while drawing the figures; the results in "
          f"{', '.join(map(str, outputs)) or 'no file'} (--resume draws "
          f"them)", file=sys.stderr)
    return 130


def say_figures(runs) -> None:
    """One line on stderr for the figures that could not be written."""
    lost = len({(id(run), unit[0] if isinstance(unit, tuple) else unit)
                for run in runs for unit, row, _ in run.units
                if row["verdict"] != Verdict.FAILED
                and (unit[0] if isinstance(unit, tuple) else unit)
                not in run.paths})
    if lost:
        print(f"vantorel: {lost} unit figure{'s' if lost != 1 else ''} "
              f"not written (the note column says why)", file=sys.stderr)
    for run in runs:
        if run.summary_error is not None:
            print(f"vantorel: {Path(run.folder) / SUMMARY} not written: "
                  f"{run.summary_error}", file=sys.stderr)


def _note(row: dict, text: str) -> None:
    row["note"] = "; ".join(part for part in (row.get("note"), text)
                            if part)
