"""Every file the commands write, and the one reader of an earlier run's
tables for --resume.

What a run writes can destroy nothing. Its outputs are checked before any
work: none may be one of its inputs or another output, none may be
anything but a regular file (a device, a FIFO, a folder or a symbolic link
named as an output is refused), a table that holds rows is replaced only
with --resume or --overwrite, and each folder must take a file. Each file
is held for the run by a lock in this user's own runtime folder, so that a
second run on it is refused and no other user can hold or plant the lock.
A file is written whole under a random name in its own folder (created
exclusively, never through a symbolic link, with the mode the umask gives)
and renamed over the old one, so that the earlier results stay until the
new ones are complete; the temporary file of a failed write is removed.

The tables (CSV, JSON lines) are streamed row by row as units finish into
FILE.partial, beside FILE, which an interrupted run leaves for --resume
(FILE itself is never touched by an interrupted run); the end of the run
writes FILE with the rows' final values and then removes FILE.partial.
Each table has its provenance beside it, in FILE.provenance.json
(FILE.partial.provenance.json for the streamed rows); a JSON document
holds its own under "provenance". A table and its provenance are replaced
as a pair (replace_pair): a journal names the old table's digest first,
so that whichever step a kill interrupts, the next reader finds the old
pair or the new one.

In CSV, a text cell (label, note, path) that a spreadsheet would take for
a formula, one starting with =, +, -, @, a tab or a carriage return, is
written after a ' (as are such cells that already start with '), which
the reader of --resume takes away again.
"""

from __future__ import annotations

import csv
import errno
import fcntl
import hashlib
import io
import json
import os
import re
import secrets
import stat
import sys
import tempfile
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from ..readers._files import text_lines
from ..report import json_safe, number_text
from ._options import Refused, UsageError

# The columns whose cells are text; every other column holds numbers.
TEXT_COLUMNS = frozenset({"label", "note", "path"})
# What starts a formula in a spreadsheet.
_FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")

