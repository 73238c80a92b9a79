"""``vantorel units PATH``: every unit of a sorted recording, with trials
cut back to back or around events, streamed to its output files as units
finish, stoppable with Ctrl-C and resumable."""

from __future__ import annotations

import math
import sys
from contextlib import nullcontext
import tempfile
import time
from pathlib import Path

import numpy as np

from .._scoring import (available_cores, overlap_correction, score_of,
                        significance_of)
from ..events import trials_from_events
from ..plotting import plot_result, plot_summary
from ..report import json_safe, q_values
from ..units import planned_threads, score_unit, share_threads
from ._options import (Refused, UsageError, add_correction_option,
                       add_event_options, add_form_options,
                       add_overwrite_option,
                       add_output_options, add_report_option,
                       add_surrogate_options, add_trial_options)
from ._figures import (draw_figures, figure_seconds, interrupted_drawing,
                       keep, kept, missing_figures, say_figures, unit_data)
from ._outputs import (OutputPaths, Outputs, check_label, figures_folder,
                       finished_table, interrupted, resumed_rows, write_json)
from ._plan import UnitsRequest, plan_units
from ._provenance import (recording_difference, refusal, request_inputs,
                          run_key, short_form, units_provenance,
                          version_difference)
from ._report import write_report
from ._table import (UNTESTED, decided_by, final_verdicts,
                     print_table, row_of, typed_row, unit_columns)
from ._workers import in_workers, leave_if_pending, progress


def add_parser(commands) -> None:
    units = commands.add_parser(
        "units", help="score every unit of a Kilosort/phy folder or an NWB "
        "file",
        description="Scores every unit of a sorted recording over the same "
        "trials: windows around events (--events FILE --window START END: "
        "trial k holds the spikes E_k + START <= t < E_k + END), around "
        "the starts of an NWB file's trials table, or consecutive trials of "
        "--trial-length (trial k holds the spikes k L <= t < (k+1) L; only "
        "complete trials count). Rows are streamed into FILE.partial "
        "beside --csv and --jsonl as units finish, and the files written "
        "whole at the end; Ctrl-C stops (the rows so far then in the "
        "files), and --resume goes on from there.")
    units.add_argument("directory", type=Path, metavar="PATH",
                       help="a Kilosort/phy folder or an NWB file")
    # --trial-length is optional: events or a trials table may give the
    # trials instead.
    add_trial_options(units, required=True, length_required=False,
                      fs_help="sampling rate (default: params.py's or "
                      "the NWB file's)")
    add_event_options(
        units, events_help="event times: .npy, .csv/.tsv (one column, or "
        "--events-column) or a text file; seconds unless --events-unit "
        "samples", column_help="the column of a .csv/.tsv events file",
        label_help="score only units with this label (repeatable; units "
        "without a label are kept)")
    units.add_argument("--units", type=int, nargs="+", metavar="ID",
                       help="score only these units")
    units.add_argument("--recording-length", metavar="LEN",
                       help="length of the recording (default: from the "
                       "raw data file params.py names, else up to the last "
                       "spike)")
    units.add_argument("--csv", type=Path, metavar="FILE",
                       help="write the table as CSV")
    add_output_options(units, json_help="write the table as JSON",
                       plot_metavar="DIR",
                       plot_help="write one PNG per unit into DIR")
    units.add_argument("--jsonl", type=Path, metavar="FILE",
                       help="write one JSON object per unit as it finishes")
    add_report_option(units)
    units.add_argument("--resume", action="store_true",
                       help="skip the units already in the --csv/--jsonl "
                       "file of an interrupted run")
    add_overwrite_option(units)
    units.add_argument("--threads", type=int, metavar="N",
                       help="threads in all (default: one per core), shared "
                       "among up to N units scored at a time; the results "
                       "do not depend on it")
    add_form_options(units)
    add_correction_option(units)
    add_surrogate_options(units, default=1000)
    units.set_defaults(run=main)


def main(args) -> int:
    return run(UnitsRequest.from_argparse(args),
               OutputPaths.from_argparse(args))


