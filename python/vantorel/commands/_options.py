"""The options the commands share, declared once, and the checked values
they stand for."""

from __future__ import annotations

import dataclasses
import re
import textwrap
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from .._lengths import EVENT_UNITS, parse_length
from ..bands import STANDARD_BANDS
from .._scoring import (DEFAULT_BIN_SIZE, DEFAULT_SEED, DEFAULT_SEQUENTIAL,
                        DEFAULT_SURROGATES, FORMS, SEQUENTIAL_EXCEEDANCES,
                        JITTER_KINDS, KIND_DESCRIPTIONS, KINDS, CORRECTIONS,
                        Form,
                        SurrogateSettings, default_kind, score_form,
                        surrogate_settings)


class UsageError(Exception):
    """A mistake in what was asked for, reported without a traceback."""


class Refused(UsageError):
    """A request refused before any work, because it would destroy or mix
    results (an output naming an input or another output, a file another
    run writes, a resume of other settings): one line, exit status 2."""


# What reads a recording: the package's readers, or SpikeInterface's.
READERS = ("vantorel", "spikeinterface")


def add_trial_options(command, required: bool, fs_help: str,
                      length_required=None, band_help=None) -> None:
    """--band, --trial-length and --fs, which every command takes;
    --trial-length required as `required` unless length_required says;
    --band required as `required` unless it has its own help (the runs
    over units, which scan the standard bands without it)."""
    command.add_argument("--band", nargs=2, type=float,
                         required=required and band_help is None,
                         metavar=("FMIN", "FMAX"),
                         help=band_help or "band of interest, Hz")
    command.add_argument("--trial-length", metavar="LEN",
                         required=(required if length_required is None
                                   else length_required),
                         help="trial length: samples, or e.g. 3s or 500ms")
    command.add_argument("--fs", type=float, metavar="HZ", help=fs_help)


def add_bands_option(command) -> None:
    """--bands, which units and study take."""
    command.add_argument(
        "--bands", nargs="+", metavar="NAME",
        help=f"score each unit in these bands: {', '.join(_band_names())}"
        f", or FMIN-FMAX in Hz (e.g. --bands 4-100 theta; default: every "
        f"standard band the binned rate holds)")


def _band_names() -> list:
    return [f"{b.label} {b.fmin:g}-{b.fmax:g}" for b in STANDARD_BANDS]


# The help of --band in the runs over units.
SCAN_BAND_HELP = ("one band of interest, Hz, instead of the scan of the "
                  "standard bands (see --bands); the classic form needs it")


def add_event_options(command, events_help: str, column_help: str,
                      label_help: str) -> None:
    """--events, --window, --events-column, --events-unit, --label,
    --reader, --si-format and --label-column, which units and study take
    (with their own help where they differ)."""
    command.add_argument("--events", type=Path, metavar="FILE",
                         help=events_help)
    command.add_argument("--window", nargs=2, metavar=("START", "END"),
                         help="the trial around each event, e.g. -0.5s 2.5s")
    command.add_argument("--events-column", metavar="NAME", help=column_help)
    command.add_argument("--events-unit", choices=EVENT_UNITS,
                         help=f"unit of the event times (default "
                         f"{EVENT_UNITS[0]})")
    command.add_argument("--label", action="append", metavar="LABEL",
                         help=label_help)
    command.add_argument("--reader", choices=READERS, default=READERS[0],
                         help="what reads the recording: the package's own "
                         "readers (default: a Kilosort/phy folder or an NWB "
                         "file), or SpikeInterface (a folder it saved, a "
                         "SortingAnalyzer, a sorter's output it ran; "
                         "pip install 'vantorel[spikeinterface]'); a "
                         "folder whose reading would run code is refused")
    command.add_argument("--si-format", metavar="NAME",
                         help="with --reader spikeinterface, the format of a "
                         "sorter's own output folder, read by "
                         "SpikeInterface's read_NAME (e.g. kilosort, phy, "
                         "mountainsort5, spykingcircus2)")
    command.add_argument("--label-column", metavar="NAME",
                         help="the column the units' labels come from (an "
                         "NWB units table's, or one of a Kilosort/phy "
                         "folder's cluster_*.tsv files); default: the "
                         "format's label columns, phy's curation first")


def window_argv(argv: list) -> list:
    """The arguments with the two values after --window kept as values when
    they start with a minus and a digit ("--window -0.5s 2.5s"): argparse
    would take "-0.5s" for an option. A leading space keeps a value from
    looking like one; the offset's grammar allows it."""
    argv = list(argv)
    for at, token in enumerate(argv):
        if token == "--":
            break
        if token == "--window":
            for value in range(at + 1, min(at + 3, len(argv))):
                if re.match(r"-[0-9.]", argv[value]):
                    argv[value] = " " + argv[value]
    return argv


