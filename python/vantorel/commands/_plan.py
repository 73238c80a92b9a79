"""What a units run scores: the request (the options, or a manifest row's
settings) and the plan made from it (the recording read, the rate, the
trials' windows, the units), which ``units`` and ``study`` both build."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

import numpy as np

from .. import _core
from .._lengths import MAX_TRIAL_LENGTH, parse_length, parse_offset
from ..events import read_events
from ..readers import MissingSampleRate, Recording, read_recording
from .._scoring import Form
from ._options import SurrogateOptions, SurrogateTest, UsageError, form_of


@dataclass(frozen=True)
class UnitsRequest:
    """A units run's settings as given: texts and numbers only, so that a
    study's task can carry it. Lengths and window bounds are length texts
    ("3s"), turned into samples at the recording's rate."""

    path: Optional[Path] = None      # a Kilosort/phy folder or an NWB file
    band: Optional[tuple] = None     # (fmin, fmax), Hz
    fs: Optional[float] = None       # None: the recording's own rate
    trial_length: Optional[str] = None
    window: Optional[tuple] = None   # (start, end) around each event
    events: Optional[Path] = None
    events_column: Optional[str] = None
    events_unit: Optional[str] = None
    labels: Optional[tuple] = None   # score only units of these labels
    units: Optional[tuple] = None    # score only these units
    recording_length: Optional[str] = None
    surrogates: SurrogateOptions = field(default_factory=SurrogateOptions)
    correction: Optional[str] = None
    form: str = "robust"             # "robust" or "classic"
    bin_size: Optional[str] = None   # the robust form's bin, e.g. "1ms"
    threads: Optional[int] = None    # in all; None: one per core

    @classmethod
    def from_argparse(cls, args) -> "UnitsRequest":
        """The request of a units command's arguments; a command without
        an option (study has no --units) leaves its setting None."""
        def given(name):
            value = getattr(args, name, None)
            return None if value is None else tuple(value)

        return cls(path=getattr(args, "directory", None), band=given("band"),
                   fs=args.fs, trial_length=args.trial_length,
                   window=given("window"), events=args.events,
                   events_column=args.events_column,
                   events_unit=args.events_unit, labels=given("label"),
                   units=given("units"),
                   recording_length=getattr(args, "recording_length", None),
                   surrogates=SurrogateOptions.from_argparse(args),
                   correction=args.correction, form=args.form,
                   bin_size=args.bin_size,
                   threads=getattr(args, "threads", None))


@dataclass(frozen=True, eq=False)
class UnitsPlan:
    """What a units run scores, made from its request by ``plan_units``."""

    recording: Recording
    fs: float
    test: Optional[SurrogateTest]
    fmin: float
    fmax: float
    n_samples: int            # the recording's length
    length_source: str        # where that length came from
    window: tuple             # (start, end) in samples around each event
    origin: Optional[str]     # what the events are; None back to back
    trial_length: int         # samples
    half_width: int           # M, samples at the form's rate
    units: list               # the units scored, in order
    notes: list               # the reader's, and the choice of units'
    starts: np.ndarray        # each kept window's first sample
    dropped: int              # windows left out, outside the recording
    form: Form                # the form the units are scored in

    @property
    def n_trials(self) -> int:
        return int(self.starts.size)