def run(request: UnitsRequest, paths: OutputPaths) -> int:
    """Scores the request's units, says so on the console and writes the
    paths; returns the exit code (130 when stopped by Ctrl-C). Outputs that
    would overwrite an input or each other, or that another run writes,
    are refused first."""
    paths.check(request_inputs(request))
    with paths.claim() as claim:
        return _run(request, paths, claim)


def _run(request: UnitsRequest, paths: OutputPaths, claim) -> int:
    plan = plan_units(request)
    recording, fs, test = plan.recording, plan.fs, plan.test
    fmin, fmax, length = plan.fmin, plan.fmax, plan.trial_length
    units, n_trials = plan.units, plan.n_trials

    columns = unit_columns(test is not None, plan.form.name == "robust")
    outputs = paths.tables
    provenance = units_provenance(request, plan, paths.command_line)
    footer = short_form(provenance, paths.provenance_file())
    done = {}
    if paths.resume:
        def check(stored, path):
            difference = (version_difference(stored)
                          or recording_difference(stored, provenance))
            if difference is not None:
                raise Refused(refusal(path, difference))

        def read(path, entries):
            rows = [typed_row(entry, path) for entry in entries]
            for row in rows:
                if row["unit"] not in set(units):
                    raise UsageError(f"{path} holds unit {row['unit']}, "
                                     f"which this run does not score: not "
                                     f"the same run; cannot resume from it")
                if "label" in row:
                    check_label(path, row["unit"], row["label"],
                                recording.label(row["unit"]))
            return rows

        done = resumed_rows(outputs, columns, "this run's", read,
                            lambda row: row["unit"], check,
                            undecodable="not a JSON object of a unit")

    form = plan.form
    header = (f"{len(units)} units, {n_trials} trials of {length} samples "
              f"({length / fs:g} s) at {fs:g} Hz, band {fmin:g}-{fmax:g} Hz, "
              f"{form_header(form, fs, plan.half_width)}; recording "
              f"of {plan.n_samples} samples ({plan.length_source})")
    if request.correction == "overlap":
        header += "; correlograms divided by the trials' overlap envelope"
    if plan.origin is not None:
        window = plan.window
        header += (f"; trials from {window[0] / fs:g} s to "
                   f"{window[1] / fs:g} s around the {plan.origin}"
                   + (f", {plan.dropped} outside the recording left out"
                      if plan.dropped else ""))
    if test:
        header += (f"; verdicts by {decided_by(True)}; tested against "
                   f"{test.describe()}")
    for note in plan.notes:
        print(f"vantorel: {note}", file=sys.stderr)
    tested = None if test is None else test.settings()

    rows = {u: done[u] for u in units if u in done}
    remaining = [u for u in units if u not in done]
    finished = finished_table(outputs, len(remaining)) if paths.resume \
        else None
    if finished is not None:
        print(f"vantorel: {finished}", file=sys.stderr)
        return 0
    stream = Outputs(paths.csv, paths.jsonl, columns,
                     [done[u] for u in units if u in done], provenance)
    threads = planned_threads(request.threads, plan.half_width)
    workers, inner = share_threads(len(remaining), threads)
    if tested is not None:
        tested = tested._replace(threads=inner)
    cuts = {}
    # Each unit's figure data, the units done before from the kept files.
    # Figures are wanted for --plot, drawn into its folder (where each
    # unit's figure data is kept meanwhile), and for --report.
    drawing = paths.plot is not None or paths.report is not None
    key = run_key(provenance)
    figures = ({u: kept(paths.plot, u, key) for u in rows} if drawing
               else {})

    def scored(unit, trials):
        return score_unit(unit, trials, fs, length, fmin, fmax, test=tested,
                          threads=inner, correction=request.correction,
                          form=form)

    def jobs():
        # Cut on this thread, as each unit is handed to a worker.
        for unit in remaining:
            cuts[unit] = trials_from_events(recording.spikes(unit),
                                            plan.starts, (0, length), fs,
                                            time_unit="samples")
            yield unit, cuts[unit].trials

    if remaining:
        seconds, estimate = _estimate(plan, remaining, tested, workers,
                                      inner, request.correction,
                                      drawing, footer,
                                      request.threads)
        # Said before every test, and before a long run without one.
        if tested is not None or seconds > 30:
            print(estimate, file=sys.stderr)
    scoring = in_workers(scored, jobs(), workers)
    try:
        for unit, (unit_score, result, surrogate) in zip(
                progress(remaining, len(remaining)), scoring):
            cuts.pop(unit)
            rows[unit] = row_of(unit_score, result, surrogate,
                                recording.label(unit), columns)
            stream.write(rows[unit])
            if drawing:
                # Drawn when the run ends, with its verdict by q; kept
                # for a resumed run meanwhile.
                figures[unit] = unit_data(result, surrogate, fmin, fmax)
                if paths.plot is not None:
                    keep(paths.plot, unit, figures[unit], key)
    except KeyboardInterrupt:
        scoring.close()  # the units being scored stopped, their threads ended
        stream.interrupted()
        claim.release()
        if not outputs:
            _table(rows, units, columns, recording)
        print(interrupted(len(rows), len(units), outputs), file=sys.stderr)
        leave_if_pending()
        return 130
    except BaseException:
        scoring.close()
        stream.close()  # the rows so far stay in FILE.partial
        raise
    # The false-discovery correction needs every unit's p-value: added now,
    # and the files rewritten with it.
    final = [rows[u] for u in units]
    if test is not None:
        final_verdicts(final, q_values(r["p_value"] for r in final))
    # The table is final now: written before the figures, which only add
    # to a note; its streamed rows stay until they are drawn.
    stream.finish(final, keep_partial=drawing)
    with figures_folder(paths.plot) if drawing else nullcontext() as folder:
        drawn = None
        if drawing:
            try:
                drawn = draw_figures(folder, units, rows, figures,
                                     request.threads,
                                     title=str(request.path), footer=footer,
                                     form=form.describe(), band=(fmin, fmax))
            except KeyboardInterrupt:
                return interrupted_drawing(stream, claim, outputs)
            say_figures([drawn])
            stream.finish(final)  # with the figures' notes
        _finish(request, plan, paths, provenance, header, columns, rows,
                final, drawn)
    return 0


