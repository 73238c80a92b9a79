"""vantorel units on recordings as experiments make them: trials around
events, labels, NWB files, output streamed unit by unit, Ctrl-C, --resume;
and the same bits through every path."""

import csv
import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import vantorel
from nwb_files import write_nwb
from support import assert_same_bits, rhythmic_train

FS = 1000.0
UNITS = (4, 7, 9)
EVENTS = 0.8 + 3.4 * np.arange(16)  # s; the window -0.5 s .. 2.5 s
LABELS = {4: "good", 7: "mua", 9: "good"}


def run(*arguments, **options):
    """The command line; these tests are about readers and trials, so the
    units command's surrogate test (on by default) runs only where a test
    asks for it, and the units are scored in the classic form, which the
    library's score gives by default."""
    arguments = list(arguments)
    if arguments[:1] == ["units"] and "--surrogates" not in arguments:
        arguments += ["--surrogates", 0]
    if arguments[:1] == ["units"] and "--form" not in arguments:
        arguments += ["--form", "classic"]
    return subprocess.run([sys.executable, "-m", "vantorel",
                           *map(str, arguments)], capture_output=True,
                          text=True, env=dict(os.environ),
                          stdin=subprocess.DEVNULL, **options)


@pytest.fixture(scope="module")
def spikes():
    rng = np.random.default_rng(21)
    return {unit: np.sort(np.floor(rhythmic_train(
        rng, 0, 56_000, frequency, 0.01, 4.0, FS))).astype(np.int64)
            for unit, frequency in zip(UNITS, (7.0, 12.0, 30.0))}


