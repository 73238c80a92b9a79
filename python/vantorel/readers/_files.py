"""Reading the files users give without trusting them: a ``.npy`` array
whose header is checked against the file's size before anything is
allocated, text read as UTF-8 with or without a byte order mark, and
tables whose cells may be of any length. Every refusal is a ValueError of
one line that names the file."""

from __future__ import annotations

import csv
import math
import os
import stat
from contextlib import contextmanager
from pathlib import Path

import numpy as np
import numpy.lib.format as npy_format

from .._checks import printable

# The magic string every .npy file starts with; a .npz is a zip archive.
_NPY_MAGIC = b"\x93NUMPY"
_ZIP_MAGIC = b"PK\x03\x04"
# Longest .npy header read: numpy's own writer pads to a multiple of 64 and
# never writes near this.
_NPY_HEADER_LIMIT = 10_000
_NOT_NPY = "not a readable .npy array"


def shown(path) -> str:
    """A path as a message shows it: control characters escaped."""
    return printable(path)


def regular_file(path: Path, what: str = "") -> Path:
    """`path` when it is a regular file (after symbolic links); a FIFO, a
    device or a folder is refused without being opened, so that reading
    cannot block."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise ValueError(f"{what}{shown(path)} does not exist") from None
    except OSError as error:
        raise ValueError(f"{what}{shown(path)}: cannot be read "
                         f"({error.strerror})") from None
    if not stat.S_ISREG(mode):
        raise ValueError(f"{what}{shown(path)} is not a regular file")
    return path


def text_lines(text: str) -> list:
    """A text's lines as CSV, TSV and plain text files end them (\\n, and
    \\r\\n), each with its end; never split at the other line ends
    str.splitlines knows (U+2028, U+2029, \\x1c ...), which stay in their
    cell."""
    lines = [line + "\n" for line in text.split("\n")]
    last = lines.pop()[:-1]
    if last:
        lines.append(last)
    return lines


def plain_lines(text: str) -> list:
    """text_lines without their ends."""
    return [line.rstrip("\n").removesuffix("\r")
            for line in text_lines(text)]


def inside_folder(path: Path, folder: Path, what: str = "") -> Path:
    """`path`, a file of `folder`, refused when it is a symbolic link that
    leads outside the folder: a file planted as a link to another file
    (another user's, /etc/passwd) is not read, nor quoted in a message."""
    if os.path.islink(path):
        target = os.path.realpath(path)
        root = os.path.realpath(folder)
        if os.path.commonpath([target, root]) != root:
            raise ValueError(f"{what}{shown(path)} is a symbolic link to "
                             f"{shown(target)}, outside {shown(folder)}: "
                             f"not read")
    return path


def load_npy(path: Path) -> np.ndarray:
    """The array of a .npy file, refusing before it allocates anything a
    file that is not one (a .npz, a pickle), whose header does not parse,
    whose dtype holds objects or fields, or whose declared shape is not
    exactly what the file's size holds."""
    regular_file(path)
    size = os.path.getsize(path)
    with open(path, "rb") as stream:
        magic = stream.read(len(_NPY_MAGIC))
        if magic[:len(_ZIP_MAGIC)] == _ZIP_MAGIC:
            raise ValueError(f"{shown(path)}: {_NOT_NPY} (a .npz archive "
                             f"under a .npy name; save the array with "
                             f"numpy.save)")
        if magic != _NPY_MAGIC:
            raise ValueError(f"{shown(path)}: {_NOT_NPY} (it does not "
                             f"start with numpy's magic string)")
        stream.seek(0)
        try:
            version = npy_format.read_magic(stream)
            if version not in ((1, 0), (2, 0), (3, 0)):
                raise ValueError(f"version {version}")
            shape, fortran, dtype = npy_format._read_array_header(
                stream, version, max_header_size=_NPY_HEADER_LIMIT)
        except Exception as error:  # noqa: BLE001 - any failure to parse
            # The header is a Python literal, parsed by numpy through the
            # tokenizer and ast.literal_eval: whatever fails there means
            # that it is no header.
            reason = printable(str(error).splitlines()[0] if str(error)
                               else type(error).__name__)[:120]
            raise ValueError(f"{shown(path)}: {_NOT_NPY} (its header does "
                             f"not parse: {reason})") from None
        if dtype.hasobject or dtype.fields is not None or dtype.subdtype:
            raise ValueError(f"{shown(path)}: {_NOT_NPY} (it holds "
                             f"{printable(dtype)} values, not plain numbers; "
                             f"pickled objects are never loaded)")
        if any(n < 0 for n in shape):
            raise ValueError(f"{shown(path)}: {_NOT_NPY} (its header "
                             f"declares shape {shape})")
        count = math.prod(shape)
        offset = stream.tell()
        expected = offset + count * dtype.itemsize
        if expected != size:
            raise ValueError(
                f"{shown(path)}: {_NOT_NPY} (its header declares shape "
                f"{shape} of {dtype}, {count * dtype.itemsize} bytes, but "
                f"the file holds {size - offset} bytes after it)")
        values = np.fromfile(stream, dtype=dtype, count=count)
    if values.size != count:
        raise ValueError(f"{shown(path)}: {_NOT_NPY} (shorter than its "
                         f"header says)")
    return values.reshape(shape, order="F" if fortran else "C")


def read_text(path: Path, what: str = "", limit: int = None,
              undecodable: str = None) -> str:
    """The text of a UTF-8 file (a byte order mark, as some editors write,
    is dropped); `limit` bytes at most when given; `undecodable` says what
    a file that is not UTF-8 is not."""
    regular_file(path, what)
    if limit is not None and os.path.getsize(path) > limit:
        raise ValueError(f"{what}{shown(path)}: larger than {limit} bytes, "
                         f"too large for what it should hold")
    try:
        with open(path, "rb") as stream:
            data = stream.read()
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise ValueError(f"{what}{shown(path)}: "
                         f"{undecodable or 'not UTF-8 text'} (byte "
                         f"{error.start} is not UTF-8)") from None


def read_table(path: Path, delimiter: str) -> list:
    """(line number, cells) of each row of a .csv/.tsv file that is not
    blank, the header first; a cell longer than csv's limit (128 KiB) is
    refused."""
    text = read_text(path)
    if "\x00" in text:
        raise ValueError(f"{shown(path)}, line "
                         f"{text.count(chr(10), 0, text.index(chr(0))) + 1}: "
                         f"holds a NUL byte, not a text table")
    reader = csv.reader(text_lines(text), delimiter=delimiter)
    rows = []
    try:
        for row in reader:
            if any(cell.strip() for cell in row):
                rows.append((reader.line_num, row))
    except csv.Error as error:
        # A cell over csv's limit of 128 KiB is no cell of these tables.
        raise ValueError(f"{shown(path)}, line {reader.line_num}: not a "
                         f"readable table ({printable(error)})") from None
    return rows


def cell_text(text, longest: int = 40) -> str:
    """A cell as a message quotes it: escaped, and cut after `longest`
    characters."""
    text = str(text)
    cut = text[:longest] + ("..." if len(text) > longest else "")
    return repr(cut)


# The files being read, innermost last, and the first one a read failed
# in: what a last-resort message names.
_OPEN: list = []
_FAILED: list = [None]


@contextmanager
def reading(path):
    """Marks `path` as the file being read while the block runs; when the
    block fails, `file_being_read` goes on naming it."""
    _OPEN.append(path)
    try:
        yield
    except BaseException:
        if _FAILED[0] is None:
            _FAILED[0] = path
        raise
    finally:
        _OPEN.pop()


def file_being_read():
    """The file being read now, else the one a read last failed in, else
    None."""
    return _OPEN[-1] if _OPEN else _FAILED[0]
