"""The time a units run will take, said before it starts: a few units
spread over the work their trials hold are scored and tested now in the
run's own shape, and each stands for the units of about its work. With
the sequential rule, each timed test's running exceedances say where it
will stop, and which stopped tests the run will draw on to K."""

from __future__ import annotations

import math
import tempfile
import time
from pathlib import Path
from typing import NamedTuple, Optional

import numpy as np

from .._scoring import (ALPHA, SEQUENTIAL_EXCEEDANCES, Verdict,
                        available_cores, overlap_correction, score_of,
                        significance_of)
from .._workers import in_workers
from ..plotting import plot_result, plot_summary
from ..report import q_values
from ._figures import figure_seconds


# The pilot's surrogates of one unit are timed over at least this long, so
# that the core's 20 ms watch over its workers does not swamp them.
_PILOT_SECONDS = 0.1
# Figures the pilot draws: the first loads the plotting library.
_PILOT_FIGURES = 3
# Units timed when fewer run at a time.
_PILOT_UNITS = 4
# Rows of each band timed when the sequential rule is on: the share of
# tests that run to K, which sets the time, is read off them.
_SEQUENTIAL_PILOT_ROWS = 16


def _strata(units, spikes, count):
    """`count` units spread over the run's units sorted by `spikes` (a spike
    count, or the pairs of _pair_work), and how many units each stands for
    (together, all of them)."""
    ordered = sorted(units, key=lambda u: (spikes[u], u))
    edges = [k * len(ordered) // count for k in range(count + 1)]
    return [(ordered[(a + b - 1) // 2], b - a)
            for a, b in zip(edges, edges[1:]) if b > a]


def _pair_work(times, starts, length):
    """The pairs a unit's trials hold: the sum over its trials of the square
    of the spikes in the trial, for the ascending `times` and the windows
    from `starts` of `length` samples. A trial's counting grows with it (up
    to the exact transforms' cost, which grows with the trial's length
    instead), and so does each surrogate's."""
    times = np.asarray(times)
    starts = np.asarray(starts)
    counts = (np.searchsorted(times, starts + length, side="left")
              - np.searchsorted(times, starts, side="left"))
    return int(np.sum(counts.astype(np.int64) ** 2))


def _pilot_strata(units, work, count):
    """The units the estimate times and how many each stands for: every
    unit that holds more than a `count`-th of all the pairs (`work`) on its
    own, since its cost is its own, and the others spread over their pairs
    as _strata spreads them, `count` units in all."""
    total = sum(work[u] for u in units)
    heavy = sorted((u for u in units if work[u] * count > total),
                   key=lambda u: (work[u], u))
    rest = [u for u in units if work[u] * count <= total]
    strata = _strata(rest, work, count - len(heavy)) if rest else []
    return strata + [(u, 1) for u in heavy]


def predicted_stop(exceedances, drawn, stopped, surrogates,
                   exceedances_to_stop=SEQUENTIAL_EXCEEDANCES):
    """Where a sequential test of up to `surrogates` will stop, and its p,
    from the first `drawn` of its surrogates, `exceedances` of which scored
    at least as high as the trials: (surrogates it draws, p). A test that
    `stopped` within them stops there (the surrogates are the run's own, so
    this is exact), at p = h / drawn. Otherwise its surrogates exceed at
    about exceedances / drawn, so it reaches h at about h drawn /
    exceedances, or runs to K when that is beyond K or none exceeded yet,
    with the fixed test's p of that rate."""
    if stopped:
        return drawn, exceedances_to_stop / drawn
    if drawn >= surrogates:
        return surrogates, (1 + exceedances) / (surrogates + 1)
    if exceedances > 0:
        stop = math.ceil(exceedances_to_stop * drawn / exceedances)
        if stop < surrogates:
            return stop, exceedances_to_stop / stop
    return surrogates, (1 + exceedances * surrogates / drawn) / (surrogates + 1)


def drawn_on(tests, alpha=ALPHA):
    """Which of the timed tests the run will draw on to K: `tests` are
    (p, rows it stands for, whether it stops before K), and a stopped test
    is drawn on when its p is at or below the largest p with q <= alpha
    across the run's rows, each timed test's p standing for its rows (the
    rule of report.run_on_stopped). A list of bools, in order."""
    expanded = [p for p, stands, _ in tests for _ in range(stands)]
    decided = [p for p, q in zip(expanded, q_values(expanded)) if q <= alpha]
    limit = max(decided) if decided else -math.inf
    return [stops and p <= limit for p, _, stops in tests]


def _fixed_p(exceeding, drawn, surrogates):
    """The p of a fixed test of K = `surrogates` as its first `drawn`
    surrogates foretell it: their share at least as high, over K."""
    return (1 + exceeding * surrogates / max(1, drawn)) / (1 + surrogates)


class _Timed(NamedTuple):
    """A timed row: its score, its test as the run will draw it and its
    interval where the run forms it, seconds; the test's p as predicted
    and whether it stops before K (None without a test); and what drawing
    it on to K would add (its score, interval and test again, every
    surrogate drawn)."""

    seconds: float
    p: Optional[float] = None
    stops: bool = False
    again: float = 0.0


def estimate(plan, units, tested, workers=1, threads=1, correction=None,
              figures=False, footer="", processes=None):
    """The run's expected duration in seconds from here on, and a line that
    says it, what it counts and how to shorten it.

    A few units spread over the pairs their trials hold (_pair_work) are
    scored and tested now in the run's own shape (`workers` units at a time
    on `threads` threads each, 0 for every core), with surrogates enough to
    time them; each stands for the units of about its pairs, and a unit of
    far more pairs than the others is timed on its own. Their trials are cut on
    this thread, as the run cuts them; with `figures`, the first few are
    drawn on this thread while the others work, and a summary of every
    unit once (with the run's `footer`), and counted as the run's end
    draws them: in up to `processes` worker processes (None: one per
    core)."""
    recording, fs, form = plan.recording, plan.fs, plan.form
    overlapped = overlap_correction(correction)
    # A run's work is its rows: each unit in each band (a bare unit id
    # stands for the unit in the plan's every band), a band the trials
    # cannot hold costing nothing.
    units = [key if isinstance(key, tuple) else (key, b.label)
             for key in units
             for b in (plan.bands if not isinstance(key, tuple) else [None])]
    units = [key for key in units if plan.band(key[1]).fits]
    work = {key: _pair_work(recording.spikes(key[0]),
                            plan.band(key[1]).windows.starts,
                            plan.band(key[1]).trial_length)
            for key in units}
    rows_count = len({key[0] for key in units})
    # Each band is timed on rows of its own: its window, not its pairs
    # alone, sets a surrogate's cost, so one band's rows do not stand for
    # another's.
    surrogates = 0 if tested is None else tested.surrogates
    count = min(len(units), max(workers, _PILOT_UNITS))
    labels = list(dict.fromkeys(label for _, label in units))
    each_band = max(1, math.ceil(count / len(labels)))
    if surrogates and tested.sequential:
        # Where a test stops depends on how rhythmic its unit is, not on
        # its pairs: a few rows of a band would stand for too many.
        each_band = max(each_band, _SEQUENTIAL_PILOT_ROWS)
    strata = []
    for label in labels:
        mine = [key for key in units if key[1] == label]
        strata += _pilot_strata(mine, work, min(len(mine), each_band))
    cores = available_cores() if threads == 0 else threads

    cutting = []

    def cut(key, stands):
        # On this thread, as the run cuts each unit's trials.
        started = time.perf_counter()
        band = plan.band(key[1])
        trials = plan.trials(key[0], band)
        cutting.append(stands * (time.perf_counter() - started))
        return band, trials

    def timed(band, trials):
        # One unit's cost in the run: its score, then its test, which takes
        # that score and draws its surrogates, and in the robust form the
        # interval over trials (without a test for every unit, with one for
        # a unit at p <= ALPHA), in seconds.
        length = band.trial_length
        fmin, fmax = band.band.fmin, band.band.fmax
        robust = form.name == "robust"
        started = time.perf_counter()
        result = score_of(trials, fs, length, fmin, fmax, form, threads,
                          overlapped, robust and not surrogates)
        scoring = time.perf_counter() - started
        if not surrogates or not result.scored:
            return result, _Timed(scoring)

        def interval(needed):
            # The run scores a unit at p <= ALPHA again with its interval.
            if not (robust and needed):
                return 0.0
            started = time.perf_counter()
            score_of(trials, fs, length, fmin, fmax, form, threads,
                     overlapped, True)
            return time.perf_counter() - started

        def test(size):
            # The run's first `size` surrogates, under its own rule: a
            # sequential test that stops among them stops where the run's
            # will. Returns (seconds, surrogates drawn, stopped, exceeding).
            started = time.perf_counter()
            found = significance_of(trials, fs, length, fmin, fmax,
                                    tested._replace(surrogates=size),
                                    overlapped, form, result)
            spent = time.perf_counter() - started
            drawn = getattr(found, "surrogates_used", None) or size
            return (spent, drawn, tested.sequential and drawn < size,
                    getattr(found, "exceedances", 0))

        # Every thread busy, then enough surrogates to fill the time.
        size = min(surrogates, 4 * cores)
        spent, drawn, stopped, exceeding = test(size)
        each = spent / drawn
        if (not stopped and size < surrogates
                and size * each < _PILOT_SECONDS):
            size = min(surrogates, max(2 * size, math.ceil(
                _PILOT_SECONDS / max(each, 1e-6))))
            spent, drawn, stopped, exceeding = test(size)
            each = spent / drawn
        if not tested.sequential:
            # Every test draws all K.
            return result, _Timed(scoring + spent
                                  + (surrogates - drawn) * each
                                  + interval(_fixed_p(exceeding, drawn,
                                                      surrogates) <= ALPHA))
        stop, p = predicted_stop(exceeding, drawn, stopped, surrogates)
        testing = spent if stopped else stop * each
        # A test drawn on is at p <= ALPHA, so scored with its interval too.
        bounds = interval(p <= ALPHA or stop < surrogates)
        return result, _Timed(scoring + testing + (bounds if p <= ALPHA
                                                   else 0.0),
                              p, stop < surrogates,
                              scoring + surrogates * each + bounds)

    compute = 0.0
    longest = 0.0
    drawn = []
    tests = []  # (p, rows it stands for, stops before K, cost drawn on)
    with tempfile.TemporaryDirectory() as folder:
        picture = Path(folder) / "unit.png"
        pilot = in_workers(timed, (cut(*s) for s in strata), workers)
        try:
            for ((unit, label), stands), (result, row) in zip(strata,
                                                              pilot):
                compute += stands * row.seconds
                longest = max(longest, row.seconds)
                if row.p is not None:
                    tests.append((row.p, stands, row.stops, row.again))
                if figures and len(drawn) < _PILOT_FIGURES:
                    # The first figure also loads the plotting library,
                    # which the run does not pay again.
                    started = time.perf_counter()
                    band = plan.band(label).band
                    plot_result(result, picture, band.fmin, band.fmax,
                                title=f"unit {unit}",
                                p_value=0.5 if surrogates else None,
                                footer=footer)
                    drawn.append(time.perf_counter() - started)
        finally:
            pilot.close()  # on an error or Ctrl-C, its threads end
        summary = 0.0
        if figures:
            rows = [_PilotRow(u) for u, _ in units]
            started = time.perf_counter()
            plot_summary(rows, Path(folder) / "summary.png",
                         form=form.describe(), footer=footer)
            summary = time.perf_counter() - started
    # Units go on in the workers while this thread cuts the trials of those
    # to come: the slower of the two sets the pace. The workers take no
    # less than the longest unit, which one worker scores alone (a unit of
    # dense trials may outlast all the others together).
    seconds = max(compute / max(1, workers), longest, sum(cutting))
    # Once every row is in, the stopped tests that may be significant
    # across the run are scored again with all K drawn, side by side.
    again = [(stands, cost) for (_, stands, _, cost), due in zip(
        tests, drawn_on([t[:3] for t in tests])) if due]
    if again:
        seconds += max(sum(n * cost for n, cost in again) / max(1, workers),
                       max(cost for _, cost in again))
    if figures:
        # Drawn when the run ends, side by side in worker processes.
        each = (sum(drawn[1:]) / (len(drawn) - 1) if len(drawn) > 1
                else drawn[0])
        seconds += figure_seconds(each, summary, len(units), processes)
    scanned = len(plan.bands) > 1
    text = (f"estimated time: about {_duration(seconds)} for "
            f"{rows_count} units"
            + (f" in {len(plan.bands)} bands" if scanned else ""))
    if surrogates:
        text += (f" with {'up to ' if tested.sequential else ''}"
                 f"{surrogates} surrogates each")
    if figures:
        text += " and their figures"
    text += (f", from {len(strata)} {'rows' if scanned else 'of them'} "
             f"timed now, {workers} at a time on {cores} "
             f"thread{'s' if cores != 1 else ''} each")
    if surrogates:
        fewer = (f"fewer surrogates (--surrogates {max(100, surrogates // 5)}"
                 f"), " if surrogates > 100 else "")
        text += (f"; {fewer}a higher fmin or fewer units (--units, --label) "
                 f"shorten it")
    else:
        text += "; a higher fmin or fewer units shorten it"
    return seconds, text


class _PilotRow:
    """A unit as the summary figure reads it, for timing the figure: a
    middling score and p-value, no frequency."""

    def __init__(self, unit):
        self.unit, self.score, self.frequency = unit, 0.5, float("nan")
        self.p_value = self.q_value = 0.5
        self.label, self.verdict = None, Verdict.NOT_RHYTHMIC


def _duration(seconds: float) -> str:
    if seconds < 0.95:
        return f"{max(0.1, round(seconds, 1)):g} s"
    if seconds < 300:
        return f"{round(seconds)} s"
    if seconds < 5400:
        return f"{round(seconds / 60)} min"
    return f"{seconds / 3600:.1f} h"
