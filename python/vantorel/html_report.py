"""One self-contained HTML page of a run over units: how it was made, the
summary figure, and the table of units, sortable and filterable, whose
rows open each unit's figures.

The page needs nothing but itself: its style and script are inline, its
figures PNG data URIs, and a Content-Security-Policy lets it load nothing
else and run no script but its own (an event handler slipped into the
page would not run either). Every text taken from the inputs (labels,
notes, paths, the provenance) is HTML-escaped; the data the script reads
is JSON with <, > and & written as \\u escapes, so that no text can close
its script element.
"""

from __future__ import annotations

import base64
import hashlib
import html
import json
import math
import shlex
from pathlib import Path
from typing import Mapping, Optional, Sequence, Union

import numpy as np

from .bands import summary_line
from ._scoring import Verdict

# A PNG file's first bytes.
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_PNG_URI = "data:image/png;base64,"

Png = Union[bytes, str, Path]

_STYLE = """
body { font: 14px/1.45 system-ui, sans-serif; margin: 1.2em 1.6em;
       color: #1d1d1d; background: #fff; }
h1 { font-size: 1.35em; margin: 0 0 .3em; }
h2 { font-size: 1.1em; margin: 1.2em 0 .4em; }
.line { font-family: ui-monospace, monospace; font-size: .92em;
        color: #333; overflow-wrap: anywhere; }
.counts { margin: .3em 0; }
#provenance summary { cursor: pointer; overflow-wrap: anywhere; }
#provenance dl { display: grid; grid-template-columns: max-content 1fr;
                 gap: .1em 1em; margin: .2em 0 .2em .6em; }
#provenance dt { color: #555; }
#provenance dd { margin: 0; overflow-wrap: anywhere;
                 font-family: ui-monospace, monospace; font-size: .92em; }
#provenance ol { margin: .2em 0; padding-left: 1.4em; }
.summaries img { max-width: 100%; height: auto; }
.summaries figure { margin: .4em 0 1em; }
.summaries figcaption { font-weight: 600; overflow-wrap: anywhere; }
.tools { display: flex; gap: 1em; align-items: center; flex-wrap: wrap;
         margin: .5em 0; }
.tools input { min-width: 16em; }
.units { overflow-x: auto; }
#figure-panel { position: fixed; top: 0; right: 0; bottom: 0;
                width: min(880px, 62vw); overflow: auto; background: #fff;
                box-shadow: -4px 0 18px rgba(0, 0, 0, .2);
                padding: .8em 1.1em; box-sizing: border-box; z-index: 2; }
#figure-panel[hidden] { display: none; }
#figure-panel .bar { display: flex; gap: 1em; align-items: flex-start;
                     justify-content: space-between; }
#figure-panel img { width: 100%; height: auto; display: block;
                    margin: .6em 0; }
#figure-caption { font-weight: 600; overflow-wrap: anywhere; margin: 0; }
table { border-collapse: collapse; font-size: .93em; }
th, td { padding: .2em .55em; border-bottom: 1px solid #e2e2e2;
         text-align: left; white-space: nowrap; vertical-align: top; }
th { position: sticky; top: 0; background: #f4f6f9; }
th.number, td.number { text-align: right;
                       font-variant-numeric: tabular-nums; }
td.long { white-space: normal; min-width: 6em; max-width: 24em;
          overflow-wrap: anywhere; }
td.note { min-width: 32em; max-width: 48em; }
th button { font: inherit; font-weight: 600; background: none; border: 0;
            padding: 0; cursor: pointer; color: inherit; }
th[aria-sort=ascending] button::after { content: " \\25B2"; }
th[aria-sort=descending] button::after { content: " \\25BC"; }
tbody tr { cursor: pointer; }
tbody tr:hover { background: #f3f6fb; }
tbody tr:focus { outline: 2px solid #7aa7e0; outline-offset: -2px; }
tbody tr.selected { background: #dbe7f7; }
tr.rhythmic td.verdict { color: #b3001b; font-weight: 600; }
@media (max-width: 800px) { #figure-panel { width: 100vw; } }
"""

