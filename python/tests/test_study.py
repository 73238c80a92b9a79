"""vantorel study: a manifest of recordings scored on a Dask cluster of two
worker processes gives the table of a run in one process, bit for bit, and
each recording's rows are those of vantorel units; a worker killed mid-study
loses no unit; an interrupted study resumes; bad manifests and unreadable
recordings are named."""

import csv
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from nwb_files import write_nwb
from support import (DRAWN_ON_DEPTHS, modulated_recording, sorted_recording,
                     write_kilosort)
from vantorel._scoring import verdict

distributed = pytest.importorskip("distributed")

FS = 1000.0
SURROGATES = "60"
# The exit status of the study's manifest, one recording of which cannot be
# read.
NOT_READ = 3


def run(*arguments, **options):
    return subprocess.run([sys.executable, "-m", "vantorel",
                           *map(str, arguments)], capture_output=True,
                          text=True, env=dict(os.environ),
                          stdin=subprocess.DEVNULL, **options)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as stream:
        return list(csv.reader(stream))


@pytest.fixture(scope="module")
def study(tmp_path_factory):
    """Three Kilosort folders and an NWB file of a few units each at 1 kHz,
    one with its own band and events in the manifest, and a manifest row
    whose recording cannot be read."""
    root = tmp_path_factory.mktemp("study")
    for number, (units, frequencies) in enumerate(
            (((1, 3, 5), (8.0, 12.0, 30.0)), ((0, 2), (6.0, 20.0)),
             ((4, 6, 8, 9), (10.0, 7.0, 25.0, 15.0)))):
        times, ids = sorted_recording(40 + number, 36_000, units,
                                      frequencies, 4.0, FS)
        (root / f"mouse{number}").mkdir()
        write_kilosort(root / f"mouse{number}" / "ks",
                       times.astype(np.uint64)[:, None], ids,
                       "sample_rate = 1000.\n")
    (root / "mouse1" / "onsets.csv").write_text(
        "onset\n" + "".join(f"{0.7 + 2.6 * k!r}\n" for k in range(13)))
    times, ids = sorted_recording(50, 36_000, (11, 12), (9.0, 18.0), 4.0, FS)
    write_nwb(root / "session.nwb", [times[ids == u] / FS for u in (11, 12)],
              ids=(11, 12), resolution=1 / FS)
    (root / "broken").mkdir()
    (root / "broken" / "spike_times.npy").write_bytes(b"not an array")
    (root / "broken" / "spike_clusters.npy").write_bytes(b"nor this")
    (root / "study.csv").write_text(
        "path,fmin,fmax,events,window_start,window_end\n"
        "mouse0/ks,,,,,\n"
        "mouse1/ks,5,80,mouse1/onsets.csv,-0.5s,2s\n"
        "broken,,,,,\n"
        "mouse2/ks,,,,,\n"
        "session.nwb,,,,,\n")
    return root


OPTIONS = ("--band", 4, 100, "--trial-length", "3s", "--surrogates",
           SURROGATES)


@pytest.fixture(scope="module")
def in_process(study):
    """The study run in one process, the table every engine must give."""
    out = study / "in_process.csv"
    done = run("study", study / "study.csv", *OPTIONS, "--local-cluster", 0,
               "--csv", out)
    assert done.returncode == NOT_READ, done.stderr
    return read_csv(out)


@pytest.fixture(scope="module")
def cluster():
    from distributed import LocalCluster
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as local:
        yield local


def test_the_table_of_a_local_cluster_is_the_one_of_one_process(
        study, in_process):
    out = study / "local_cluster.csv"
    done = run("study", study / "study.csv", *OPTIONS, "--local-cluster", 2,
               "--csv", out)
    assert done.returncode == NOT_READ, done.stderr
    assert "2 local worker processes" in done.stderr
    assert read_csv(out) == in_process
    header, rows = in_process[0], in_process[1:]
    assert header[:2] == ["path", "unit"] and "q_value" in header
    assert [(r[0], r[1]) for r in rows] == (
        [("mouse0/ks", u) for u in "135"] + [("mouse1/ks", u) for u in "02"]
        + [("broken", "")] + [("mouse2/ks", u) for u in "4689"]
        + [("session.nwb", u) for u in ("11", "12")])
    broken = rows[5]
    assert broken[header.index("note")].startswith("not read: ")
    assert "spike_times.npy" in broken[header.index("note")]
    p = [float(r[header.index("p_value")]) for r in rows if r[1]]
    assert min(p) < 0.05  # rhythmic units: the test found them
    # Each verdict by the unit's q across the whole study; the recording
    # not read is "failed".
    at = {name: header.index(name) for name in ("q_value", "verdict",
                                                  "band_edge")}
    assert broken[at["verdict"]] == "failed"
    for row in rows:
        if row[1]:
            assert row[at["verdict"]] == verdict(
                True, True, float(row[at["q_value"]]), row[at["band_edge"]])
    assert "rhythmic" in [row[at["verdict"]] for row in rows]


