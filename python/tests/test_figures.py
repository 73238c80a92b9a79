"""The figures of a run over units: drawn when it ends with the table's
verdicts and q-values, a figure that cannot be written said in its row's
note, drawn alike in worker processes and here, and drawn again by a
resumed run from the figure data kept beside them."""

from __future__ import annotations

import csv
import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import vantorel
from output_runs import UNITS, main, make_recording
from support import modulated_trials
from vantorel import plotting
from vantorel._scoring import surrogate_settings
from vantorel.commands import _figures
from vantorel.commands import study as study_command
from vantorel.commands._table import unit_columns
from vantorel.units import score_unit

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
SETTINGS = ("--band", 4, 100, "--trial-length", "3s", "--surrogates", 19)


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    root = make_recording(tmp_path_factory.mktemp("figures"),
                          labels={1: "good", 3: "$mua$", 5: "good"})
    return root / "ks"


def read_rows(path) -> dict:
    with open(path, newline="") as stream:
        return {int(row["unit"]): row for row in csv.DictReader(stream)}


def test_titles_say_the_tables_verdict_and_q(recording, tmp_path,
                                             monkeypatch):
    titles = {}
    real = _figures.draw_unit

    def draw_unit(payload, path):
        figure = real(payload, path)
        titles[payload["title"]] = figure._suptitle.get_text()
        return figure

    monkeypatch.setattr(_figures, "draw_unit", draw_unit)
    assert main("units", recording, *SETTINGS, "--csv", tmp_path / "u.csv",
                "--plot", tmp_path / "plots") == 0
    rows = read_rows(tmp_path / "u.csv")
    assert sorted(rows) == list(UNITS)
    # q differs from p here, so a title with p would not pass.
    assert any(float(r["q_value"]) != float(r["p_value"])
               for r in rows.values())
    for unit, row in rows.items():
        label = row["label"]
        title = titles[f"{recording}: unit {unit} ({label})"]
        head = title.split("\n")[0]
        q = float(row["q_value"])
        numbers = title.split("\n")[1].split(", ")
        assert f"(q = {q:.3g})" in head and f"q = {q:.3g}" in numbers
        assert head.split(" - ")[1].startswith(row["verdict"])
        assert (tmp_path / "plots" / f"unit_{unit}.png").read_bytes()[:8] \
            == PNG_SIGNATURE
    assert (tmp_path / "plots" / "summary.png").exists()


def test_a_figure_that_fails_is_a_note_and_the_row_keeps_its_score(
        recording, tmp_path, monkeypatch, capsys):
    real = _figures.draw_unit

    def draw_unit(payload, path):
        if " unit 3 " in payload["title"]:
            raise OSError(28, "No space left on device")
        return real(payload, path)

    monkeypatch.setattr(_figures, "draw_unit", draw_unit)
    code, out, err = main("units", recording, *SETTINGS, "--csv",
                          tmp_path / "u.csv", "--plot", tmp_path / "plots",
                          capsys=capsys)
    assert code == 0
    rows = read_rows(tmp_path / "u.csv")
    assert rows[3]["note"].endswith(
        "figure not written: No space left on device")
    assert rows[3]["verdict"] != "failed" and float(rows[3]["score"]) > 0
    assert not math.isnan(float(rows[3]["q_value"]))
    assert "figure not written" not in rows[1]["note"] + rows[5]["note"]
    assert sorted(p.name for p in (tmp_path / "plots").glob("*.png")) == [
        "summary.png", "unit_1.png", "unit_5.png"]
    assert err.endswith("vantorel: 1 unit figure not written (the note "
                        "column says why)\n")


def stopped_while_drawing(table):
    """The files a run stopped while drawing its figures leaves: its final
    table, and its streamed rows with their provenance beside it."""
    shutil.copyfile(table, f"{table}.partial")
    shutil.copyfile(f"{table}.provenance.json",
                    f"{table}.partial.provenance.json")