_SCRIPT = """
(function () {
  "use strict";
  var table = document.getElementById("units-table");
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var data = JSON.parse(document.getElementById("report-data").textContent);
  var search = document.getElementById("units-filter");
  var verdicts = document.getElementById("verdict-filter");
  var bands = document.getElementById("band-filter");
  var shown = document.getElementById("units-shown");
  var panel = document.getElementById("figure-panel");
  var caption = document.getElementById("figure-caption");
  var pictures = document.getElementById("figure-images");
  var sorted = { column: -1, direction: 1 };
  var whole = /^-?[0-9]+$/;

  rows.forEach(function (row, index) { row.dataset.order = String(index); });

  function own(map, key) {
    return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : null;
  }

  function sign(x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

  // Two values present: whole numbers (unit ids) compared exactly, beyond
  // the 2**53 of a double.
  function compare(a, b, numeric) {
    if (!numeric) { return sign(a.localeCompare(b)); }
    if (whole.test(a) && whole.test(b)) {
      var x = BigInt(a), y = BigInt(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    return sign(Number(a) - Number(b));
  }

  function value(row, column) {
    var cell = row.cells[column];
    return cell.hasAttribute("data-value") ? cell.getAttribute("data-value")
                                           : cell.textContent;
  }

  function sortBy(column) {
    var header = table.tHead.rows[0].cells[column];
    var numeric = header.classList.contains("number");
    sorted.direction = sorted.column === column ? -sorted.direction : 1;
    sorted.column = column;
    rows.sort(function (one, other) {
      var a = value(one, column), b = value(other, column), order = 0;
      if (a === "" || b === "") {  // missing values last either way
        order = a === b ? 0 : (a === "" ? 1 : -1);
      } else {
        order = sorted.direction * compare(a, b, numeric);
      }
      return order !== 0 ? order :
        Number(one.dataset.order) - Number(other.dataset.order);
    });
    rows.forEach(function (row) { body.appendChild(row); });
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th) {
      th.removeAttribute("aria-sort");
    });
    header.setAttribute("aria-sort",
                        sorted.direction > 0 ? "ascending" : "descending");
  }

  function filter() {
    var words = search.value.trim().toLowerCase();
    var verdict = verdicts ? verdicts.value : "";
    var band = bands ? bands.value : "";
    var count = 0;
    rows.forEach(function (row) {
      var keep = (!words || row.textContent.toLowerCase().indexOf(words) >= 0)
        && (!verdict || row.dataset.verdict === verdict)
        && (!band || row.dataset.band === band);
      row.hidden = !keep;
      if (keep) { count += 1; }
    });
    shown.textContent = count + " of " + rows.length + " rows shown";
  }

  function open(row) {
    var key = row.dataset.key;
    rows.forEach(function (other) { other.classList.remove("selected"); });
    row.classList.add("selected");
    var named = own(data.captions, key) || "";
    caption.textContent = named;
    while (pictures.firstChild) { pictures.removeChild(pictures.firstChild); }
    var figures = own(data.figures, key) || [];
    figures.forEach(function (uri) {
      if (uri.indexOf("data:image/png;base64,") !== 0) { return; }
      var picture = document.createElement("img");
      picture.src = uri;
      picture.alt = "figure of " + (named || "the row");
      pictures.appendChild(picture);
    });
    if (!pictures.firstChild) {
      var none = document.createElement("p");
      none.textContent = own(data.missing, key) || "No figure for this row.";
      pictures.appendChild(none);
    }
    panel.hidden = false;
  }

  function close() {
    panel.hidden = true;
    rows.forEach(function (row) { row.classList.remove("selected"); });
  }

  Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, i) {
    th.querySelector("button").addEventListener("click", function () {
      sortBy(i);
    });
  });
  rows.forEach(function (row) {
    row.addEventListener("click", function () { open(row); });
    row.addEventListener("keydown", function (event) {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        open(row);
      }
    });
  });
  document.getElementById("figure-close").addEventListener("click", close);
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape") { close(); }
  });
  search.addEventListener("input", filter);
  if (verdicts) { verdicts.addEventListener("change", filter); }
  if (bands) { bands.addEventListener("change", filter); }
  filter();
})();
"""


