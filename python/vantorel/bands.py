"""The bands a run over units scores each unit in: the standard named
bands, custom ones written FMIN-FMAX, the checks of a set of bands, and
the one line per unit that says in which bands it is rhythmic."""

from __future__ import annotations

import math
import re
from dataclasses import dataclass
from typing import Optional

from . import _core
from ._checks import real_number


@dataclass(frozen=True)
class Band:
    """A band of interest.

    Attributes
    ----------
    label : str
        A standard name ("theta"), or "FMIN-FMAX" ("4-100") for a custom
        band: the rows' ``band``.
    fmin, fmax : float
        Its edges, Hz.

    Examples
    --------
    >>> from vantorel.bands import STANDARD_BANDS, band_of
    >>> [band.label for band in STANDARD_BANDS]
    ['delta', 'theta', 'beta', 'gamma', 'high-gamma']
    >>> band_of("4-100"), band_of("theta").describe()
    (Band(label='4-100', fmin=4.0, fmax=100.0), 'theta (4-12 Hz)')
    """

    label: str
    fmin: float
    fmax: float

    def describe(self) -> str:
        """"theta (4-12 Hz)", or "4-100 Hz" for a custom band."""
        edges = _core.band_label(self.fmin, self.fmax)
        if self.label == edges:
            return f"{edges} Hz"
        return f"{self.label} ({edges} Hz)"


# The standard bands, in the order a scan reports them (the core's table).
STANDARD_BANDS = tuple(Band(name, float(fmin), float(fmax))
                       for name, fmin, fmax in _core.STANDARD_BANDS)
_BY_NAME = {band.label: band for band in STANDARD_BANDS}
_CUSTOM = re.compile(r"^\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*-\s*"
                     r"([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*$")


def custom_band(fmin: float, fmax: float) -> Band:
    """A band of its own edges, labelled "%g-%g"."""
    return Band(_core.band_label(fmin, fmax), float(fmin), float(fmax))


def band_of(name) -> Band:
    """A band by its name ("theta"), its edges as a text ("4-100"), or a
    pair (fmin, fmax); ValueError for anything else, naming the bands
    there are."""
    if isinstance(name, Band):
        return name
    if isinstance(name, str):
        key = name.strip().lower().replace(" ", "-").replace("_", "-")
        if key in _BY_NAME:
            return _BY_NAME[key]
        edges = _CUSTOM.match(name)
        if edges is None:
            raise ValueError(f"unknown band {name.strip()!r}: the bands "
                             f"are {_named_list(STANDARD_BANDS)}, or "
                             f"FMIN-FMAX in Hz (e.g. 4-100)")
        fmin, fmax = float(edges.group(1)), float(edges.group(2))
    else:
        try:
            fmin, fmax = name
        except (TypeError, ValueError):
            raise ValueError(f"a band is a name, a text FMIN-FMAX or a "
                             f"pair (fmin, fmax), got {name!r}") from None
        fmin = real_number(fmin, "fmin")
        fmax = real_number(fmax, "fmax")
    if not (math.isfinite(fmin) and math.isfinite(fmax)
            and 0 < fmin < fmax):
        raise ValueError(f"the band {fmin:g}-{fmax:g} Hz needs 0 < FMIN < "
                         f"FMAX")
    return custom_band(fmin, fmax)


def _named_list(bands) -> str:
    return ", ".join(band.describe() for band in bands)