def test_a_resumed_run_draws_the_units_done_before(recording, tmp_path,
                                                   capsys):
    table, plots = tmp_path / "u.csv", tmp_path / "plots"
    assert main("units", recording, *SETTINGS, "--csv", table, "--plot",
                plots) == 0
    first = read_rows(table)
    for png in plots.glob("*.png"):
        png.unlink()
    # Every unit done before: drawn again from the data kept beside them.
    stopped_while_drawing(table)
    assert main("units", recording, *SETTINGS, "--csv", table, "--plot",
                plots, "--resume") == 0
    assert read_rows(table) == first
    assert len(list(plots.glob("unit_*.png"))) == len(UNITS)
    # Without the kept data, the note says why a figure is missing.
    (plots / ".figure-data" / "unit_5.npz").unlink()
    stopped_while_drawing(table)
    assert main("units", recording, *SETTINGS, "--csv", table, "--plot",
                plots, "--resume") == 0
    assert read_rows(table)[5]["note"].endswith(_figures.NO_DATA)
    capsys.readouterr()


def test_kept_figure_data_of_another_run_are_never_drawn(recording, tmp_path,
                                                         capsys):
    table, plots = tmp_path / "u.csv", tmp_path / "plots"
    other = tmp_path / "other"
    # The same units with another band, their data kept in another folder.
    assert main("units", recording, "--band", 5, 100, *SETTINGS[3:],
                "--csv", tmp_path / "o.csv", "--plot", other) == 0
    assert main("units", recording, *SETTINGS, "--csv", table, "--plot",
                plots) == 0
    data = plots / ".figure-data"
    shutil.copyfile(other / ".figure-data" / "unit_1.npz",
                    data / "unit_1.npz")           # another run's
    (data / "unit_3.npz").write_bytes(b"PK\x03\x04 not a zip")  # damaged
    (data / "unit_5.npz").unlink()
    os.mkfifo(data / "unit_5.npz")                  # would block a reader
    stopped_while_drawing(table)
    assert main("units", recording, *SETTINGS, "--csv", table, "--plot",
                plots, "--resume") == 0
    rows = read_rows(table)
    for unit in UNITS:
        assert rows[unit]["note"].endswith(_figures.FOREIGN_DATA), unit
    assert _figures.FOREIGN_DATA == ("figure not written: kept data from "
                                     "another run")
    capsys.readouterr()


