"""``vantorel units PATH``: every unit of a sorted recording, with trials
cut back to back or around events, streamed to its output files as units
finish, stoppable with Ctrl-C and resumable."""

from __future__ import annotations

import math
import sys
from pathlib import Path

from ..bands import needed_seconds, summaries
from ..report import json_safe
from ..units import planned_threads, score_unit
from . import _run as lifecycle
from ._engines import InThreads
from ._estimate import estimate
from ._figures import RunFigures, keep, kept, missing_figures, unit_data
from ._options import (SCAN_BAND_HELP, Refused, UsageError,
                       add_bands_option, add_correction_option,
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
                     unfit_row, unit_columns)


def add_parser(commands) -> None:
    units = commands.add_parser(
        "units", help="score every unit of a Kilosort/phy folder or an NWB "
        "file",
        description="Scores every unit of a sorted recording in each "
        "standard band (delta 1-4, theta 4-12, beta 12-30, gamma 30-80, "
        "high-gamma 80-150 Hz; --bands chooses, --band FMIN FMAX scores one "
        "band), one row per unit and band, q-values across every row, and "
        "one line per unit saying where it is rhythmic. The trials: windows "
        "around events (--events FILE --window START END: "
        "trial k holds the spikes E_k + START <= t < E_k + END), around "
        "the starts of an NWB file's trials table, consecutive trials of "
        "--trial-length (trial k holds the spikes k L <= t < (k+1) L; only "
        "complete trials count), or without these consecutive trials of "
        "whole seconds that fit each band (at least 3 s and the band's "
        "correlogram window: 5 s for delta). Rows are streamed into FILE.partial "
        "beside --csv and --jsonl as units finish, and the files written "
        "whole at the end; Ctrl-C stops (the rows so far then in the "
        "files), and --resume goes on from there.")
    units.add_argument("directory", type=Path, metavar="PATH",
                       help="a Kilosort/phy folder or an NWB file")
    # --trial-length is optional: events or a trials table may give the
    # trials instead.
    add_trial_options(units, required=True, length_required=False,
                      fs_help="sampling rate (default: params.py's or "
                      "the NWB file's)", band_help=SCAN_BAND_HELP)
    add_bands_option(units)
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
        self.keys = plan.keys
        self.tested = plan.test is not None
        self.surrogates = 0 if plan.test is None else plan.test.surrogates
        self.columns = unit_columns(self.tested, plan.form.name == "robust")
        self.provenance = units_provenance(request, plan,
                                           paths.command_line)
        self.footer = short_form(self.provenance, paths.provenance_file())
        # Within the cores and the memory at this window; said if fewer.
        self.engine = InThreads(planned_threads(
            request.threads, max([b.half_width for b in plan.bands
                                  if b.half_width is not None] or [0])))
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
        keys = set(self.keys)
        for row in rows:
            if self.key_of(row) not in keys:
                raise UsageError(f"{path} holds unit {row['unit']} in band "
                                 f"{row.get('band')}, which this run does "
                                 f"not score: not the same run; cannot "
                                 f"resume from it")
            if "label" in row:  # a unit curated anew since is refused
                check_label(path, row["unit"], row["label"],
                            self.plan.recording.label(row["unit"]))
        return rows

    def key_of(self, row):
        return (row["unit"], row.get("band"))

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

        robust = plan.form.name == "robust"

        def scored(unit, trials, band):
            if not band.fits:
                return unfit_row(unit, trials, plan.fs, band, tested
                                 is not None, robust,
                                 plan.recording.label(unit),
                                 self.columns), None
            unit_score, result, surrogate = score_unit(
                unit, trials, plan.fs, band.trial_length, band.band.fmin,
                band.band.fmax, test=tested, threads=inner,
                correction=self.request.correction, form=plan.form,
                band=band.band)
            row = row_of(unit_score, result, surrogate,
                         plan.recording.label(unit), self.columns)
            return row, (unit_data(result, surrogate, band.band.fmin,
                                   band.band.fmax) if self.drawing
                         else None)

        values = self.engine.unordered(scored, _Cut(plan, remaining))
        try:
            for index, (row, data) in values:
                yield remaining[index], row, data
        finally:
            values.close()

    def _data_key(self, key):
        # A unit's figure data by its id; in a scan, by its id and band.
        return key if self.plan.scan else key[0]

    def kept_figure(self, key):
        return kept(self.paths.plot, self._data_key(key), self.run_key)

    def keep_figure(self, key, data):
        if self.paths.plot is not None:
            keep(self.paths.plot, self._data_key(key), data,
                 self.run_key)

    def partial_table(self, rows):
        _table(rows, self.keys, self.columns, self.plan)

    def figure_runs(self, root, rows, figures):
        plan = self.plan
        return [RunFigures(Path(root), [(key, rows[key], figures.get(key))
                                        for key in self.keys],
                           title=str(self.request.path), footer=self.footer,
                           form=plan.form.describe(),
                           band=_figure_band(plan))]

    def finish(self, final, runs):
        _finish(self.request, self.plan, self.paths, self.provenance,
                self.header, self.columns, {self.key_of(row): row
                                            for row in final}, final,
                None if runs is None else runs[0])
        return 0


def _figure_band(plan):
    """The summary figure's band: the one band, or the scan's span."""
    return (min(b.band.fmin for b in plan.bands),
            max(b.band.fmax for b in plan.bands))