# Beside each table: its streamed rows, and the provenance of a file.
PARTIAL = ".partial"
PROVENANCE = ".provenance.json"
# The journal of a pair's replacement: the old table's digest and the old
# provenance, there only while a table and its provenance are replaced.
JOURNAL = ".replacing.json"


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
    overwrite: bool = False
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
                   overwrite=getattr(args, "overwrite", False),
                   command_line=tuple(command_line))

    @property
    def tables(self) -> list:
        """The tables written, CSV first."""
        return [p for p in (self.csv, self.jsonl) if p is not None]

    def _files(self) -> list:
        """(what, path, named) of every file the run writes, those beside
        its tables and documents included (not the figures in a folder);
        named for the paths the options give (a --plot folder may be a
        symbolic link to where the user wants the figures)."""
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
                          (f"{option}'s journal",
                           _beside(path, JOURNAL), False)]
        if self.json is not None:
            found.append(("--json", self.json, True))
        if self.report is not None:
            found.append(("--report", self.report, True))
        if self.plot is not None:
            found.append(("--plot", self.plot, True))
        return found

    def check(self, inputs) -> None:
        """Refuses, before any work, an output that is not a regular file
        (a device, a FIFO, a folder, a symbolic link), one that is one of
        the inputs ((what, path) pairs) or the file of another output, and
        a table holding rows that neither --resume nor --overwrite lets
        this run replace."""
        for option, path in (("--csv", self.csv), ("--jsonl", self.jsonl),
                             ("--json", self.json),
                             ("--report", self.report)):
            if path is not None:
                refuse_unless_regular(option, Path(path))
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
        if self.resume and self.overwrite:
            raise UsageError("give --resume or --overwrite, not both")

    def claim(self, plot_folder: bool = True) -> "Claim":
        """Checks that every output can be written, and holds the files'
        locks for the run (a `with` block); refuses a file another run
        holds, naming its process, and a table that holds rows of an
        earlier run unless --resume or --overwrite. --plot names a folder of figures, or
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
            # Under the locks: another run's streamed rows are its own.
            if not (self.resume or self.overwrite):
                for option, path in (("--csv", self.csv),
                                     ("--jsonl", self.jsonl)):
                    if path is not None:
                        _refuse_replacing_rows(option, Path(path))
        except BaseException:
            claim.release()
            raise
        return claim


def file_kind(path: Path) -> Optional[str]:
    """What stands at path when it is not a regular file ("a symbolic
    link", "a folder", "a FIFO", "a character device", ...), looked at
    without following a link; None for a regular file or nothing."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    except OSError:
        return None  # said when the folder is tried
    for test, kind in ((stat.S_ISREG, None),
                       (stat.S_ISLNK, "a symbolic link"),
                       (stat.S_ISDIR, "a folder"),
                       (stat.S_ISFIFO, "a FIFO (named pipe)"),
                       (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "not a regular file"


def refuse_unless_regular(option: str, path: Path) -> None:
    """Refuses an output that exists and is not a regular file: renaming a
    new file over a device, a FIFO or a link would replace it (and leave a
    link's target stale)."""
    kind = file_kind(path)
    if kind is None:
        return
    if kind == "a symbolic link":
        kind += f" (to {os.readlink(path)})"
    raise Refused(f"{option} {path} is {kind}, not a regular file: an "
                  f"output is written only as a file of its own")


def row_count(path: Path) -> int:
    """The rows a table of this program holds (CSV: its records after the
    header; JSON lines: its lines holding a value), read without following
    a link; 0 for a file that is not there."""
    try:
        text = _read_text(path, "a table")
    except (OSError, UnicodeDecodeError, Refused):
        return 0  # no table here (the folder is tried later)
    lines = [line for line in text_lines(text) if line.strip()]
    if lines and lines[0].lstrip().startswith("{"):
        return len(lines)
    return max(0, len(list(csv.reader(lines))) - 1)


def _refuse_replacing_rows(option: str, path: Path) -> None:
    """A table of an earlier run, finished or interrupted, is replaced only
    when the user says so."""
    partial = _beside(path, PARTIAL)
    if os.path.lexists(partial):
        rows = row_count(partial)
        if rows:
            raise Refused(f"{option} {path}: {partial} holds {_rows(rows)} "
                          f"of an interrupted run: --resume goes on from "
                          f"it, --overwrite starts anew")
    rows = row_count(path)
    if rows:
        raise Refused(f"{option} {path} holds {_rows(rows)} of an earlier "
                      f"run: --resume goes on from it, --overwrite replaces "
                      f"it")


def _rows(count: int) -> str:
    return f"{count} row{'' if count == 1 else 's'}"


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
        refuse_unless_regular(option, path)
        try:
            lock_path = lock_file(path)
        except OSError as error:
            raise Refused(f"{option} {path}: cannot write in "
                          f"{path.parent} ({_why(error)})") from None
        while True:
            try:
                descriptor = os.open(lock_path, os.O_RDWR | os.O_CREAT
                                     | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
            except OSError as error:
                raise Refused(f"{option} {path}: cannot make its lock "
                              f"{lock_path} ({_why(error)})") from None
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
            _remove_leftovers(path)
            # The folder must take the output's file.
            try:
                probe_descriptor, probe = _create(path.parent, path.name)
                os.close(probe_descriptor)
                os.unlink(probe)
            except OSError as error:
                raise Refused(f"{option} {path}: cannot write in "
                              f"{path.parent} ({_why(error)})") from None
            return

    def folder(self, option: str, path: Path, is_folder: bool) -> None:
        """A figures' folder (made when missing), or a figure file's, that
        must take a file."""
        if not is_folder:
            refuse_unless_regular(option, path)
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


def runtime_folder() -> Path:
    """This user's own folder for the locks: $XDG_RUNTIME_DIR/vantorel when
    the session has one, else vantorel-<uid> in the temporary folder; made
    mode 0700, and refused unless it is a folder (not a link) of this user
    that no one else may write in."""
    uid = os.getuid()
    base = os.environ.get("XDG_RUNTIME_DIR")
    if base and _own_private_folder(Path(base), uid):
        folder = Path(base) / "vantorel"
    else:
        folder = Path(tempfile.gettempdir()) / f"vantorel-{uid}"
    try:
        os.mkdir(folder, 0o700)
    except FileExistsError:
        pass
    if not _own_private_folder(folder, uid):
        raise PermissionError(errno.EACCES, "not this user's own private "
                              "folder", str(folder))
    return folder


def _own_private_folder(folder: Path, uid: int) -> bool:
    try:
        status = os.lstat(folder)
    except OSError:
        return False
    return (stat.S_ISDIR(status.st_mode) and status.st_uid == uid
            and status.st_mode & 0o077 == 0)


def lock_file(path: Path) -> Path:
    """The lock of an output file, in runtime_folder(): named by the
    output's folder (its device and inode, so that every path to it agrees)
    and its name."""
    path = Path(path)
    folder = os.stat(path.parent if str(path.parent) else ".")
    name = hashlib.sha256(os.fsencode(path.name)).hexdigest()[:32]
    return runtime_folder() / (f"{folder.st_dev:x}-{folder.st_ino:x}-"
                               f"{name}.lock")


def _remove_leftovers(path: Path) -> None:
    """The temporary files a killed run left beside an output (this
    program's names, regular files of this user), removed under the
    output's lock, which no run writing them could hold now."""
    pattern = re.compile(r"\." + re.escape(path.name) + r"(\.partial)?("
                         + re.escape(PROVENANCE) + "|" + re.escape(JOURNAL)
                         + r")?\.[0-9a-f]{12}\.tmp")
    try:
        names = os.listdir(path.parent if str(path.parent) else ".")
    except OSError:
        return
    for name in names:
        if not pattern.fullmatch(name):
            continue
        leftover = path.parent / name
        try:
            status = os.lstat(leftover)
            if stat.S_ISREG(status.st_mode) and status.st_uid == os.getuid():
                os.unlink(leftover)
        except OSError:
            pass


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
    temporary = _filled(path, opened, write)
    try:
        os.replace(temporary, path)
    except OSError as error:
        _remove(temporary)
        raise named(error, path) from None
    except BaseException:
        _remove(temporary)
        raise


def named(error: OSError, path) -> OSError:
    """An error of the system that names the file it concerns: a full disk
    or a failing write says which file it could not write."""
    if error.filename is not None:
        return error
    return type(error)(error.errno, error.strerror or str(error), str(path))


def _filled(path: Path, opened, write) -> Path:
    """A new temporary file beside path, filled by write(stream), flushed
    and synced to the disk; removed again when any of it fails (a full
    disk may fail the close itself); an error names path."""
    try:
        return _fill(path, opened, write)
    except OSError as error:
        raise named(error, path) from None


def _fill(path: Path, opened, write) -> Path:
    descriptor, temporary = _create(path.parent, path.name)
    try:
        stream = opened(descriptor)
    except BaseException:
        os.close(descriptor)
        _remove(temporary)
        raise
    try:
        try:
            write(stream)
            stream.flush()
            os.fsync(stream.fileno())
        finally:
            stream.close()
    except BaseException:
        _remove(temporary)
        raise
    return temporary


def _digest(path: Path) -> Optional[str]:
    """SHA-256 of a file's bytes (never through a link), None when there is
    no file."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW
                             | os.O_CLOEXEC)
    except OSError:
        return None
    digest = hashlib.sha256()
    with open(descriptor, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# A hook of the tests between the steps of replace_pair: step(name).
_pair_step = None


def _step(name: str) -> None:
    if _pair_step is not None:
        _pair_step(name)


def replace_pair(path: Path, table: str, provenance: dict) -> None:
    """The table at path and its provenance beside it replaced as one.
    Both new files are written whole first; then a journal records the old
    table's digest and the old provenance; then the provenance and then the
    table are renamed into place, and the journal removed. A kill at any
    step leaves a journal that recover_pair reads: while the old table is
    in place the old provenance is put back, once the new table is in
    place the journal is dropped; so a reader finds the old pair or the new
    one, never an old table beside a new provenance."""
    path = Path(path)
    sidecar = _beside(path, PROVENANCE)
    journal = _beside(path, JOURNAL)
    recover_pair(path)
    provenance_text = json.dumps(json_safe(provenance), indent=1,
                                 allow_nan=False) + "\n"
    new_table = new_sidecar = None
    try:
        new_table = _filled(path, _text_stream,
                            lambda stream: stream.write(table))
        _step("table written")
        new_sidecar = _filled(sidecar, _text_stream,
                              lambda stream: stream.write(provenance_text))
        _step("provenance written")
        old_digest = _digest(path)
        if old_digest is not None:
            try:
                old = _read_text(sidecar, "a provenance file")
            except FileNotFoundError:
                old = None
            _replace(journal, _text_stream, lambda stream: stream.write(
                json.dumps({"table_sha256": old_digest, "provenance": old})))
            _step("journal written")
        os.replace(new_sidecar, sidecar)
        new_sidecar = None
        _step("provenance renamed")
        os.replace(new_table, path)
        new_table = None
        _step("table renamed")
        _remove(journal)
    finally:
        for temporary in (new_table, new_sidecar):
            if temporary is not None:
                _remove(temporary)


def recover_pair(path: Path) -> None:
    """Mends what a kill in replace_pair left: a journal beside the table
    whose old table is still in place gives the old provenance back; one
    whose table was replaced is dropped."""
    path = Path(path)
    journal = _beside(path, JOURNAL)
    if not os.path.lexists(journal):
        return
    try:
        record = json.loads(_read_text(journal, "a journal"))
    except (OSError, ValueError, UnicodeDecodeError, RecursionError):
        record = None
    if isinstance(record, dict) and record.get(
            "table_sha256") == _digest(path):
        old = record.get("provenance")
        sidecar = _beside(path, PROVENANCE)
        if isinstance(old, str):
            write_whole(sidecar, lambda stream: stream.write(old))
        else:
            _remove(sidecar)
    _remove(journal)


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
        """FILE.partial anew, with the header and the rows given, and its
        provenance. Both are written whole first; the earlier streamed
        rows' provenance goes before their file is replaced and the new one
        comes after it, so that no kill leaves streamed rows beside
        another run's provenance. The stream stays open for the rows to
        come."""
        partial = _beside(path, PARTIAL)
        sidecar = _beside(partial, PROVENANCE)
        provenance_text = json.dumps(json_safe(self.provenance), indent=1,
                                     allow_nan=False) + "\n"
        new_sidecar = _filled(sidecar, _text_stream,
                              lambda stream: stream.write(provenance_text))
        try:
            descriptor, temporary = _create(path.parent, partial.name)
        except BaseException:
            _remove(new_sidecar)
            raise
        stream = _text_stream(descriptor)
        try:
            stream.write(self._header(kind))
            for row in rows:
                stream.write(self._line(kind, row))
            stream.flush()
            os.fsync(stream.fileno())
            _remove(sidecar)
            os.replace(temporary, partial)
            temporary = None
            os.replace(new_sidecar, sidecar)
            new_sidecar = None
        except BaseException:
            try:
                stream.close()
            except OSError:
                pass
            raise
        finally:
            for leftover in (temporary, new_sidecar):
                if leftover is not None:
                    _remove(leftover)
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
        for stream, kind, path in zip(self.streams, self.kinds, self.paths):
            try:
                stream.write(self._line(kind, row))
                stream.flush()
            except OSError as error:
                raise named(error, _beside(path, PARTIAL)) from None

    def finish(self, rows: list, keep_partial: bool = False) -> None:
        """Every table written whole with its final rows, as a pair with
        its provenance; the streamed rows then removed, unless
        keep_partial (the run still has figures to draw, and --resume
        draws them from there)."""
        self.close()
        for path, kind in zip(self.paths, self.kinds):
            replace_pair(path, self._header(kind) + "".join(
                self._line(kind, row) for row in rows), self.provenance)
        if not keep_partial:
            self.drop_partial()

    def drop_partial(self) -> None:
        """The streamed rows and their provenance removed: the run is
        complete."""
        for path in self.paths:
            _remove(_beside(path, PARTIAL))
            _remove(_beside(path, PARTIAL + PROVENANCE))

    def interrupted(self) -> None:
        """After Ctrl-C: the rows so far stay in FILE.partial, flushed to
        the disk, for --resume; FILE is left as it was (q and the verdicts
        by q need every unit)."""
        for stream in self.streams:
            try:
                stream.flush()
                os.fsync(stream.fileno())
            except OSError:
                pass
        self.close()

    def close(self) -> None:
        streams, self.streams = self.streams, []
        failure = None
        for stream in streams:
            try:
                stream.close()
            except OSError as error:  # a full disk: every stream closed
                failure = failure or error
        if failure is not None:
            raise failure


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
    lines = text_lines(text)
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
    recover_pair(path)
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


def check_label(path, unit, before, now) -> None:
    """A resumed row keeps its label: refused when the recording labels the
    unit otherwise now (curated anew since), both labels named."""
    if (before or None) == (now or None):
        return

    def shown(label):
        return "(none)" if not label else repr(str(label))

    raise UsageError(f"{path}: unit {unit} is labelled {shown(before)} there "
                     f"and {shown(now)} now: the labels changed since that "
                     f"run; cannot resume from it (--overwrite scores it "
                     f"anew)")


def interrupted(done: int, total: int, paths) -> str:
    """What a run stopped by Ctrl-C says of what it leaves."""
    if not paths:
        return f"interrupted after {done} of {total} units"
    return (f"{done} of {total} units scored; q and verdicts by q come when "
            f"the run finishes (--resume)")


def finished_table(paths, remaining: int) -> Optional[str]:
    """What --resume says of tables that are finished (no streamed rows
    left beside any of them, and `remaining` units to score none); None
    when there is something to resume."""
    paths = [Path(p) for p in paths]
    if not paths or remaining or any(
            os.path.lexists(_beside(p, PARTIAL)) for p in paths):
        return None
    return (f"{', '.join(map(str, paths))}: the run is finished "
            f"({row_count(paths[0])} rows); nothing to resume, nothing "
            f"changed (--overwrite scores it anew)")
