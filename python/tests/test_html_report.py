"""The --report page of units and study, opened in a real browser
(Chromium, headless, through its WebDriver): its title, one row per unit,
no script error, sorting and filtering, each row opening its figure, a
hostile label shown as text and nothing loaded from elsewhere; and the
page's escaping and sort values read from its text."""

import csv
import math
import os
import re
import shutil
from pathlib import Path

import pytest

from output_runs import main, make_recording
from vantorel.html_report import render_report

HOSTILE = ("<img src=x onerror=window.__pwned=1></script>"
           "<script>window.__pwned=2</script>")
LABELS = {1: "good", 3: HOSTILE, 5: "mua"}
RUN = ("--band", 4, 100, "--trial-length", "3s", "--surrogates", 50)
# The smallest PNG: one transparent pixel.
PIXEL = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c63000100000500010d0a2db40000000049454e44"
    "ae426082")


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """A units run and a study (the Kilosort folder and its NWB mirror),
    each with its page, and the scan of every band of the units run."""
    root = make_recording(tmp_path_factory.mktemp("report"), labels=LABELS)
    assert main("units", root / "ks", *RUN, "--csv", root / "units.csv",
                "--report", root / "units.html") == 0
    assert main("units", root / "ks", "--surrogates", 50, "--csv",
                root / "scan.csv", "--report", root / "scan.html") == 0
    (root / "study.csv").write_text("path\nks\nmirror.nwb\n")
    assert main("study", root / "study.csv", *RUN, "--local-cluster", 0,
                "--csv", root / "study_out.csv",
                "--report", root / "study.html") == 0
    return root


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    if shutil.which("chromium") is None:
        pytest.skip("chromium is not installed (scripts/install-deps.sh "
                    "installs it)")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    arguments = ["--headless", "--disable-dev-shm-usage", "--disable-gpu",
                 "--disable-quic", "--no-first-run",
                 # No connection attempts of its own: the page needs none, and
                 # a closed network refuses them.
                 "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={tmp_path_factory.mktemp('chrome')}",
                 "--window-size=1400,1000"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        arguments.append("--no-sandbox")  # Chromium will not start as root
    for argument in arguments:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                              options=options)
    yield driver
    driver.quit()


def table_of(path: Path) -> list:
    with open(path, newline="", encoding="utf-8") as stream:
        return list(csv.DictReader(stream))


def opened(driver, page: Path):
    driver.get(page.resolve().as_uri())
    driver.get_log("browser")  # what came before this page
    return driver