def test_each_recording_gives_the_rows_of_the_units_command(
        study, in_process):
    header, rows = in_process[0], in_process[1:]
    q = header.index("q_value")
    said = header.index("verdict")
    for path, extra in (("mouse0/ks", ()),
                        ("mouse1/ks", ("--events", study / "mouse1" /
                                       "onsets.csv", "--window", "-0.5s",
                                       "2s")),
                        ("session.nwb", ())):
        out = study / f"units_{path.replace('/', '_')}.csv"
        band = ("5", "80") if path == "mouse1/ks" else ("4", "100")
        options = [o for o in OPTIONS if o not in (4, 100)]
        options[options.index("--band") + 1:options.index("--band") + 1] = \
            band
        if extra:
            at = options.index("--trial-length")
            del options[at:at + 2]
        done = run("units", study / path, *options, *extra, "--csv", out)
        assert done.returncode == 0, done.stderr
        units = read_csv(out)
        mine = [r[1:] for r in rows if r[0] == path]
        assert units[0] == header[1:]
        assert len(mine) == len(units) - 1
        # All but q and the verdict it decides, which are across the study
        # in one and across the recording's units in the other.
        for own, theirs in zip(mine, units[1:]):
            assert own[:q - 1] + own[q:said - 1] + own[said:] == \
                theirs[:q - 1] + theirs[q:said - 1] + theirs[said:]


def _rows_written(path):
    return len(read_csv(path)) - 1 if path.is_file() else 0


