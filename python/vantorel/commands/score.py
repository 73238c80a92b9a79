"""``vantorel score FILE``: one neuron's score from a JSON or text file of
trials, with its surrogate test when asked for."""

from __future__ import annotations

import argparse
import warnings
from pathlib import Path

import numpy as np

from .._lengths import STAMP_UNITS, parse_length
from .._scoring import (SEQUENTIAL_EXCEEDANCES, VantorelWarning, score,
                        significance, verdict)
from ..plotting import plot_result
from ..readers import trialfile
from ..report import json_safe
from ._options import (SurrogateOptions, UsageError, add_correction_option,
                       add_form_options, add_output_options,
                       add_surrogate_options, add_trial_options, form_of)
from ._outputs import OutputPaths, write_figure, write_json
from ._provenance import score_provenance, short_form
from ._table import UNTESTED, decided_by

_FORMATS = """\
JSON input: {"fs": 1000, "trial_length": 3000, "band": [4, 100],
             "trials": [[12, 130, 255], [], [40.5, 77]]}
  trial_length in samples or as a length text ("3s"); every key but
  "trials" may be left out and given by the options, which take precedence.
Text input: one trial per line, time stamps in samples separated by
  whitespace; an empty line is a trial without spikes; lines starting with
  # are comments. --fs, --trial-length and --band are then required.
"""


