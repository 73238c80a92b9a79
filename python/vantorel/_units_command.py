"""``vantorel units``: every unit of a sorted recording, with trials cut
back to back or around events, streamed to its output files as units
finish, stoppable with Ctrl-C and resumable."""

from __future__ import annotations

import csv
import itertools
import json
import math
import os
import re
import sys
import threading
from collections import deque
from pathlib import Path

import numpy as np

from . import _core
from ._scoring import _test, score
from .cli import (UsageError, _COLUMNS, _TESTED_COLUMNS, _UNTESTED,
                  _describe_test, _print_table, _progress, _surrogate_options,
                  note_of, parse_length)
from .events import read_events, trials_from_events
from .readers import MissingSampleRate, read_recording
from .report import json_safe, number_text, q_values
from .units import UnitScore

_LENGTH = re.compile(r"\s*([-+]?)([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)"
                     r"\s*(s|ms|)\s*")


def window_argv(argv: list) -> list:
    """The arguments with the two values after --window kept as values when
    they start with a minus and a digit ("--window -0.5s 2.5s"): argparse
    would take "-0.5s" for an option. A leading space keeps a value from
    looking like one; ``parse_offset`` strips it."""
    argv = list(argv)
    for at, token in enumerate(argv):
        if token == "--":
            break
        if token == "--window":
            for value in range(at + 1, min(at + 3, len(argv))):
                if re.match(r"-[0-9.]", argv[value]):
                    argv[value] = " " + argv[value]
    return argv


def parse_offset(text: str, fs: float) -> int:
    """Samples, signed, from "-0.5s", "2.5s", "-250ms" or "-100"; seconds
    and milliseconds rounded to the nearest sample (halves to even)."""
    match = _LENGTH.fullmatch(str(text))
    if not match:
        raise UsageError(f"window bound {text.strip()!r}: expected samples "
                         f"(-100), seconds (-0.5s) or milliseconds (250ms)")
    sign = -1.0 if match.group(1) == "-" else 1.0
    value, unit = sign * float(match.group(2)), match.group(3)
    if unit == "":
        if value != math.floor(value):
            raise UsageError(f"window bound {text.strip()!r}: a number of "
                             f"samples must be whole")
        samples = value
    elif unit == "s":
        samples = float(np.rint(value * fs))
    else:
        samples = float(np.rint(value * (fs / 1000.0)))
    if not math.isfinite(samples) or abs(samples) > 2**62:
        raise UsageError(f"window bound {text.strip()!r} is out of range")
    return int(samples)


class _Outputs:
    """The streamed output files (CSV, JSON lines): a header, then one row
    per unit, flushed as each unit finishes. ``finish`` rewrites them with
    the rows' final values (the q-values, which need every p-value), each
    in one atomic step."""

    def __init__(self, args, columns, resume_rows):
        self.columns = columns
        self.paths = (args.csv, args.jsonl)
        self.streams = []
        self._csv = self._jsonl = None
        if args.csv is not None:
            stream = _rewrite(args.csv)
            self._csv = csv.writer(stream)
            self._csv.writerow(columns)
            self.streams.append(stream)
        if args.jsonl is not None:
            self._jsonl = _rewrite(args.jsonl)
            self.streams.append(self._jsonl)
        for row in resume_rows:
            self.write(row, flush=False)
        self.flush()

    def write(self, row: dict, flush: bool = True) -> None:
        if self._csv is not None:
            self._csv.writerow([number_text(row[c]) for c in self.columns])
        if self._jsonl is not None:
            self._jsonl.write(json.dumps(
                {c: json_safe(row[c]) for c in self.columns}) + "\n")
        if flush:
            self.flush()

    def finish(self, rows: list) -> None:
        self.close()
        csv_path, jsonl_path = self.paths
        if csv_path is not None:
            _replace(csv_path, lambda stream: _write_csv(
                stream, self.columns, rows))
        if jsonl_path is not None:
            _replace(jsonl_path, lambda stream: stream.writelines(
                json.dumps({c: json_safe(row[c]) for c in self.columns})
                + "\n" for row in rows))

    def flush(self) -> None:
        for stream in self.streams:
            stream.flush()

    def close(self) -> None:
        for stream in self.streams:
            stream.close()


def _rewrite(path: Path):
    return open(path, "w", newline="", encoding="utf-8")


def _write_csv(stream, columns, rows) -> None:
    writer = csv.writer(stream)
    writer.writerow(columns)
    for row in rows:
        writer.writerow([number_text(row[c]) for c in columns])