def _csp_hash(text: str) -> str:
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return "'sha256-" + base64.b64encode(digest).decode("ascii") + "'"


# What the page may load and run: its own style and script (by their
# hashes) and data-URI images; nothing else.
_POLICY = ("default-src 'none'; img-src data:; style-src "
           + _csp_hash(_STYLE) + "; script-src " + _csp_hash(_SCRIPT)
           + "; base-uri 'none'; form-action 'none'")


def _text(value) -> str:
    return html.escape(str(value), quote=True)


def script_json(value) -> str:
    """JSON that can stand inside a <script> element: <, > and & as
    \\u escapes (so no text can close the element), every other character
    beyond ASCII too."""
    text = json.dumps(value, ensure_ascii=True, allow_nan=False)
    return (text.replace("<", "\\u003c").replace(">", "\\u003e")
            .replace("&", "\\u0026"))


def png_uri(png: Png) -> str:
    """A PNG (its bytes, or the path of its file) as a data URI."""
    data = png if isinstance(png, bytes) else Path(png).read_bytes()
    if not data.startswith(_PNG_SIGNATURE):
        where = "the bytes given" if isinstance(png, bytes) else str(png)
        raise ValueError(f"{where}: not a PNG image")
    return _PNG_URI + base64.b64encode(data).decode("ascii")


def row_key(row: Mapping) -> str:
    """The text that names a row's figures: its unit id, or with a path
    (a study's row) the path and the unit id as a JSON pair."""
    if "path" in row:
        return figure_key((row["path"], row.get("unit")))
    return figure_key(row.get("unit"))


def figure_key(key) -> str:
    """A figures mapping's key as row_key gives it: a unit id, or a
    (path, unit id) pair."""
    if isinstance(key, tuple):
        path, unit = key
        return json.dumps([str(path), str(unit)], ensure_ascii=True)
    return str(key)


def _missing(value) -> bool:
    if value is None:
        return True
    return isinstance(value, (float, np.floating)) and math.isnan(value)


def _is_number(value) -> bool:
    return (isinstance(value, (int, float, np.integer, np.floating))
            and not isinstance(value, (bool, np.bool_)))


def _numeric_columns(columns, rows) -> set:
    """The columns whose every value present is a number."""
    found = set()
    for column in columns:
        values = [row.get(column) for row in rows]
        present = [v for v in values if not _missing(v)]
        if all(_is_number(v) for v in present) and any(
                _is_number(v) for v in values):
            found.add(column)
    return found


def _shown(value) -> str:
    """A cell's text: whole numbers as they are, others to 4 significant
    digits, a missing number as -, None as nothing."""
    if value is None:
        return ""
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        number = float(value)
        return "-" if math.isnan(number) else f"{number:.4g}"
    return str(value)


def _sort_value(value) -> str:
    """A numeric cell's exact value for sorting: empty when missing."""
    if _missing(value):
        return ""
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    number = float(value)
    if math.isinf(number):
        return "1e999" if number > 0 else "-1e999"
    return repr(number)


# Columns of running text: wrapped in the table.
_LONG_COLUMNS = frozenset({"note", "path", "label"})


def _table(columns, rows, numeric) -> str:
    head = "".join(
        f'<th scope="col" class="{"number" if c in numeric else "text"}">'
        f'<button type="button">{_text(c)}</button></th>' for c in columns)
    lines = []
    for row in rows:
        verdict = row.get("verdict")
        cells = []
        for column in columns:
            value = row.get(column)
            classes = [column if column in ("verdict", "label", "note")
                       else ""]
            if column in numeric:
                classes.append("number")
            if column in _LONG_COLUMNS:
                classes.append("long")
            attributes = f' class="{" ".join(c for c in classes if c)}"'
            if column in numeric:
                attributes += f' data-value="{_text(_sort_value(value))}"'
            cells.append(f"<td{attributes}>{_text(_shown(value))}</td>")
        rhythmic = ' class="rhythmic"' if verdict == Verdict.RHYTHMIC else ""
        band = ("" if row.get("band") is None
                else f' data-band="{_text(row["band"])}"')
        lines.append(f'<tr tabindex="0"{rhythmic} data-key='
                     f'"{_text(row_key(row))}" data-verdict='
                     f'"{_text("" if verdict is None else verdict)}"{band}>'
                     + "".join(cells) + "</tr>")
    return (f'<table id="units-table"><thead><tr>{head}</tr></thead>'
            f'<tbody>\n' + "\n".join(lines) + "\n</tbody></table>")


