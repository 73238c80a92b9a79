"""``vantorel units PATH``: every unit of a sorted recording, with trials
cut back to back or around events, streamed to its output files as units
finish, stoppable with Ctrl-C and resumable."""

from __future__ import annotations

import math
import sys
from pathlib import Path

from ..report import json_safe
from ..units import planned_threads, score_unit
from . import _run as lifecycle
from ._engines import InThreads
from ._estimate import estimate
from ._figures import RunFigures, keep, kept, missing_figures, unit_data
from ._options import (Refused, UsageError, add_correction_option,
                       add_event_options, add_form_options,
                       add_output_options, add_overwrite_option,
                       add_report_option,
                       add_surrogate_options, add_trial_options)
from ._outputs import OutputPaths, check_label, write_json
from ._plan import UnitsRequest, plan_units, rate_origin
from ._provenance import (recording_difference, refusal, request_inputs,
                          run_key, short_form, units_provenance,
                          version_difference)
from ._report import write_report
from ._table import (UNTESTED, decided_by, print_table, row_of, typed_row,
                     unit_columns)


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
    add_surrogate_options(units)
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
    return lifecycle.run(UnitsJob(request, plan_units(request), paths),
                         paths, claim)


class UnitsJob(lifecycle.RunJob):
    """A units run: the plan's units, in this process's threads."""

    whose = "this run's"
    undecodable = "not a JSON object of a unit"

    def __init__(self, request: UnitsRequest, plan, paths: OutputPaths):
        self.request, self.plan, self.paths = request, plan, paths
        self.keys = list(plan.units)
        self.tested = plan.test is not None
        self.surrogates = 0 if plan.test is None else plan.test.surrogates
        self.columns = unit_columns(self.tested, plan.form.name == "robust")
        self.provenance = units_provenance(request, plan,
                                           paths.command_line)
        self.footer = short_form(self.provenance, paths.provenance_file())
        # Within the cores and the memory at this window; said if fewer.
        self.engine = InThreads(planned_threads(request.threads,
                                                plan.half_width))
        # What the kept figure data of this run carry.
        self.run_key = run_key(self.provenance)
        self.processes = request.threads
        # Figures are wanted for --plot, drawn into its folder (where each
        # unit's figure data is kept meanwhile), and for --report.
        self.drawing = paths.plot is not None or paths.report is not None
        self.header = _header(request, plan)

    def check_resumed(self, stored, path):
        difference = (version_difference(stored)
                      or recording_difference(stored, self.provenance))
        if difference is not None:
            raise Refused(refusal(path, difference))

    def read_resumed(self, path, entries):
        rows = [typed_row(entry, path) for entry in entries]
        for row in rows:
            if row["unit"] not in set(self.keys):
                raise UsageError(f"{path} holds unit {row['unit']}, which "
                                 f"this run does not score: not the same "
                                 f"run; cannot resume from it")
            if "label" in row:  # a unit curated anew since is refused
                check_label(path, row["unit"], row["label"],
                            self.plan.recording.label(row["unit"]))
        return rows

    def key_of(self, row):
        return row["unit"]

    def begin(self, done, remaining):
        for note in self.plan.notes:
            print(f"vantorel: {note}", file=sys.stderr)
        if not remaining:
            return
        workers, inner = self.engine.shape(len(remaining))
        seconds, said = estimate(self.plan, remaining,
                                 self._settings(inner), workers, inner,
                                 self.request.correction, self.drawing,
                                 self.footer, self.request.threads)
        # Said before every test, and before a long run without one.
        if self.tested or seconds > 30:
            print(said, file=sys.stderr)

    def _settings(self, threads):
        test = self.plan.test
        return None if test is None else test.settings()._replace(
            threads=threads)

    def results(self, remaining, every_surrogate=False):
        plan = self.plan
        _, inner = self.engine.shape(len(remaining))
        tested = self._settings(inner)
        if every_surrogate and tested is not None:
            tested = tested._replace(sequential=False)

        def scored(unit, trials):
            return score_unit(unit, trials, plan.fs, plan.trial_length,
                              plan.fmin, plan.fmax, test=tested,
                              threads=inner,
                              correction=self.request.correction,
                              form=plan.form)

        values = self.engine.unordered(scored, _Cut(plan, remaining))
        try:
            for index, (unit_score, result, surrogate) in values:
                unit = remaining[index]
                row = row_of(unit_score, result, surrogate,
                             plan.recording.label(unit), self.columns)
                yield unit, row, (unit_data(result, surrogate, plan.fmin,
                                            plan.fmax) if self.drawing
                                  else None)
        finally:
            values.close()

    def kept_figure(self, unit):
        return kept(self.paths.plot, unit, self.run_key)

    def keep_figure(self, unit, data):
        if self.paths.plot is not None:
            keep(self.paths.plot, unit, data, self.run_key)

    def partial_table(self, rows):
        _table(rows, self.keys, self.columns, self.plan.recording)

    def figure_runs(self, root, rows, figures):
        plan = self.plan
        return [RunFigures(Path(root), [(u, rows[u], figures.get(u))
                                        for u in self.keys],
                           title=str(self.request.path), footer=self.footer,
                           form=plan.form.describe(),
                           band=(plan.fmin, plan.fmax))]

    def finish(self, final, runs):
        _finish(self.request, self.plan, self.paths, self.provenance,
                self.header, self.columns, {row["unit"]: row
                                            for row in final}, final,
                None if runs is None else runs[0])
        return 0


class _Cut:
    """The units' (unit, trials), each unit cut on the thread that hands
    it out, as it is handed out."""

    def __init__(self, plan, units):
        self.plan, self.units = plan, units

    def __len__(self):
        return len(self.units)

    def __iter__(self):
        for unit in self.units:
            yield unit, self.plan.trials(unit)


def _header(request: UnitsRequest, plan) -> str:
    """The line above the table: the units, trials, band, form and test."""
    fs, length, form = plan.fs, plan.trial_length, plan.form
    header = (f"{len(plan.units)} units, {plan.n_trials} trials of {length} "
              f"samples ({length / fs:g} s) at {fs:g} Hz"
              f"{rate_origin(plan, request)}, band "
              f"{plan.fmin:g}-{plan.fmax:g} Hz, "
              f"{form_header(form, fs, plan.half_width)}; recording "
              f"of {plan.n_samples / fs:.6g} s ({plan.n_samples} samples, "
              f"{plan.length_source})")
    if request.correction == "overlap":
        header += "; correlograms divided by the trials' overlap envelope"
    if plan.origin is not None:
        window = plan.window
        header += (f"; trials from {window[0] / fs:g} s to "
                   f"{window[1] / fs:g} s around the {plan.origin}"
                   + (f", {plan.dropped} outside the recording left out"
                      if plan.dropped else ""))
    if plan.test:
        header += (f"; verdicts by {decided_by(True)}; tested against "
                   f"{plan.test.describe()}")
    return header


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
                     provenance, header, columns, final, drawn.pages,
                     drawn.summary, missing_figures(final, drawn.pages))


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