def chosen_bands(bands=None, fmin=None, fmax=None, *, nyquist: float,
                 form: str = "robust", correction=None) -> tuple:
    """The bands a run scores, and its notes: `bands` (names, FMIN-FMAX
    texts or pairs), or the one band (fmin, fmax), or without either the
    standard set, those above `nyquist` (Hz, the binned rate's half) left
    out with a note. Raises ValueError for a band given twice, an asked
    band above `nyquist`, an unknown name, or bands and a band together,
    in one line that lists what fits; the classic form (which
    `correction`, when given, asked for) takes one band only."""
    if form == "classic" and (bands is not None or fmin is None):
        asked = ("the classic form" if correction is None else
                 f"correction={correction!r} goes with the classic form, "
                 f"which")
        raise ValueError(f"{asked} scores one band: give it with fmin and "
                         f"fmax (--band FMIN FMAX)")
    if bands is not None and (fmin is not None or fmax is not None):
        raise ValueError("give one band (fmin, fmax) or bands, not both")
    if bands is None and (fmin is None) != (fmax is None):
        raise ValueError("fmin and fmax go together: the band, in Hz")
    fitting = [b for b in STANDARD_BANDS if _core.band_fits(b.fmax, nyquist)]
    if bands is None and fmin is None:
        left_out = [b for b in STANDARD_BANDS
                    if not _core.band_fits(b.fmax, nyquist)]
        if not fitting:
            raise ValueError(f"no standard band fits below the binned "
                             f"Nyquist frequency of {nyquist:g} Hz: give a "
                             f"band FMIN-FMAX up to {nyquist:g} Hz")
        notes = []
        if left_out:
            notes.append(f"{_named_list(left_out)} left out: above the "
                         f"Nyquist frequency of the binned rate "
                         f"({nyquist:g} Hz)")
        return fitting, notes
    if bands is None:
        # One band, as given: the core refuses it when it does not fit.
        return [custom_band(real_number(fmin, "fmin"),
                            real_number(fmax, "fmax"))], []
    if isinstance(bands, (str, Band)):
        bands = [bands]
    try:
        asked = [band_of(b) for b in bands]
    except ValueError as error:
        raise ValueError(f"{error}") from None
    if not asked:
        raise ValueError(f"no band given: the bands are "
                         f"{_named_list(STANDARD_BANDS)}")
    seen = {}
    for band in asked:
        edges = (band.fmin, band.fmax)
        if edges in seen:
            raise ValueError(f"the band {band.describe()} is given twice"
                             + ("" if seen[edges] == band.label else
                                f" (as {seen[edges]} and {band.label})"))
        seen[edges] = band.label
    too_high = [b for b in asked if not _core.band_fits(b.fmax, nyquist)]
    if too_high:
        fits = (f"those that fit are {_named_list(fitting)}, or FMIN-FMAX "
                f"up to {nyquist:g} Hz" if fitting else
                f"give FMIN-FMAX up to {nyquist:g} Hz")
        raise ValueError(f"the band {too_high[0].describe()} reaches above "
                         f"the Nyquist frequency of the binned rate "
                         f"({nyquist:g} Hz): {fits}")
    return asked, []


# --------------------------------------------------------------- summary


def _field(row, name):
    if isinstance(row, dict):
        return row.get(name)
    return getattr(row, name, None)


def summary_line(rows) -> str:
    """The one line of a unit's summary, from its rows (one per band, any
    order; dicts of the table's columns or UnitScore values): "rhythmic:
    delta 1.83 Hz, theta 7.81 Hz", in the bands' order, or "not rhythmic
    in any band tested", composed by the core.

    A rhythm on an edge two bands share, rhythmic in both, is named once:
    in the band whose peak lies farther inside it (that band holds the
    spectrum's local maximum), else in the one of higher score. A band
    that reads slower (faster) than the band, with a rhythmic band named
    below (above) it, adds nothing: the rhythm that leaks into its edge is
    named there. Other edge verdicts are said after the line, in brackets.
    """
    return summary_and_roles(rows)[0]


# A band's role in its unit's summary line (the core's names).
NAMED, ELSEWHERE, ASIDE, NO_ROLE = "named", "elsewhere", "aside", "none"


def summary_and_roles(rows) -> tuple:
    """The summary line of a unit's rows and each row's role in it, in the
    rows' order: NAMED (the line names its rhythm), ELSEWHERE (its rhythm
    is one named in another band: the twin of a rhythm on the edge they
    share, or a band slower or faster than the band with a named band
    below or above it), ASIDE (an edge verdict said in brackets) or NO_ROLE. What counts
    rhythms per band counts the NAMED rows, so that each is counted once,
    where the line names it."""
    line, roles, _ = summary_of(rows)
    return line, roles


