"""How an output was made, written with it: the version, the command line,
the date, the input's identity, the sampling rate and every setting that
changes a number; and the comparison that lets --resume go on only from
an output of the same input and settings.

The settings are the units request's fields, taken generically: a field
added to the request enters the provenance, and the comparison, as it is.
"""

from __future__ import annotations

import dataclasses
import hashlib
import json
import math
import os
from datetime import datetime, timezone
from pathlib import Path
from typing import Optional

import numpy as np

from .._checks import printable
from .._scoring import SEQUENTIAL_EXCEEDANCES
from .._version import VERSION
from ..readers.kilosort import LABEL_SOURCES, read_params

# The request's fields that change no number, left out of the settings:
# the input's path (its identity stands for it), the threads (the results
# do not depend on them) and the rate as given (the rate used, and where
# it came from, are recorded apart). Every other field, nested ones
# included, is a number-changing setting.
UNCOMPARED_FIELDS = frozenset({"path", "threads", "fs"})

# The order in which the settings are listed and compared; a setting not
# named here follows, in the request's order.
SETTINGS_ORDER = ("band", "form", "correction", "bin_size", "trial_source",
                  "trial_length", "window", "trials", "trial_starts",
                  "events", "events_column", "events_unit",
                  "recording_length", "recording_length_source", "labels",
                  "units", "surrogates", "kind", "seed", "jitter",
                  "sequential", "sequential_exceedances")

# The options a setting is given by, where its name does not say.
_OPTION_NAMES = {"labels": "--label", "kind": "--surrogate-kind",
                 "trial_source": "the trials' source",
                 "trials": "the number of trials",
                 "trial_starts": "the trials' starts (SHA-256)",
                 "recording_length": "the recording's length (samples)",
                 "recording_length_source": "where the recording's length "
                 "comes from",
                 "sequential_exceedances": "the sequential rule's h (the "
                 "surrogates at least as high that stop a test)"}

# A Kilosort/phy folder's files that hold its spikes: their bytes are the
# input's size.
SPIKE_FILES = ("spike_times.npy", "spike_clusters.npy")


def now() -> str:
    """The date and time, UTC, ISO 8601 to the second."""
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def spikes_sha256(recording, units) -> str:
    """SHA-256 of the spikes as scored (in samples): for each unit in
    order, its id (uint64), its spike count (uint64) and its spikes'
    sample indices (int64), all little-endian. A Kilosort folder and its
    NWB mirror hash alike."""
    digest = hashlib.sha256()
    for unit in units:
        spikes = np.ascontiguousarray(recording.spikes(unit), dtype="<i8")
        digest.update(np.array([int(unit), spikes.size],
                               dtype="<u8").tobytes())
        digest.update(spikes.tobytes())
    return digest.hexdigest()


def indices_sha256(values) -> str:
    """SHA-256 of sample indices as int64, little-endian."""
    return hashlib.sha256(np.ascontiguousarray(values, dtype="<i8")
                          .tobytes()).hexdigest()


def file_sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def input_size(path: Path) -> int:
    """The bytes of the input: a file's size, or those of the files that
    hold a Kilosort/phy folder's spikes."""
    path = Path(path)
    if path.is_dir():
        return sum((path / name).stat().st_size for name in SPIKE_FILES
                   if (path / name).is_file())
    return path.stat().st_size


def recording_inputs(path: Path) -> list:
    """The files a recording is read from, as (what, path): an NWB or trial
    file itself; of a Kilosort/phy folder its arrays (every .npy), its
    params.py and label files, and the raw data file params.py names."""
    path = Path(path)
    if not path.is_dir():
        return [("the recording", path)]
    names = {name for name in SPIKE_FILES} | {"params.py"} | {
        name for name, _ in LABEL_SOURCES}
    found = [(f"the recording's {name}", path / name) for name in
             sorted(names)]
    found += [(f"the recording's {p.name}", p) for p in
              sorted(path.glob("*.npy")) if p.name not in names]
    try:
        params = read_params(path / "params.py")
    except Exception:  # the reader says what is wrong with it
        params = {}
    raw = params.get("dat_path")
    for item in (raw if isinstance(raw, (list, tuple)) else [raw]):
        if isinstance(item, str) and item:
            dat = Path(item)
            found.append(("the recording's raw data file",
                          dat if dat.is_absolute() else path / dat))
    return found