@pytest.fixture(scope="module")
def sources(spikes, tmp_path_factory):
    """The same spikes as a Kilosort/phy folder, as an NWB file, and as an
    NWB file whose trials table holds the windows."""
    root = tmp_path_factory.mktemp("recording")
    folder = root / "ks"
    folder.mkdir()
    times = np.concatenate([spikes[u] for u in UNITS])
    ids = np.concatenate([np.full(spikes[u].size, u) for u in UNITS])
    order = np.argsort(times, kind="stable")
    np.save(folder / "spike_times.npy",
            times[order].astype(np.uint64)[:, None])
    np.save(folder / "spike_clusters.npy", ids[order].astype(np.int32))
    (folder / "params.py").write_text("sample_rate = 1000.\n")
    (folder / "cluster_KSLabel.tsv").write_text(
        "cluster_id\tKSLabel\n" + "".join(f"{u}\tgood\n" for u in UNITS))
    (folder / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n7\tmua\n")
    (root / "events.csv").write_text(
        "stimulus,onset\n" + "".join(f"grating,{e!r}\n" for e in EVENTS))
    np.save(root / "events.npy", np.rint(EVENTS * FS).astype(np.int64))
    seconds = [spikes[u] / FS for u in UNITS]
    labels = {"KSLabel": [LABELS[u] for u in UNITS]}
    write_nwb(root / "units.nwb", seconds, ids=UNITS, resolution=1 / FS,
              labels=labels)
    write_nwb(root / "trials.nwb", seconds, ids=UNITS, resolution=1 / FS,
              labels=labels, trials=(EVENTS - 0.5, EVENTS + 2.5))
    return root


def expected_scores(spikes, unit):
    """The unit scored through the API on trials cut by hand."""
    starts = np.rint(EVENTS * FS).astype(np.int64) - 500
    trials = [spikes[unit][(spikes[unit] >= s) & (spikes[unit] < s + 3000)]
              - s for s in starts]
    return vantorel.score(trials, FS, 3000, 4, 100, form="classic")


def rows_of(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


@pytest.mark.parametrize("source, options", [
    ("ks", ["--events", "events.csv", "--events-column", "onset",
            "--window", "-0.5s", "2.5s"]),
    ("ks", ["--events", "events.csv", "--events-column", "onset",
            "--window", "-500", "2500"]),
    ("units.nwb", ["--events", "events.csv", "--events-column", "onset",
                   "--window", "-500ms", "2.5s"]),
    ("units.nwb", ["--events", "events.npy", "--events-unit", "samples",
                   "--window", "-0.5s", "2500"]),
    ("trials.nwb", []),
    ("trials.nwb", ["--trial-length", "3s"]),
])
def test_same_bits_through_every_path(spikes, sources, tmp_path, source,
                                      options):
    options = [sources / o if o.startswith("events.") else o
               for o in options]
    out = tmp_path / "rows.jsonl"
    done = run("units", sources / source, "--band", 4, 100, *options,
               "--jsonl", out, "--csv", tmp_path / "rows.csv")
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert "16 trials of 3000 samples (3 s) at 1000 Hz" in done.stdout
    rows = rows_of(out)
    with open(tmp_path / "rows.csv", newline="") as stream:
        table = list(csv.DictReader(stream))
    assert [r["unit"] for r in rows] == list(UNITS)
    for row, written in zip(rows, table):
        want = expected_scores(spikes, row["unit"])
        for entry in (row, written):
            assert_same_bits([float(entry[k]) for k in (
                "score", "confidence", "frequency_hz")],
                [want.score, want.confidence, want.frequency])
        assert row["label"] == written["label"] == LABELS[row["unit"]]
    header = done.stdout.splitlines()[1].split()
    assert header[-2:] == ["label", "note"]
    api = vantorel.trials_from_events(spikes[4], EVENTS, (-0.5, 2.5), FS)
    got = vantorel.score(api.trials, FS, api.trial_length, 4, 100, form="classic")
    assert_same_bits(got.score, float(rows[0]["score"]))


def test_back_to_back_trials_of_a_folder_and_its_nwb_file(sources, tmp_path):
    outputs = []
    for source in ("ks", "units.nwb"):
        out = tmp_path / f"{source}.jsonl"
        done = run("units", sources / source, "--band", 4, 100,
                   "--trial-length", "3s", "--jsonl", out)
        assert done.returncode == 0, done.stderr
        assert "18 trials of 3000 samples" in done.stdout
        outputs.append(rows_of(out))
    assert outputs[0] == outputs[1]  # json keeps every digit


@pytest.mark.parametrize("labels, units", [
    (["good"], [4, 9]),
    (["mua"], [7]),
    (["mua", "good"], [4, 7, 9]),
])
def test_label_filter(sources, tmp_path, labels, units):
    out = tmp_path / "rows.jsonl"
    options = [o for label in labels for o in ("--label", label)]
    done = run("units", sources / "ks", "--band", 4, 100, "--trial-length",
               "3s", "--jsonl", out, *options)
    assert done.returncode == 0, done.stderr
    assert [r["unit"] for r in rows_of(out)] == units
    lines = done.stdout.splitlines()
    # Left-aligned under its header; the verdict before it has spaces.
    at = lines[1].index("label")
    assert [line[at:].split()[0] for line in lines[2:-1]] == [
        LABELS[u] for u in units]


def test_unlabelled_units_are_kept_and_said(sources, tmp_path):
    folder = tmp_path / "ks"
    folder.mkdir()
    for name in ("spike_times.npy", "spike_clusters.npy", "params.py"):
        (folder / name).write_bytes((sources / "ks" / name).read_bytes())
    (folder / "cluster_group.tsv").write_text("cluster_id\tgroup\n4\tgood\n"
                                              "7\tnoise\n")
    done = run("units", folder, "--band", 4, 100, "--trial-length", "3s",
               "--label", "good")
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [
        f"vantorel: {folder}: unit 9 of spike_clusters.npy has no label in "
        f"cluster_group.tsv; kept as unlabelled",
        "vantorel: --label good: unit 9 without a label kept"]
    lines = done.stdout.splitlines()
    at = lines[1].index("label")
    table = [(line.split()[0], line[at:].split()[0]) for line in lines[2:-1]]
    assert [(r[0], r[1]) for r in table] == [("4", "good"),
                                              ("9", "unlabelled")]


@pytest.mark.parametrize("source, options, message", [
    ("nothing", ["--trial-length", "3s"], "nothing does not exist"),
    ("ks", ["--events", "missing.csv", "--window", "0s", "1s"],
     "events file {root}/missing.csv does not exist"),
    ("ks", ["--events", "events.csv", "--events-column", "time",
            "--window", "0s", "3s"], "has no column 'time' (columns: "
     "stimulus, onset)"),
    ("ks", ["--events", "events.csv", "--window", "0s", "3s"],
     "has the columns stimulus, onset: name one with --events-column"),
    ("ks", ["--events", "events.csv", "--events-column", "onset",
            "--window", "1s", "1s"], "the window 1s to 1s has zero length "
     "in samples"),
    ("ks", ["--events", "events.csv", "--events-column", "onset",
            "--window", "2s", "-1s"], "the window 2s to -1s has negative "
     "length in samples"),
    ("ks", ["--events", "events.csv", "--events-column", "onset"],
     "--events needs --window START END"),
    ("ks", ["--window", "0s", "3s"], "--window needs --events FILE"),
    ("ks", ["--events", "events.csv", "--events-column", "onset",
            "--window", "0s", "3s", "--trial-length", "3s"],
     "give --window START END or --trial-length, not both"),
    ("ks", ["--events", "events.csv", "--events-column", "onset",
            "--window", "-1x", "3s"], "window bound '-1x': expected samples"),
    ("uneven.nwb", [], "the trials of {root}/uneven.nwb differ in duration: "
     "give --window START END"),
    ("ks", ["--trial-length", "3s", "--label", "good", "--label", "bad"],
     None),
    ("ks", ["--trial-length", "3s", "--label", "bad"],
     "no unit is labelled bad (the labels are good, mua)"),
    ("plain", ["--trial-length", "3s", "--label", "good"],
     "has no unit labels, so --label cannot choose units"),
    ("nounits.nwb", ["--trial-length", "3s"], "no units table (/units)"),
    ("empty.nwb", ["--trial-length", "3s"], "empty.nwb holds no units"),
    ("norate.nwb", ["--trial-length", "3s"],
     "gives no sampling rate for its spike times"),
    ("ks", ["--trial-length", "3s", "--resume"],
     "--resume needs the output file of the earlier run"),
])
def test_bad_input_gets_one_line(sources, tmp_path, source, options,
                                 message):
    write_nwb(sources / "nounits.nwb", [], units=False)
    write_nwb(sources / "empty.nwb", [], resolution=0.001)
    write_nwb(sources / "norate.nwb", [np.array([1.0])])
    write_nwb(sources / "uneven.nwb", [np.array([1.0])], resolution=0.001,
              trials=([0.0, 4.0], [3.0, 6.0]))
    plain = sources / "plain"
    plain.mkdir(exist_ok=True)
    for name in ("spike_times.npy", "spike_clusters.npy", "params.py"):
        (plain / name).write_bytes((sources / "ks" / name).read_bytes())
    options = [sources / o if o.endswith(".csv") else o for o in options]
    done = run("units", sources / source, "--band", 4, 100, *options)
    if message is None:  # a label no unit has is no error beside others
        assert done.returncode == 0, done.stderr
        return
    assert done.returncode == 2  # refused
    assert done.stderr.count("\n") == 1, done.stderr
    assert done.stderr.startswith("vantorel: error: ")
    assert message.format(root=sources) in done.stderr


def test_nwb_rate_from_the_command_line(tmp_path):
    path = write_nwb(tmp_path / "r.nwb", [np.array([1.0, 2.0, 6.5])])
    done = run("units", path, "--band", 4, 100, "--trial-length", "3s",
               "--fs", 1000, "--jsonl", tmp_path / "rows.jsonl")
    assert done.returncode == 0, done.stderr
    # The rate given is said as the grid the seconds are put on.
    assert done.stdout.startswith("1 units, 2 trials of 3000 samples (3 s) "
                                  "at 1000 Hz (--fs: the grid the file's "
                                  "times in seconds are put on), band")
    assert ("recording of 6.501 s (6501 samples, up to the last spike)"
            in done.stdout)
    assert rows_of(tmp_path / "rows.jsonl")[0]["spike_count"] == 2


def interrupt_when(condition, arguments):
    """Runs the units command, sends SIGINT once condition() holds."""
    child = subprocess.Popen(
        [sys.executable, "-m", "vantorel", *map(str, arguments)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        stdin=subprocess.DEVNULL, env=dict(os.environ),
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    while not condition() and child.poll() is None:
        time.sleep(0.02)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate()
    return child.returncode, out, err


def test_interrupt_then_resume_gives_the_uninterrupted_table(sources,
                                                             tmp_path):
    # In the robust form, the command line's own: the resumed rows'
    # verdicts are rewritten by q as the uninterrupted run's are.
    arguments = ["units", sources / "ks", "--band", 4, 100, "--trial-length",
                 "3s", "--surrogates", 4000, "--form", "robust"]
    full = run(*arguments, "--csv", tmp_path / "full.csv", "--jsonl",
               tmp_path / "full.jsonl")
    assert full.returncode == 0, full.stderr

    csv_path, jsonl = tmp_path / "part.csv", tmp_path / "part.jsonl"
    # The rows are streamed into FILE.partial while the run goes on.
    streamed = tmp_path / "part.jsonl.partial"
    code, out, err = interrupt_when(
        lambda: streamed.exists() and streamed.read_text().count("\n") >= 1,
        arguments + ["--csv", csv_path, "--jsonl", jsonl])
    assert code == 130, err
    finished = streamed.read_text().count("\n")
    assert 1 <= finished < len(UNITS)
    estimate, interrupted = err.splitlines()
    assert estimate.startswith("estimated time: about ")
    assert interrupted == (f"{finished} of {len(UNITS)} units scored; q and "
                           f"verdicts by q come when the run finishes "
                           f"(--resume)")
    assert out == ""
    # The rows wait in FILE.partial only: no file named as the result holds
    # verdicts that q could still change.
    assert not csv_path.exists() and not jsonl.exists()
    assert (tmp_path / "part.csv.partial").read_text().count("\n") == (
        finished + 1)  # and a header
    # The same command without --resume would lose them: refused.
    again = run(*arguments, "--csv", csv_path, "--jsonl", jsonl)
    assert again.returncode == 2
    assert (f"{csv_path}.partial holds {finished} row" in again.stderr
            and "--resume goes on from it, --overwrite starts anew"
            in again.stderr), again.stderr

    resumed = run(*arguments, "--csv", csv_path, "--jsonl", jsonl,
                  "--resume")
    assert resumed.returncode == 0, resumed.stderr
    assert resumed.stdout == full.stdout
    assert csv_path.read_bytes() == (tmp_path / "full.csv").read_bytes()
    assert jsonl.read_bytes() == (tmp_path / "full.jsonl").read_bytes()


def test_resume_refuses_another_run(sources, tmp_path):
    out = tmp_path / "rows.csv"
    out.write_text("unit,score\n4,1.0\n")
    done = run("units", sources / "ks", "--band", 4, 100, "--trial-length",
               "3s", "--csv", out, "--resume")
    assert done.returncode == 2  # refused
    assert "its columns (unit, score) are not this run's" in done.stderr


def test_window_values_that_look_like_options():
    from vantorel._lengths import parse_offset
    from vantorel.commands import window_argv
    assert window_argv(["units", "d", "--window", "-0.5s", "2.5s",
                        "--fs", "-3"]) == ["units", "d", "--window",
                                           " -0.5s", "2.5s", "--fs", "-3"]
    assert window_argv(["--window", "-1", "-2ms", "-x"])[1:] == [
        " -1", " -2ms", "-x"]
    assert [parse_offset(v, 30000.0) for v in (" -0.5s", "2.5s", "-250ms",
                                               "-100", "0")] == [
        -15000, 75000, -7500, -100, 0]