def summary_of(rows) -> tuple:
    """``summary_and_roles`` and, for each ELSEWHERE row, the index of
    the row whose band names its rhythm (None for the others)."""
    line, roles, named_in = _core.unit_summary([_facts(row) for row in rows])
    return line, list(roles), [None if at < 0 else at for at in named_in]


def rhythmic_bands(rows) -> list:
    """The labels of the bands ``summary_line`` names, in its order (by
    fmin, then fmax)."""
    rows = list(rows)
    _, roles = summary_and_roles(rows)
    named = [row for row, role in zip(rows, roles) if role == NAMED]
    named.sort(key=lambda row: (float(_field(row, "fmin_hz")),
                                float(_field(row, "fmax_hz"))))
    return [str(_field(row, "band")) for row in named]


def _facts(row) -> tuple:
    def number(name):
        value = _field(row, name)
        return float("nan") if value is None else float(value)

    return (str(_field(row, "band")), number("fmin_hz"), number("fmax_hz"),
            str(_field(row, "verdict")), number("frequency_hz"),
            number("score"))


def _by_unit(rows) -> dict:
    """A run's rows grouped by unit, in the order the units first come."""
    grouped: dict = {}
    for row in rows:
        if isinstance(row, tuple) and not hasattr(row, "_fields"):
            row = row[0]  # iter_unit_scores' (row, result)
        unit = _field(row, "unit")
        if unit is None:
            continue
        grouped.setdefault(unit, []).append(row)
    return grouped


def summaries(rows) -> list:
    """(unit, its summary line) for each unit of `rows` (a run's rows, one
    per unit and band), in the order the units first come."""
    return [(unit, summary_line(group))
            for unit, group in _by_unit(rows).items()]


def unit_summary(rows):
    """One row per unit: the bands where it is rhythmic, and its summary
    line.

    Parameters
    ----------
    rows : iterable
        The rows of a run over units (``score_units``' UnitScore values,
        ``iter_unit_scores``' (row, result) pairs, or dicts of the command
        line's columns), one per unit and band.

    Returns
    -------
    pandas.DataFrame
        Columns ``unit``, ``rhythmic_bands`` (the band labels where it is
        rhythmic, joined by ", ") and ``summary`` ("rhythmic: delta 1.83
        Hz, theta 7.81 Hz", or "not rhythmic in any band tested"), the
        units in the order they first come. pandas is imported only when
        this is called.

    Raises
    ------
    ImportError
        When pandas is not installed.

    Examples
    --------
    >>> import vantorel
    >>> from vantorel import UnitScore
    >>> rows = [UnitScore(3, 300, 5.0, 9.0, 0.9, 1.83, 0.001, 4.0,
    ...                   "rhythmic", band="delta", fmin_hz=1.0,
    ...                   fmax_hz=4.0),
    ...         UnitScore(3, 300, 5.0, 1.0, 0.2, 7.0, 0.6, 0.1,
    ...                   "not rhythmic", band="theta", fmin_hz=4.0,
    ...                   fmax_hz=12.0)]
    >>> vantorel.unit_summary(rows).to_dict("records")
    [{'unit': 3, 'rhythmic_bands': 'delta', 'summary': 'rhythmic: delta 1.83 Hz'}]
    """
    import pandas

    records = []
    for unit, group in _by_unit(rows).items():
        records.append({"unit": unit,
                        "rhythmic_bands": ", ".join(rhythmic_bands(group)),
                        "summary": summary_line(group)})
    return pandas.DataFrame(records, columns=["unit", "rhythmic_bands",
                                              "summary"])


def band_needs(band: Band, needs: int, fs: float, length: int) -> str:
    """The note of a band the trials cannot hold: "the trials (3 s) are
    shorter than delta (1-4 Hz) needs: at least 4.096 s"."""
    return (f"not testable: the trials ({length / fs:g} s) are shorter "
            f"than {band.describe()} needs: at least "
            f"{needed_seconds(needs, fs):g} s")


def needed_seconds(samples: int, fs: float) -> float:
    """A length that must be reached, in seconds rounded up to the
    millisecond."""
    return math.ceil(samples / float(fs) * 1000.0 - 1e-6) / 1000.0
