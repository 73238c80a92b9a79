"""What a units run scores: the request (the options, or a manifest row's
settings) and the plan made from it (the recording read, the rate, the
trials' windows by the library's rule, the units), which ``units`` and
``study`` both build."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

import numpy as np

from .. import _core
from .._checks import MAX_SAMPLE, printable
from .._lengths import parse_length
from .._scoring import Form
from ..bands import Band, chosen_bands
from ..events import read_events, unit_mistake
from ..readers import MissingSampleRate, Recording, read_recording
from ..sources import read_spikeinterface
from ..trials import (NoTrialInRecording, TrialWindows, band_trial_length,
                      cut_trials, holds_band, shortest_trial, to_samples,
                      trial_windows)
from ._options import (READERS, SurrogateOptions, SurrogateTest, UsageError,
                       form_of)

# The most trials a run cuts: a day of 10 ms trials. More comes from a
# length in the wrong unit, and would only fill the memory with empty
# trials.
MAX_TRIALS = 10_000_000
# A last spike that lies beyond this many times the point where 99.9 % of
# the spikes end (and a second more) is taken for a stray one.
_STRAY_FACTOR = 2


@dataclass(frozen=True)
class UnitsRequest:
    """A units run's settings as given: texts and numbers only, so that a
    study's task can carry it. Lengths and window bounds are length texts
    ("3s"), turned into samples at the recording's rate."""

    path: Optional[Path] = None      # a Kilosort/phy folder or an NWB file
    band: Optional[tuple] = None     # (fmin, fmax), Hz: one band
    bands: Optional[tuple] = None    # band names or "FMIN-FMAX" texts
    fs: Optional[float] = None       # None: the recording's own rate
    trial_length: Optional[str] = None
    window: Optional[tuple] = None   # (start, end) around each event
    events: Optional[Path] = None
    events_column: Optional[str] = None
    events_unit: Optional[str] = None
    labels: Optional[tuple] = None   # score only units of these labels
    label_column: Optional[str] = None  # the labels' column; None: known
    reader: Optional[str] = None     # "spikeinterface"; None: our own
    si_format: Optional[str] = None  # SpikeInterface's read_<si_format>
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
                   bands=given("bands"),
                   fs=args.fs, trial_length=args.trial_length,
                   window=given("window"), events=args.events,
                   events_column=args.events_column,
                   events_unit=args.events_unit, labels=given("label"),
                   label_column=getattr(args, "label_column", None),
                   reader=_reader(getattr(args, "reader", None)),
                   si_format=getattr(args, "si_format", None),
                   units=given("units"),
                   recording_length=getattr(args, "recording_length", None),
                   surrogates=SurrogateOptions.from_argparse(args),
                   correction=args.correction, form=args.form,
                   bin_size=args.bin_size,
                   threads=getattr(args, "threads", None))


def _reader(name: Optional[str]) -> Optional[str]:
    """--reader as the request keeps it: None for the package's own
    readers, so that the settings of a run that did not name one stay as
    an earlier version recorded them."""
    return None if name in (None, READERS[0]) else name


@dataclass(frozen=True, eq=False)
class BandPlan:
    """One band of a units run: the trials its units are cut into and its
    window, or the length it needs when the given trials cannot hold it."""

    band: Band
    windows: TrialWindows
    half_width: Optional[int]  # M at the form's rate; None: not held
    needs: Optional[int] = None  # samples, the shortest trial that holds it

    @property
    def label(self) -> str:
        return self.band.label

    @property
    def fits(self) -> bool:
        return self.half_width is not None

    @property
    def trial_length(self) -> int:
        return self.windows.trial_length

    @property
    def n_trials(self) -> int:
        return self.windows.n_trials


