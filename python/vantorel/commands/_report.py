"""The --report page of units and study, written through the one writer of
outputs; its figures are the run's (``_figures``), drawn when it ends."""

from __future__ import annotations

from pathlib import Path

from ..html_report import render_report
from ._outputs import write_text


def write_report(path: Path, title: str, provenance: dict, header: str,
                 columns, rows, figures, summary, missing) -> None:
    """The page, written whole."""
    write_text(path, render_report(title, provenance, header, list(columns),
                                   rows, figures, summary, missing))
