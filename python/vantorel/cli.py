"""The vantorel command line: ``python3 -m vantorel`` or ``vantorel``."""

from __future__ import annotations

import argparse
import json
import math
import re
import sys
import textwrap
from pathlib import Path

from ._scoring import score, significance
from .report import json_safe

# A progress bar is worth showing from this many units on.
_PROGRESS_FROM = 10

_DESCRIPTION = """\
Oscillation score of neurons' spike trains.

  vantorel units DIR --band 4 100 --trial-length 3s [--fs 30000]
      scores every unit of a Kilosort/phy folder (spike_times.npy,
      spike_clusters.npy, and params.py for the sampling rate)
  vantorel units FILE.nwb --band 4 100 --events onsets.csv --window -0.5s 2.5s
      the same for an NWB file's units table, trials around events
  vantorel study MANIFEST --band 4 100 --trial-length 3s --csv study.csv
      every unit of every recording a CSV/TSV manifest lists, on local
      worker processes or a Dask cluster (--scheduler tcp://host:8786)
  vantorel score FILE [--fs HZ --trial-length LEN --band FMIN FMAX]
      scores one neuron from a JSON or text file of trials

All take --surrogates K [--seed S] [--surrogate-kind KIND] [--jitter J] to
test each score against K surrogate spike trains and add its p-value and z.

Lengths are samples ("90000"), seconds ("3s") or milliseconds ("250ms");
seconds and milliseconds are rounded to the nearest sample.
"""

_SCORE_FORMATS = """\
JSON input: {"fs": 1000, "trial_length": 3000, "band": [4, 100],
             "trials": [[12, 130, 255], [], [40.5, 77]]}
  trial_length in samples or as a length text ("3s"); every key but
  "trials" may be left out and given by the options, which take precedence.
Text input: one trial per line, time stamps in samples separated by
  whitespace; an empty line is a trial without spikes; lines starting with
  # are comments. --fs, --trial-length and --band are then required.
"""


class UsageError(Exception):
    """A mistake in what was asked for, reported without a traceback."""


def parse_length(text, fs: float, maximum: int = 2**31 - 1) -> int:
    """Samples from "90000", "3s" or "250ms" (rounded to the nearest), at
    most `maximum` (a trial length must fit 32 bits)."""
    if isinstance(text, (int, float)) and not isinstance(text, bool):
        value, unit = float(text), ""
    else:
        match = re.fullmatch(r"\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)"
                             r"\s*(s|ms|)\s*", str(text))
        if not match:
            raise UsageError(f"length {text!r}: expected samples (90000), "
                             f"seconds (3s) or milliseconds (250ms)")
        value, unit = float(match.group(1)), match.group(2)
    scale = {"": 1.0, "s": fs, "ms": fs / 1000.0}[unit]
    samples = value * scale
    if unit == "" and samples != math.floor(samples):
        raise UsageError(f"length {text!r}: a number of samples must be "
                         f"whole")
    if not math.isfinite(samples) or round(samples) < 1:
        raise UsageError(f"length {text!r} is less than one sample")
    if round(samples) > maximum:
        raise UsageError(f"length {text!r} exceeds {maximum} samples")
    return int(round(samples))


# Said wherever scores are shown without the surrogate test.
_UNTESTED = ("scores alone do not tell a rhythm from bursts or "
             "refractoriness: test them with --surrogates K")


# How the table shows each column; a missing number (NaN) shows as "-", a
# value not known yet (None) as an empty cell.
_CELL_FORMATS = {"unit": "{:d}", "spike_count": "{:d}", "rate_hz": "{:.3f}",
                 "score": "{:.4f}", "confidence": "{:.4f}",
                 "frequency_hz": "{:.3f}", "p_value": "{:.4g}",
                 "z": "{:.2f}", "q_value": "{:.4g}"}
# The header the table gives a column, where it is shorter than the name.
_TABLE_HEADERS = {"spike_count": "spikes"}


def _cell(column: str, value) -> str:
    if value is None:
        return "unlabelled" if column == "label" else ""
    if isinstance(value, float) and math.isnan(value):
        return "-"
    form = _CELL_FORMATS.get(column)
    return form.format(value) if form else str(value)


