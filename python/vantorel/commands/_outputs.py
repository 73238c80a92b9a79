"""Every file the commands write, and the one reader of an earlier run's
tables for --resume.

What a run writes can destroy nothing. Its outputs are checked before any
work: none may be one of its inputs or another output, and each folder
must take a file. Each file is held for the run by a lock on FILE.lock, so
that a second run on it is refused. A file is written whole under a
random name in its own folder (created exclusively, never through a
symbolic link, with the mode the umask gives) and renamed over the old
one, so that the earlier results stay until the new ones are complete.

The tables (CSV, JSON lines) are streamed row by row as units finish into
FILE.partial, beside FILE, which an interrupted run leaves for --resume;
the end of the run writes FILE with the rows' final values and removes
FILE.partial. Each table has its provenance beside it, in
FILE.provenance.json (FILE.partial.provenance.json for the streamed
rows), written before the first row; a JSON document holds its own under
"provenance".

In CSV, a text cell (label, note, path) that a spreadsheet would take for
a formula, one starting with =, +, -, @, a tab or a carriage return, is
written after a ' (as are such cells that already start with '), which
the reader of --resume takes away again.
"""

from __future__ import annotations

import csv
import errno
import fcntl
import io
import json
import os
import secrets
import sys
import tempfile
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from ..report import json_safe, number_text
from ._options import Refused, UsageError

# The columns whose cells are text; every other column holds numbers.
TEXT_COLUMNS = frozenset({"label", "note", "path"})
# What starts a formula in a spreadsheet.
_FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")

# Beside each table: its streamed rows, and the provenance of a file.
PARTIAL = ".partial"
PROVENANCE = ".provenance.json"
LOCK = ".lock"


def csv_cell(column: str, value) -> str:
    """A value as its CSV cell: a number's shortest text, a text cell that
    could start a formula after a '."""
    text = number_text(value)
    if column in TEXT_COLUMNS and text.lstrip("'").startswith(
            _FORMULA_STARTS):
        return "'" + text
    return text


def csv_value(column: str, cell: str) -> str:
    """A CSV cell's text as it was before csv_cell."""
    if (column in TEXT_COLUMNS and cell.startswith("'")
            and cell.lstrip("'").startswith(_FORMULA_STARTS)):
        return cell[1:]
    return cell


def _beside(path: Path, suffix: str) -> Path:
    return path.with_name(path.name + suffix)