def _finish(request, plan, paths, provenance, header, columns, rows, final,
            drawn) -> None:
    """The table on the console, the JSON document and the --report page
    (with the figures drawn, a RunFigures), once the run's verdicts are
    known."""
    fs, fmin, fmax, form = plan.fs, plan.fmin, plan.fmax, plan.form
    units = [row["unit"] for row in final]
    print(header)
    _table(rows, units, columns, plan.recording)
    if plan.test is None:
        print(UNTESTED)
    if paths.json is not None:
        document = {
            "path": str(request.path), "fs": fs,
            "trial_length": plan.trial_length,
            "trials": int(plan.n_trials), "n_samples": int(plan.n_samples),
            "band": [fmin, fmax], "half_width": plan.half_width,
            **form.asdict(fs), "correction": request.correction,
            "units": [{c: json_safe(row[c]) for c in columns}
                      for row in final]}
        if plan.origin is not None:
            document["window"] = [int(plan.window[0]), int(plan.window[1])]
            document["dropped_trials"] = int(plan.dropped)
        if plan.test is not None:
            document["surrogate_test"] = plan.test.asdict()
        document["provenance"] = provenance
        write_json(paths.json, document, indent=1)
    if paths.report is not None:
        write_report(paths.report, f"vantorel units: {request.path}",
                     provenance, header, columns, final, drawn.paths,
                     drawn.summary, missing_figures(final, drawn.paths))


def form_header(form, fs: float, half_width: int) -> str:
    """The header's words on the form: "robust form, 1 ms bins (1000 Hz),
    correlogram half-width 1024 bins", or "classic form, correlogram
    half-width 32768 samples"."""
    if form.name == "robust":
        return (f"{form.describe()} ({form.rate_at(fs):g} Hz), correlogram "
                f"half-width {half_width} bins")
    return f"{form.describe()}, correlogram half-width {half_width} samples"