def plan_units(request: UnitsRequest) -> UnitsPlan:
    """Reads the recording and works out the trials and the units; raises
    UsageError or ValueError, naming what is wrong."""
    if request.threads is not None and request.threads < 1:
        raise UsageError(f"--threads must be 1 or more, got "
                         f"{request.threads}")
    path = request.path
    if path.is_file() and path.suffix.lower() != ".nwb":
        raise UsageError(f"{path}: expected a Kilosort/phy folder "
                         f"or an NWB file (.nwb); a file of one neuron's "
                         f"trials is scored with vantorel score")
    try:
        recording = read_recording(path, request.fs)
    except MissingSampleRate as error:
        raise UsageError(str(error)) from None
    fs = recording.sample_rate
    if fs is None:
        raise UsageError(f"{path} has no params.py with a "
                         f"sample_rate: give --fs")
    if recording.units.size == 0:
        raise ValueError(f"{path} holds no units")
    test = request.surrogates.test(fs)
    form = form_of(request.form, request.bin_size, request.correction)
    fmin, fmax = request.band

    if request.recording_length is not None:
        n_samples = parse_length(request.recording_length, fs, 2**63 - 1)
        source = "given"
    elif recording.n_samples is not None:
        n_samples, source = recording.n_samples, recording.length_source
    else:
        # The data go on at least to the last spike; past it nothing says
        # they do, so windows beyond it are left out.
        if recording.last_spike is None:
            raise ValueError(f"{path} holds no spikes")
        n_samples, source = recording.last_spike + 1, "up to the last spike"

    # The trials: around events, around the file's own trials, or back to
    # back.
    window = None
    if request.window is not None:
        window = tuple(parse_offset(v, fs) for v in request.window)
    if window is not None and request.trial_length is not None:
        raise UsageError("give --window START END or --trial-length, not "
                         "both")
    if request.events is not None:
        values = read_events(request.events, request.events_column)
        if request.events_unit == "samples":
            if np.any(values != np.trunc(values)):
                raise UsageError(f"{request.events}: event times in samples "
                                 f"must be whole numbers")
            events = values.astype(np.int64)
        else:
            events = np.rint(values * fs).astype(np.int64)
        origin = f"events of {request.events}"
        if window is None and request.trial_length is None:
            raise UsageError("--events needs --window START END (or "
                             "--trial-length for windows that start at "
                             "each event)")
    elif (request.events_column is not None
          or request.events_unit is not None):
        raise UsageError("--events-column and --events-unit go with "
                         "--events FILE")
    elif recording.events is not None:
        events, origin = recording.events, f"the trials of {path}"
        if window is None and request.trial_length is None:
            if recording.trial_length is None:
                raise UsageError(
                    f"the trials of {path} differ in duration: "
                    f"give --window START END")
            window = (0, recording.trial_length)
    else:
        if window is not None:
            raise UsageError("--window needs --events FILE (or a file with "
                             "a trials table)")
        if request.trial_length is None:
            raise UsageError("give --trial-length LEN (trials back to back) "
                             "or --events FILE --window START END")
        events, origin = None, None
    if window is None:
        window = (0, parse_length(request.trial_length, fs))
    if window[1] <= window[0]:
        raise UsageError(f"the window {request.window[0].strip()} to "
                         f"{request.window[1].strip()} has zero or negative "
                         f"length")
    length = window[1] - window[0]
    if length > MAX_TRIAL_LENGTH:
        raise UsageError(f"the window of {length} samples exceeds "
                         f"{MAX_TRIAL_LENGTH} samples")
    if events is None:
        n_trials = n_samples // length
        if n_trials < 1:
            raise ValueError(
                f"the recording ({n_samples} samples) is shorter than one "
                f"trial of {length} samples")
        events = np.arange(n_trials, dtype=np.int64) * length
    # In the robust form, the bin width at this rate and band too.
    half_width = _core.check_settings(fs, fmin, fmax, length, form.name,
                                      form.bin_seconds)

    # The units: chosen by id and by label.
    units = [int(u) for u in recording.units]
    notes = list(recording.notes)
    if request.units is not None:
        missing = [u for u in request.units if u not in set(units)]
        if missing:
            raise ValueError(f"no spikes of unit(s) "
                             f"{', '.join(map(str, missing))}")
        units = list(request.units)
    labels = request.labels
    if labels:
        if not recording.labels:
            raise UsageError(f"{path} has no unit labels, so "
                             f"--label cannot choose units")
        unlabelled = [u for u in units if recording.label(u) is None]
        chosen = [u for u in units if recording.label(u) in labels
                  or recording.label(u) is None]
        if unlabelled:
            notes.append(f"--label {' '.join(labels)}: unit"
                         f"{'s' if len(unlabelled) > 1 else ''} "
                         f"{', '.join(map(str, unlabelled))} without a "
                         f"label kept")
        if not chosen:
            present = sorted(set(recording.labels.values()))
            raise UsageError(f"no unit is labelled "
                             f"{' or '.join(labels)} (the labels are "
                             f"{', '.join(present)})")
        units = chosen

    # Each window's first sample; windows before the recording's start or
    # past its end are left out (back-to-back ones never are).
    cut_from = events + window[0]
    kept_starts = cut_from[(cut_from >= 0) & (cut_from + length <= n_samples)]
    n_trials, dropped = kept_starts.size, cut_from.size - kept_starts.size
    if n_trials == 0:
        raise ValueError(f"no trial window lies within the recording "
                         f"({dropped} dropped)")
    return UnitsPlan(recording=recording, fs=fs, test=test, fmin=fmin,
                     fmax=fmax, n_samples=n_samples, length_source=source,
                     window=window, origin=origin, trial_length=length,
                     half_width=half_width, units=units, notes=notes,
                     starts=kept_starts, dropped=dropped, form=form)