def request_inputs(request, recording: str = "PATH",
                   events: str = "--events") -> list:
    """The inputs of a units request, as (what, path): the recording's
    files (what `recording` names) and the events file (`events`)."""
    found = [(f"{recording}, {what}", path)
             for what, path in recording_inputs(request.path)]
    if request.events is not None:
        found.append((events, request.events))
    return found


def _plain(value):
    """A setting as JSON holds it: paths as absolute texts, tuples as
    lists, anything else JSON has no type for as its text."""
    if isinstance(value, Path):
        return os.path.abspath(value)
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, (np.integer,)):
        return int(value)
    if isinstance(value, (np.floating,)):
        return float(value)
    if value is None or isinstance(value, (str, bool, int, float, dict)):
        return value
    return str(value)  # a setting of another kind, by its text


def _fields(request) -> dict:
    """The request's number-changing fields by name, nested dataclasses
    (the surrogate options) flattened into their own fields."""
    found = {}
    for item in dataclasses.fields(request):
        if item.name in UNCOMPARED_FIELDS:
            continue
        value = getattr(request, item.name)
        if dataclasses.is_dataclass(value):
            found.update(_fields(value))
        else:
            found[item.name] = _plain(value)
    return found


def _ordered(settings: dict) -> dict:
    first = [name for name in SETTINGS_ORDER if name in settings]
    return {name: settings[name] for name in first + [
        name for name in settings if name not in SETTINGS_ORDER]}


def rate_source(request, recording) -> str:
    if request.fs is not None:
        return "--fs"
    return {"kilosort": "params.py", "nwb": "the NWB file"}.get(
        recording.format, "the input file")


def recording_provenance(request, plan) -> dict:
    """The input's identity (every unit of the recording, whichever are
    scored: the choice of units is a setting), the rate and the settings
    of a units run's plan: the request's fields as given, with the values
    the plan resolved them to (lengths and windows in samples, the
    surrogate test's defaults), and what the plan adds (where the trials
    and the recording's length come from)."""
    recording = plan.recording
    settings = _fields(request)
    test = plan.test
    bands = plan.bands
    settings.pop("bands", None)  # said by band, as the plan resolved it
    one = len(bands) == 1

    def each(value):
        # One value for one band, a list of the bands' in a scan.
        values = [value(b) for b in bands]
        return values[0] if one else values

    settings.update(
        band=([float(bands[0].band.fmin), float(bands[0].band.fmax)] if one
              else [[b.label, float(b.band.fmin), float(b.band.fmax)]
                    for b in bands]),
        trial_source=("events" if request.events is not None else
                      "the file's trials" if plan.origin is not None else
                      "back to back"),
        trial_length=each(lambda b: int(b.trial_length)),
        window=each(lambda b: [int(b.windows.window[0]),
                               int(b.windows.window[1])]),
        trials=each(lambda b: int(b.n_trials)),
        trial_starts=each(lambda b: indices_sha256(b.windows.starts)),
        recording_length=int(plan.n_samples),
        recording_length_source=plan.length_source,
        surrogates=0 if test is None else int(test.surrogates),
        kind=None if test is None else test.kind,
        seed=None if test is None else _plain(test.seed),
        jitter=None if test is None else _plain(test.jitter),
        # The rule, and its h: a run with another may not be resumed.
        sequential=None if test is None else
        ("on" if test.sequential else "off"),
        sequential_exceedances=SEQUENTIAL_EXCEEDANCES
        if test is not None and test.sequential else None)
    return {"input": {"path": _plain(Path(request.path)),
                      "format": recording.format,
                      "size": input_size(request.path),
                      "sha256": spikes_sha256(recording, recording.units)},
            "sample_rate": float(plan.fs),
            "sample_rate_source": rate_source(request, recording),
            "settings": _ordered(settings)}