def _replace(path: Path, write) -> None:
    """Writes path anew through a file beside it, renamed over it."""
    partial = path.with_name(path.name + ".partial")
    with _rewrite(partial) as stream:
        write(stream)
        stream.flush()
        os.fsync(stream.fileno())
    os.replace(partial, path)


def _row(unit_score: UnitScore, label, note: str, columns) -> dict:
    """A unit's row under the files' column names; its q-value is None
    until the run ends."""
    values = unit_score._asdict()
    values.update(rate_hz=values.pop("firing_rate"),
                  frequency_hz=values.pop("frequency"), label=label,
                  note=note, q_value=None)
    return {c: values[c] for c in columns}


def _read_back(path: Path, columns) -> list:
    """The complete rows of an earlier run's CSV or JSON lines file; a last
    line cut short by a hard stop is left out."""
    text = path.read_text(encoding="utf-8")
    lines = text.splitlines(keepends=True)
    if lines and not lines[-1].endswith("\n"):
        lines = lines[:-1]
    rows = []
    if path.suffix.lower() == ".jsonl" or (lines and
                                           lines[0].lstrip().startswith("{")):
        for number, line in enumerate(lines, start=1):
            if not line.strip():
                continue
            try:
                entry = json.loads(line)
            except json.JSONDecodeError:
                raise UsageError(f"{path}, line {number}: not a JSON object "
                                 f"of a unit; cannot resume from it") \
                    from None
            if not isinstance(entry, dict) or sorted(entry) != sorted(
                    columns):
                raise UsageError(f"{path}, line {number}: not a row of this "
                                 f"run's columns; cannot resume from it")
            rows.append(_typed(entry, path))
        return rows
    table = list(csv.reader(lines))
    if not table:
        return rows
    if tuple(table[0]) != tuple(columns):
        raise UsageError(f"{path}: its columns ({', '.join(table[0])}) are "
                         f"not this run's ({', '.join(columns)}); cannot "
                         f"resume from it")
    for cells in table[1:]:
        if len(cells) != len(columns):
            continue
        rows.append(_typed(dict(zip(columns, cells)), path))
    return rows


def _typed(entry: dict, path: Path) -> dict:
    row = {}
    try:
        for column, value in entry.items():
            if column in ("unit", "spike_count"):
                row[column] = int(value)
            elif column == "label":
                row[column] = value if value not in ("", None) else None
            elif column == "note":
                row[column] = value or ""
            elif column == "q_value":  # recomputed when the run ends
                row[column] = None
            else:
                row[column] = (float("nan") if value in ("", None)
                               else float(value))
    except (TypeError, ValueError):
        raise UsageError(f"{path}: a row of unit {entry.get('unit')!r} does "
                         f"not read back; cannot resume from it") from None
    return row


# Workers started and not yet done (a thread counts from before its start,
# since Thread.is_alive is False until it runs). One left running by Ctrl-C
# makes the process end without the interpreter's shutdown, which a thread
# still inside the compiled core could not survive.
_pending = set()


def _start(function, job):
    """Starts function(*job) in a daemon thread; returns its outcome (filled
    with "value" or "error") and the event set when it ends."""
    outcome = {}
    finished = threading.Event()
    token = object()

    def work():
        try:
            outcome["value"] = function(*job)
        except BaseException as error:  # handed to the waiting thread
            outcome["error"] = error
        finally:
            _pending.discard(token)
            finished.set()

    _pending.add(token)
    threading.Thread(target=work, daemon=True).start()
    return outcome, finished


def _wait(outcome, finished):
    """Waits for a started job in short steps, so that Ctrl-C reaches this
    thread at once; returns its value or raises its error."""
    while not finished.wait(0.1):
        pass
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def _in_worker(function, *arguments):
    """Runs function in a daemon thread and waits for it in short steps;
    the abandoned worker of a Ctrl-C ends with the process."""
    return _wait(*_start(function, arguments))


def _in_workers(function, jobs, workers: int):
    """Yields function(*job) for each job in order, with up to `workers`
    jobs running at once, each in a daemon thread as _in_worker runs one."""
    jobs = iter(jobs)
    running = deque(_start(function, job)
                    for job in itertools.islice(jobs, max(1, workers)))
    while running:
        started = running.popleft()
        value = _wait(*started)
        running.extend(_start(function, job)
                       for job in itertools.islice(jobs, 1))
        yield value


def _score_unit(trials, fs, length, fmin, fmax, tested, threads,
                corrected=False):
    result = score(trials, fs, length, fmin, fmax,
                   threads=None if threads == 0 else threads,
                   correction="overlap" if corrected else None)
    test = None
    if tested is not None and result.scored:
        test = _test(list(trials), fs, length, fmin, fmax, tested, corrected)
    return result, test