@dataclass(frozen=True, eq=False)
class UnitsPlan:
    """What a units run scores, made from its request by ``plan_units``:
    each unit in each band."""

    recording: Recording
    fs: float
    test: Optional[SurrogateTest]
    bands: tuple              # BandPlan of each band, in order
    n_samples: int            # the recording's length
    length_source: str        # where that length came from
    origin: Optional[str]     # what the events are; None back to back
    units: list               # the units scored, in order
    notes: list               # the reader's, and the choice of units'
    form: Form                # the form the units are scored in

    @property
    def window(self) -> tuple:
        """(start, end) in samples around each event (every band's)."""
        return self.bands[0].windows.window

    @property
    def dropped(self) -> int:
        """Windows left out, outside the recording (around events)."""
        return self.bands[0].windows.dropped

    @property
    def scan(self) -> bool:
        """Whether the units are scored in more than one band."""
        return len(self.bands) > 1

    def band(self, label: str) -> BandPlan:
        return next(b for b in self.bands if b.label == label)

    @property
    def keys(self) -> list:
        """(unit, band label) of every row, units in order, each unit's
        bands in order."""
        return [(u, b.label) for u in self.units for b in self.bands]

    def trials(self, unit, band: BandPlan) -> list:
        """The unit's trials in a band, cut as every unit's are."""
        return cut_trials(self.recording.spikes(unit), band.windows)


def plan_units(request: UnitsRequest) -> UnitsPlan:
    """Reads the recording and works out the trials and the units; raises
    UsageError or ValueError, naming what is wrong."""
    if request.threads is not None and request.threads < 1:
        raise UsageError(f"--threads must be 1 or more, got "
                         f"{request.threads}")
    check_band_options(request.band, request.bands, request.form,
                       request.correction)
    if request.fs is not None and not (math.isfinite(request.fs)
                                       and request.fs > 0):
        raise UsageError(f"--fs must be a positive number of Hz, got "
                         f"{request.fs:g}")
    path = request.path
    if request.si_format is not None and request.reader != "spikeinterface":
        raise UsageError("--si-format names a format SpikeInterface reads: "
                         "give it with --reader spikeinterface")
    if request.reader == "spikeinterface":
        recording = read_spikeinterface(path, request.fs, request.si_format,
                                        request.label_column)
    elif path.is_file() and path.suffix.lower() != ".nwb":
        raise UsageError(f"{path}: expected a Kilosort/phy folder "
                         f"or an NWB file (.nwb); a file of one neuron's "
                         f"trials is scored with vantorel score")
    else:
        try:
            recording = read_recording(path, request.fs,
                                       request.label_column)
        except MissingSampleRate as error:
            raise UsageError(str(error)) from None
    fs = recording.sample_rate
    if fs is None:
        raise UsageError(f"{path} has no params.py with a "
                         f"sample_rate: give --fs")
    if recording.units.size == 0:
        raise ValueError(f"{path} holds no units")
    form = form_of(request.form, request.bin_size, request.correction)
    test = request.surrogates.test(fs, form.name)
    bands, band_notes = run_bands(request, form, fs)

    notes = list(recording.notes)
    notes.extend(_rate_notes(request, recording))
    notes.extend(band_notes)

    # The recording's end: the raw data's length where the input gives it,
    # else the end of the last trial the file defines, else the last
    # spike (the reader says which of the first two it found).
    if request.recording_length is not None:
        try:
            n_samples = parse_length(request.recording_length, fs,
                                     MAX_SAMPLE)
        except ValueError as error:
            raise UsageError(f"--recording-length: {error}") from None
        source = "given"
    elif recording.n_samples is not None:
        n_samples, source = recording.n_samples, recording.length_source
    else:
        # The data go on at least to the last spike; past it nothing says
        # they do, so windows beyond it are left out.
        if recording.last_spike is None:
            raise ValueError(f"{printable(path)} holds no spikes")
        n_samples, source = recording.last_spike + 1, "up to the last spike"
        stray = _stray_last_spike(recording, fs)
        if stray is not None:
            notes.append(stray)

    # The trials: around events, around the file's own trials, or back to
    # back.
    window = request.window
    if window is not None and request.trial_length is not None:
        raise UsageError("give --window START END or --trial-length, not "
                         "both")
    values = None
    if request.events is not None:
        values = read_events(request.events, request.events_column)
        events_unit = request.events_unit or "s"
        if (events_unit == "samples" and values.size
                and np.any(values != np.trunc(values))):
            raise UsageError(f"{printable(request.events)}: event times in "
                             f"samples must be whole numbers (seconds? "
                             f"leave out --events-unit samples)")
        try:
            events = to_samples(values, fs, events_unit,
                                printable(request.events))
        except ValueError as error:
            raise UsageError(str(error)) from None
        if events_unit == "samples":
            seconds = _looks_like_seconds(values, fs)
            if seconds is not None:
                notes.append(seconds)
        origin = f"events of {printable(request.events)}"
        if window is None and request.trial_length is None:
            raise UsageError("--events needs --window START END (or "
                             "--trial-length for windows that start at "
                             "each event)")
    elif (request.events_column is not None
          or request.events_unit is not None):
        raise UsageError("--events-column and --events-unit go with "
                         "--events FILE")
    elif recording.events is not None:
        events, origin = recording.events, f"the trials of {printable(path)}"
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
        events, origin = None, None
    given = (None if request.trial_length is None
             else parse_length(request.trial_length, fs))
    # Without a length or events, each band's trials back to back fit it.
    lengths = [given if given is not None or events is not None
               else band_trial_length(fs, b.fmin, b.fmax, form)
               for b in bands]
    cut = {}
    outside = None
    for length in lengths:
        if length in cut:
            continue
        if events is None and n_samples // length > MAX_TRIALS:
            raise UsageError(
                f"the recording of {n_samples} samples "
                f"({'--recording-length' if source == 'given' else source})"
                f" makes {n_samples // length} trials of {length} samples, "
                f"more than {MAX_TRIALS}: is its length in samples?")
        # Window bounds are offset texts, or samples; the events are
        # samples.
        try:
            cut[length] = trial_windows(
                fs, n_samples, trial_length=length, events=events,
                window=window, events_unit="samples")
        except NoTrialInRecording as error:
            cut[length], outside = error.windows, error
    planned = []
    for band, length in zip(bands, lengths):
        windows = cut[length]
        if len(bands) > 1 and not holds_band(fs, band.fmin, band.fmax,
                                             windows.trial_length, form):
            # A band of a scan that the given trials cannot hold.
            planned.append(BandPlan(band, windows, None, shortest_trial(
                fs, band.fmin, band.fmax, form)))
            continue
        # In the robust form, the bin width at this rate and band too; one
        # band the trials cannot hold is refused here.
        planned.append(BandPlan(band, windows, _core.check_settings(
            fs, band.fmin, band.fmax, windows.trial_length, form.name,
            form.bin_seconds)))
    windows = planned[0].windows

    # The units: chosen by id and by label.
    units = [int(u) for u in recording.units]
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

    # Windows before the recording's start or past its end are left out
    # (back-to-back ones never are).
    kept_starts, length = windows.starts, windows.trial_length
    mistake = None
    if values is not None:
        mistake = unit_mistake(values, request.events_unit or "s", fs,
                               n_samples, windows.window)
    if outside is not None:
        raise ValueError(f"{outside}" + (f": {mistake}" if mistake else ""))
    if origin is not None:
        late = int(np.count_nonzero(events >= n_samples))
        if late:
            notes.append(f"warning: {late} of the {events.size} "
                         f"{origin} lie past the recording's end (sample "
                         f"{n_samples}, {source}); their trials are left "
                         f"out")
        if not any(_spikes_in(recording.spikes(u), kept_starts, length)
                   for u in units):
            raise ValueError(f"every trial is empty: no spike of "
                             f"{_of_units(len(units))} lies in a trial "
                             f"window"
                             + (f"; {mistake}" if mistake else ""))
        overlap = _overlap_note(recording, units, kept_starts, length, fs)
        if overlap is not None:
            notes.append(overlap)
    return UnitsPlan(recording=recording, fs=fs, test=test,
                     bands=tuple(planned), n_samples=n_samples,
                     length_source=source, origin=origin, units=units,
                     notes=notes, form=form)