@dataclass(frozen=True)
class OutputPaths:
    """Where a run writes: its tables (--csv, --jsonl), its JSON document
    (--json), its figures (--plot, a file or a folder), its page
    (--report), whether it resumes from its tables (--resume), and the
    command line its provenance records; None for what is not written."""

    csv: Optional[Path] = None
    jsonl: Optional[Path] = None
    json: Optional[Path] = None
    plot: Optional[Path] = None
    report: Optional[Path] = None
    resume: bool = False
    command_line: tuple = ()

    def provenance_file(self) -> str:
        """The name of the file that keeps the whole provenance of these
        outputs (the tables' side file, else the JSON document, else the
        page); empty when nothing is written but figures."""
        for table in (self.csv, self.jsonl):
            if table is not None:
                return Path(str(table) + PROVENANCE).name
        for document in (self.json, self.report):
            if document is not None:
                return document.name
        return ""

    @classmethod
    def from_argparse(cls, args) -> "OutputPaths":
        """The paths of a command's options; those it does not take are
        None."""
        command_line = getattr(args, "command_line", None) or [
            "vantorel", *sys.argv[1:]]
        return cls(csv=getattr(args, "csv", None),
                   jsonl=getattr(args, "jsonl", None),
                   json=getattr(args, "json", None),
                   plot=getattr(args, "plot", None),
                   report=getattr(args, "report", None),
                   resume=getattr(args, "resume", False),
                   command_line=tuple(command_line))

    @property
    def tables(self) -> list:
        """The tables written, CSV first."""
        return [p for p in (self.csv, self.jsonl) if p is not None]

    def _files(self) -> list:
        """(what, path, named) of every file the run writes, those beside
        its tables and documents included (not the figures in a folder);
        named for the paths the options give, which may be symbolic links
        to where the user wants the file."""
        found = []
        for option, path in (("--csv", self.csv), ("--jsonl", self.jsonl)):
            if path is not None:
                found += [(option, path, True),
                          (f"{option}'s streamed rows",
                           _beside(path, PARTIAL), False),
                          (f"{option}'s provenance",
                           _beside(path, PROVENANCE), False),
                          (f"{option}'s streamed rows' provenance",
                           _beside(path, PARTIAL + PROVENANCE), False),
                          (f"{option}'s lock", _beside(path, LOCK), False)]
        if self.json is not None:
            found += [("--json", self.json, True),
                      ("--json's lock", _beside(self.json, LOCK), False)]
        if self.report is not None:
            found += [("--report", self.report, True),
                      ("--report's lock", _beside(self.report, LOCK), False)]
        if self.plot is not None:
            found.append(("--plot", self.plot, True))
        return found

    def check(self, inputs) -> None:
        """Refuses, before any work, an output that is one of the inputs
        ((what, path) pairs) or the file of another output."""
        files = self._files()
        seen = []
        for what, path, named in files:
            key = _identity(path, named)
            for other, other_path, other_key in seen:
                if _same(key, other_key):
                    raise Refused(f"{other} and {what} name the same file "
                                  f"({path}): give each output a file of "
                                  f"its own")
            seen.append((what, path, key))
        for what, path, key in seen:
            for source, input_path in inputs:
                if _same(key, _identity(input_path)):
                    raise Refused(f"{what} {path} is an input ({source}): "
                                  f"an output never overwrites an input")

    def claim(self, plot_folder: bool = True) -> "Claim":
        """Checks that every output can be written, and holds the files'
        locks for the run (a `with` block); refuses a file another run
        holds, naming its process. --plot names a folder of figures, or
        one figure when not plot_folder."""
        claim = Claim()
        try:
            for option, path in (("--csv", self.csv),
                                 ("--jsonl", self.jsonl),
                                 ("--json", self.json),
                                 ("--report", self.report)):
                if path is not None:
                    claim.lock(option, Path(path))
            if self.plot is not None:
                claim.folder("--plot", Path(self.plot), plot_folder)
        except BaseException:
            claim.release()
            raise
        return claim


def _identity(path: Path, follow: bool = True) -> tuple:
    """What tells two paths of one file apart: the resolved path, and for
    an existing file its device and inode (hard links). Without follow, a
    symbolic link at the path is the file itself: the files beside an
    output are replaced, never written through a link."""
    path = Path(path)
    resolved = (os.path.realpath(path) if follow else os.path.join(
        os.path.realpath(path.parent), path.name))
    try:
        status = os.stat(path, follow_symlinks=follow)
    except OSError:
        return resolved, None
    return resolved, (status.st_dev, status.st_ino)


def _same(one: tuple, other: tuple) -> bool:
    return one[0] == other[0] or (one[1] is not None and one[1] == other[1])


def _why(error: OSError) -> str:
    return error.strerror or str(error)