def _interrupted(done: int, total: int, outputs) -> str:
    where = ", ".join(str(p) for p in outputs) or "the table above"
    return (f"interrupted after {done} of {total} units; results so far in "
            f"{where}")


def _plan(args) -> tuple:
    """What a units run scores, from its arguments: the recording read, the
    sampling rate, the surrogate test's options, the band, the recording's
    length and where it came from, the window, the trials' origin, the
    trial length, M, the units chosen, the reader's notes, each kept
    window's first sample and the number of windows left out."""
    if args.threads is not None and args.threads < 1:
        raise UsageError(f"--threads must be 1 or more, got {args.threads}")
    if args.directory.is_file() and args.directory.suffix.lower() != ".nwb":
        raise UsageError(f"{args.directory}: expected a Kilosort/phy folder "
                         f"or an NWB file (.nwb); a file of one neuron's "
                         f"trials is scored with vantorel score")
    try:
        recording = read_recording(args.directory, args.fs)
    except MissingSampleRate as error:
        raise UsageError(str(error)) from None
    fs = recording.sample_rate
    if fs is None:
        raise UsageError(f"{args.directory} has no params.py with a "
                         f"sample_rate: give --fs")
    if recording.units.size == 0:
        raise ValueError(f"{args.directory} holds no units")
    test = _surrogate_options(args, fs)
    fmin, fmax = args.band

    if args.recording_length is not None:
        n_samples = parse_length(args.recording_length, fs, 2**63 - 1)
        source = "given"
    elif recording.n_samples is not None:
        n_samples, source = recording.n_samples, recording.length_source
    else:
        # The data go on at least to the last spike; past it nothing says
        # they do, so windows beyond it are left out.
        if recording.last_spike is None:
            raise ValueError(f"{args.directory} holds no spikes")
        n_samples, source = recording.last_spike + 1, "up to the last spike"

    # The trials: around events, around the file's own trials, or back to
    # back.
    window = None
    if args.window is not None:
        window = tuple(parse_offset(v, fs) for v in args.window)
    if window is not None and args.trial_length is not None:
        raise UsageError("give --window START END or --trial-length, not "
                         "both")
    if args.events is not None:
        values = read_events(args.events, args.events_column)
        if args.events_unit == "samples":
            if np.any(values != np.trunc(values)):
                raise UsageError(f"{args.events}: event times in samples "
                                 f"must be whole numbers")
            events = values.astype(np.int64)
        else:
            events = np.rint(values * fs).astype(np.int64)
        origin = f"events of {args.events}"
        if window is None and args.trial_length is None:
            raise UsageError("--events needs --window START END (or "
                             "--trial-length for windows that start at "
                             "each event)")
    elif args.events_column is not None or args.events_unit is not None:
        raise UsageError("--events-column and --events-unit go with "
                         "--events FILE")
    elif recording.events is not None:
        events, origin = recording.events, f"the trials of {args.directory}"
        if window is None and args.trial_length is None:
            if recording.trial_length is None:
                raise UsageError(
                    f"the trials of {args.directory} differ in duration: "
                    f"give --window START END")
            window = (0, recording.trial_length)
    else:
        if window is not None:
            raise UsageError("--window needs --events FILE (or a file with "
                             "a trials table)")
        if args.trial_length is None:
            raise UsageError("give --trial-length LEN (trials back to back) "
                             "or --events FILE --window START END")
        events, origin = None, None
    if window is None:
        window = (0, parse_length(args.trial_length, fs))
    if window[1] <= window[0]:
        raise UsageError(f"the window {args.window[0].strip()} to "
                         f"{args.window[1].strip()} has zero or negative "
                         f"length")
    length = window[1] - window[0]
    if length > 2**31 - 1:
        raise UsageError(f"the window of {length} samples exceeds "
                         f"{2**31 - 1} samples")
    if events is None:
        n_trials = n_samples // length
        if n_trials < 1:
            raise ValueError(
                f"the recording ({n_samples} samples) is shorter than one "
                f"trial of {length} samples")
        events = np.arange(n_trials, dtype=np.int64) * length
    M = _core.check_settings(fs, fmin, fmax, length)

    # The units: chosen by id and by label.
    units = [int(u) for u in recording.units]
    notes = list(recording.notes)
    if args.units is not None:
        missing = [u for u in args.units if u not in set(units)]
        if missing:
            raise ValueError(f"no spikes of unit(s) "
                             f"{', '.join(map(str, missing))}")
        units = list(args.units)
    if args.label:
        if not recording.labels:
            raise UsageError(f"{args.directory} has no unit labels, so "
                             f"--label cannot choose units")
        unlabelled = [u for u in units if recording.label(u) is None]
        chosen = [u for u in units if recording.label(u) in args.label
                  or recording.label(u) is None]
        if unlabelled:
            notes.append(f"--label {' '.join(args.label)}: unit"
                         f"{'s' if len(unlabelled) > 1 else ''} "
                         f"{', '.join(map(str, unlabelled))} without a "
                         f"label kept")
        if not chosen:
            present = sorted(set(recording.labels.values()))
            raise UsageError(f"no unit is labelled "
                             f"{' or '.join(args.label)} (the labels are "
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
    return (recording, fs, test, fmin, fmax, n_samples, source, window,
            origin, length, M, units, notes, kept_starts, dropped)


def run_units(args) -> int:
    (recording, fs, test, fmin, fmax, n_samples, source, window, origin,
     length, M, units, notes, kept_starts, dropped) = _plan(args)
    n_trials = kept_starts.size

    columns = (_COLUMNS if test is None
               else _TESTED_COLUMNS + ("q_value",)) + ("label", "note")
    outputs = [p for p in (args.csv, args.jsonl) if p is not None]
    done = {}
    if args.resume:
        if not outputs:
            raise UsageError("--resume needs the output file of the earlier "
                             "run: --csv FILE or --jsonl FILE")
        sets = []
        for path in outputs:
            rows = _read_back(path, columns) if path.is_file() else []
            for row in rows:
                if row["unit"] not in set(units):
                    raise UsageError(f"{path} holds unit {row['unit']}, "
                                     f"which this run does not score: not "
                                     f"the same run; cannot resume from it")
            sets.append({row["unit"]: row for row in rows})
        common = set(sets[0]).intersection(*sets[1:])
        done = {u: sets[0][u] for u in common}

    header = (f"{len(units)} units, {n_trials} trials of {length} samples "
              f"({length / fs:g} s) at {fs:g} Hz, band {fmin:g}-{fmax:g} Hz, "
              f"correlogram half-width {M} samples; recording of "
              f"{n_samples} samples ({source})")
    if args.correction == "overlap":
        header += "; correlograms divided by the trials' overlap envelope"
    if origin is not None:
        header += (f"; trials from {window[0] / fs:g} s to "
                   f"{window[1] / fs:g} s around the {origin}"
                   + (f", {dropped} outside the recording left out"
                      if dropped else ""))
    if test:
        header += f"; tested against {_describe_test(test)}"
    for note in notes:
        print(f"vantorel: {note}", file=sys.stderr)
    if args.plot is not None:
        args.plot.mkdir(parents=True, exist_ok=True)
    tested = None
    if test is not None:
        from ._scoring import surrogate_settings
        tested = surrogate_settings(**test)
    duration = n_trials * length / float(fs)

    stream = _Outputs(args, columns, [done[u] for u in units if u in done])
    rows = {u: done[u] for u in units if u in done}
    remaining = [u for u in units if u not in done]
    # Several units at a time, the threads shared among them (fewer units
    # than threads get several each; a lone unit has them all). The rows do
    # not depend on it.
    total = args.threads if args.threads is not None else (os.cpu_count() or 1)
    workers = max(1, min(len(remaining), total))
    inner = max(1, total // workers) if workers > 1 else (args.threads or 0)
    if tested is not None:
        tested = tested._replace(threads=inner)
    cuts = {}

    def jobs():
        # Cut on this thread, as each unit is handed to a worker.
        for unit in remaining:
            cuts[unit] = trials_from_events(recording.spikes(unit), kept_starts,
                                            (0, length), fs, unit="samples")
            yield (cuts[unit].trials, fs, length, fmin, fmax, tested, inner,
                   args.correction == "overlap")

    if remaining:
        seconds, estimate = _estimate(recording, remaining, kept_starts,
                                      length, fs, fmin, fmax, tested, workers,
                                      inner)
        # Said before every test, and before a long run without one.
        if tested is not None or seconds > 30:
            print(estimate, file=sys.stderr)
    try:
        for unit, (result, significance) in zip(
                _progress(remaining, len(remaining)),
                _in_workers(_score_unit, jobs(), workers)):
            cut = cuts.pop(unit)
            count = int(sum(t.size for t in cut.trials))
            p_value = z = None
            if tested is not None:
                p_value = z = float("nan")
                if significance is not None:
                    p_value, z = significance.p_value, significance.z
            unit_score = UnitScore(unit, count, count / duration,
                                   result.score, result.confidence,
                                   result.frequency, p_value, z)
            rows[unit] = _row(unit_score, recording.label(unit),
                              note_of(result), columns)
            stream.write(rows[unit])
            if args.plot is not None:
                from .plotting import plot_result
                plot_result(result, args.plot / f"unit_{unit}.png", fmin,
                            fmax, title=f"unit {unit}", p_value=p_value)
    except KeyboardInterrupt:
        stream.close()
        if not outputs:
            _table(rows, units, columns, recording)
        print(_interrupted(len(rows), len(units), outputs), file=sys.stderr)
        sys.stdout.flush()
        sys.stderr.flush()
        if _pending:
            os._exit(130)
        return 130
    # The false-discovery correction needs every unit's p-value: added now,
    # and the files rewritten with it.
    final = [rows[u] for u in units]
    if test is not None:
        for row, q in zip(final, q_values(r["p_value"] for r in final)):
            row["q_value"] = q
    stream.finish(final)

    print(header)
    _table(rows, units, columns, recording)
    if test is None:
        print(_UNTESTED)
    if args.plot is not None:
        from .plotting import plot_summary
        plot_summary([_Summary(rows[u]) for u in units],
                     args.plot / "summary.png")
    if args.json is not None:
        document = {
            "path": str(args.directory), "fs": fs, "trial_length": length,
            "trials": int(n_trials), "n_samples": int(n_samples),
            "band": [fmin, fmax], "half_width": M,
            "correction": args.correction,
            "units": [{c: json_safe(row[c]) for c in columns}
                      for row in final]}
        if origin is not None:
            document["window"] = [int(window[0]), int(window[1])]
            document["dropped_trials"] = int(dropped)
        if test is not None:
            document["surrogate_test"] = test
        args.json.write_text(json.dumps(document, indent=1) + "\n",
                             encoding="utf-8")
    return 0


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
    _print_table(done, sys.stdout, shown)
    sys.stdout.flush()


class _Summary:
    """A row as the summary figure reads it."""

    def __init__(self, row: dict):
        self.unit = row["unit"]
        self.score = row["score"]
        self.frequency = row["frequency_hz"]
        self.p_value = row.get("p_value")
        self.q_value = row.get("q_value")
        self.label = row.get("label")


def _estimate(recording, units, starts, length, fs, fmin, fmax, tested,
              workers=1, threads=1):
    """The run's expected duration in seconds, from one unit scored and
    tested with a few surrogates now (on `threads` threads, 0 for every
    core, as a unit is scored in the run), and a line that says it and how
    to shorten it; `workers` units run at once."""
    import time
    # A unit of the median spike count stands for them all.
    unit = sorted(units, key=lambda u: recording.spikes(u).size)[
        len(units) // 2]
    # All of its trials: the cost of counting them grows with their
    # number, that of scoring an average does not.
    trials = trials_from_events(recording.spikes(unit), starts,
                                (0, length), fs, unit="samples").trials
    started = time.perf_counter()
    result = score(trials, fs, length, fmin, fmax,
                   threads=None if threads == 0 else threads)
    once = time.perf_counter() - started
    # The scoring of `workers` units at once, and the surrogates, which
    # keep every core busy either way, at the rate all cores give.
    each = once / max(1, workers)
    surrogates = 0
    if tested is not None and result.scored:
        # n and 2 n surrogates on every core: the difference is the time of
        # n without the start-up both share; n grows until the first takes
        # long enough to time.
        def timed(size):
            started = time.perf_counter()
            _test(list(trials), fs, length, fmin, fmax,
                  tested._replace(surrogates=size, threads=0))
            return time.perf_counter() - started

        count = max(1, os.cpu_count() or 1)
        first = timed(count)
        while first < 0.1 + once and count < 4096:
            count *= 4
            first = timed(count)
        per_surrogate = max(0.0, timed(2 * count) - first) / count
        surrogates = tested.surrogates
        each += surrogates * per_surrogate
    seconds = each * len(units)
    text = f"estimated time: about {_duration(seconds)} for {len(units)} units"
    if surrogates:
        fewer = (f"fewer surrogates (--surrogates {max(100, surrogates // 5)}"
                 f"), " if surrogates > 100 else "")
        text += (f" with {surrogates} surrogates each; {fewer}a higher fmin "
                 f"or fewer units (--units, --label) shorten it")
    else:
        text += "; a higher fmin or fewer units shorten it"
    return seconds, text


def _duration(seconds: float) -> str:
    if seconds < 90:
        return f"{max(1, round(seconds))} s"
    if seconds < 5400:
        return f"{round(seconds / 60)} min"
    return f"{seconds / 3600:.1f} h"
