"""The life of a run over units, the same for ``units`` and ``study``: the
rows of an interrupted run taken back (--resume), the units scored and
streamed to the outputs as they finish, Ctrl-C answered by one policy, the
stopped tests that may be significant drawn on to K, the q-values and
verdicts by q once every unit is scored, the figures drawn,
and the outputs rewritten whole. A command gives what differs as a job
(``RunJob``); each phase is one function here."""

from __future__ import annotations

import sys
from contextlib import nullcontext
from typing import Optional

from .._workers import leave_if_pending, progress
from ..report import q_values
from ._figures import draw, interrupted_drawing, say_figures
from ._outputs import (OutputPaths, Outputs, figures_folder,
                       finished_table, interrupted, resumed_rows)
from ._table import drawn_on_to_k, final_verdicts


class RunJob:
    """What a command's run is made of. ``keys``: every unit's key, in the
    final table's order; ``columns``, ``provenance``, ``tested``; the
    words of resume (``whose``, ``undecodable``). The methods below are
    the command's parts of each phase."""

    keys: list
    columns: tuple
    provenance: dict
    tested: bool
    whose: str
    undecodable: Optional[str] = None
    processes: Optional[int] = None  # the figures' (None: every core)
    surrogates: int = 0  # K, the most surrogates a test draws

    def check_resumed(self, stored: dict, path) -> None:
        """Refuses the provenance of another run's output."""

    def read_resumed(self, path, entries) -> list:
        """The rows of an earlier run's output; refuses another run's."""
        raise NotImplementedError

    def key_of(self, row: dict):
        raise NotImplementedError

    def begin(self, done: dict, remaining: list) -> None:
        """Says on the console what the run scores, before it does."""

    def written(self, done: dict) -> list:
        """The rows the outputs start with."""
        return list(done.values())

    def results(self, remaining: list, every_surrogate: bool = False):
        """(key, row, figure data or None) of each remaining unit as it is
        scored: an iterator that close() stops. every_surrogate: each test
        draws all K, whatever the sequential rule."""
        raise NotImplementedError

    def kept_figure(self, key) -> Optional[dict]:
        """The figure data an earlier run kept for a unit."""
        return None

    def keep_figure(self, key, data: dict) -> None:
        """Keeps a unit's figure data for a resumed run."""

    def scored(self) -> None:
        """Called once the units are scored, or the scoring stopped."""

    def partial_table(self, rows: dict) -> None:
        """The console table of the units scored before Ctrl-C, when no
        file holds them."""

    def final(self, rows: dict) -> list:
        """Every row of the final table, in order."""
        return [rows[key] for key in self.keys]

    def figure_runs(self, root, rows: dict, figures: dict) -> list:
        """The figures to draw (RunFigures) into the folder root."""
        raise NotImplementedError

    def finish(self, final: list, runs: Optional[list]) -> int:
        """The console's table and the other outputs once the verdicts are
        known; returns the exit status."""
        raise NotImplementedError


def run(job: RunJob, paths: OutputPaths, claim) -> int:
    """Runs the job to its end; returns the exit status (130 when stopped
    by Ctrl-C)."""
    done = resumed(job, paths)
    rows = {key: done[key] for key in job.keys if key in done}
    remaining = [key for key in job.keys if key not in rows]
    finished = finished_table(paths.tables, len(remaining)) if paths.resume \
        else None
    if finished is not None:  # nothing to do, and nothing is touched
        print(f"vantorel: {finished}", file=sys.stderr)
        return 0
    job.begin(rows, remaining)
    stream = Outputs(paths.csv, paths.jsonl, job.columns, job.written(rows),
                     job.provenance)
    drawing = paths.plot is not None or paths.report is not None
    figures = ({key: job.kept_figure(key) for key in rows} if drawing
               else {})
    try:
        stopped = score(job, remaining, rows, figures, stream, claim, paths,
                        drawing)
        if stopped is None:
            stopped = drawn_on(job, rows, figures, stream, claim, paths,
                               drawing)
    finally:
        job.scored()
    if stopped is not None:
        return stopped
    final = decided(job, rows)
    return finish(job, final, rows, figures, stream, claim, paths, drawing)