class Claim:
    """The locks a run holds on its outputs' FILE.lock files, released (and
    the lock files removed) when the run ends."""

    def __init__(self):
        self.held = []  # (descriptor, lock file)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.release()

    def lock(self, option: str, path: Path) -> None:
        if path.is_dir():
            raise Refused(f"{option} {path} is a folder: expected a file")
        lock_path = _beside(path, LOCK)
        folder = path.parent
        while True:
            try:
                descriptor = os.open(lock_path, os.O_RDWR | os.O_CREAT
                                     | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
            except OSError as error:
                if error.errno == errno.ELOOP:
                    raise Refused(f"{option} {path}: {lock_path} is a "
                                  f"symbolic link, not a lock of this "
                                  f"program") from None
                raise Refused(f"{option} {path}: cannot write in "
                              f"{folder} ({_why(error)})") from None
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError as error:
                holder = _holder(descriptor)
                os.close(descriptor)
                if error.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                    raise Refused(f"{option} {path}: cannot lock "
                                  f"{lock_path} ({_why(error)})") from None
                raise Refused(f"{option} {path} is being written by "
                              f"another run (process {holder}): let it "
                              f"finish, or name another file") from None
            # The run that held it may have removed it meanwhile: a lock is
            # only good on the file the path names now.
            held = os.fstat(descriptor)
            try:
                named = os.stat(lock_path, follow_symlinks=False)
            except FileNotFoundError:
                named = None
            if named is None or (named.st_dev, named.st_ino) != (
                    held.st_dev, held.st_ino):
                os.close(descriptor)
                continue
            os.ftruncate(descriptor, 0)
            os.write(descriptor, f"{os.getpid()}\n".encode())
            self.held.append((descriptor, lock_path))
            return

    def folder(self, option: str, path: Path, is_folder: bool) -> None:
        """A figures' folder (made when missing), or a figure file's, that
        must take a file."""
        folder = path if is_folder else path.parent
        try:
            folder.mkdir(parents=True, exist_ok=True)
            descriptor, probe = _create(folder, ".vantorel")
            os.close(descriptor)
            os.unlink(probe)
        except OSError as error:
            raise Refused(f"{option} {path}: cannot write in {folder} "
                          f"({_why(error)})") from None

    def release(self) -> None:
        for descriptor, lock_path in self.held:
            try:
                os.unlink(lock_path)
            except OSError:
                pass
            os.close(descriptor)
        self.held = []


def _holder(descriptor: int) -> str:
    """The process id a lock file holds, as text."""
    try:
        text = os.pread(descriptor, 32, 0).decode("ascii").strip()
    except (OSError, UnicodeDecodeError):
        text = ""
    return text if text.isdigit() else "unknown"


def _create(folder: Path, name: str):
    """A new file of a random name beside `name` in folder, created
    exclusively and never through a symbolic link, with the mode the umask
    gives; its descriptor and path."""
    for _ in range(100):
        path = Path(folder) / f".{name}.{secrets.token_hex(6)}.tmp"
        try:
            return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                           | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666), path
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no free temporary name", str(folder))


def _text_stream(descriptor: int):
    return os.fdopen(descriptor, "w", newline="", encoding="utf-8")


def write_whole(path: Path, write) -> None:
    """Writes path anew: write(stream) fills a new file beside it, which is
    then renamed over it; on any failure the old file stays as it was."""
    _replace(path, _text_stream, write)


def write_bytes(path: Path, data: bytes) -> None:
    """Writes path anew with data, as write_whole writes text."""
    _replace(path, lambda descriptor: os.fdopen(descriptor, "wb"),
             lambda stream: stream.write(data))


def _replace(path, opened, write) -> None:
    # A new file beside path, filled, flushed to the disk and renamed over
    # it; removed again on any failure.
    path = Path(path)
    descriptor, temporary = _create(path.parent, path.name)
    try:
        with opened(descriptor) as stream:
            write(stream)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def write_json(path: Path, document, *, indent=None,
               allow_nan: bool = True) -> None:
    """One JSON document, and a newline, written whole."""
    text = json.dumps(document, indent=indent, allow_nan=allow_nan) + "\n"
    write_whole(path, lambda stream: stream.write(text))


def write_provenance(path: Path, provenance: dict) -> None:
    """The provenance of the table at path, beside it."""
    write_json(_beside(path, PROVENANCE), json_safe(provenance), indent=1,
               allow_nan=False)


