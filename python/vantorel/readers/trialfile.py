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
from pathlib import Path
from typing import Optional

import numpy as np

from .._lengths import parse_length
from ._recording import Recording


def _text_trials(text: str, path: Path) -> list:
    trials = []
    for number, line in enumerate(text.splitlines(), start=1):
        if line.lstrip().startswith("#"):
            continue
        try:
            trials.append(np.array([float(v) for v in line.split()],
                                   dtype=np.float64))
        except ValueError:
            raise ValueError(f"{path}, line {number}: not a list of numbers: "
                             f"{line.strip()[:60]!r}") from None
    return trials


def _json_document(text: str, path: Path) -> dict:
    try:
        document = json.loads(text)
    except json.JSONDecodeError as error:
        raise ValueError(f"{path}: not valid JSON ({error})") from None
    if not isinstance(document, dict) or "trials" not in document:
        raise ValueError(f'{path}: expected an object with "trials"')
    trials = document["trials"]
    if not isinstance(trials, list) or not all(
            isinstance(t, list) for t in trials):
        raise ValueError(f'{path}: "trials" must be a list of lists')
    for trial in trials:
        for value in trial:
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise ValueError(f"{path}: time stamp {value!r} is not a "
                                 f"number")
    fs = document.get("fs")
    if fs is not None and (isinstance(fs, bool)
                           or not isinstance(fs, (int, float))):
        raise ValueError(f'{path}: "fs" must be a number')
    band = document.get("band")
    if band is not None and (
            not isinstance(band, list) or len(band) != 2
            or not all(isinstance(b, (int, float)) and not isinstance(b, bool)
                       for b in band)):
        raise ValueError(f'{path}: "band" must be a pair of numbers')
    document["trials"] = [np.array(t, dtype=np.float64) for t in trials]
    return document


def read(path, fs: Optional[float] = None) -> Recording:
    """One ``Recording`` of one unit (id 0) with its ``trials``.

    ``fs``, when given, wins over the file's "fs". A trial_length written
    as a length text ("3s") is turned into samples at that rate; it is
    None when there is no rate to do so.
    """
    path = Path(path)
    if not path.is_file():
        raise ValueError(f"{path} does not exist")
    try:
        text = path.read_text(encoding="utf-8")
    except UnicodeDecodeError:
        raise ValueError(f"{path}: not a text or JSON file of trials") \
            from None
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