def _print_table(rows, out, columns) -> None:
    """rows: dicts with the columns' values; the note column, left-aligned,
    comes last."""
    cells = [[_TABLE_HEADERS.get(c, c) for c in columns]] + [
        [_cell(c, row[c]) for c in columns] for row in rows]
    widths = [max(len(line[i]) for line in cells)
              for i in range(len(columns))]
    for line in cells:
        text = "  ".join(
            cell.ljust(width) if column in ("note", "label") else
            cell.rjust(width)
            for column, cell, width in zip(columns, line, widths))
        print(text.rstrip(), file=out)


# The unit table's columns in the table, the CSV and the JSON files,
# without and with the surrogate test.
_COLUMNS = ("unit", "spike_count", "rate_hz", "score", "confidence",
            "frequency_hz")
_TESTED_COLUMNS = _COLUMNS + ("p_value", "z")


def note_of(result) -> str:
    """What a table's note column says of a result: why it was not scored,
    or its warnings."""
    if not result.scored:
        return f"not scored: {result.reason}"
    return "; ".join(result.warnings)


def _progress(iterable, total: int):
    if total < _PROGRESS_FROM or not sys.stderr.isatty():
        return iterable
    try:
        from tqdm import tqdm
    except ImportError:
        return iterable
    return tqdm(iterable, total=total, unit="unit", file=sys.stderr)


def _surrogate_options(args, fs: float):
    """The surrogate test's settings from the options, as keyword arguments
    of ``significance``, or None without --surrogates."""
    jitter = (parse_length(args.jitter, fs) if args.jitter is not None
              else None)
    if args.surrogates == 0:
        given = [name for name, value in (
            ("--seed", args.seed), ("--surrogate-kind", args.surrogate_kind),
            ("--jitter", args.jitter)) if value is not None]
        if given:
            raise UsageError(f"{', '.join(given)} "
                             f"{'needs' if len(given) == 1 else 'need'} "
                             f"--surrogates K")
        return None
    if args.surrogates < 0:
        raise UsageError(f"--surrogates must be 0 (no test) or more, got "
                         f"{args.surrogates}")
    kind = args.surrogate_kind or "isi-shuffle"
    if kind == "jitter" and jitter is None:
        raise UsageError("--surrogate-kind jitter needs --jitter J")
    if kind != "jitter" and jitter is not None:
        raise UsageError("--jitter goes with --surrogate-kind jitter")
    return dict(surrogates=args.surrogates,
                seed=1 if args.seed is None else args.seed, kind=kind,
                jitter=jitter)


def _describe_test(test: dict) -> str:
    jitter = f" of {test['jitter']} samples" if test["jitter"] else ""
    return (f"{test['surrogates']} {test['kind']} surrogates{jitter}, "
            f"seed {test['seed']}")


def _run_units(args) -> int:
    from ._units_command import run_units
    return run_units(args)