def add_parser(commands) -> None:
    single = commands.add_parser(
        "score", help="score one neuron from a JSON or text file of trials",
        description="Scores one neuron from a file of trials.",
        epilog=_FORMATS,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    single.add_argument("file", type=Path, metavar="FILE")
    single.add_argument("--unit", dest="time_unit", choices=STAMP_UNITS,
                        default=STAMP_UNITS[0],
                        help=f"unit of the file's time stamps (default "
                        f"{STAMP_UNITS[0]}); s and ms are rounded to the "
                        f"nearest sample at --fs")
    # Optional here: a JSON file of trials may give them instead.
    add_trial_options(single, required=False,
                      fs_help="sampling rate of the time stamps")
    add_output_options(single,
                       json_help="write the results, arrays included, as "
                       "JSON", plot_metavar="FILE",
                       plot_help="write a PNG of the correlograms and "
                       "spectrum")
    add_form_options(single)
    add_correction_option(single)
    add_surrogate_options(single, default=0)
    single.set_defaults(run=main)


def main(args) -> int:
    paths = OutputPaths.from_argparse(args)
    paths.check([("FILE", args.file)])
    with paths.claim(plot_folder=False):
        return _run(args, paths)


def _run(args, paths: OutputPaths) -> int:
    source = trialfile.read(args.file, args.fs)
    trials = source.trials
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
    form = form_of(args.form, args.bin_size, args.correction)
    test = SurrogateOptions.from_argparse(args).test(fs, form.name)
    fmin, fmax = band
    in_form = dict(form=form.name,
                   bin_size=args.bin_size if form.bin_given else None)
    # The warnings are printed below as the command's own lines, once.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", VantorelWarning)
        result = score(trials, fs, length, fmin, fmax,
                       correction=args.correction, time_unit=args.time_unit,
                       **in_form)
        tested = (significance(trials, fs, length, fmin, fmax,
                               test.surrogates, test.seed, test.kind,
                               test.jitter, correction=args.correction,
                               time_unit=args.time_unit,
                               sequential=test.sequential, **in_form)
                  if test is not None and result.scored else None)
    p_value = tested.p_value if tested is not None else None
    decided = verdict(result.scored, test is not None, p_value,
                      result.band_edge)

    print(f"trials: {len(trials)}, trial length {length} samples "
          f"at {fs:g} Hz, band {fmin:g}-{fmax:g} Hz, {result.form_text}"
          + (f" ({result.rate:g} Hz)" if result.form == "robust" else ""))
    if result.scored:
        print(f"score: {result.score:.6g}")
    else:
        print(f"score: - (not scored: {result.reason})")
    print(f"confidence: {result.confidence:.6g}")
    print(f"frequency: {result.frequency:.6g} Hz" if result.scored
          else "frequency: -")
    print(f"half-width: {result.half_width} "
          f"{'bins' if result.form == 'robust' else 'samples'}")
    if args.correction == "overlap":
        print("correlograms divided by the trials' overlap envelope")
    for warning in result.warnings:
        print(f"warning: {warning}")
    if tested is not None:
        print(f"p-value: {tested.p_value:.6g} against {test.describe()}"
              + (f" ({tested.untestable_reason})"
                 if tested.untestable_reason else ""))
        print(f"z: {tested.z:.6g}")
        if tested.surrogates_used < test.surrogates:
            print(f"surrogates drawn: {tested.surrogates_used} of up to "
                  f"{test.surrogates}, stopped once {tested.exceedances} "
                  f"scored at least as high (p = {tested.exceedances} / "
                  f"{tested.surrogates_used})")
        if tested.unscorable:
            print(f"unscorable surrogates: {tested.unscorable}")
    elif test is not None:
        print("p-value: - (there is no score to test)")
    print(f"verdict: {decided}"
          + (f" (p = {p_value:.3g}; positive at {decided_by(False)})"
             if tested is not None and tested.untestable_reason is None
             else ""))
    if test is None:
        print(UNTESTED)
    if paths.json is not None:
        # The row a table would hold (as_row: the test's when it ran), then
        # what only this file holds: the settings, the arrays and the test's
        # surrogate scores.
        document = (tested if tested is not None else result).as_row()
        document.update({
            "score": result.score, "confidence": result.confidence,
            "frequency_hz": result.frequency, "scored": result.scored,
            "reason": result.reason, "warnings": result.warnings,
            "peak_bounds": result.peak_bounds,
            "flattened_fraction": result.flattened_fraction,
            "trial_scores": result.trial_scores,
            "half_width": result.half_width,
            "form": result.form, "bin_size": result.bin_size,
            "rate": result.rate, "verdict": decided,
            "band_edge": result.band_edge,
            "band_edge_hz": result.band_edge_hz,
            "band_peak_is_local": result.band_peak_is_local,
            "spectrum_peak_hz": result.spectrum_peak_hz,
            "spectrum_peak_magnitude": result.spectrum_peak_magnitude,
            "peak_bounds_s": result.peak_bounds_s,
            "correction": args.correction,
            # The stamps' rate as the core holds it (in single precision).
            "fs": float(np.float32(fs)), "trial_length": length,
            "band": [fmin, fmax],
            "frequencies": result.frequencies.tolist(),
            "spectrum": result.spectrum.tolist(),
            "lags": result.lags.tolist(),
            "averaged": result.averaged.tolist(),
            "flattened": result.flattened.tolist()})
        if tested is not None:
            document.update(
                surrogate_test=test.asdict(), p_value=tested.p_value,
                z=tested.z, surrogate_mean=tested.surrogate_mean,
                surrogate_sd=tested.surrogate_sd,
                exceedances=tested.exceedances,
                unscorable=tested.unscorable,
                surrogates_used=tested.surrogates_used,
                untestable_reason=tested.untestable_reason,
                jitter_used=tested.jitter_used,
                surrogate_scores=tested.surrogate_scores.tolist())
    provenance = score_provenance(
        args.file, fs, args.fs is not None,
        {"band": [fmin, fmax], "form": form.name,
         "bin_size": result.bin_size, "correction": args.correction,
         "trial_length": length, "time_unit": args.time_unit,
         "surrogates": 0 if test is None else test.surrogates,
         "kind": None if test is None else test.kind,
         "seed": None if test is None else test.seed,
         "jitter": None if test is None else test.jitter,
         "sequential": None if test is None else
         ("on" if test.sequential else "off"),
         "sequential_exceedances": SEQUENTIAL_EXCEEDANCES
         if test is not None and test.sequential else None},
        paths.command_line)
    if paths.json is not None:
        document["provenance"] = provenance
        write_json(paths.json, json_safe(document), allow_nan=False)
    if paths.plot is not None:
        write_figure(paths.plot, lambda path: plot_result(
            result, path, fmin, fmax, title=args.file.name,
            p_value=p_value, surrogate=tested,
            verdict_word=decided if test is not None else None,
            untestable_reason=(tested.untestable_reason
                               if tested is not None else None),
            footer=short_form(provenance, paths.provenance_file())))
    return 0
