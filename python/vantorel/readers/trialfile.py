"""The trial files of ``vantorel score``: JSON or text, one neuron.

JSON: {"fs": 1000, "trial_length": 3000, "band": [4, 100],
       "trials": [[12, 130, 255], [], [40.5, 77]]}
every key but "trials" optional; trial_length in samples or as a length
text ("3s"). Text: one trial per line, time stamps in samples separated by
whitespace; an empty line is a trial without spikes; lines starting with #
are comments.
"""

from __future__ import annotations

import json
import math
from pathlib import Path
from typing import Optional

import numpy as np

from .._checks import printable
from .._lengths import parse_length
from ._files import cell_text, plain_lines, read_text, shown
from ._recording import Recording


def _text_trials(text: str, path: Path) -> list:
    trials = []
    for number, line in enumerate(plain_lines(text), start=1):
        if line.lstrip().startswith("#"):
            continue
        try:
            trials.append(np.array([float(v) for v in line.split()],
                                   dtype=np.float64))
        except ValueError:
            raise ValueError(f"{shown(path)}, line {number}: not a list of "
                             f"numbers: {cell_text(line.strip(), 60)}") \
                from None
    return trials


def _number(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _json_document(text: str, path: Path) -> dict:
    try:
        document = json.loads(text)
    except json.JSONDecodeError as error:
        raise ValueError(f"{shown(path)}: not valid JSON "
                         f"({printable(error)})") from None
    except RecursionError:
        raise ValueError(f"{shown(path)}: not valid JSON (nested too "
                         f"deeply)") from None
    except ValueError as error:  # an integer of too many digits
        raise ValueError(f"{shown(path)}: not valid JSON "
                         f"({printable(error)[:80]})") from None
    if not isinstance(document, dict) or "trials" not in document:
        raise ValueError(f'{shown(path)}: expected an object with "trials"')
    trials = document["trials"]
    if not isinstance(trials, list) or not all(
            isinstance(t, list) for t in trials):
        raise ValueError(f'{shown(path)}: "trials" must be a list of lists')
    for trial in trials:
        for value in trial:
            if not _number(value):
                raise ValueError(f"{shown(path)}: time stamp "
                                 f"{cell_text(value)} is not a number")
            if not _finite(value):
                raise ValueError(f"{shown(path)}: time stamp "
                                 f"{cell_text(value)} is not finite")
    for key in ("fs", "trial_length"):
        value = document.get(key)
        if _number(value) and not _finite(value):
            raise ValueError(f'{shown(path)}: "{key}" must be a finite '
                             f'number, got {cell_text(value)}')
    fs = document.get("fs")
    if fs is not None and not _number(fs):
        raise ValueError(f'{shown(path)}: "fs" must be a number')
    band = document.get("band")
    if band is not None and (
            not isinstance(band, list) or len(band) != 2
            or not all(_number(b) and _finite(b) for b in band)):
        raise ValueError(f'{shown(path)}: "band" must be a pair of numbers')
    document["trials"] = [np.array(t, dtype=np.float64) for t in trials]
    return document


def _finite(value) -> bool:
    """Whether a JSON number is finite as a float (1e400 is not; an
    integer beyond a float's range is not)."""
    try:
        return math.isfinite(float(value))
    except OverflowError:
        return False


def read(path, fs: Optional[float] = None) -> Recording:
    """One ``Recording`` of one unit (id 0) with its ``trials``.

    ``fs``, when given, wins over the file's "fs". A trial_length written
    as a length text ("3s") is turned into samples at that rate; it is
    None when there is no rate to do so.
    """
    path = Path(path)
    text = read_text(path,
                     undecodable="not a text or JSON file of trials")
    if text.lstrip().startswith("{"):
        document = _json_document(text, path)
    else:
        document = {"trials": _text_trials(text, path)}
    rate = fs if fs is not None else document.get("fs")
    length = document.get("trial_length")
    if length is not None and not (isinstance(length, int)
                                   and not isinstance(length, bool)):
        if rate is None:
            length = None
        else:
            length = parse_length(length, rate)
    band = document.get("band")
    return Recording(
        path=path, format="trials", units=np.zeros(1, dtype=np.int64),
        sample_rate=None if rate is None else float(rate),
        trial_length=length, trials=document["trials"],
        band=None if band is None else tuple(band))