def _value_html(value, name: str = "") -> str:
    """A provenance value: a mapping as a list of its names and values, a
    list of mappings as a numbered list, a command line as one shell
    line, anything else as its text."""
    if isinstance(value, Mapping):
        items = "".join(f"<dt>{_text(key)}</dt><dd>{_value_html(item, key)}"
                        f"</dd>" for key, item in value.items())
        return f"<dl>{items}</dl>"
    if isinstance(value, (list, tuple)):
        if name == "command_line":
            return _text(shlex.join(str(v) for v in value))
        if any(isinstance(v, Mapping) for v in value):
            return "<ol>" + "".join(f"<li>{_value_html(v)}</li>"
                                    for v in value) + "</ol>"
        return _text(" ".join(_scalar(v) for v in value)) or "none"
    return _text(_scalar(value))


def _scalar(value) -> str:
    if value is None:
        return "none"
    if isinstance(value, (bool, np.bool_)):
        return "true" if value else "false"
    if isinstance(value, (float, np.floating)):
        return f"{float(value):g}" if float(value).is_integer() else repr(
            float(value))
    return str(value)


def _made(provenance: Mapping) -> str:
    """The provenance's version, date and command line, in one line."""
    parts = []
    if provenance.get("version"):
        parts.append(f"vantorel {provenance['version']}")
    if provenance.get("date"):
        parts.append(str(provenance["date"]))
    line = ", ".join(parts)
    command = provenance.get("command_line")
    if isinstance(command, (list, tuple)) and command:
        line += (": " if line else "") + shlex.join(str(v) for v in command)
    return line or "the provenance"


def _counts(rows) -> str:
    """"7 rows: 3 rhythmic, 4 not rhythmic", in the order the verdicts
    first appear."""
    counted = {}
    for row in rows:
        verdict = row.get("verdict")
        if verdict is not None:
            counted[verdict] = counted.get(verdict, 0) + 1
    text = f"{len(rows)} row{'' if len(rows) == 1 else 's'}"
    if counted:
        text += ": " + ", ".join(f"{n} {v}" for v, n in counted.items())
    return text


def _summaries(summary) -> str:
    if summary is None:
        return ""
    named = (summary.items() if isinstance(summary, Mapping)
             else [("", summary)])
    figures = []
    for heading, png in named:
        caption = (f"<figcaption>{_text(heading)}</figcaption>" if heading
                   else "")
        figures.append(f'<figure>{caption}<img src="{png_uri(png)}" '
                       f'alt="summary figure'
                       f'{(" of " + _text(heading)) if heading else ""}">'
                       f'</figure>')
    return ('<section class="summaries"><h2>Summary</h2>' + "".join(figures)
            + "</section>")


def _unit_lines(bands_of: Mapping) -> str:
    """A scan's one line per unit: where it is rhythmic."""
    lines = [(rows[0], summary_line(rows)) for rows in bands_of.values()
             if len(rows) > 1]
    if not lines:
        return ""
    items = "".join(
        f"<li>{_text(str(row['path']) + ', ' if row.get('path') else '')}"
        f"unit {_text(row['unit'])}: {_text(line)}</li>"
        for row, line in lines)
    return (f'<section class="unit-lines"><h2>Where each unit is rhythmic'
            f'</h2><ul>{items}</ul></section>')