class _Cut:
    """The rows' (unit, trials, band), each unit cut on the thread that
    hands it out, as it is handed out: once for each set of trials its
    bands use."""

    def __init__(self, plan, keys):
        self.plan, self.keys = plan, keys

    def __len__(self):
        return len(self.keys)

    def __iter__(self):
        cut = {}
        for unit, label in self.keys:
            band = self.plan.band(label)
            if cut.get("unit") != unit:
                cut = {"unit": unit}
            windows = id(band.windows)
            if windows not in cut:
                cut[windows] = self.plan.trials(unit, band)
            yield unit, cut[windows], band


def trials_header(plan) -> str:
    """The trials each band used: "40 trials of 3000 samples (3 s)", or in
    a scan "delta: 24 trials of 5 s; theta, beta, gamma, high-gamma: 40
    trials of 3 s", with the bands the trials cannot hold."""
    fs = plan.fs

    def trials(windows):
        length = windows.trial_length
        return f"{windows.n_trials} trials of {length / fs:g} s"

    if not plan.scan:
        length = plan.bands[0].trial_length
        return (f"{plan.bands[0].n_trials} trials of {length} samples "
                f"({length / fs:g} s)")
    groups = []  # (windows, labels)
    for band in plan.bands:
        if not band.fits:
            continue
        for windows, labels in groups:
            if windows is band.windows:
                labels.append(band.label)
                break
        else:
            groups.append((band.windows, [band.label]))
    said = "; ".join(f"{', '.join(labels)}: {trials(windows)}"
                     for windows, labels in groups)
    unfit = [b for b in plan.bands if not b.fits]
    if unfit:
        said += "; " + "; ".join(
            f"{b.label}: not testable, needs trials of at least "
            f"{needed_seconds(b.needs, fs):g} s" for b in unfit)
    return said


def bands_header(plan) -> str:
    """The band, or the scan's bands with their edges."""
    if not plan.scan:
        band = plan.bands[0].band
        return f"band {band.fmin:g}-{band.fmax:g} Hz"
    return "bands " + ", ".join(b.band.describe() for b in plan.bands)


def _header(request: UnitsRequest, plan) -> str:
    """The line above the table: the units, bands, trials, form and
    test."""
    fs, form = plan.fs, plan.form
    widths = sorted({b.half_width for b in plan.bands if b.fits},
                    reverse=True)
    rate = f"{fs:g} Hz{rate_origin(plan, request)}"
    header = (f"{len(plan.units)} units, "
              + (f"{trials_header(plan)} at {rate}, {bands_header(plan)}"
                 if not plan.scan else
                 f"{bands_header(plan)} at {rate}; {trials_header(plan)}")
              + f", {form_header(form, fs, widths)}; recording "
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
        tests = (len(plan.units) * sum(1 for b in plan.bands if b.fits)
                 if plan.scan else 0)
        header += (f"; verdicts by {decided_by(True, tests)}; tested "
                   f"against {plan.test.describe()}")
    return header


def _finish(request, plan, paths, provenance, header, columns, rows, final,
            drawn) -> None:
    """The table on the console, each unit's summary line, the JSON
    document and the --report page (with the figures drawn, a
    RunFigures), once the run's verdicts are known."""
    fs, form = plan.fs, plan.form
    print(header)
    _table(rows, [key for key in plan.keys if key in rows], columns, plan)
    lines = summaries(final) if plan.test is not None else []
    if plan.test is None:
        print(UNTESTED)
    elif plan.scan:
        for unit, line in lines:
            print(f"unit {unit}: {line}")
    if paths.json is not None:
        document = {"path": str(request.path), "fs": fs}
        if not plan.scan:
            band = plan.bands[0]
            document.update(
                trial_length=band.trial_length, trials=int(band.n_trials),
                n_samples=int(plan.n_samples),
                band=[band.band.fmin, band.band.fmax],
                half_width=band.half_width)
        else:
            document["n_samples"] = int(plan.n_samples)
        document["bands"] = [
            {"band": b.label, "fmin_hz": b.band.fmin, "fmax_hz": b.band.fmax,
             "trial_length": b.trial_length, "trials": int(b.n_trials),
             "half_width": b.half_width,
             **({} if b.fits else {"needs_trial_length": b.needs})}
            for b in plan.bands]
        document.update({
            **form.asdict(fs), "correction": request.correction,
            "units": [{c: json_safe(row[c]) for c in columns}
                      for row in final]})
        if lines:
            document["summary"] = [{"unit": unit, "summary": line}
                                   for unit, line in lines]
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


def form_header(form, fs: float, half_width) -> str:
    """The header's words on the form: "robust form, 1 ms bins (1000 Hz),
    correlogram half-width 1024 bins", or "classic form, correlogram
    half-width 32768 samples"; the half-widths of a scan's bands joined
    by "/"."""
    widths = (half_width if isinstance(half_width, (list, tuple))
              else [half_width])
    said = "/".join(str(m) for m in widths)
    if form.name == "robust":
        return (f"{form.describe()} ({form.rate_at(fs):g} Hz), correlogram "
                f"half-width {said} bins")
    return f"{form.describe()}, correlogram half-width {said} samples"


def _table(rows: dict, keys: list, columns, plan) -> None:
    """The table of the rows done; once every q is known, ordered by it
    (rows without one last), else in the run's order without the q
    column. The band column only in a scan."""
    done = [rows[k] for k in keys if k in rows]
    shown = [c for c in columns if (c != "label" or plan.recording.labels)
             and (c != "band" or plan.scan)]
    if "q_value" in shown:
        if all(row["q_value"] is not None for row in done):
            done.sort(key=lambda row: (math.isnan(row["q_value"]),
                                       0.0 if math.isnan(row["q_value"])
                                       else row["q_value"]))
        else:
            shown.remove("q_value")
    print_table(done, sys.stdout, shown)
    sys.stdout.flush()