def shown_rows(driver) -> list:
    """The table's visible rows, in order, as lists of cell texts."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#units-table tbody "
        "tr')).filter(r => !r.hidden).map(r => Array.from(r.cells, "
        "c => c.textContent));")


def column(driver, name: str) -> int:
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#units-table thead "
        "th'), th => th.textContent).indexOf(arguments[0]);", name)


def sort_by(driver, name: str) -> None:
    from selenium.webdriver.common.by import By
    driver.find_element(
        By.XPATH, f"//table[@id='units-table']//th/button[text()='{name}']"
    ).click()


def loaded_images(driver, selector: str) -> list:
    """The natural widths of the images the selector finds, once each has
    decoded (0 for one that cannot)."""
    from selenium.webdriver.support.ui import WebDriverWait
    script = ("return Array.from(document.querySelectorAll(arguments[0]))"
              ".map(i => i.complete ? i.naturalWidth : -1);")
    WebDriverWait(driver, 10).until(
        lambda d: all(w >= 0 for w in d.execute_script(script, selector)))
    return driver.execute_script(script, selector)


def assert_nothing_from_elsewhere(driver, page: Path) -> None:
    links = driver.execute_script(
        "return Array.from(document.querySelectorAll('[src], [href]'), "
        "e => e.getAttribute('src') || e.getAttribute('href'));")
    assert links and all(link.startswith("data:image/png;base64,")
                         for link in links), [link[:40] for link in links]
    assert re.search(r"https?://", page.read_text(encoding="utf-8")) is None


def severe(driver) -> list:
    return [entry for entry in driver.get_log("browser")
            if entry["level"] == "SEVERE"]


def test_the_units_page_sorts_filters_opens_figures_and_shows_labels_as_text(
        runs, browser):
    from selenium.webdriver.common.by import By
    driver = opened(browser, runs / "units.html")
    table = table_of(runs / "units.csv")
    assert driver.title == f"vantorel units: {runs / 'ks'}"
    unit, label = column(driver, "unit"), column(driver, "label")
    assert [r[unit] for r in shown_rows(driver)] == [r["unit"] for r in table]

    # A numeric column sorts by value, up then down; the unit column too.
    by_score = sorted(table, key=lambda r: float(r["score"]))
    sort_by(driver, "score")
    assert [r[unit] for r in shown_rows(driver)] == [r["unit"]
                                                     for r in by_score]
    sort_by(driver, "score")
    assert [r[unit] for r in shown_rows(driver)] == [r["unit"] for r in
                                                     by_score[::-1]]
    sort_by(driver, "unit")
    sort_by(driver, "unit")
    assert [r[unit] for r in shown_rows(driver)] == ["5", "3", "1"]

    # The filter hides the rows without its text; the verdict filter
    # those of another verdict.
    search = driver.find_element(By.ID, "units-filter")
    search.send_keys("MUA")
    assert [r[unit] for r in shown_rows(driver)] == ["5"]
    assert driver.find_element(By.ID, "units-shown").text == (
        "1 of 3 rows shown")
    search.clear()
    search.send_keys(" ")  # an input event; blank matches every row
    assert len(shown_rows(driver)) == 3
    rhythmic = sorted(r["unit"] for r in table if r["verdict"] == "rhythmic")
    assert rhythmic and len(rhythmic) < 3
    driver.execute_script(
        "var s = document.getElementById('verdict-filter'); s.value = "
        "'rhythmic'; s.dispatchEvent(new Event('change'));")
    assert sorted(r[unit] for r in shown_rows(driver)) == rhythmic
    driver.execute_script(
        "var s = document.getElementById('verdict-filter'); s.value = ''; "
        "s.dispatchEvent(new Event('change'));")

    # The hostile label is text, in the table and in the figure's caption.
    rows = {r[unit]: r for r in shown_rows(driver)}
    assert rows["3"][label] == HOSTILE
    panel = driver.find_element(By.ID, "figure-panel")
    assert not panel.is_displayed()
    driver.find_element(By.CSS_SELECTOR,
                        "#units-table tr[data-key='3']").click()
    assert panel.is_displayed()
    assert driver.find_element(By.ID, "figure-caption").text == (
        f"unit 3, {HOSTILE}, {table[1]['verdict']}")
    widths = loaded_images(driver, "#figure-images img")
    assert len(widths) == 1 and widths[0] > 100  # the unit's figure, decoded
    assert driver.execute_script(
        "return document.querySelectorAll('img[src=\"x\"]').length") == 0
    assert driver.execute_script("return typeof window.__pwned") == (
        "undefined")
    driver.find_element(By.ID, "figure-close").click()
    assert not panel.is_displayed()
    assert len(loaded_images(driver, ".summaries img")) == 1
    assert loaded_images(driver, ".summaries img")[0] > 100

    assert_nothing_from_elsewhere(driver, runs / "units.html")
    assert severe(driver) == []


def choose(driver, select: str, value: str) -> None:
    driver.execute_script(
        "var s = document.getElementById(arguments[0]); s.value = "
        "arguments[1]; s.dispatchEvent(new Event('change'));", select, value)


def test_the_scan_page_filters_by_band_and_opens_a_units_bands(runs,
                                                               browser):
    from selenium.webdriver.common.by import By
    driver = opened(browser, runs / "scan.html")
    table = table_of(runs / "scan.csv")
    unit, band = column(driver, "unit"), column(driver, "band")
    bands = list(dict.fromkeys(r["band"] for r in table))
    assert bands == ["delta", "theta", "beta", "gamma", "high-gamma"]
    assert driver.execute_script(
        "return Array.from(document.getElementById('band-filter').options,"
        " o => o.value);") == [""] + bands
    for name in bands:
        choose(driver, "band-filter", name)
        shown = shown_rows(driver)
        assert [(r[unit], r[band]) for r in shown] == [
            (r["unit"], r["band"]) for r in table if r["band"] == name]
        assert driver.find_element(By.ID, "units-shown").text == (
            f"{len(shown)} of {len(table)} rows shown")
    # With the verdict filter: the rows of both.
    choose(driver, "band-filter", "theta")
    choose(driver, "verdict-filter", "not rhythmic")
    assert [r[unit] for r in shown_rows(driver)] == [
        r["unit"] for r in table
        if r["band"] == "theta" and r["verdict"] == "not rhythmic"]
    choose(driver, "verdict-filter", "")
    choose(driver, "band-filter", "")
    assert len(shown_rows(driver)) == len(table)
    # Any of a unit's rows opens its one image of every band, captioned by
    # its summary line.
    lines = dict(line.split(": ", 1) for line in driver.execute_script(
        "return Array.from(document.querySelectorAll('.unit-lines li'), "
        "li => li.textContent);"))
    driver.find_element(By.CSS_SELECTOR, "#units-table tr[data-key='5']"
                        "[data-band='gamma']").click()
    assert driver.find_element(By.ID, "figure-caption").text == (
        f"unit 5, mua, {lines['unit 5']}")
    widths = loaded_images(driver, "#figure-images img")
    assert len(widths) == 1 and widths[0] > 100
    assert severe(driver) == []


def test_the_study_page_has_every_recordings_units_and_figures(runs,
                                                              browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    driver = opened(browser, runs / "study.html")
    table = table_of(runs / "study_out.csv")
    assert driver.title == f"vantorel study: {runs / 'study.csv'}"
    path, unit = column(driver, "path"), column(driver, "unit")
    assert [(r[path], r[unit]) for r in shown_rows(driver)] == [
        (r["path"], r["unit"]) for r in table]
    assert {r["path"] for r in table} == {"ks", "mirror.nwb"}
    sort_by(driver, "path")
    sort_by(driver, "path")
    assert [r[path] for r in shown_rows(driver)] == sorted(
        (r["path"] for r in table), reverse=True)
    # Every row's figure, by its recording and its unit id as text; Escape
    # closes the panel over the table.
    panel = driver.find_element(By.ID, "figure-panel")
    for record in table:
        driver.find_element(
            By.XPATH, f"//table[@id='units-table']//tr[td[{path + 1}]"
            f"='{record['path']}' and td[{unit + 1}]='{record['unit']}']"
        ).click()
        assert driver.find_element(By.ID, "figure-caption").text.startswith(
            f"{record['path']}, unit {record['unit']}")
        widths = loaded_images(driver, "#figure-images img")
        assert len(widths) == 1 and widths[0] > 100
        driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        assert not panel.is_displayed()
    assert [f.text for f in driver.find_elements(
        By.CSS_SELECTOR, ".summaries figcaption")] == ["ks", "mirror.nwb"]
    assert all(w > 100 for w in loaded_images(driver, ".summaries img"))
    assert_nothing_from_elsewhere(driver, runs / "study.html")
    assert severe(driver) == []


# Unit ids beyond a double's 2**53, a missing score, scores 2 apart.
BIG = 2**63
SORTED = [
    ("unit", [1, 2, BIG, BIG + 1], [BIG + 1, BIG, 2, 1]),
    ("score", [BIG + 1, BIG, 1, 2], [1, BIG, BIG + 1, 2]),
    ("label", [1, BIG + 1, BIG, 2], [BIG, BIG + 1, 1, 2]),
]


def synthetic_rows():
    return [{"unit": BIG + 1, "score": 0.5, "label": "b", "verdict": "x"},
            {"unit": 2, "score": float("nan"), "label": "", "verdict": "x"},
            {"unit": 1, "score": 3.0, "label": "a", "verdict": "y"},
            {"unit": BIG, "score": 1.0, "label": "c", "verdict": "y"}]


def test_numbers_sort_as_numbers_with_missing_values_last(tmp_path,
                                                          browser):
    page = tmp_path / "page.html"
    page.write_text(render_report("sorting", {}, "", ["unit", "score",
                                                      "label"],
                                  synthetic_rows()), encoding="utf-8")
    driver = opened(browser, page)
    for name, up, down in SORTED:
        sort_by(driver, name)
        assert [int(r[0]) for r in shown_rows(driver)] == up, name
        sort_by(driver, name)
        assert [int(r[0]) for r in shown_rows(driver)] == down, name
    assert severe(driver) == []


def test_every_text_of_the_inputs_is_escaped_and_ids_are_exact():
    rows = synthetic_rows()
    rows[0].update(label=HOSTILE, verdict=HOSTILE)
    provenance = {"command_line": ["vantorel", "units", HOSTILE],
                  "input": {"path": f"/data/{HOSTILE}"}}
    page = render_report(HOSTILE, provenance, HOSTILE,
                         ["unit", "score", "label", "verdict"], rows,
                         figures={BIG + 1: [PIXEL, PIXEL]},
                         summary={HOSTILE: PIXEL})
    # The page's own two scripts and no other element of the inputs.
    assert page.count("<script") == 2 and page.count("</script>") == 2
    assert "<img src=x" not in page and "onerror=window" in page
    assert page.count("&lt;img src=x onerror=window.__pwned=1&gt;") >= 6
    data = page[page.index('id="report-data">'):]
    assert "\\u003cimg src=x" in data and "\\u003c/script\\u003e" in data
    # Ids and sort values exact; a missing score sorts as nothing.
    assert f'data-key="{BIG + 1}"' in page
    assert re.search(f'"{BIG + 1}": \\["data:image/png;base64,[^"]+", '
                     f'"data:image/png;base64,', data)
    assert f'data-value="{BIG + 1}"' in page
    assert re.search(r'data-value="">-</td>', page)
    assert math.isnan(rows[1]["score"])
    with pytest.raises(ValueError, match="not a PNG image"):
        render_report("t", {}, "", ["unit"], rows, figures={1: b"GIF89a"})