def _run_score(args) -> int:
    from .readers import trialfile
    source = trialfile.read(args.file, args.fs)
    document = {"trials": source.trials}
    fs = source.sample_rate
    band = args.band if args.band is not None else source.band
    length_text = (args.trial_length if args.trial_length is not None
                   else source.trial_length)
    if fs is None or band is None or length_text is None:
        raise UsageError("the sampling rate, the band and the trial length "
                         "are needed: give --fs, --band and --trial-length "
                         "(or put them in a JSON file)")
    if (isinstance(fs, bool) or not isinstance(fs, (int, float))
            or not isinstance(band, (list, tuple)) or len(band) != 2):
        raise UsageError("fs must be a number and band a pair of numbers")
    length = parse_length(length_text, fs)
    test = _surrogate_options(args, fs)
    fmin, fmax = band
    corrected = args.correction == "overlap"
    result = score(document["trials"], fs, length, fmin, fmax,
                   correction=args.correction, unit=args.unit)
    tested = (significance(document["trials"], fs, length, fmin, fmax,
                           **test, correction=args.correction,
                           unit=args.unit)
              if test is not None and result.scored else None)

    print(f"trials: {len(document['trials'])}, trial length {length} samples "
          f"at {fs:g} Hz, band {fmin:g}-{fmax:g} Hz")
    if result.scored:
        print(f"score: {result.score:.6g}")
    else:
        print(f"score: - (not scored: {result.reason})")
    print(f"confidence: {result.confidence:.6g}")
    print(f"frequency: {result.frequency:.6g} Hz" if result.scored
          else "frequency: -")
    print(f"half-width: {result.half_width} samples")
    if corrected:
        print("correlograms divided by the trials' overlap envelope")
    for warning in result.warnings:
        print(f"warning: {warning}")
    if tested is not None:
        print(f"p-value: {tested.p_value:.6g} against "
              f"{_describe_test(test)}")
        print(f"z: {tested.z:.6g}")
        if tested.unscorable:
            print(f"unscorable surrogates: {tested.unscorable}")
    elif test is not None:
        print("p-value: - (there is no score to test)")
    else:
        print(_UNTESTED)
    if args.json is not None:
        document = {
            "score": result.score, "confidence": result.confidence,
            "frequency_hz": result.frequency, "scored": result.scored,
            "reason": result.reason, "warnings": result.warnings,
            "peak_bounds": result.peak_bounds,
            "flattened_fraction": result.flattened_fraction,
            "trial_scores": result.trial_scores,
            "half_width": result.half_width,
            "correction": args.correction,
            "fs": result.sampling_rate, "trial_length": length,
            "band": [fmin, fmax],
            "frequencies": result.frequencies.tolist(),
            "spectrum": result.spectrum.tolist(),
            "lags": result.lags.tolist(),
            "averaged": result.averaged.tolist(),
            "flattened": result.flattened.tolist()}
        if tested is not None:
            document.update(
                surrogate_test=test, p_value=tested.p_value, z=tested.z,
                surrogate_mean=tested.surrogate_mean,
                surrogate_sd=tested.surrogate_sd,
                exceedances=tested.exceedances,
                unscorable=tested.unscorable,
                surrogate_scores=tested.surrogate_scores.tolist())
        args.json.write_text(json.dumps(json_safe(document),
                                        allow_nan=False) + "\n",
                             encoding="utf-8")
    if args.plot is not None:
        from .plotting import plot_result
        plot_result(result, args.plot, fmin, fmax, title=args.file.name,
                    p_value=tested.p_value if tested is not None else None)
    return 0


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vantorel", description=_DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True,
                                     metavar="{units,study,score}")

    units = commands.add_parser(
        "units", help="score every unit of a Kilosort/phy folder or an NWB "
        "file",
        description="Scores every unit of a sorted recording over the same "
        "trials: windows around events (--events FILE --window START END: "
        "trial k holds the spikes E_k + START <= t < E_k + END), around "
        "the starts of an NWB file's trials table, or consecutive trials of "
        "--trial-length (trial k holds the spikes k L <= t < (k+1) L; only "
        "complete trials count). Rows are written to --csv and --jsonl as "
        "units finish; Ctrl-C stops, and --resume goes on from there.")
    units.add_argument("directory", type=Path, metavar="PATH",
                       help="a Kilosort/phy folder or an NWB file")
    # --trial-length is optional: events or a trials table may give the
    # trials instead.
    _add_trial_options(units, required=True, length_required=False,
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
    _add_output_options(units, json_help="write the table as JSON",
                        plot_metavar="DIR",
                        plot_help="write one PNG per unit into DIR")
    units.add_argument("--jsonl", type=Path, metavar="FILE",
                       help="write one JSON object per unit as it finishes")
    units.add_argument("--resume", action="store_true",
                       help="skip the units already in the --csv/--jsonl "
                       "file of an interrupted run")
    units.add_argument("--threads", type=int, metavar="N",
                       help="threads in all (default: one per core), shared "
                       "among up to N units scored at a time; the results "
                       "do not depend on it")
    _add_correction_option(units)
    _add_surrogate_options(units, default=1000)
    units.set_defaults(run=_run_units)

    from .study import add_parser as add_study_parser
    add_study_parser(commands)

    single = commands.add_parser(
        "score", help="score one neuron from a JSON or text file of trials",
        description="Scores one neuron from a file of trials.",
        epilog=_SCORE_FORMATS,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    single.add_argument("file", type=Path, metavar="FILE")
    single.add_argument("--unit", choices=("samples", "s", "ms"),
                        default="samples",
                        help="unit of the file's time stamps (default "
                        "samples); s and ms are rounded to the nearest "
                        "sample at --fs")
    # Optional here: a JSON file of trials may give them instead.
    _add_trial_options(single, required=False,
                       fs_help="sampling rate of the time stamps")
    _add_output_options(single,
                        json_help="write the results, arrays included, as "
                        "JSON", plot_metavar="FILE",
                        plot_help="write a PNG of the correlograms and "
                        "spectrum")
    _add_correction_option(single)
    _add_surrogate_options(single, default=0)
    single.set_defaults(run=_run_score)
    return parser


def _add_trial_options(command, required: bool, fs_help: str,
                       length_required=None) -> None:
    """--band, --trial-length and --fs, which both commands take;
    --trial-length required as `required` unless length_required says."""
    command.add_argument("--band", nargs=2, type=float, required=required,
                         metavar=("FMIN", "FMAX"),
                         help="band of interest, Hz")
    command.add_argument("--trial-length", metavar="LEN",
                         required=(required if length_required is None
                                   else length_required),
                         help="trial length: samples, or e.g. 3s or 500ms")
    command.add_argument("--fs", type=float, metavar="HZ", help=fs_help)


def add_event_options(command, events_help: str, column_help: str,
                      label_help: str) -> None:
    """--events, --window, --events-column, --events-unit and --label, which
    units and study take (with their own help where they differ)."""
    command.add_argument("--events", type=Path, metavar="FILE",
                         help=events_help)
    command.add_argument("--window", nargs=2, metavar=("START", "END"),
                         help="the trial around each event, e.g. -0.5s 2.5s")
    command.add_argument("--events-column", metavar="NAME", help=column_help)
    command.add_argument("--events-unit", choices=("s", "samples"),
                         help="unit of the event times (default s)")
    command.add_argument("--label", action="append", metavar="LABEL",
                         help=label_help)


def _add_correction_option(command) -> None:
    command.add_argument(
        "--correction", choices=("overlap",),
        help="overlap: divide each trial's correlogram by the trials' "
        "overlap envelope, L / (L - |lag|), before it is scored: keeps the "
        "score when the window is a sizeable part of the trial (default: "
        "none)")


def _add_output_options(command, json_help: str, plot_metavar: str,
                        plot_help: str) -> None:
    """--json and --plot, which both commands take: what they write differs
    (a table and one PNG per unit, or one neuron's results and one PNG)."""
    command.add_argument("--json", type=Path, metavar="FILE", help=json_help)
    command.add_argument("--plot", type=Path, metavar=plot_metavar,
                         help=plot_help)


def _add_surrogate_options(command, default: int) -> None:
    # Wrapped here, because the score command's raw formatter (kept for its
    # epilog's layout) would print it as one long line.
    group = command.add_argument_group("surrogate test", textwrap.fill(
        "Tests each score against K surrogate spike trains that keep what "
        "is not rhythm, and adds its p-value, (1 + surrogates scoring at "
        "least as high) / (K + 1), and z. Each surrogate costs one more "
        "scoring, spread over every core.", 76))
    group.add_argument("--surrogates", type=int, default=default,
                       metavar="K",
                       help=f"number of surrogates (default {default}"
                       + (": no test; 1000 is usual)" if default == 0 else
                          "; 0 turns the test off)"))
    group.add_argument("--seed", type=int, metavar="S",
                       help="seed of the surrogates, 0 to 2**64 - 1 "
                       "(default 1); the same seed gives the same p-values")
    group.add_argument("--surrogate-kind", choices=("isi-shuffle", "jitter"),
                       help="isi-shuffle (default): the intervals between "
                       "spikes in random order; jitter: every spike moved "
                       "by up to --jitter")
    group.add_argument("--jitter", metavar="J",
                       help="largest shift for --surrogate-kind jitter: "
                       "samples, or e.g. 25ms")


def main(argv=None) -> int:
    from ._units_command import window_argv
    try:
        args = _parser().parse_args(window_argv(
            sys.argv[1:] if argv is None else argv))
        return args.run(args)
    except (UsageError, ValueError, OSError) as error:
        print(f"vantorel: error: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("vantorel: interrupted", file=sys.stderr)
        return 130