def _table(rows: dict, units: list, columns, recording) -> None:
    """The table of the units done; once every q is known, ordered by it
    (units without one last), else in the run's order without the q
    column."""
    done = [rows[u] for u in units if u in rows]
    shown = [c for c in columns if c != "label" or recording.labels]
    if "q_value" in shown:
        if all(row["q_value"] is not None for row in done):
            done.sort(key=lambda row: (math.isnan(row["q_value"]),
                                       0.0 if math.isnan(row["q_value"])
                                       else row["q_value"]))
        else:
            shown.remove("q_value")
    print_table(done, sys.stdout, shown)
    sys.stdout.flush()


# The pilot's surrogates of one unit are timed over at least this long, so
# that the core's 20 ms watch over its workers does not swamp them.
_PILOT_SECONDS = 0.1
# The period of the core's watch over a test's workers, seconds.
_WATCH = 0.02
# Figures the pilot draws: the first loads the plotting library.
_PILOT_FIGURES = 3
# Units timed when fewer run at a time.
_PILOT_UNITS = 4


def _strata(units, spikes, count):
    """`count` units spread over the run's units sorted by `spikes` (a spike
    count, or the pairs of _pair_work), and how many units each stands for
    (together, all of them)."""
    ordered = sorted(units, key=lambda u: (spikes[u], u))
    edges = [k * len(ordered) // count for k in range(count + 1)]
    return [(ordered[(a + b - 1) // 2], b - a)
            for a, b in zip(edges, edges[1:]) if b > a]


def _pair_work(times, starts, length):
    """The pairs a unit's trials hold: the sum over its trials of the square
    of the spikes in the trial, for the ascending `times` and the windows
    from `starts` of `length` samples. A trial's counting grows with it (up
    to the exact transforms' cost, which grows with the trial's length
    instead), and so does each surrogate's."""
    times = np.asarray(times)
    starts = np.asarray(starts)
    counts = (np.searchsorted(times, starts + length, side="left")
              - np.searchsorted(times, starts, side="left"))
    return int(np.sum(counts.astype(np.int64) ** 2))


def _pilot_strata(units, work, count):
    """The units the estimate times and how many each stands for: every
    unit that holds more than a `count`-th of all the pairs (`work`) on its
    own, since its cost is its own, and the others spread over their pairs
    as _strata spreads them, `count` units in all."""
    total = sum(work[u] for u in units)
    heavy = sorted((u for u in units if work[u] * count > total),
                   key=lambda u: (work[u], u))
    rest = [u for u in units if work[u] * count <= total]
    strata = _strata(rest, work, count - len(heavy)) if rest else []
    return strata + [(u, 1) for u in heavy]


def _estimate(plan, units, tested, workers=1, threads=1, correction=None,
              figures=False, footer="", processes=None):
    """The run's expected duration in seconds from here on, and a line that
    says it, what it counts and how to shorten it.

    A few units spread over the pairs their trials hold (_pair_work) are
    scored and tested now in the run's own shape (`workers` units at a time
    on `threads` threads each, 0 for every core), with surrogates enough to
    time them; each stands for the units of about its pairs, and a unit of
    far more pairs than the others is timed on its own. Their trials are cut on
    this thread, as the run cuts them; with `figures`, the first few are
    drawn on this thread while the others work, and a summary of every
    unit once (with the run's `footer`), and counted as the run's end
    draws them: in up to `processes` worker processes (None: one per
    core)."""
    recording, fs, length = plan.recording, plan.fs, plan.trial_length
    fmin, fmax, form = plan.fmin, plan.fmax, plan.form
    overlapped = overlap_correction(correction)
    work = {u: _pair_work(recording.spikes(u), plan.starts, length)
            for u in units}
    strata = _pilot_strata(units, work, min(len(units),
                                            max(workers, _PILOT_UNITS)))
    surrogates = 0 if tested is None else tested.surrogates
    cores = available_cores() if threads == 0 else threads

    cutting = []

    def cut(unit, stands):
        # On this thread, as the run cuts each unit's trials.
        started = time.perf_counter()
        trials = list(trials_from_events(recording.spikes(unit), plan.starts,
                                         (0, length), fs,
                                         time_unit="samples").trials)
        cutting.append(stands * (time.perf_counter() - started))
        return unit, trials

    def timed(unit, trials):
        # One unit's cost in the run: its score, then its test (which
        # scores it again and then its surrogates), in seconds.
        started = time.perf_counter()
        result = score_of(trials, fs, length, fmin, fmax, form, threads,
                          overlapped, form.name == "robust")
        scoring = time.perf_counter() - started
        if not surrogates or not result.scored:
            return result, scoring

        def test(size):
            started = time.perf_counter()
            significance_of(trials, fs, length, fmin, fmax,
                            tested._replace(surrogates=size),
                            overlapped, form, result)
            return time.perf_counter() - started

        # Every thread busy, then enough surrogates to fill the time. The
        # test scores the unit again first, and its end is seen at the
        # next look of the watch, half its period late on average.
        size = min(surrogates, 4 * cores)
        spent = test(size)
        each = max(0.0, spent - scoring - _WATCH / 2) / size
        if size < surrogates and size * each < _PILOT_SECONDS:
            size = min(surrogates, max(2 * size, math.ceil(
                _PILOT_SECONDS / max(each, 1e-6))))
            spent = test(size)
            each = max(0.0, spent - scoring - _WATCH / 2) / size
        return result, scoring + spent + (surrogates - size) * each

    compute = 0.0
    longest = 0.0
    drawn = []
    with tempfile.TemporaryDirectory() as folder:
        picture = Path(folder) / "unit.png"
        pilot = in_workers(timed, (cut(*s) for s in strata), workers)
        try:
            for (unit, stands), (result, seconds) in zip(strata, pilot):
                compute += stands * seconds
                longest = max(longest, seconds)
                if figures and len(drawn) < _PILOT_FIGURES:
                    # The first figure also loads the plotting library,
                    # which the run does not pay again.
                    started = time.perf_counter()
                    plot_result(result, picture, fmin, fmax,
                                title=f"unit {unit}",
                                p_value=0.5 if surrogates else None,
                                footer=footer)
                    drawn.append(time.perf_counter() - started)
        finally:
            pilot.close()  # on an error or Ctrl-C, its threads end
        summary = 0.0
        if figures:
            rows = [_PilotRow(u) for u in units]
            started = time.perf_counter()
            plot_summary(rows, Path(folder) / "summary.png",
                         form=form.describe(), footer=footer)
            summary = time.perf_counter() - started
    # Units go on in the workers while this thread cuts the trials of those
    # to come: the slower of the two sets the pace. The workers take no
    # less than the longest unit, which one worker scores alone (a unit of
    # dense trials may outlast all the others together).
    seconds = max(compute / max(1, workers), longest, sum(cutting))
    if figures:
        # Drawn when the run ends, side by side in worker processes.
        each = (sum(drawn[1:]) / (len(drawn) - 1) if len(drawn) > 1
                else drawn[0])
        seconds += figure_seconds(each, summary, len(units), processes)
    text = f"estimated time: about {_duration(seconds)} for {len(units)} units"
    if surrogates:
        text += f" with {surrogates} surrogates each"
    if figures:
        text += " and their figures"
    text += (f", from {len(strata)} of them timed now, {workers} at a time "
             f"on {cores} thread{'s' if cores != 1 else ''} each")
    if surrogates:
        fewer = (f"fewer surrogates (--surrogates {max(100, surrogates // 5)}"
                 f"), " if surrogates > 100 else "")
        text += (f"; {fewer}a higher fmin or fewer units (--units, --label) "
                 f"shorten it")
    else:
        text += "; a higher fmin or fewer units shorten it"
    return seconds, text


class _PilotRow:
    """A unit as the summary figure reads it, for timing the figure: a
    middling score and p-value, no frequency."""

    def __init__(self, unit):
        self.unit, self.score, self.frequency = unit, 0.5, float("nan")
        self.p_value = self.q_value = 0.5
        self.label, self.verdict = None, "not rhythmic"


def _duration(seconds: float) -> str:
    if seconds < 0.95:
        return f"{max(0.1, round(seconds, 1)):g} s"
    if seconds < 300:
        return f"{round(seconds)} s"
    if seconds < 5400:
        return f"{round(seconds / 60)} min"
    return f"{seconds / 3600:.1f} h"