def resumed(job: RunJob, paths: OutputPaths) -> dict:
    """The rows of an interrupted run that the outputs hold, by key: none
    without --resume."""
    if not paths.resume:
        return {}
    return resumed_rows(paths.tables, job.columns, job.whose,
                        job.read_resumed, job.key_of, job.check_resumed,
                        undecodable=job.undecodable)


def score(job: RunJob, remaining: list, rows: dict, figures: dict, stream,
          claim, paths: OutputPaths, drawing: bool) -> Optional[int]:
    """Scores the remaining units, each row written as it comes; None when
    every unit is scored, the exit status when Ctrl-C stopped the run. On
    an error the rows so far stay in FILE.partial."""
    results = job.results(remaining)
    try:
        for key, row, data in progress(results, len(remaining)):
            rows[key] = row
            stream.write(row)
            if drawing and data is not None:
                # Drawn when the run ends, with its verdict by q; kept for
                # a resumed run meanwhile.
                figures[key] = data
                job.keep_figure(key, data)
    except KeyboardInterrupt:
        results.close()  # the units being scored stopped, threads ended
        return stopped(job, rows, stream, claim, paths)
    except BaseException:
        results.close()
        stream.close()
        raise
    return None


def stopped(job: RunJob, rows: dict, stream, claim,
            paths: OutputPaths) -> int:
    """Ctrl-C while units are scored: the rows so far stay in FILE.partial
    (FILE, without q, is not made; the console shows them when no file
    holds them), the outputs' lock goes, one line says what is where, and
    the process ends at once if a worker is still inside the compiled
    core."""
    stream.interrupted()
    claim.release()
    if not paths.tables:
        job.partial_table(rows)
    print(interrupted(len(rows), len(job.keys), paths.tables),
          file=sys.stderr)
    leave_if_pending()
    return 130


def drawn_on(job: RunJob, rows: dict, figures: dict, stream, claim,
             paths: OutputPaths, drawing: bool) -> Optional[int]:
    """Once every unit's p is known, the stopped tests that may be
    significant across the run scored again with every surrogate drawn
    (drawn_on_to_k), their rows and figure data replaced; None when done,
    the exit status when Ctrl-C stopped it (the rows as streamed stay: a
    resumed run draws them on)."""
    if not job.tested:
        return None

    due = []

    def draw_on(keys):
        due[:] = keys
        results = job.results(keys, every_surrogate=True)
        try:
            for key, row, data in results:
                rows[key] = row
                if drawing and data is not None:
                    figures[key] = data
                    job.keep_figure(key, data)
        finally:
            results.close()

    try:
        drawn_on_to_k([key for key in job.keys if key in rows], rows,
                      job.surrogates, draw_on)
    except KeyboardInterrupt:
        print(f"vantorel: stopped while drawing on to {job.surrogates} "
              f"surrogates the {len(due)} "
              f"test{'s' if len(due) != 1 else ''} that may be significant "
              f"across the run (--resume does it)", file=sys.stderr)
        return stopped(job, rows, stream, claim, paths)
    return None


def decided(job: RunJob, rows: dict) -> list:
    """The final rows; with the test, each with its q across the run and
    its verdict by q (the correction needs every unit's p-value)."""
    final = job.final(rows)
    if job.tested:
        final_verdicts(final, q_values(row["p_value"] for row in final))
    return final


def finish(job: RunJob, final: list, rows: dict, figures: dict, stream,
           claim, paths: OutputPaths, drawing: bool) -> int:
    """The tables written whole with q before the figures (their streamed
    rows kept until the figures are drawn, so that Ctrl-C there leaves them
    resumable), the figures drawn, the outputs rewritten with the figures'
    notes, and the job's last words."""
    stream.finish(final, keep_partial=drawing)
    with figures_folder(paths.plot) if drawing else nullcontext() as root:
        runs = None
        if drawing:
            runs = job.figure_runs(root, rows, figures)
            try:
                draw(runs, job.processes)
            except KeyboardInterrupt:
                return interrupted_drawing(stream, claim, paths.tables)
            say_figures(runs)
            stream.finish(final)  # with the figures' notes
        return job.finish(final, runs)