class Outputs:
    """The streamed tables (CSV, JSON lines; either path may be None): a
    header, then one row per unit, flushed into FILE.partial as each unit
    finishes, its provenance written first. ``finish`` writes FILE with
    the rows' final values (the q-values, which need every p-value);
    ``interrupted`` makes the rows so far FILE; ``close`` alone leaves
    FILE.partial for --resume."""

    def __init__(self, csv_path, jsonl_path, columns, rows,
                 provenance: dict):
        self.columns = columns
        self.provenance = provenance
        self.paths = [Path(p) for p in (csv_path, jsonl_path)
                      if p is not None]
        self.kinds = [kind for kind, p in (("csv", csv_path),
                                           ("jsonl", jsonl_path))
                      if p is not None]
        self.streams = []
        try:
            for path, kind in zip(self.paths, self.kinds):
                self.streams.append(self._start(path, kind, rows))
        except BaseException:
            self.close()
            raise

    def _start(self, path: Path, kind: str, rows):
        """FILE.partial anew, with the header and the rows given, renamed
        into place whole (the earlier one stays until then), then its
        provenance; the stream stays open for the rows to come."""
        partial = _beside(path, PARTIAL)
        descriptor, temporary = _create(path.parent, partial.name)
        stream = _text_stream(descriptor)
        try:
            stream.write(self._header(kind))
            for row in rows:
                stream.write(self._line(kind, row))
            stream.flush()
            os.fsync(stream.fileno())
            os.replace(temporary, partial)
        except BaseException:
            stream.close()
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise
        write_provenance(partial, self.provenance)
        return stream

    def _header(self, kind: str) -> str:
        if kind == "jsonl":
            return ""
        line = _Line()
        csv.writer(line).writerow(self.columns)
        return line.text

    def _line(self, kind: str, row: dict) -> str:
        if kind == "jsonl":
            return _json_line(row, self.columns)
        return _csv_line(row, self.columns)

    def write(self, row: dict) -> None:
        """A finished unit's row, flushed into every stream."""
        for stream, kind in zip(self.streams, self.kinds):
            stream.write(self._line(kind, row))
            stream.flush()

    def finish(self, rows: list) -> None:
        """Every table written whole with its final rows and provenance;
        the streamed rows then removed."""
        self.close()
        for path, kind in zip(self.paths, self.kinds):
            write_provenance(path, self.provenance)
            write_whole(path, lambda stream, kind=kind: stream.write(
                self._header(kind)
                + "".join(self._line(kind, row) for row in rows)))
        for path in self.paths:
            _remove(_beside(path, PARTIAL))
            _remove(_beside(path, PARTIAL + PROVENANCE))

    def interrupted(self) -> None:
        """After Ctrl-C: the rows so far become each table, with their
        provenance."""
        for stream in self.streams:
            stream.flush()
            os.fsync(stream.fileno())
        self.close()
        for path in self.paths:
            write_provenance(path, self.provenance)
            os.replace(_beside(path, PARTIAL), path)
            _remove(_beside(path, PARTIAL + PROVENANCE))

    def close(self) -> None:
        for stream in self.streams:
            stream.close()
        self.streams = []


def _remove(path: Path) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def _json_line(row: dict, columns) -> str:
    return json.dumps({c: json_safe(row[c]) for c in columns}) + "\n"


class _Line:
    """A stream that keeps what csv.writer writes."""

    def __init__(self):
        self.text = ""

    def write(self, text):
        self.text += text


def _csv_line(row: dict, columns) -> str:
    line = _Line()
    csv.writer(line).writerow([csv_cell(c, row[c]) for c in columns])
    return line.text


def write_text(path: Path, text: str) -> None:
    """A text file (a page), written whole."""
    write_whole(path, lambda stream: stream.write(text))


@contextmanager
def figures_folder(plot: Optional[Path]):
    """The folder a run's figures are drawn into when it ends: the --plot
    folder, else a temporary one, removed afterwards."""
    if plot is not None:
        yield Path(plot)
        return
    with tempfile.TemporaryDirectory(prefix="vantorel-figures-") as folder:
        yield Path(folder)