def check_band_options(band, bands, form: str,
                       correction: Optional[str] = None) -> None:
    """Refuses --band with --bands, and the classic form without one band,
    in one line each (naming --correction when it is what asked for the
    classic form)."""
    if band is not None and bands is not None:
        raise UsageError("give --band FMIN FMAX (one band) or --bands NAME "
                         "..., not both")
    if form == "classic" and band is None:
        asked = ("--form classic" if correction is None else
                 f"--correction {correction} goes with --form classic, "
                 f"which")
        raise UsageError(f"{asked} scores one band: give it with --band "
                         f"FMIN FMAX")


def run_bands(request: UnitsRequest, form: Form, fs: float) -> tuple:
    """The bands of a request (--band, --bands, or the standard set) and
    their notes; raises UsageError in one line for bands that do not go
    together or do not fit."""
    check_band_options(request.band, request.bands, form.name,
                       request.correction)
    fmin, fmax = request.band if request.band is not None else (None, None)
    try:
        return chosen_bands(request.bands, fmin, fmax,
                            nyquist=form.rate_at(fs) / 2, form=form.name)
    except ValueError as error:
        raise UsageError(str(error)) from None


def rate_origin(plan: UnitsPlan, request: UnitsRequest) -> str:
    """What the header adds to the rate when --fs chose the grid that a
    file's times in seconds are put on (an NWB file):
    the rate is then no property of the file, and a wrong one changes every
    spike's sample."""
    if request.fs is None or plan.recording.format != "nwb":
        return ""
    return " (--fs: the grid the file's times in seconds are put on)"