def add_correction_option(command) -> None:
    command.add_argument(
        "--correction", choices=CORRECTIONS[1:],
        help="overlap: divide each trial's correlogram by the trials' "
        "overlap envelope, L / (L - |lag|), before it is scored: keeps the "
        "score when the window is a sizeable part of the trial (default: "
        "none; the classic form's option: given without --form it picks "
        "--form classic, the robust form always divides)")


def add_form_options(command) -> None:
    """--form and --bin-size, which every command takes; robust by
    default."""
    command.add_argument(
        "--form", choices=FORMS, default=None,
        help="robust (default; classic when --correction is given): the "
        "stamps counted in bins of --bin-size and scored at the binned rate "
        "with the overlap correction, so that the answer does not hang on "
        "the rig's sampling rate; classic: the stamps scored at their own "
        "rate, the method's own form")
    command.add_argument(
        "--bin-size", metavar="LEN",
        help=f"the robust form's bin width, e.g. {DEFAULT_BIN_SIZE * 1000:g}ms "
        f"(the default) or 0.002s; at least a sample, at most 1 / (2 fmax)")


def form_of(form: str, bin_size: Optional[str],
            correction: Optional[str]) -> Form:
    """The checked form of --form, --bin-size and --correction; raises
    UsageError for options that do not go together, ValueError for a bin
    size that is not a length (the core refuses one the rate or the band
    cannot take)."""
    if form == "classic" and bin_size is not None:
        raise UsageError("--bin-size goes with --form robust")
    if form == "robust" and correction is not None:
        raise UsageError("--correction goes with --form classic: the "
                         "robust form always divides by the trials' overlap "
                         "envelope")
    try:
        return score_form(form, bin_size, correction)
    except ValueError as error:
        raise ValueError(str(error).replace("bin_size", "--bin-size",
                                            1)) from None


def add_output_options(command, json_help: str, plot_metavar: str,
                       plot_help: str) -> None:
    """--json and --plot, which score and units take: what they write
    differs (one neuron's results and one PNG, or a table and one PNG per
    unit)."""
    command.add_argument("--json", type=Path, metavar="FILE", help=json_help)
    command.add_argument("--plot", type=Path, metavar=plot_metavar,
                         help=plot_help)


def add_report_option(command) -> None:
    """--report, which units and study take."""
    command.add_argument("--report", type=Path, metavar="FILE.html",
                         help="write one self-contained HTML page: how the "
                         "results were made, the summary figure and the "
                         "table, sortable and filterable, each row opening "
                         "its unit's figure (drawn when the run ends)")


def add_surrogate_options(command, default: Optional[int] = None) -> None:
    """The surrogate test's options; K by default the core's
    (DEFAULT_SURROGATES), or `default` (0: no test unless asked)."""
    if default is None:
        default = DEFAULT_SURROGATES
    # Wrapped here, because the score command's raw formatter (kept for its
    # epilog's layout) would print it as one long line.
    group = command.add_argument_group("surrogate test", textwrap.fill(
        "Tests each score against K surrogate spike trains that keep what "
        "is not rhythm, and adds its p-value, (1 + surrogates scoring at "
        "least as high) / (K + 1), and z. Each surrogate costs one more "
        "scoring, spread over every core; with --sequential on (the "
        f"default) a test stops once {SEQUENTIAL_EXCEEDANCES} surrogates "
        "have scored as high, its p then "
        f"{SEQUENTIAL_EXCEEDANCES} / (surrogates drawn), and the units "
        "that may be significant across the run (for one neuron, a p at "
        "or below 0.05) are drawn on to K.", 76))
    group.add_argument("--surrogates", type=int, default=default,
                       metavar="K",
                       help=f"number of surrogates, the most a test draws "
                       f"with --sequential on (default {default}"
                       + (f": no test; {DEFAULT_SURROGATES} is usual)"
                          if default == 0 else "; 0 turns the test off)"))
    group.add_argument("--seed", type=int, metavar="S",
                       help=f"seed of the surrogates, 0 to 2**64 - 1 "
                       f"(default {DEFAULT_SEED}); the same seed gives the "
                       f"same p-values")
    group.add_argument("--surrogate-kind", choices=KINDS, metavar="KIND",
                       help=kinds_help())
    group.add_argument("--jitter", metavar="J",
                       help="largest shift for --surrogate-kind jitter: "
                       "samples, or e.g. 25ms")
    group.add_argument("--sequential", choices=("on", "off"),
                       help=f"on (the default): stop a test once "
                       f"{SEQUENTIAL_EXCEEDANCES} surrogates have scored at "
                       f"least as high, K then the most it draws; every p "
                       f"below {SEQUENTIAL_EXCEEDANCES} / K is the fixed "
                       f"test's. off: always K surrogates")


