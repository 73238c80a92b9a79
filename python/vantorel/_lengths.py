"""Time units, and the one grammar of lengths and offsets: samples
("90000"), seconds ("3s") or milliseconds ("250ms"), with a sign where an
offset may be negative ("-0.5s"). Seconds and milliseconds are rounded to
the nearest sample (halves to even)."""

from __future__ import annotations

import math
import re
from typing import NamedTuple, Optional

import numpy as np

from . import _core
from ._checks import one_of

# The longest trial the core takes, in samples.
MAX_TRIAL_LENGTH = _core.MAX_TRIAL_LENGTH


class TimeUnit(NamedTuple):
    """A unit time stamps, lengths and events may be given in."""

    name: str                   # as a parameter or an option names it
    suffix: str                 # after the number of a length text
    per_second: Optional[int]   # of the unit in a second; None for samples
    events: bool                # event times may be given in it


TIME_UNITS = (TimeUnit("samples", "", None, True),
              TimeUnit("s", "s", 1, True),
              TimeUnit("ms", "ms", 1000, True))
_BY_NAME = {unit.name: unit for unit in TIME_UNITS}
_BY_SUFFIX = {unit.suffix: unit for unit in TIME_UNITS}


def unit_names(default: str, *, events: bool = False) -> tuple:
    """The names of the units a time may be given in, the default first;
    with `events`, those event times may be given in."""
    names = [unit.name for unit in TIME_UNITS if unit.events or not events]
    return (default,) + tuple(name for name in names if name != default)


# The units of a neuron's time stamps and of event times.
STAMP_UNITS = unit_names("samples")
EVENT_UNITS = unit_names("s", events=True)


def seconds_per(name: str) -> Optional[float]:
    """Seconds in one of the unit, None for samples."""
    per_second = _BY_NAME[name].per_second
    return None if per_second is None else 1.0 / per_second


def time_unit_of(time_unit, unit, default: str, names) -> str:
    """The time unit a call asks for, from ``time_unit`` or ``unit``, the
    name it had before; one of `names`, `default` when neither is given."""
    if unit is not None:
        if time_unit is not None:
            raise TypeError("give time_unit or unit (its older name), not "
                            "both")
        time_unit = unit
    if time_unit is None:
        return default
    if not isinstance(time_unit, str) or time_unit not in names:
        raise ValueError(f"unit must be {one_of(names)}, got {time_unit!r}")
    return time_unit


# A number, then a unit's suffix, with an optional sign.
_LENGTH = re.compile(
    r"\s*([-+]?)([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*("
    + "|".join(sorted((unit.suffix for unit in TIME_UNITS), key=len,
                      reverse=True)) + r")\s*")


def _parts(text, signed: bool):
    """(sign, number, unit) of a length text, or None when it is not one."""
    match = _LENGTH.fullmatch(str(text))
    if not match or (match.group(1) and not signed):
        return None
    sign = -1.0 if match.group(1) == "-" else 1.0
    return sign, float(match.group(2)), _BY_SUFFIX[match.group(3)]


def is_length(text, signed: bool = False) -> bool:
    """Whether `text` is a length (with `signed`, an offset) by the
    grammar, whatever the rate."""
    return _parts(text, signed) is not None


def parse_length(text, fs: float, maximum: int = MAX_TRIAL_LENGTH,
                 name: str = "length") -> int:
    """Samples from "90000", "3s" or "250ms" (or a number of samples), at
    least one and at most `maximum` (a trial length must fit 32 bits);
    raises ValueError naming the text, as `name` (an argument's name, or
    "length")."""
    if isinstance(text, (int, float)) and not isinstance(text, bool):
        value, unit = float(text), _BY_SUFFIX[""]
    else:
        parts = _parts(text, signed=False)
        if parts is None:
            raise ValueError(f"{name} {text!r}: expected samples (90000), "
                             f"seconds (3s) or milliseconds (250ms)")
        _, value, unit = parts
    samples = value * (1.0 if unit.per_second is None
                       else fs / unit.per_second)
    if not math.isfinite(samples):
        raise ValueError(f"{name} {_quoted(text)} is not a finite number of "
                         f"samples" + (f" at {fs:g} Hz" if unit.per_second
                                       else ""))
    if unit.per_second is None and samples != math.floor(samples):
        raise ValueError(f"{name} {_quoted(text)}: a number of samples must "
                         f"be whole{_seconds_hint(text)}")
    if round(samples) < 1:
        raise ValueError(f"{name} {_quoted(text)} is less than one sample")
    if round(samples) > maximum:
        raise ValueError(f"{name} {_quoted(text)} exceeds {maximum} "
                         f"samples")
    return int(round(samples))


