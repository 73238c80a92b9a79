"""Every file the commands write: the tables streamed row by row as units
finish (CSV, JSON lines), rewritten at the end in one atomic step; the
JSON documents; the figures. Also the one reader of an earlier run's
tables, for --resume."""

from __future__ import annotations

import csv
import json
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from ..report import json_safe, number_text
from ._options import UsageError


@dataclass(frozen=True)
class OutputPaths:
    """Where a run writes: its tables (--csv, --jsonl), its JSON document
    (--json), its figures (--plot, a file or a folder), and whether it
    resumes from its tables (--resume); None for what is not written."""

    csv: Optional[Path] = None
    jsonl: Optional[Path] = None
    json: Optional[Path] = None
    plot: Optional[Path] = None
    resume: bool = False

    @classmethod
    def from_argparse(cls, args) -> "OutputPaths":
        """The paths of a command's options; those it does not take are
        None."""
        return cls(csv=getattr(args, "csv", None),
                   jsonl=getattr(args, "jsonl", None),
                   json=getattr(args, "json", None),
                   plot=getattr(args, "plot", None),
                   resume=getattr(args, "resume", False))

    @property
    def tables(self) -> list:
        """The tables written, CSV first."""
        return [p for p in (self.csv, self.jsonl) if p is not None]


class Outputs:
    """The streamed tables (CSV, JSON lines; either path may be None): a
    header, then one row per unit, flushed as each unit finishes.
    ``finish`` rewrites them with the rows' final values (the q-values,
    which need every p-value), each in one atomic step."""

    def __init__(self, csv_path, jsonl_path, columns, rows):
        self.columns = columns
        self.paths = (csv_path, jsonl_path)
        self.streams = []
        self._csv = self._jsonl = None
        if csv_path is not None:
            stream = _rewrite(csv_path)
            self._csv = csv.writer(stream)
            self._csv.writerow(columns)
            self.streams.append(stream)
        if jsonl_path is not None:
            self._jsonl = _rewrite(jsonl_path)
            self.streams.append(self._jsonl)
        for row in rows:
            self.write(row, flush=False)
        self.flush()

    def write(self, row: dict, flush: bool = True) -> None:
        if self._csv is not None:
            self._csv.writerow([number_text(row[c]) for c in self.columns])
        if self._jsonl is not None:
            self._jsonl.write(_json_line(row, self.columns))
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
                _json_line(row, self.columns) for row in rows))

    def flush(self) -> None:
        for stream in self.streams:
            stream.flush()

    def close(self) -> None:
        for stream in self.streams:
            stream.close()


def _json_line(row: dict, columns) -> str:
    return json.dumps({c: json_safe(row[c]) for c in columns}) + "\n"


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


def write_json(path: Path, document, *, indent=None,
               allow_nan: bool = True) -> None:
    """One JSON document, and a newline."""
    path.write_text(json.dumps(document, indent=indent, allow_nan=allow_nan)
                    + "\n", encoding="utf-8")


def make_folder(path: Path) -> None:
    """The folder figures go into, made when missing."""
    Path(path).mkdir(parents=True, exist_ok=True)


def write_figure(path: Path, plot) -> None:
    """A figure: plot(path) draws it and writes it there."""
    plot(Path(path))


def read_entries(path: Path, columns, whose: str, undecodable=None):
    """The complete rows of an earlier run's CSV or JSON lines file, one
    dict of the file's values at a time; a last line cut short by a hard
    stop is left out. A file of other columns raises UsageError, naming
    `whose` columns they are not ("this run's"); a JSON line that does not
    decode is called `undecodable` (by default a row of other columns)."""
    text = path.read_text(encoding="utf-8")
    lines = text.splitlines(keepends=True)
    if lines and not lines[-1].endswith("\n"):
        lines = lines[:-1]
    if path.suffix.lower() == ".jsonl" or (lines and
                                           lines[0].lstrip().startswith("{")):
        for number, line in enumerate(lines, start=1):
            if not line.strip():
                continue
            try:
                entry = json.loads(line)
            except json.JSONDecodeError:
                if undecodable is not None:
                    raise UsageError(f"{path}, line {number}: {undecodable}; "
                                     f"cannot resume from it") from None
                entry = None
            if not isinstance(entry, dict) or sorted(entry) != sorted(
                    columns):
                raise UsageError(f"{path}, line {number}: not a row of "
                                 f"{whose} columns; cannot resume from it")
            yield entry
        return
    table = list(csv.reader(lines))
    if not table:
        return
    if tuple(table[0]) != tuple(columns):
        raise UsageError(f"{path}: its columns ({', '.join(table[0])}) are "
                         f"not {whose} ({', '.join(columns)}); cannot "
                         f"resume from it")
    for cells in table[1:]:
        if len(cells) == len(columns):
            yield dict(zip(columns, cells))


def resumed_rows(paths, read, key) -> dict:
    """The rows every one of an earlier run's output files holds, by
    key(row); read(path) gives a file's rows (and refuses another run's)."""
    if not paths:
        raise UsageError("--resume needs the output file of the earlier "
                         "run: --csv FILE or --jsonl FILE")
    sets = []
    for path in paths:
        rows = read(path) if path.is_file() else []
        sets.append({key(row): row for row in rows})
    common = set(sets[0]).intersection(*sets[1:])
    return {k: sets[0][k] for k in common}


def interrupted(done: int, total: int, paths) -> str:
    """What a run stopped by Ctrl-C says of what it leaves."""
    where = ", ".join(str(p) for p in paths) or "the table above"
    return (f"interrupted after {done} of {total} units; results so far in "
            f"{where}")
