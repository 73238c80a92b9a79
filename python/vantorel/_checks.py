"""Checks of arguments that several library functions take: whole numbers
and spike times as sample indices."""

from __future__ import annotations

import operator
import re

import numpy as np


def whole_number(value, name: str, low: int, high: int) -> int:
    """A whole number in [low, high] from an int (numpy ones too), or from
    a float whose value is whole and at most 2**53 - 1 in size (beyond, a
    float need not be the number typed); bools and the rest are refused."""
    if isinstance(value, (bool, np.bool_)):
        raise ValueError(f"{name} must be a whole number, got {value!r}")
    try:
        number = operator.index(value)
    except TypeError:
        if not isinstance(value, (float, np.floating)) or not (
                np.isfinite(value) and float(value).is_integer()):
            raise ValueError(
                f"{name} must be a whole number, got {value!r}") from None
        if abs(float(value)) > 2.0**53 - 1:
            raise ValueError(
                f"{name} {float(value)!r} is a float beyond 2**53 - 1, where "
                f"floats no longer hold every whole number: give it as an "
                f"int")
        number = int(value)
    if not low <= number <= high:
        raise ValueError(
            f"{name} must be between {low} and {high}, got {value!r}")
    return number


def real_number(value, name: str) -> float:
    """A real number argument as a float (ints, floats, numpy scalars and
    0-d arrays); anything else, bools included, is a TypeError naming
    `name` and the type, never the value, which may be large.

    Examples
    --------
    >>> from vantorel._checks import real_number
    >>> real_number(np.float32(2.5), "fs")
    2.5
    >>> real_number("30kHz", "fs")
    Traceback (most recent call last):
    ...
    TypeError: fs must be a number, got str
    """
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value[()]
    if isinstance(value, (bool, np.bool_)) or not isinstance(
            value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number, got "
                        f"{type(value).__name__}")
    return float(value)


def sample_indices(spike_times) -> np.ndarray:
    """Spike times as int64 sample indices of 0 or more, from integers or
    whole floating numbers, shape n or n x 1 (as Kilosort writes them)."""
    times = np.asarray(spike_times)
    if times.ndim == 2 and times.shape[1] == 1:  # Kilosort writes (n, 1)
        times = times[:, 0]
    if times.ndim != 1:
        raise ValueError(
            f"spike_times must be a 1-D array (or n x 1), got shape "
            f"{times.shape}")
    kind = times.dtype.kind
    if kind == "u":
        if times.size and times.max() > np.uint64(np.iinfo(np.int64).max):
            raise ValueError("spike_times holds sample indices beyond 2^63")
        return times.astype(np.int64)
    if kind == "i":
        times = times.astype(np.int64, copy=False)
    elif kind == "f":
        if not np.all(np.isfinite(times)):
            raise ValueError("spike_times holds values that are not finite")
        if np.any(times != np.trunc(times)):
            raise ValueError(
                "spike_times must be sample indices (whole numbers); got "
                "fractional values (times in seconds? multiply them by fs)")
        if times.size and np.abs(times).max() >= 2.0**63:
            raise ValueError("spike_times holds sample indices beyond 2^63")
        times = times.astype(np.int64)
    else:
        raise ValueError(
            f"spike_times must hold numbers, got dtype {times.dtype}")
    if times.size and times.min() < 0:
        raise ValueError(
            f"spike_times must be sample indices of 0 or more, got "
            f"{times.min()}")
    return times


def one_of(names) -> str:
    """"'a', 'b' or 'c'": the names a value may take, for a message."""
    quoted = [repr(name) for name in names]
    return (", ".join(quoted[:-1]) + " or " + quoted[-1] if len(quoted) > 1
            else "".join(quoted))


# Control characters (C0, DEL, C1) and the line and paragraph separators:
# shown escaped, so that a name or a cell read from a file cannot move the
# cursor, colour the terminal or split a message into two lines.
_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029\ufeff]")


def printable(text) -> str:
    """`text` with its control characters written as escapes (\\x1b,
    \\n, \\ufeff), for a message on a terminal."""
    def escaped(match):
        return match.group().encode("unicode_escape").decode("ascii")
    return _CONTROL.sub(escaped, str(text))


# The largest sample index an event, a window bound or a recording length
# may reach: a window's end (an index plus a bound plus a trial length) then
# still fits a signed 64-bit integer.
MAX_SAMPLE = 2**62


def checked_samples(values, per_sample: float, name: str) -> np.ndarray:
    """int64 sample indices of `values` times `per_sample` (rounded to the
    nearest, halves to even), refusing any that lies beyond +-2**62 rather
    than letting the conversion wrap; `name` says what they are."""
    values = np.asarray(values, dtype=np.float64) * float(per_sample)
    if values.size:
        bad = ~np.isfinite(values) | (np.abs(values) > MAX_SAMPLE)
        if bad.any():
            at = int(np.argmax(bad))
            raise ValueError(f"{name}: {values[at]:g} samples lies beyond "
                             f"2**62 samples, the largest index taken")
    return np.rint(values).astype(np.int64)
