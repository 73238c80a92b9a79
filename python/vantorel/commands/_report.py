"""The --report page of units and study: the figures it shows, drawn when
the run ends, and the page, written through the one writer of outputs."""

from __future__ import annotations

import sys
from pathlib import Path

from .._checks import printable
from ..events import trials_from_events
from ..html_report import render_report
from ..plotting import plot_result, plot_summary
from ..units import score_unit
from ._outputs import write_text
from ._table import Summary

# How a row's note says that its unit's test could not tell.
_UNTESTABLE = "not testable: "


def untestable_reason(note: str):
    """Why a row's test could not tell, as its note says it; None when it
    says nothing of it."""
    for part in (note or "").split("; "):
        if part.startswith(_UNTESTABLE):
            return part[len(_UNTESTABLE):]
    return None


def draw_unit_figures(plan, rows, folder: Path, title, footer: str,
                      correction=None, threads: int = 0):
    """Each row's unit figure, folder/unit_<id>.png, drawn from a new
    scoring of the unit's trials as the plan cuts them (the score alone,
    which gives the run's bits; the row holds the test) and titled with
    the row's verdict: by q once the run has it. title(unit) heads it.
    Returns ({unit: path}, {unit: why it has no figure}); a figure that
    fails is said on stderr, and the others are drawn."""
    figures, missing = {}, {}
    for row in rows:
        unit = row["unit"]
        if unit is None:
            continue
        if row.get("verdict") == "failed":
            missing[unit] = f"no figure: {row.get('note', '')}"
            continue
        path = Path(folder) / f"unit_{unit}.png"
        try:
            cut = trials_from_events(plan.recording.spikes(unit), plan.starts,
                                     (0, plan.trial_length), plan.fs,
                                     time_unit="samples")
            _, result, _ = score_unit(unit, cut.trials, plan.fs,
                                      plan.trial_length, plan.fmin,
                                      plan.fmax, threads=threads,
                                      correction=correction, form=plan.form)
            plot_result(result, path, plan.fmin, plan.fmax,
                        title=title(unit), p_value=row.get("p_value"),
                        q_value=row.get("q_value"),
                        untestable_reason=untestable_reason(row.get("note")),
                        footer=footer)
        except Exception as error:  # the page goes on without it
            why = str(error) or type(error).__name__
            missing[unit] = f"figure not drawn: {why}"
            print(printable(f"vantorel: {title(unit)}: figure not drawn "
                            f"({why})"), file=sys.stderr)
            continue
        figures[unit] = path
    return figures, missing


def draw_summary(rows, path: Path, form: str, footer: str) -> Path:
    """The summary figure of rows (with a unit), at path."""
    plot_summary([Summary(row) for row in rows if row["unit"] is not None],
                 path, form=form, footer=footer)
    return Path(path)


def write_report(path: Path, title: str, provenance: dict, header: str,
                 columns, rows, figures, summary, missing) -> None:
    """The page, written whole."""
    write_text(path, render_report(title, provenance, header, list(columns),
                                   rows, figures, summary, missing))