def render_report(title: str, provenance: Mapping, header: str,
                  columns: Sequence[str], rows: Sequence[Mapping],
                  figures: Optional[Mapping] = None,
                  summary=None, missing: Optional[Mapping] = None) -> str:
    """The page of a run, as one HTML text.

    Parameters
    ----------
    title : str
        The page's title and heading.
    provenance : mapping
        How the results were made (the version, command line, date,
        input, settings...), shown as nested lists of names and values.
    header : str
        The run's header line, shown under the title.
    columns : sequence of str
        The table's columns, in order.
    rows : sequence of mapping
        One row per unit, with the columns' values as the command writes
        them (numbers, texts, None, NaN). A column whose every value
        present is a number sorts numerically, missing values last.
    figures : mapping, optional
        The figures of each row: a unit id (or a (path, unit id) pair for
        rows with a path column) to a PNG, or a sequence of PNGs, each its
        bytes or the path of its file.
    summary : PNG or mapping, optional
        The summary figure, or several by their headings.
    missing : mapping, optional
        Why a row has no figure, by the same keys as ``figures``.

    Returns
    -------
    str
        The page. It loads nothing from elsewhere; a click on a row (or
        Enter on it) shows its figures in a panel over the table's right
        side.
    """
    figures = figures or {}
    numeric = _numeric_columns(columns, rows)
    embedded = {}
    for key, pngs in figures.items():
        if isinstance(pngs, (bytes, str, Path)):
            pngs = [pngs]
        embedded[figure_key(key)] = [png_uri(png) for png in pngs]
    captions = {}
    # A scan's unit has a row per band and one figure: its caption says
    # the unit's summary line rather than one band's verdict.
    bands_of = {}
    for row in rows:
        if row.get("band") is not None and row.get("unit") is not None:
            bands_of.setdefault(row_key(row), []).append(row)
    for row in rows:
        parts = ([] if row.get("unit") is None
                 else [f"unit {row.get('unit')}"])
        if row.get("path") is not None:
            parts.insert(0, str(row["path"]))
        scanned = bands_of.get(row_key(row), [])
        for column in ("label", "verdict"):
            if column == "verdict" and len(scanned) > 1:
                parts.append(summary_line(scanned))
            elif row.get(column):
                parts.append(str(row[column]))
        captions[row_key(row)] = ", ".join(parts)
    data = {"captions": captions, "figures": embedded,
            "missing": {figure_key(k): str(v)
                        for k, v in (missing or {}).items()}}
    verdicts = sorted({str(row["verdict"]) for row in rows
                       if row.get("verdict") is not None})
    choice = ""
    if "verdict" in columns:
        options = "".join(f'<option value="{_text(v)}">{_text(v)}</option>'
                          for v in verdicts)
        choice = ('<label>verdict <select id="verdict-filter">'
                  f'<option value="">any</option>{options}</select></label>')
    # A scan's rows filter by band too, in the bands' order.
    named = []
    for row in rows:
        if row.get("band") is not None and row["band"] not in named:
            named.append(row["band"])
    if len(named) > 1:
        options = "".join(f'<option value="{_text(b)}">{_text(b)}</option>'
                          for b in named)
        choice += ('\n<label>band <select id="band-filter">'
                   f'<option value="">any</option>{options}</select></label>')
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="{_POLICY}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{_text(title)}</title>
<style>{_STYLE}</style>
</head>
<body>
<header>
<h1>{_text(title)}</h1>
<p class="line">{_text(header)}</p>
<p class="counts">{_text(_counts(rows))}</p>
</header>
<details id="provenance">
<summary>How these results were made: {_text(_made(provenance))}</summary>
{_value_html(provenance)}
</details>
{_summaries(summary)}
{_unit_lines(bands_of)}
<section>
<h2>Units</h2>
<div class="tools">
<label>filter <input id="units-filter" type="search"
 placeholder="any text of a row" autocomplete="off"></label>
{choice}
<span id="units-shown" aria-live="polite"></span>
</div>
<p>A click on a row (or Enter) shows its figures; a click on a column's
name sorts by it.</p>
<div class="units">
{_table(columns, rows, numeric)}
</div>
</section>
<aside id="figure-panel" aria-live="polite" hidden>
<div class="bar"><p id="figure-caption"></p>
<button id="figure-close" type="button">close (Esc)</button></div>
<div id="figure-images"></div>
</aside>
<script type="application/json" id="report-data">{script_json(data)}</script>
<script>{_SCRIPT}</script>
</body>
</html>
"""