def length_argument(value, fs, name: str,
                    maximum: int = MAX_TRIAL_LENGTH):
    """A length argument of the library: a text by the grammar ("3s",
    "250ms", "90000") as whole samples at `fs` (as ``parse_length``), or a
    number of samples returned as it is, for the caller's own checks.
    Anything else is a TypeError naming `name`, so that a wrong argument
    is said in one short line before it reaches the compiled core.

    Examples
    --------
    >>> from vantorel._lengths import length_argument
    >>> length_argument("3s", 30000, "trial_length")
    90000
    >>> length_argument(2500.0, 1000, "trial_length")
    2500.0
    >>> length_argument([3], 1000, "trial_length")
    Traceback (most recent call last):
    ...
    TypeError: trial_length must be a number of samples or a length such as '3s' or '250ms', got list
    """
    if isinstance(value, str):
        if not (isinstance(fs, (int, float, np.integer, np.floating))
                and math.isfinite(fs) and fs > 0):
            raise ValueError(f"{name} {_quoted(value)}: a length text needs "
                             f"a positive sampling rate fs, got {fs!r}")
        return parse_length(value, float(fs), maximum, name)
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value[()]
    if isinstance(value, (bool, np.bool_)) or not isinstance(
            value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number of samples or a length "
                        f"such as '3s' or '250ms', got "
                        f"{type(value).__name__}")
    return value


def _quoted(text) -> str:
    """A length as a message quotes it, cut when long."""
    shown = repr(text)
    return shown if len(shown) <= 60 else shown[:57] + "..."


def _seconds_hint(text) -> str:
    """" (seconds? write -0.5s)": what a number of samples that is not
    whole likely meant."""
    return f" (seconds? write {str(text).strip()}s)"


def parse_offset(text: str, fs: float) -> int:
    """Samples, signed, from a window bound: "-0.5s", "2.5s", "-250ms" or
    "-100"; raises ValueError naming the text."""
    parts = _parts(text, signed=True)
    if parts is None:
        raise ValueError(f"window bound {text.strip()!r}: expected samples "
                         f"(-100), seconds (-0.5s) or milliseconds (250ms)")
    sign, value, unit = parts
    value = sign * value
    if unit.per_second is None:
        if math.isfinite(value) and abs(value) > 2.0**53:
            raise ValueError(f"window bound {text.strip()!r}: beyond 2**53 "
                             f"samples, where a number read no longer holds "
                             f"every whole sample")
        if math.isfinite(value) and value != math.floor(value):
            raise ValueError(f"window bound {text.strip()!r}: a number of "
                             f"samples must be whole"
                             f"{_seconds_hint(text)}")
        samples = value
    else:
        samples = float(np.rint(value * (fs / unit.per_second)))
    if not math.isfinite(samples) or abs(samples) > 2**62:
        raise ValueError(f"window bound {text.strip()!r} is out of range")
    return int(samples)


def parse_seconds(value, name: str) -> float:
    """Seconds from a number (seconds) or a length text with a unit
    ("1ms", "0.001s"), sign kept so that the caller's own range check
    names it; a text without a unit is refused, since a number of samples
    is not a duration until a rate is known. Raises ValueError naming
    `name`."""
    if isinstance(value, (int, float, np.integer, np.floating)) \
            and not isinstance(value, (bool, np.bool_)):
        return float(value)
    parts = _parts(value, signed=True) if isinstance(value, str) else None
    if parts is None or parts[2].per_second is None:
        raise ValueError(f"{name} {value!r}: expected seconds (0.001s) or "
                         f"milliseconds (1ms)")
    sign, number, unit = parts
    return sign * number / unit.per_second