def kinds_help() -> str:
    """The kinds as the core describes them, in its order, each with the
    forms it is the default of: "isi-shuffle (the classic form's default):
    the intervals between spikes in random order; ..."."""
    parts = []
    for kind in KINDS:
        forms = [form for form in FORMS if default_kind(form) == kind]
        default = "".join(f" (the {form} form's default)" for form in forms)
        parts.append(f"{kind}{default}: {KIND_DESCRIPTIONS[kind]}")
    return "; ".join(parts)


@dataclass(frozen=True)
class SurrogateTest:
    """The surrogate test a run asked for, checked, its jitter in samples;
    written as it is into the JSON files."""

    surrogates: int
    seed: int
    kind: str
    jitter: Optional[int]
    sequential: bool = DEFAULT_SEQUENTIAL

    def settings(self, threads: Optional[int] = None) -> SurrogateSettings:
        """The library's checked settings, on `threads` (None: every
        core)."""
        return surrogate_settings(self.surrogates, self.seed, self.kind,
                                  self.jitter, threads, self.sequential)

    def describe(self) -> str:
        return describe_test(self.surrogates, self.seed, self.kind,
                             self.jitter, self.sequential)

    def asdict(self) -> dict:
        return dataclasses.asdict(self)


def describe_test(surrogates, seed, kind, jitter, sequential=False) -> str:
    """"1000 isi-shuffle surrogates, seed 1", with " of J samples" for a
    jitter; sequential: "up to 1000 ..., stopping once 10 score as
    high"."""
    shift = f" of {jitter} samples" if jitter else ""
    text = f"{surrogates} {kind} surrogates{shift}, seed {seed}"
    if sequential:
        text = (f"up to {text}, stopping once "
                f"{SEQUENTIAL_EXCEEDANCES} score as high")
    return text


@dataclass(frozen=True)
class SurrogateOptions:
    """--surrogates, --seed, --surrogate-kind and --jitter as given (the
    jitter a length text, until a rate turns it into samples)."""

    surrogates: int = 0
    seed: Optional[int] = None
    kind: Optional[str] = None
    jitter: Optional[str] = None
    # "on" or "off" as given; None: the default.
    sequential: Optional[str] = None

    @classmethod
    def from_argparse(cls, args) -> "SurrogateOptions":
        return cls(args.surrogates, args.seed, args.surrogate_kind,
                   args.jitter, getattr(args, "sequential", None))

    def is_sequential(self) -> bool:
        """Whether the test may stop early."""
        return (DEFAULT_SEQUENTIAL if self.sequential is None
                else self.sequential == "on")

    def test(self, fs: float,
             form: str = "classic") -> Optional[SurrogateTest]:
        """The checked test at the rate fs, or None without --surrogates;
        the kind, when none is given, the form's own. Raises UsageError for
        options that do not go together, ValueError for a jitter that is
        not a length."""
        jitter = (parse_length(self.jitter, fs) if self.jitter is not None
                  else None)
        if self.surrogates == 0:
            given = [name for name, value in (
                ("--seed", self.seed), ("--surrogate-kind", self.kind),
                ("--jitter", self.jitter),
                ("--sequential", self.sequential)) if value is not None]
            if given:
                raise UsageError(f"{', '.join(given)} "
                                 f"{'needs' if len(given) == 1 else 'need'} "
                                 f"--surrogates K")
            return None
        if self.surrogates < 0:
            raise UsageError(f"--surrogates must be 0 (no test) or more, got "
                             f"{self.surrogates}")
        kind = self.kind or default_kind(form)
        if kind in JITTER_KINDS and jitter is None:
            raise UsageError(f"--surrogate-kind {kind} needs --jitter J")
        if kind not in JITTER_KINDS and jitter is not None:
            raise UsageError(f"--jitter goes with --surrogate-kind "
                             f"{' or '.join(JITTER_KINDS)}")
        return SurrogateTest(self.surrogates,
                             DEFAULT_SEED if self.seed is None else self.seed, kind,
                             jitter, self.is_sequential())

    def describe(self, form: str = "classic") -> str:
        """The test as the options give it, before a rate turns the jitter
        into samples (the jitter's text stands where its samples would)."""
        return describe_test(self.surrogates,
                             DEFAULT_SEED if self.seed is None else self.seed,
                             self.kind or default_kind(form), self.jitter,
                             self.is_sequential())


def add_overwrite_option(parser) -> None:
    """--overwrite: a table of an earlier run that holds rows is replaced
    only when the user says so (or --resume goes on from it)."""
    parser.add_argument("--overwrite", action="store_true",
                        help="replace the --csv/--jsonl files of an earlier "
                        "run that hold rows (without it, or --resume, such "
                        "a run is refused)")