def test_a_worker_killed_mid_study_loses_no_unit(study, in_process,
                                                 cluster):
    from distributed import Client
    out = study / "killed.csv"
    with Client(cluster) as client:
        pids = list(client.run(os.getpid).values())
        more = [*OPTIONS[:-1], "400"]  # slower units: the kill lands mid-way
        study_run = subprocess.Popen(
            [sys.executable, "-m", "vantorel", "study", study / "study.csv",
             *map(str, more), "--scheduler", cluster.scheduler_address,
             "--insecure-scheduler",
             "--csv", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        # The rows are streamed into FILE.partial while the study runs.
        streamed = study / "killed.csv.partial"
        while _rows_written(streamed) < 3 and time.monotonic() < deadline:
            time.sleep(0.02)
        written = _rows_written(streamed)
        os.kill(pids[0], signal.SIGKILL)
        _, errors = study_run.communicate(timeout=120)
        assert study_run.returncode == NOT_READ, errors
        assert 3 <= written < len(in_process) - 1  # killed mid-study
        client.wait_for_workers(2, timeout=30)
        assert pids[0] not in client.run(os.getpid).values()
    expected = run("study", study / "study.csv", *more, "--local-cluster", 0,
                   "--csv", study / "expected_400.csv")
    assert expected.returncode == NOT_READ, expected.stderr
    assert read_csv(out) == read_csv(study / "expected_400.csv")


def test_an_interrupted_study_resumes_to_the_same_table(study, in_process,
                                                        cluster):
    out = study / "resumed.csv"
    # A study stopped after five rows, the sixth cut short by a hard stop.
    lines = (study / "in_process.csv").read_text().splitlines(True)
    kept = [lines[0]] + [line for line in lines[1:]
                         if not line.startswith("broken")][:5]
    out.write_text("".join(kept) + lines[7][:12])
    # with the provenance such a run writes before its first row
    (study / "resumed.csv.provenance.json").write_bytes(
        (study / "in_process.csv.provenance.json").read_bytes())
    done = run("study", study / "study.csv", *OPTIONS, "--scheduler",
               cluster.scheduler_address, "--insecure-scheduler", "--csv",
               out, "--resume")
    assert done.returncode == NOT_READ, done.stderr
    assert "11 units (5 done before)" in done.stderr
    assert read_csv(out) == in_process


def test_figures_per_recording(study, cluster, tmp_path):
    (tmp_path / "one.tsv").write_text(f"path\tfmin\n{study / 'mouse1/ks'}"
                                      f"\t5\n")
    done = run("study", tmp_path / "one.tsv", "--band", 4, 100,
               "--trial-length", "2s", "--surrogates", 20, "--scheduler",
               cluster.scheduler_address, "--insecure-scheduler", "--plot", tmp_path / "figures")
    assert done.returncode == 0, done.stderr
    folder = next((tmp_path / "figures").iterdir())
    assert folder.name.endswith("mouse1_ks")
    assert sorted(p.name for p in folder.glob("*.png")) == [
        "summary.png", "unit_0.png", "unit_2.png"]
    assert sorted(p.name for p in (folder / ".figure-data").iterdir()) == [
        "unit_0.npz", "unit_2.npz"]
    assert "study: 2 units of 1 recording" in done.stdout


@pytest.mark.parametrize("manifest, line, column, says", [
    ("where,fmin\nmouse0/ks,4\n", 1, None, "unknown column 'where'"),
    ("fmin,fmax\n4,100\n", 1, None, "no path column"),
    ("path\nmouse0/ks\nnowhere/ks\n", 3, "path", "nowhere/ks does not exist"),
    ("path,fmin\nmouse0/ks,four\n", 2, "fmin", "'four' is not a number"),
    ("path,fs\nmouse0/ks,-3\n", 2, "fs", "expected a positive number"),
    ("path,fmin,fmax\nmouse0/ks,90,40\n", 2, "fmin", "not below fmax"),
    ("path,trial_length\nmouse0/ks,3 seconds\n", 2, "trial_length",
     "expected samples"),
    ("path,window_start\nmouse1/ks,-0.5s\n", 2, "window_end", "empty"),
    ("path\nmouse0/ks\n./mouse0/ks\n", 3, "path", "listed on line 2"),
    ("path,events,events_unit,window_start,window_end\n"
     "mouse1/ks,mouse1/onsets.csv,hours,-0.5s,2s\n", 2, "events_unit",
     "'hours': expected "),
    ("path,events_column\nmouse0/ks,onset\n", 2, "events_column",
     "'onset' for no events file"),
])
def test_a_bad_manifest_is_named_in_one_line(study, manifest, line, column,
                                             says):
    path = study / "bad.csv"
    path.write_text(manifest)
    done = run("study", path, "--band", 4, 100, "--trial-length", "3s",
               "--local-cluster", 0)
    assert done.returncode == 2  # refused
    where = f"{path}, line {line}" + (f", column {column}" if column else "")
    assert done.stderr.startswith(f"vantorel: error: {where}: ")
    assert says in done.stderr and done.stderr.count("\n") == 1


def test_a_row_gives_its_band_whole_and_without_one_scans(study):
    path = study / "banded.csv"
    path.write_text("path,fmin,fmax,trial_length\nmouse0/ks,4,100,3s\n"
                    "mouse2/ks,4,,3s\n")
    done = run("study", path, "--surrogates", 0, "--local-cluster", 0)
    assert done.returncode == 2  # refused
    assert ("line 3, column fmax: empty while the other band edge is "
            "given, and no --band FMIN FMAX gives it") in done.stderr
    # The classic form needs a band in every row, from the row or --band.
    path.write_text("path,fmin,fmax,trial_length\nmouse0/ks,4,100,3s\n"
                    "mouse2/ks,,,3s\n")
    done = run("study", path, "--surrogates", 0, "--local-cluster", 0,
               "--form", "classic")
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert f"{path}, line 3: --form classic scores one band" in done.stderr
    # An unknown band: refused before any recording is read.
    done = run("study", path, "--surrogates", 0, "--local-cluster", 0,
               "--bands", "alpha")
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert done.stderr.startswith("vantorel: error: unknown band 'alpha'")
    # Without one, the row's units are scanned in the standard bands.
    done = run("study", path, "--surrogates", 0, "--local-cluster", 0,
               "--csv", study / "banded-out.csv")
    assert done.returncode == 0, done.stderr
    with open(study / "banded-out.csv", newline="") as table:
        rows = list(csv.DictReader(table))
    bands = {(r["path"], r["band"]) for r in rows}
    assert {b for p, b in bands if p == "mouse0/ks"} == {"4-100"}
    assert {b for p, b in bands if p == "mouse2/ks"} == {
        "delta", "theta", "beta", "gamma", "high-gamma"}
    path.write_text("path,fmin,fmax,trial_length\nmouse0/ks,4,100,3s\n")
    done = run("study", path, "--surrogates", 0, "--local-cluster", 0)
    assert done.returncode == 0, done.stderr
    assert "study: 3 units of 1 recording" in done.stdout
    assert "mouse0/ks" in done.stdout  # the table, without --csv


def test_each_row_names_its_events_column_and_unit(study, tmp_path):
    # mouse0's events are samples under "at"; mouse1's take the options'
    # column; the NWB file's own trials take no events option at all.
    (study / "mouse0" / "at.csv").write_text(
        "at\n" + "".join(f"{700 + 2600 * k}\n" for k in range(13)))
    manifest = tmp_path / "events.csv"
    manifest.write_text(
        "path,events,events_column,events_unit,window_start,window_end\n"
        f"{study / 'mouse0/ks'},{study / 'mouse0/at.csv'},at,samples,-500,"
        "2000\n"
        f"{study / 'mouse1/ks'},{study / 'mouse1/onsets.csv'},,,-0.5s,2s\n"
        f"{study / 'session.nwb'},,,,,\n")
    out = tmp_path / "study.csv"
    done = run("study", manifest, "--band", 4, 100, "--trial-length", "3s",
               "--events-column", "onset", "--surrogates", 0,
               "--local-cluster", 0, "--csv", out)
    assert done.returncode == 0, done.stderr
    rows = read_csv(out)
    for path, options in (
            ("mouse0/ks", ("--events", study / "mouse0/at.csv",
                           "--events-column", "at", "--events-unit",
                           "samples", "--window", "-500", "2000")),
            ("mouse1/ks", ("--events", study / "mouse1/onsets.csv",
                           "--events-column", "onset", "--window", "-0.5s",
                           "2s")),
            ("session.nwb", ("--trial-length", "3s"))):
        units = tmp_path / f"{path.replace('/', '_')}.csv"
        alone = run("units", study / path, "--band", 4, 100, *options,
                    "--surrogates", 0,
                    "--csv", units)
        assert alone.returncode == 0, alone.stderr
        mine = [r[1:] for r in rows[1:] if r[0] == str(study / path)]
        assert mine and mine == read_csv(units)[1:]
    # The options' column and unit, where no row reads an events file.
    manifest.write_text(f"path\n{study / 'session.nwb'}\n")
    done = run("study", manifest, "--band", 4, 100, "--trial-length", "3s",
               "--events-unit", "samples", "--surrogates", 0,
               "--local-cluster", 0)
    assert done.returncode == 2  # refused
    assert done.stderr == ("vantorel: error: --events-unit goes with events "
                           "files (--events, or the manifest's events "
                           "column), and no row has one\n")


def test_stopped_tests_that_may_be_significant_are_drawn_on_as_units_does(
        tmp_path):
    times, clusters = modulated_recording(DRAWN_ON_DEPTHS)
    write_kilosort(tmp_path / "ks", times.astype(np.uint64)[:, None],
                   clusters.astype(np.int32), "sample_rate = 1000.\n")
    (tmp_path / "study.csv").write_text("path\nks\n")
    options = ("--band", 4, 100, "--trial-length", "3s")
    done = run("study", tmp_path / "study.csv", *options, "--local-cluster",
               0, "--csv", tmp_path / "study_rows.csv")
    assert done.returncode == 0, done.stderr
    done = run("units", tmp_path / "ks", *options, "--csv",
               tmp_path / "unit_rows.csv")
    assert done.returncode == 0, done.stderr
    study_rows = read_csv(tmp_path / "study_rows.csv")
    unit_rows = read_csv(tmp_path / "unit_rows.csv")
    assert [row[1:] for row in study_rows] == unit_rows
    used = unit_rows[0].index("surrogates_used")
    verdict_at = unit_rows[0].index("verdict")
    assert any(int(row[used]) < 1000 for row in unit_rows[1:])
    assert all(int(row[used]) == 1000 for row in unit_rows[1:]
               if row[verdict_at] == "rhythmic")