def short_form(provenance: dict, outputs: str = "") -> str:
    """One line of a provenance for a figure's footer: the version, the
    date, the input with the start of its hash, and where the whole
    provenance is kept (`outputs`, a file name; empty when none)."""
    source = provenance.get("input") or provenance.get("manifest") or {}
    digest = str(source.get("sha256", ""))[:12]
    line = (f"vantorel {provenance.get('version', '')}, "
            f"{provenance.get('date', '')}: {source.get('path', '')}")
    if digest:
        line += f" (SHA-256 {digest}...)"
    if outputs:
        line += f"; settings in {outputs}"
    return printable(line)


# What a provenance holds that changes no number of the run.
_OCCASION = ("date", "command_line", "line")


def run_key(provenance: dict) -> str:
    """SHA-256 of what makes a recording's numbers (the version, the
    input's identity, the rate, the settings), not when or by what command
    line it ran: kept figure data carry it, and only a run of the same key
    draws from them."""
    made = {k: v for k, v in provenance.items() if k not in _OCCASION}
    text = json.dumps(made, sort_keys=True, default=str)
    return hashlib.sha256(text.encode()).hexdigest()


def units_provenance(request, plan, command_line) -> dict:
    """The provenance of a units run's outputs."""
    return {"version": VERSION, "command_line": list(command_line),
            "date": now(), **recording_provenance(request, plan)}


def study_provenance(manifest: Path, recordings: list, command_line) -> dict:
    """The provenance of a study's outputs: the manifest's identity and
    each recording's (a recording not read holds why)."""
    return {"version": VERSION, "command_line": list(command_line),
            "date": now(),
            "manifest": {"path": _plain(Path(manifest)),
                         "size": Path(manifest).stat().st_size,
                         "sha256": file_sha256(manifest)},
            "recordings": recordings}


def score_provenance(path: Path, fs, fs_given: bool, settings: dict,
                     command_line) -> dict:
    """The provenance of one neuron's results: the trial file's identity
    (its bytes' SHA-256), the rate, the settings."""
    return {"version": VERSION, "command_line": list(command_line),
            "date": now(),
            "input": {"path": _plain(Path(path)), "format": "trials",
                      "size": Path(path).stat().st_size,
                      "sha256": file_sha256(path)},
            "sample_rate": float(fs),
            "sample_rate_source": "--fs" if fs_given else "the input file",
            "settings": {k: _plain(v) for k, v in settings.items()}}


def _shown(value) -> str:
    if value is None:
        return "none"
    if isinstance(value, list):
        return " ".join(_shown(v) for v in value) or "none"
    if isinstance(value, float) and math.isfinite(value) and \
            value == int(value):
        return f"{value:g}"
    return str(value)


def _option(name: str) -> str:
    return _OPTION_NAMES.get(name, "--" + name.replace("_", "-"))


def recording_difference(stored: dict, new: dict) -> Optional[tuple]:
    """The first difference between two recordings' provenance, as (what,
    earlier value, this run's value), or None: the input's size and
    content, the rate, then each setting in order (a setting the earlier
    run did not record counts as none)."""
    earlier_input, this_input = stored.get("input") or {}, new["input"]
    checks = [("the input's size (bytes)", earlier_input.get("size"),
               this_input["size"]),
              ("the input's spikes (SHA-256)", earlier_input.get("sha256"),
               this_input["sha256"]),
              ("the sampling rate (Hz)", stored.get("sample_rate"),
               new["sample_rate"])]
    earlier_settings = stored.get("settings") or {}
    checks += [(_option(name), earlier_settings.get(name), value)
               for name, value in new["settings"].items()]
    checks += [(_option(name), value, None)
               for name, value in earlier_settings.items()
               if name not in new["settings"] and value is not None]
    for what, earlier, now_value in checks:
        if _plain(earlier) != _plain(now_value):
            return what, _shown(earlier), _shown(now_value)
    return None


def refusal(path: Path, difference: tuple, recording=None) -> str:
    """The one line that refuses a resume over a difference (of one of a
    study's recordings)."""
    what, earlier, now_value = difference
    of = "" if recording is None else f" for {recording}"
    return (f"{path} was made with {what} {earlier}{of}, this run has "
            f"{now_value}: cannot resume from it")


def version_difference(stored: dict) -> Optional[tuple]:
    if stored.get("version") != VERSION:
        return "vantorel", _shown(stored.get("version")), VERSION
    return None
