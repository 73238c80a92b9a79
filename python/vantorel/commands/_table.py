"""The units' table: its columns, a unit's row under them, and how the
console shows them."""

from __future__ import annotations

import math

from .._checks import printable
from .._scoring import ALPHA, INTERVAL_COLUMNS, Verdict, note_of, verdict
from ..bands import band_needs
from ..report import run_on_stopped
from ..units import unfit_unit
from ._options import UsageError

# Said wherever scores are shown without the surrogate test.
UNTESTED = ("scores alone do not tell a rhythm from bursts or "
            "refractoriness: test them with --surrogates K")

# The unit table's columns in the table, the CSV and the JSON files,
# without and with the surrogate test: UnitScore's fields, in the robust
# form the bootstrap interval over trials (files only), the band edge
# (files only: the note says it in words), then the q-value (with the
# test), the verdict, the label and the note.
COLUMNS = ("unit", "band", "fmin_hz", "fmax_hz", "spike_count", "rate_hz",
           "score", "confidence", "frequency_hz")
TESTED_COLUMNS = COLUMNS + ("p_value", "z", "surrogates_used")
INTERVAL = tuple(INTERVAL_COLUMNS)
# Written to the files, left out of the console's table.
FILE_ONLY = INTERVAL + ("band_edge", "fmin_hz", "fmax_hz", "surrogates_used")


def unit_columns(tested: bool, interval: bool = False) -> tuple:
    """The columns of a unit's row in the files; with `interval` (the
    robust form) the interval's after the frequency."""
    return (COLUMNS + (INTERVAL if interval else ()) + ("band_edge",)
            + (() if not tested else TESTED_COLUMNS[len(COLUMNS):]
               + ("q_value",))
            + ("verdict", "label", "note"))


def decided_by(several: bool, tests: int = 0) -> str:
    """What a verdict's test reads: "q <= 0.05 across the units" in a run
    over several units in one band, "q <= 0.05 across the 60 tests (units
    x bands)" in a scan, "p <= 0.05" for one."""
    if not several:
        return f"p <= {ALPHA:g}"
    if tests:
        return (f"q <= {ALPHA:g} across the {tests} tests (units x bands, "
                f"stricter than one band's)")
    return f"q <= {ALPHA:g} across the units"


# How the table shows each column; a missing number (NaN) shows as "-", a
# value not known yet (None) as an empty cell.
_CELL_FORMATS = {"unit": "{:d}", "spike_count": "{:d}", "rate_hz": "{:.3f}",
                 "fmin_hz": "{:g}", "fmax_hz": "{:g}",
                 "score": "{:.4f}", "confidence": "{:.4f}",
                 "frequency_hz": "{:.3f}", "p_value": "{:.4g}",
                 "z": "{:.2f}", "q_value": "{:.4g}"}
# The header the table gives a column, where it is shorter than the name.
_TABLE_HEADERS = {"spike_count": "spikes"}


def _cell(column: str, value) -> str:
    if value is None:
        return "unlabelled" if column == "label" else ""
    if isinstance(value, float) and math.isnan(value):
        return "-"
    form = _CELL_FORMATS.get(column)
    # Texts read from files (labels, notes, manifest cells) are shown with
    # their control characters escaped; the files keep them as read.
    return form.format(value) if form else printable(value)


def print_table(rows, out, columns) -> None:
    """rows: dicts with the columns' values; the note column, left-aligned,
    comes last; the files' own columns are left out."""
    columns = [c for c in columns if c not in FILE_ONLY]
    cells = [[_TABLE_HEADERS.get(c, c) for c in columns]] + [
        [_cell(c, row[c]) for c in columns] for row in rows]
    widths = [max(len(line[i]) for line in cells)
              for i in range(len(columns))]
    for line in cells:
        text = "  ".join(
            cell.ljust(width) if column in ("note", "label", "verdict") else
            cell.rjust(width)
            for column, cell, width in zip(columns, line, widths))
        print(text.rstrip(), file=out)


def row_of(unit_score, result, tested, label, columns) -> dict:
    """A unit's row (a UnitScore, its full result, its surrogate test or
    None, its label) under the files' columns; its q-value is None until
    the run ends, its verdict until then decided by p."""
    values = unit_score._asdict()
    values.update(label=label, note=note_of(result, tested), q_value=None,
                  band_edge=result.band_edge)
    return {c: values[c] for c in columns}


def unfit_row(unit, trials, fs, band_plan, tested, robust, label,
              columns) -> dict:
    """The row of a unit in a band its trials cannot hold: ``not
    testable``, its note the length the band needs."""
    values = unfit_unit(unit, trials, fs, band_plan.trial_length,
                        band_plan.band, tested, robust,
                        label=label)._asdict()
    values.update(q_value=None, band_edge=None,
                  note=band_needs(band_plan.band, band_plan.needs, fs,
                                  band_plan.trial_length))
    return {c: values[c] for c in columns}


def final_verdicts(rows, q_values) -> None:
    """Sets each row's q-value and its verdict by it, once the run's
    q-values are known: a row streamed with its verdict from p gets the
    verdict of the run."""
    for row, q in zip(rows, q_values):
        row["q_value"] = q
        row["verdict"] = verdict(
            row["verdict"] != Verdict.NOT_SCORED, True, q,
            row.get("band_edge") or "none",
            failed=row["verdict"] == Verdict.FAILED)


def drawn_on_to_k(keys, rows: dict, surrogates: int, draw_on) -> list:
    """The run's q-values once the sequential rule is done with: the rows
    (by key, in `keys`' order) whose test stopped before `surrogates` and
    whose p may be significant across the run are given to draw_on(keys),
    which scores them again with every surrogate drawn and puts their new
    rows in `rows`; repeated until none is left (report.run_on_stopped)."""
    def stopped(row):
        used = row.get("surrogates_used")
        return used is not None and used == used and used < surrogates

    def run_on(due):
        chosen = [keys[i] for i in due]
        draw_on(chosen)
        return [rows[key]["p_value"] for key in chosen]

    return run_on_stopped([rows[key]["p_value"] for key in keys],
                          [stopped(rows[key]) for key in keys], run_on,
                          ALPHA)


def typed_row(entry: dict, path) -> dict:
    """A row read back from a file, each column's text as its value."""
    row = {}
    try:
        for column, value in entry.items():
            if column in ("unit", "spike_count"):
                row[column] = int(value)
            elif column == "surrogates_used":
                row[column] = (None if value in ("", None)
                               else int(value))
            elif column == "label":
                row[column] = value if value not in ("", None) else None
            elif column == "band":
                row[column] = str(value) if value not in ("", None) else None
            elif column in ("verdict", "band_edge"):
                row[column] = value or None
            elif column == "note":
                row[column] = value or ""
            elif column == "q_value":  # recomputed when the run ends
                row[column] = None
            else:
                row[column] = (float("nan") if value in ("", None)
                               else float(value))
    except (TypeError, ValueError):
        raise UsageError(f"{path}: a row of unit {entry.get('unit')!r} does "
                         f"not read back; cannot resume from it") from None
    return row


class Summary:
    """A row as the summary figure reads it."""

    def __init__(self, row: dict):
        self.unit = row["unit"]
        self.score = row["score"]
        self.frequency = row["frequency_hz"]
        self.p_value = row.get("p_value")
        self.q_value = row.get("q_value")
        self.label = row.get("label")
        self.verdict = row.get("verdict")
        self.band = row.get("band")
        self.fmin_hz = row.get("fmin_hz")
        self.fmax_hz = row.get("fmax_hz")