def _rate_notes(request: UnitsRequest, recording: Recording) -> list:
    """What a rate given with --fs means beside the file's own: for sample
    indices (Kilosort) a warning, since every frequency scales with it; for
    times in seconds (NWB) the grid they are put on."""
    own, fs = recording.own_rate, request.fs
    if fs is None or own is None or float(fs) == own:
        return []
    if recording.format == "nwb":
        return [f"--fs {fs:g} Hz: the spike times of "
                f"{printable(recording.path)} (seconds) are put on a grid of {fs:g} Hz rather than the "
                f"file's own {own:g} Hz"]
    return [f"warning: --fs {fs:g} Hz differs from the sampling rate "
            f"{printable(recording.path)} gives ({own:g} Hz): its spike "
            f"times are sample indices, so every frequency is scaled by "
            f"{fs / own:g} (a 40 Hz rhythm reads as {40 * fs / own:.3g} Hz); "
            f"leave --fs out unless that rate is wrong"]


def _stray_last_spike(recording: Recording, fs: float) -> Optional[str]:
    """A warning when the recording is taken to end at a last spike that
    lies far beyond the rest."""
    last, bulk = recording.last_spike, recording.bulk_end
    if last is None or bulk is None or last <= _STRAY_FACTOR * bulk + fs:
        return None
    return (f"warning: the recording is taken to end at its last spike, "
            f"sample {last} ({last / fs:g} s), but 99.9 % of the spikes come "
            f"by sample {bulk} ({bulk / fs:g} s): give --recording-length "
            f"if the data end earlier")


def _looks_like_seconds(values: np.ndarray, fs: float) -> Optional[str]:
    """A warning when events given in samples all lie in the first second:
    likely seconds."""
    if values.size < 2 or values.max() >= fs:
        return None
    return (f"warning: the {values.size} event times given in samples all "
            f"lie in the first second ({values.min():g} to "
            f"{values.max():g} samples at {fs:g} Hz): seconds? leave out "
            f"--events-unit samples")


def _spikes_in(times: np.ndarray, starts: np.ndarray, length: int) -> bool:
    """Whether any of the ascending `times` lies in a window."""
    if not times.size:
        return False
    ordered = np.sort(starts)
    at = np.searchsorted(times, ordered, side="left")
    return bool(np.any((at < times.size)
                       & (times[np.minimum(at, times.size - 1)]
                          < ordered + length)))


def _overlap_note(recording: Recording, units: list, starts: np.ndarray,
                  length: int, fs: float) -> Optional[str]:
    """One warning line when trial windows overlap (repeated events are
    windows that overlap wholly): how many, by how much, and how many
    spikes enter two or more trials."""
    ordered = np.sort(starts)
    gaps = np.diff(ordered)
    overlapping = gaps < length
    if not overlapping.any():
        return None
    deepest = int(length - gaps[overlapping].min())
    repeated = int(np.count_nonzero(gaps == 0))
    ends = ordered + length
    twice = 0
    for unit in units:
        times = recording.spikes(unit)
        inside = (np.searchsorted(ordered, times, side="right")
                  - np.searchsorted(ends, times, side="right"))
        twice += int(np.count_nonzero(inside >= 2))
    return (f"warning: trial windows overlap: {int(overlapping.sum())} of "
            f"{ordered.size} start before the one before ends, by up to "
            f"{deepest} samples ({deepest / fs:g} s)"
            + (f"; {repeated} events repeat an earlier one" if repeated
               else "")
            + f"; {twice} spikes of {_of_units(len(units))} enter two or "
            f"more trials, so they count more than once")


def _of_units(count: int) -> str:
    """"the unit" or "the 3 units"."""
    return "the unit" if count == 1 else f"the {count} units"
