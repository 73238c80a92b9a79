"""How results are written out: the false-discovery correction across
units, numbers that read back to the same double, and JSON without NaN."""

from __future__ import annotations

import math
from typing import Iterable, List, Optional

import numpy as np


def q_values(p_values: Iterable[Optional[float]]) -> List[float]:
    """Benjamini-Hochberg q-values of a run's p-values.

    Parameters
    ----------
    p_values : iterable of float or None
        One p-value per unit; NaN or None for a unit without one (not
        scored, or not tested), which is left out of the correction.

    Returns
    -------
    list of float
        q_i = min over j with p_j >= p_i of p_j * n / rank_j, capped at 1,
        where n counts the units that have a p-value; NaN where there is no
        p-value.

    Examples
    --------
    >>> [round(q, 4) for q in q_values([0.01, 0.04, 0.03, None, 0.5])]
    [0.04, 0.0533, 0.0533, nan, 0.5]
    """
    given = [float("nan") if p is None else float(p) for p in p_values]
    values = np.asarray(given, dtype=np.float64)
    out = np.full(values.shape, np.nan)
    present = np.flatnonzero(~np.isnan(values))
    n = present.size
    if n:
        order = present[np.argsort(values[present], kind="stable")]
        scaled = values[order] * n / np.arange(1, n + 1)
        # The running minimum from the largest p down keeps q monotone.
        out[order] = np.minimum(np.minimum.accumulate(scaled[::-1])[::-1],
                                1.0)
    return [float(q) for q in out]


def run_on_stopped(p_values, stopped, run_on, alpha: float) -> List[float]:
    """The q-values of a run whose tests may have stopped early, once every
    test that may be significant across the run has drawn all its
    surrogates.

    A stopped test's p (h / l) is not the fixed test's, so each stopped
    test whose p is at or below the largest p with q <= alpha is drawn on
    to K (``run_on``) and the q-values formed again, until no stopped test
    is left there (one round does it: a p that falls does not raise the
    limit, one that rises lowers it).

    Parameters
    ----------
    p_values : sequence of float or None
        One p-value per unit, as ``q_values`` takes them.
    stopped : sequence of bool
        Whether each unit's test stopped before K.
    run_on : callable
        Called with a list of indices; returns their p-values with every
        surrogate drawn, in that order.
    alpha : float
        The level q is compared with.

    Returns
    -------
    list of float
        The q-values over the final p-values.

    Examples
    --------
    The third unit stopped at p = 10 / 400 = 0.025, under the largest p
    with q <= 0.05 (0.03); drawn on to K its p is 0.004:

    >>> qs = run_on_stopped([0.001, 0.03, 0.025, 0.6], [False, False, True, True],
    ...                     lambda due: [0.004 for _ in due], 0.05)
    >>> [round(q, 4) for q in qs]
    [0.004, 0.04, 0.008, 0.6]
    """
    p = [float("nan") if value is None else float(value)
         for value in p_values]
    waiting = list(stopped)
    while True:
        qs = q_values(p)
        decided = [value for value, q in zip(p, qs) if q <= alpha]
        if not decided:
            return qs
        limit = max(decided)
        due = [i for i, (value, wait) in enumerate(zip(p, waiting))
               if wait and value <= limit]
        if not due:
            return qs
        for i, value in zip(due, run_on(due)):
            p[i] = float("nan") if value is None else float(value)
            waiting[i] = False


def number_text(value) -> str:
    """A number as CSV holds it: the shortest text that reads back to the
    same double (Python's repr), integers as they are, and an empty field
    for a missing value (None, NaN)."""
    if value is None:
        return ""
    if isinstance(value, (bool, np.bool_)):
        return "true" if value else "false"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        number = float(value)
        if math.isnan(number):
            return ""
        return repr(number)
    return str(value)


def json_safe(value):
    """A value JSON can hold: NaN and infinities become None (null), numpy
    scalars and arrays plain Python numbers and lists, recursively."""
    if isinstance(value, dict):
        return {key: json_safe(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_safe(item) for item in value]
    if isinstance(value, np.ndarray):
        return [json_safe(item) for item in value.tolist()]
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, (int, np.integer)):
        return int(value)
    if isinstance(value, (float, np.floating)):
        number = float(value)
        return number if math.isfinite(number) else None
    return value