def make_folder(path: Path) -> None:
    """The folder figures go into, made when missing."""
    Path(path).mkdir(parents=True, exist_ok=True)


def write_figure(path: Path, plot) -> None:
    """A figure: plot(stream) draws it into a binary stream, whose bytes
    are then written whole at path."""
    stream = io.BytesIO()
    plot(stream)
    write_bytes(path, stream.getvalue())


def _read_text(path: Path, what: str) -> str:
    """A file of an earlier run, read without following a symbolic link
    planted in its place."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW
                             | os.O_CLOEXEC)
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise Refused(f"{path} is a symbolic link, not {what} of this "
                          f"program: cannot resume from it") from None
        raise
    with open(descriptor, encoding="utf-8", newline="") as stream:
        return stream.read()


def read_entries(path: Path, columns, whose: str, undecodable=None):
    """The complete rows of an earlier run's CSV or JSON lines file, one
    dict of the file's values at a time; a last line cut short by a hard
    stop is left out. A file of other columns raises UsageError, naming
    `whose` columns they are not ("this run's"); a JSON line that does not
    decode is called `undecodable` (by default a row of other columns)."""
    text = _read_text(path, "a table")
    lines = text.splitlines(keepends=True)
    if lines and not lines[-1].endswith("\n"):
        lines = lines[:-1]
    if ".jsonl" in [s.lower() for s in path.suffixes[-2:]] or (
            lines and lines[0].lstrip().startswith("{")):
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
            yield {c: csv_value(c, cell) for c, cell in zip(columns, cells)}


def read_provenance(path: Path) -> dict:
    """The provenance beside an earlier run's table; refuses a table
    without one."""
    sidecar = _beside(path, PROVENANCE)
    if not os.path.lexists(sidecar):
        raise Refused(f"{path} has no provenance ({sidecar.name} is "
                      f"missing: made by an earlier version, or not by "
                      f"vantorel): cannot resume from it")
    try:
        stored = json.loads(_read_text(sidecar, "a provenance file"))
    except (json.JSONDecodeError, RecursionError, UnicodeDecodeError):
        stored = None
    if not isinstance(stored, dict):
        raise Refused(f"{sidecar}: not a provenance file: cannot resume "
                      f"from {path}")
    return stored


def resume_source(path: Path) -> Optional[Path]:
    """The file an interrupted run's rows are in: FILE.partial when a run
    left it, else FILE; None when neither is there."""
    partial = _beside(Path(path), PARTIAL)
    if os.path.lexists(partial):
        return partial
    return Path(path) if Path(path).is_file() else None


def resumed_rows(paths, columns, whose: str, read, key, check,
                 undecodable=None) -> dict:
    """The rows every one of an earlier run's output files holds, by
    key(row). Of each file, in this order: its columns are checked, its
    provenance handed to check(stored, path) (which refuses another run's;
    also when the columns differ, so that a run of other settings is
    refused by them), and read(path, entries) gives its rows (and refuses
    another run's)."""
    if not paths:
        raise UsageError("--resume needs the output file of the earlier "
                         "run: --csv FILE or --jsonl FILE")
    sets = []
    for path in paths:
        source = resume_source(path)
        if source is None:
            sets.append({})
            continue
        try:
            entries = list(read_entries(source, columns, whose,
                                        undecodable))
        except UsageError:
            # Other columns from other settings (the robust form's
            # interval columns) are said as the settings that differ.
            try:
                stored = read_provenance(source)
            except UsageError:
                stored = None
            if stored is not None:
                check(stored, source)
            raise
        check(read_provenance(source), source)
        sets.append({key(row): row for row in read(source, entries)})
    common = set(sets[0]).intersection(*sets[1:])
    return {k: sets[0][k] for k in common}


def interrupted(done: int, total: int, paths) -> str:
    """What a run stopped by Ctrl-C says of what it leaves."""
    where = ", ".join(str(p) for p in paths) or "the table above"
    return (f"interrupted after {done} of {total} units; results so far in "
            f"{where}")