def test_kept_figure_data_are_bounded_and_never_read_through_links(
        tmp_path):
    key = "k" * 64
    data = {"score": 0.5, "warnings": np.array([], dtype=str)}
    folder = tmp_path / "plots"
    _figures.keep(folder, 1, data, key)
    assert _figures.kept(folder, 1, key)["score"] == 0.5
    assert _figures.kept(folder, 1, "another run") is _figures.FOREIGN
    assert _figures.kept(folder, 2, key) is None  # none kept
    # A file that unpacks far beyond the bound is not unpacked.
    import zipfile
    with zipfile.ZipFile(folder / ".figure-data" / "unit_2.npz", "w",
                         zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("score.npy", b"\0" * (_figures.KEPT_BYTES + 1))
    assert (folder / ".figure-data" / "unit_2.npz").stat().st_size < 1 << 20
    assert _figures.kept(folder, 2, key) is _figures.FOREIGN
    # A link in place of a unit's file, or of the folder, is not followed.
    os.symlink(folder / ".figure-data" / "unit_1.npz",
               folder / ".figure-data" / "unit_3.npz")
    assert _figures.kept(folder, 3, key) is _figures.FOREIGN
    elsewhere = tmp_path / "elsewhere"
    shutil.copytree(folder / ".figure-data", elsewhere)
    shutil.rmtree(folder / ".figure-data")
    os.symlink(elsewhere, folder / ".figure-data")
    assert _figures.kept(folder, 1, key) is _figures.FOREIGN
    # ... and a run keeps its data in a folder of its own, not through it.
    _figures.keep(folder, 4, data, key)
    assert not (elsewhere / "unit_4.npz").exists()
    assert not os.path.islink(folder / ".figure-data")
    assert _figures.kept(folder, 4, key)["score"] == 0.5


@pytest.mark.parametrize("form", ["classic", "robust"])
def test_the_title_counts_each_trial_once(form):
    # 30 trials of 40 spikes, 9 of one spike (unscorable on their own, yet
    # in the average) and 2 empty: 41 trials.
    rng = np.random.default_rng(0)
    trials = ([np.sort(rng.integers(0, 3000, 40)) for _ in range(30)]
              + [np.array([5])] * 9 + [np.array([])] * 2)
    result = vantorel.score(trials, 1000, 3000, 4, 100, form=form)
    assert result.unscorable_trials == 9 and result.empty_trials == 2
    title = plotting.unit_title(plotting.figure_data(result, 4, 100))
    assert "41 trials, 1209 spikes" in title


def test_figure_data_goes_to_a_file_and_back_without_pickles(tmp_path):
    trials = modulated_trials(2, 30, 3000, 1000.0, 20, 12, 0.6)
    result = vantorel.score(trials, 1000, 3000, 4, 100, form="robust")
    tested = vantorel.significance(trials, 1000, 3000, 4, 100, 19,
                                   form="robust")
    data = plotting.figure_data(result, 4, 100, tested)
    path = tmp_path / "unit.npz"
    path.write_bytes(plotting.save_figure_data(data))
    back = plotting.load_figure_data(path)
    assert sorted(back) == sorted(data)
    for key, value in data.items():
        if isinstance(value, np.ndarray):
            np.testing.assert_array_equal(back[key], value)
        else:
            assert back[key] == value or (value != value and back[key]
                                          != back[key])
    # Compact: no array as long as the correlogram's window.
    assert max(np.size(v) for v in data.values()) < result.averaged.size
    np.savez(tmp_path / "pickled.npz", warnings=np.array([{}], dtype=object))
    with pytest.raises(ValueError):
        plotting.load_figure_data(tmp_path / "pickled.npz")


def test_workers_draw_the_same_files_as_this_process(tmp_path):
    # Enough units for the workers, a quick scoring at 1 kHz.
    columns = unit_columns(True)
    units = []
    for unit in range(_figures.PARALLEL_FROM + 1):
        trials = modulated_trials(unit, 12, 3000, 1000.0, 15,
                                  6 + 4 * unit, 0.5 * (unit % 2))
        score, result, tested = score_unit(
            unit, trials, 1000.0, 3000, 4, 100,
            test=surrogate_settings(19, kind="jitter", jitter=20))
        row = {c: None for c in columns}
        row.update(score._asdict(), note="", label=None,
                   q_value=score.p_value)
        units.append((unit, row, _figures.unit_data(result, tested, 4, 100)))
    drawn = {}
    for processes in (1, 3):
        run = _figures.RunFigures(tmp_path / str(processes),
                                  [(u, dict(r), d) for u, r, d in units],
                                  band=(4, 100))
        _figures.draw([run], processes)
        assert run.summary is not None
        files = [p for p in run.folder.iterdir() if p.is_file()]
        pages = sorted((run.folder / _figures.PAGE_FOLDER).iterdir())
        drawn[processes] = sorted(p.name for p in files)
        assert all(p.read_bytes()[:8] == PNG_SIGNATURE
                   for p in files + pages)
        # Each unit's compact image for the page beside its figure.
        assert sorted(run.pages) == sorted(run.paths) == list(
            range(len(units)))
        assert sorted(p.name for p in pages) == sorted(
            p.name for p in run.paths.values())
        assert all(r["note"] == "" for _, r, _ in run.units)
    assert drawn[1] == drawn[3]
    assert len(drawn[1]) == len(units) + 1


@pytest.mark.parametrize("paths, folders", [
    (["a/b", "a_b"], ["a_b", "a_b_line3"]),
    (["../x/ks", "x/ks", "y/ks"], ["x_ks", "x_ks_line3", "y_ks"]),
    (["/data/m1.nwb", "m2.nwb"], ["data_m1.nwb", "m2.nwb"]),
])
def test_one_figure_folder_per_recording(tmp_path, paths, folders):
    taken = set()
    found = [study_command._figure_folder(
        tmp_path, study_command.StudyEntry(line, cell, None), taken)
        for line, cell in enumerate(paths, start=2)]
    assert [str(tmp_path / name) for name in folders] == found


# A units run whose figures take long to draw, in worker processes: a file
# says when they are handed to the workers.
SLOW_FIGURES = r"""
import sys, time
from pathlib import Path
from vantorel import cli
from vantorel.commands import _figures

real_jobs = _figures.draw_jobs


def slow_job(job):
    time.sleep(60)
    return _figures.draw_job(job)


def draw_jobs(jobs, processes=None):
    Path(sys.argv[1]).write_text("drawing")
    return real_jobs(jobs, processes)


if __name__ == "__main__":
    _figures.draw_jobs = draw_jobs
    _figures.draw_job = slow_job
    sys.exit(cli.main(sys.argv[2:]))
"""


def test_ctrl_c_while_the_figures_are_drawn(tmp_path):
    import os
    import signal
    import subprocess
    import sys
    import time

    from support import sorted_recording, write_kilosort

    times, ids = sorted_recording(3, 30_000, range(_figures.PARALLEL_FROM),
                                  [6.0 + 5 * u for u in range(
                                      _figures.PARALLEL_FROM)], 3.0, 1000.0)
    folder = write_kilosort(tmp_path / "ks", times.astype(np.uint64)[:, None],
                            ids, "sample_rate = 1000.\n")
    script = tmp_path / "slow.py"
    script.write_text(SLOW_FIGURES)
    marker = tmp_path / "drawing"
    child = subprocess.Popen(
        [sys.executable, str(script), str(marker), "units", str(folder),
         *map(str, SETTINGS), "--csv", str(tmp_path / "u.csv"), "--plot",
         str(tmp_path / "plots")], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True, start_new_session=True,
        env=dict(os.environ))
    try:
        deadline = time.monotonic() + 120  # a guard against a hang only
        while not marker.exists() and child.poll() is None:
            assert time.monotonic() < deadline
            time.sleep(0.05)
        time.sleep(0.5)  # the workers starting or started
        # As a terminal's Ctrl-C: to every process of the group.
        os.killpg(child.pid, signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 130, err
    assert err.splitlines()[-1] == (
        f"interrupted while drawing the figures; the results in "
        f"{tmp_path / 'u.csv'} (--resume draws them)")
    assert "Traceback" not in err and "Error" not in err
    # Every row scored is in the table, for --resume.
    assert len(read_rows(tmp_path / "u.csv")) == _figures.PARALLEL_FROM
    # No process of the run is left.
    deadline = time.monotonic() + 30
    while True:
        try:
            os.killpg(child.pid, 0)
        except ProcessLookupError:
            break
        assert time.monotonic() < deadline, "workers left running"
        time.sleep(0.1)


# The figures' workers on a process allowed `cores` of the machine's CPUs:
# the pool's size, from a fresh interpreter whose affinity mask is set
# before the package is imported. The jobs' payloads are empty, so each
# figure fails at once and says why (nothing is drawn).
_POOL_OF_ALLOWED_CORES = """
import multiprocessing.context as context, os, sys
os.sched_setaffinity(0, {cpus})
from vantorel.commands import _figures
sizes = []
real_pool = context.BaseContext.Pool
def pool(self, *arguments, **options):
    made = real_pool(self, *arguments, **options)
    sizes.append(len(made._pool))
    return made
context.BaseContext.Pool = pool
said = _figures.draw_jobs([("unit", {{}}, os.devnull)] * {jobs})
assert all(said), said
print(sizes[0] if sizes else 1)
"""


@pytest.mark.parametrize("cores", [1, 2])
def test_the_figures_use_the_cores_the_process_may_run_on(cores):
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 3:
        pytest.skip("needs 3 CPUs in this process's affinity mask")
    code = _POOL_OF_ALLOWED_CORES.format(cpus=set(allowed[:cores]),
                                         jobs=3 * _figures.PARALLEL_FROM)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) == cores


def dense_folder(folder, units=6, seconds=120.0, fs=30000.0):
    """A Kilosort folder of busy units (2 to 20 Hz of background, half of
    them on a rhythm): their figures are as dense as a recording's."""
    rng = np.random.default_rng(11)
    times, ids = [], []
    for unit in range(units):
        spikes = [rng.uniform(0, seconds, rng.poisson(
            rng.uniform(2, 20) * seconds))]
        if unit % 2:
            cycles = np.arange(0.01, seconds, 1 / (6.0 + 7 * unit))
            spikes.append(cycles + rng.normal(0, 0.008, cycles.size))
        spikes = np.concatenate(spikes)
        spikes = spikes[(spikes >= 0) & (spikes < seconds)]
        times.append(np.floor(spikes * fs))
        ids.append(np.full(spikes.size, unit))
    times, ids = np.concatenate(times), np.concatenate(ids)
    order = np.argsort(times, kind="stable")
    folder.mkdir()
    np.save(folder / "spike_times.npy", times[order].astype(np.uint64))
    np.save(folder / "spike_clusters.npy", ids[order].astype(np.int32))
    (folder / "params.py").write_text(f"sample_rate = {fs}\n")
    return folder


def test_a_page_of_400_units_stays_under_10_mb(tmp_path):
    # The page's bytes are what every page holds (style, script,
    # provenance, the summary) and what each unit adds (its row and its
    # compact image): with the densest of these units, 400 of them stay
    # under 10 MB, and nothing is written beside the page.
    import re
    folder = dense_folder(tmp_path / "ks")
    page = tmp_path / "out" / "page.html"
    page.parent.mkdir()
    assert main("units", folder, "--band", 4, 100, "--trial-length", "3s",
                "--surrogates", 19, "--report", page) == 0
    text = page.read_text(encoding="utf-8")
    assert list(page.parent.iterdir()) == [page]
    images = re.findall(r'"(data:image/png;base64,[A-Za-z0-9+/=]+)"', text)
    summary = re.search(r'<img src="(data:image/png;base64,[^"]+)"',
                        text).group(1)
    units = [uri for uri in images if uri != summary]
    rows = re.findall(r"<tr[ >].*?</tr>", text[text.index("<tbody"):],
                      re.S)
    assert len(units) == len(rows) == 6
    each = max(map(len, units)) + max(map(len, rows))
    fixed = len(text.encode("utf-8")) - sum(map(len, units)) - sum(
        map(len, rows))
    assert fixed + 400 * each <= 10_000_000, (fixed, each)


def test_a_page_of_400_units_scanned_in_every_band_stays_under_10_mb(
        tmp_path):
    # As above, for the default scan: each unit adds one compact image of
    # its bands, a row per band and its summary line.
    import re
    folder = dense_folder(tmp_path / "ks")
    page = tmp_path / "out" / "page.html"
    page.parent.mkdir()
    assert main("units", folder, "--surrogates", 19, "--report", page) == 0
    text = page.read_text(encoding="utf-8")
    images = re.findall(r'"(data:image/png;base64,[A-Za-z0-9+/=]+)"', text)
    summary = re.search(r'<img src="(data:image/png;base64,[^"]+)"',
                        text).group(1)
    units = [uri for uri in images if uri != summary]
    rows = re.findall(r"<tr[ >].*?</tr>", text[text.index("<tbody"):],
                      re.S)
    lines = re.findall(r"<li>unit .*?</li>", text)
    assert len(units) == len(lines) == 6 and len(rows) == 6 * 5
    each = (max(map(len, units)) + 5 * max(map(len, rows))
            + max(map(len, lines)))
    fixed = len(text.encode("utf-8")) - sum(map(len, units)) - sum(
        map(len, rows)) - sum(map(len, lines))
    assert fixed + 400 * each <= 10_000_000, (fixed, each)
