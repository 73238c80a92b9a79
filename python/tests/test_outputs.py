"""What a run writes can destroy nothing: outputs that name an input or
each other are refused before any work, every output folder is checked
first, a file is written whole and renamed over the old one, no symbolic
link planted beside an output is followed, a second run on a file is
refused, a run killed or failing mid-way leaves the earlier results and
resumable rows, and CSV text cells cannot start a spreadsheet formula."""

import csv
import errno
import fcntl
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

import numpy as np
import pytest

import vantorel
from output_runs import command, files_of, main, make_recording, run
from support import unit_trials
from vantorel.commands import _outputs

BASE = ("--band", 4, 100, "--trial-length", "3s", "--surrogates", 0)


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    return make_recording(tmp_path_factory.mktemp("recording"))


@pytest.fixture
def root(recording, tmp_path):
    """A fresh copy of the recording, free to be damaged."""
    shutil.copytree(recording, tmp_path, dirs_exist_ok=True)
    return tmp_path


def one_refusal(code, out, err, says):
    assert code == 2, err
    assert out == ""  # nothing scored, nothing printed
    assert err.count("\n") == 1 and err.startswith("vantorel: error: ")
    assert says in err, err


@pytest.mark.parametrize("arguments, says", [
    (("units", "ks", *BASE, "--csv", "ks/spike_times.npy"),
     "--csv ks/spike_times.npy is an input (PATH, the recording's "
     "spike_times.npy): an output never overwrites an input"),
    (("units", "ks", *BASE, "--jsonl", "ks/params.py"),
     "--jsonl ks/params.py is an input (PATH, the recording's params.py)"),
    (("units", "ks", "--band", 4, 100, "--surrogates", 0, "--events",
      "events.csv", "--events-column", "onset", "--window", "-0.5s", "2s",
      "--csv", "events.csv"), "--csv events.csv is an input (--events)"),
    (("units", "mirror.nwb", *BASE, "--json", "mirror.nwb"),
     "--json mirror.nwb is an input (PATH, the recording)"),
    (("units", "ks", *BASE, "--csv", "./ks/../ks/spike_clusters.npy"),
     "is an input (PATH, the recording's spike_clusters.npy)"),
    (("score", "trials.txt", "--fs", 1000, "--trial-length", 100, "--band",
      4, 100, "--json", "trials.txt"), "--json trials.txt is an input (FILE)"),
    (("study", "study.csv", *BASE, "--local-cluster", 0, "--csv",
      "study.csv"), "--csv study.csv is an input (MANIFEST)"),
    (("study", "study.csv", *BASE, "--local-cluster", 0, "--jsonl",
      "ks/spike_times.npy"), "--jsonl ks/spike_times.npy is an input (line "
     "2 of the manifest, the recording's spike_times.npy)"),
    (("units", "ks", *BASE, "--csv", "x", "--jsonl", "x"),
     "--csv and --jsonl name the same file (x): give each output a file of "
     "its own"),
    (("units", "ks", *BASE, "--csv", "x", "--json", "ks/../x"),
     "--csv and --json name the same file (ks/../x)"),
    (("units", "ks", *BASE, "--jsonl", "x", "--json", "x"),
     "--jsonl and --json name the same file (x)"),
    (("units", "ks", *BASE, "--csv", "x", "--json", "x.provenance.json"),
     "--csv's provenance and --json name the same file"),
    (("units", "ks", *BASE, "--csv", "x", "--plot", "x"),
     "--csv and --plot name the same file (x)"),
    (("units", "ks", *BASE, "--report", "ks/params.py"),
     "--report ks/params.py is an input (PATH, the recording's params.py)"),
    (("units", "ks", *BASE, "--json", "x", "--report", "./x"),
     "--json and --report name the same file (x)"),
    (("study", "study.csv", *BASE, "--local-cluster", 0, "--report",
      "study.csv"), "--report study.csv is an input (MANIFEST)"),
])
def test_outputs_naming_an_input_or_each_other_are_refused(
        root, arguments, says, capsys, monkeypatch):
    monkeypatch.chdir(root)
    (root / "trials.txt").write_text("1 5 9\n3 7\n")
    (root / "study.csv").write_text("path\nks\n")
    before = files_of(root)
    one_refusal(*main(*arguments, capsys=capsys), says)
    assert files_of(root) == before  # not a byte written


def test_every_output_folder_is_checked_before_any_work(root, capsys,
                                                       monkeypatch):
    monkeypatch.chdir(root)
    (root / "plain").write_text("a file, not a folder")
    before = files_of(root)
    for option in ("--json", "--csv", "--jsonl", "--report"):
        one_refusal(*main("units", "ks", *BASE, option, "plain/out",
                          capsys=capsys),
                    f"{option} plain/out: cannot write in plain (Not a "
                    f"directory)")
    one_refusal(*main("units", "ks", *BASE, "--plot", "plain/figures",
                      capsys=capsys),
                "--plot plain/figures: cannot write in plain/figures")
    assert files_of(root) == before


@pytest.mark.skipif(os.geteuid() == 0, reason="permissions do not bind root")
def test_json_into_a_read_only_folder_is_refused_before_any_work(
        root, capsys, monkeypatch):
    monkeypatch.chdir(root)
    (root / "locked").mkdir(mode=0o555)
    one_refusal(*main("units", "ks", *BASE, "--json", "locked/out.json",
                      capsys=capsys),
                "--json locked/out.json: cannot write in locked "
                "(Permission denied)")


def test_symbolic_links_planted_beside_an_output_are_not_followed(root):
    victim = root / "victim"
    victim.write_text("another user's file\n")
    victim.chmod(0o600)
    out = root / "out.csv"
    for side in (".partial", ".provenance.json",
                 ".partial.provenance.json"):
        os.symlink(victim, f"{out}{side}")
    done = run("units", root / "ks", *BASE, "--csv", out)
    assert done.returncode == 0, done.stderr
    assert victim.read_text() == "another user's file\n"
    assert not out.is_symlink() and out.read_text().startswith("unit,")
    assert not os.path.lexists(f"{out}.partial")
    assert not os.path.islink(f"{out}.provenance.json")

    # The rows an interrupted run left are not read through a link.
    os.symlink(victim, f"{out}.partial")
    done = run("units", root / "ks", *BASE, "--csv", out, "--resume")
    one_refusal(done.returncode, done.stdout, done.stderr,
                f"{out}.partial is a symbolic link, not a table of this "
                f"program: cannot resume from it")
    assert victim.read_text() == "another user's file\n"


def test_the_lock_is_this_users_own(root, tmp_path, monkeypatch):
    # A lock file another user made (or holds) in the output's folder, as
    # earlier versions kept it there, binds no one: the lock lives in this
    # user's own folder.
    planted = root / "out.csv.lock"
    planted.write_text("4242\n")
    planted.chmod(0o444)
    with open(planted) as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        done = run("units", root / "ks", *BASE, "--csv", root / "out.csv")
    assert done.returncode == 0, done.stderr
    assert planted.read_text() == "4242\n"
    # $XDG_RUNTIME_DIR when it is this user's private folder, else one of
    # this user's in the temporary folder; never a folder others may write.
    private = tmp_path / "runtime"
    private.mkdir(mode=0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(private))
    assert _outputs.lock_file(root / "out.csv").parent == private / "vantorel"
    private.chmod(0o777)
    lock = _outputs.lock_file(root / "out.csv")
    assert lock.parent.name == f"vantorel-{os.getuid()}"
    assert lock.parent.stat().st_mode & 0o777 == 0o700
    assert lock.parent.stat().st_uid == os.getuid()


def test_a_file_is_written_whole_under_a_new_exclusive_name(tmp_path,
                                                            monkeypatch):
    victim = tmp_path / "victim"
    victim.write_text("kept\n")
    names = iter(["planted", "free", "again"])
    monkeypatch.setattr(_outputs.secrets, "token_hex", lambda n: next(names))
    out = tmp_path / "table.csv"
    os.symlink(victim, tmp_path / ".table.csv.planted.tmp")
    saved = os.umask(0o027)
    try:
        _outputs.write_whole(out, lambda stream: stream.write("new\n"))
    finally:
        os.umask(saved)
    assert victim.read_text() == "kept\n"
    assert out.read_text() == "new\n"
    assert out.stat().st_mode & 0o777 == 0o640  # what the umask gives
    assert not os.path.lexists(tmp_path / ".table.csv.free.tmp")

    def fails(stream):
        stream.write("half")
        raise OSError(errno.ENOSPC, "No space left on device")

    with pytest.raises(OSError):
        _outputs.write_whole(out, fails)
    assert out.read_text() == "new\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        ".table.csv.planted.tmp", "table.csv", "victim"]


def test_a_second_run_on_a_file_is_refused_naming_the_first(root):
    out = root / "out.csv"
    first = subprocess.Popen(
        command("units", root / "ks", "--band", 4, 100, "--trial-length",
                "3s", "--surrogates", 100_000, "--csv", out),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        stdin=subprocess.DEVNULL)
    try:
        lock = _outputs.lock_file(out)
        deadline = time.monotonic() + 60
        while (not lock.exists() or not lock.read_text().strip()) and \
                time.monotonic() < deadline:
            time.sleep(0.02)
        second = run("units", root / "ks", *BASE, "--csv", out)
        one_refusal(second.returncode, second.stdout, second.stderr,
                    f"--csv {out} is being written by another run (process "
                    f"{first.pid}): let it finish, or name another file")
    finally:
        first.kill()
        first.wait()
    # A lock left by a killed run binds no one.
    done = run("units", root / "ks", *BASE, "--csv", out, "--overwrite")
    assert done.returncode == 0, done.stderr
    assert not lock.exists()


def test_a_lock_held_elsewhere_is_refused(root, capsys, monkeypatch):
    monkeypatch.chdir(root)
    with open(_outputs.lock_file(root / "out.json"), "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        held.write("4242\n")
        held.flush()
        one_refusal(*main("units", "ks", *BASE, "--json", "out.json",
                          capsys=capsys),
                    "--json out.json is being written by another run "
                    "(process 4242)")
    assert not (root / "out.json").exists()


def test_a_run_killed_after_its_first_row_resumes_to_the_uninterrupted_table(
        root):
    # Every surrogate drawn (no early stop), and one unit at a time, so that
    # each unit takes long enough for the kill to land between rows: units
    # side by side end within a few milliseconds of each other.
    arguments = ["units", root / "ks", "--band", 4, 100, "--trial-length",
                 "3s", "--surrogates", 3000, "--sequential", "off",
                 "--threads", 1]
    full = run(*arguments, "--csv", root / "full.csv", "--jsonl",
               root / "full.jsonl")
    assert full.returncode == 0, full.stderr

    out, rows = root / "out.csv", root / "out.jsonl"
    out.write_text("the results of an earlier run\n")
    streamed = root / "out.jsonl.partial"
    child = subprocess.Popen(command(*arguments, "--csv", out, "--jsonl",
                                     rows),
                             stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while child.poll() is None and time.monotonic() < deadline and not (
            streamed.exists() and streamed.read_text().count("\n") >= 1):
        time.sleep(0.005)
    child.send_signal(signal.SIGKILL)
    child.wait()
    assert child.returncode == -signal.SIGKILL
    # The earlier results are as they were; the streamed rows wait.
    assert out.read_text() == "the results of an earlier run\n"
    assert 1 <= streamed.read_text().count("\n") < 3

    resumed = run(*arguments, "--csv", out, "--jsonl", rows, "--resume")
    assert resumed.returncode == 0, resumed.stderr
    assert resumed.stdout == full.stdout
    assert out.read_bytes() == (root / "full.csv").read_bytes()
    assert rows.read_bytes() == (root / "full.jsonl").read_bytes()
    assert not streamed.exists()


def test_a_writer_error_mid_run_leaves_the_earlier_file_intact(
        root, capsys, monkeypatch):
    monkeypatch.chdir(root)
    arguments = ("units", "ks", *BASE, "--csv", "out.csv", "--jsonl",
                 "out.jsonl")
    assert main(*arguments, capsys=capsys)[0] == 0
    earlier = files_of(root)
    written = []
    real_write = _outputs.Outputs.write

    def write(self, row):
        if written:
            raise OSError(errno.ENOSPC, "No space left on device")
        written.append(row)
        real_write(self, row)

    monkeypatch.setattr(_outputs.Outputs, "write", write)
    code, out, err = main(*arguments, "--overwrite", capsys=capsys)
    assert (code, err) == (1, "vantorel: error: [Errno 28] No space left "
                              "on device\n")
    now = files_of(root)
    for name in ("out.csv", "out.jsonl", "out.csv.provenance.json"):
        assert now[name] == earlier[name]
    assert now["out.csv.partial"].count(b"\n") == 2  # a header and one row
    assert not _outputs.lock_file(root / "out.csv").exists()

    monkeypatch.setattr(_outputs.Outputs, "write", real_write)
    assert main(*arguments, "--resume", capsys=capsys)[0] == 0
    assert files_of(root)["out.csv"] == earlier["out.csv"]


@pytest.mark.parametrize("column, value, cell", [
    ("label", "=SUM(A1)", "'=SUM(A1)"),
    ("label", "+1", "'+1"),
    ("note", "-x", "'-x"),
    ("path", "@here", "'@here"),
    ("label", "\tgood", "'\tgood"),
    ("note", "\rgood", "'\rgood"),
    ("label", "'=already", "''=already"),
    ("label", "'plain", "'plain"),
    ("label", "good", "good"),
    ("label", None, ""),
    ("z", -1.5, "-1.5"),
    ("score", float("nan"), ""),
    ("unit", 3, "3"),
])
def test_csv_text_cells_never_start_a_formula(column, value, cell):
    assert _outputs.csv_cell(column, value) == cell
    if isinstance(value, str):
        assert _outputs.csv_value(column, cell) == value


def test_labels_that_look_like_formulas_are_quoted_and_resume_unquoted(
        tmp_path):
    labels = {1: "=SUM(A1)", 3: "-1+2", 5: "@cmd"}
    root = make_recording(tmp_path, labels=labels)
    arguments = ["units", root / "ks", *BASE]
    full = run(*arguments, "--csv", root / "full.csv", "--jsonl",
               root / "full.jsonl")
    assert full.returncode == 0, full.stderr
    lines = (root / "full.csv").read_text().splitlines()
    assert [row[-2] for row in csv.reader(lines[1:])] == [
        "'=SUM(A1)", "'-1+2", "'@cmd"]
    assert [json.loads(line)["label"] for line in (
        root / "full.jsonl").read_text().splitlines()] == list(
            labels.values())  # JSON lines hold the labels as they are

    # An interrupted run's table, with its provenance: the resume reads
    # the labels back without the quote and writes the same table.
    out = root / "out.csv"
    out.write_text("\n".join(lines[:2]) + "\n")
    shutil.copyfile(root / "full.csv.provenance.json",
                    root / "out.csv.provenance.json")
    resumed = run(*arguments, "--csv", out, "--resume")
    assert resumed.returncode == 0, resumed.stderr
    assert out.read_bytes() == (root / "full.csv").read_bytes()


def _rows_of(path):
    return list(csv.DictReader(path.read_text().splitlines()))


@pytest.mark.parametrize("form", ["robust", "classic"])
def test_the_robust_forms_rows_carry_the_interval_over_trials(
        root, capsys, monkeypatch, form):
    monkeypatch.chdir(root)
    code, out, err = main("units", "ks", *BASE, "--form", form, "--csv",
                          "u.csv", "--jsonl", "u.jsonl", "--json", "u.json",
                          capsys=capsys)
    assert code == 0, err
    interval = ["frequency_low_hz", "frequency_high_hz", "score_low",
                "score_high"]
    header = next(csv.reader([(root / "u.csv").read_text().splitlines()[0]]))
    expected = ["unit", "band", "fmin_hz", "fmax_hz", "spike_count",
                "rate_hz", "score", "confidence",
                "frequency_hz"] + (interval if form == "robust" else []) + [
                    "band_edge", "verdict", "label", "note"]
    assert header == expected
    assert not set(interval) & set(out.splitlines()[1].split())
    lines = [json.loads(line) for line in
             (root / "u.jsonl").read_text().splitlines()]
    whole = json.loads((root / "u.json").read_text())
    document, n_trials = whole["units"], whole["trials"]
    recording = vantorel.read_recording(root / "ks")
    for row, line, entry in zip(_rows_of(root / "u.csv"), lines, document):
        unit = int(row["unit"])
        trials = unit_trials(recording.spikes(unit),
                             np.zeros(recording.spikes(unit).size), 0,
                             n_trials, 3000)
        result = vantorel.score(trials, 1000, 3000, 4, 100, form=form,
                                interval=form == "robust")
        assert line == entry and sorted(line) == sorted(expected)
        if form == "classic":
            continue
        assert result.interval_trials > 2
        for column, value in zip(interval, (
                result.frequency_low, result.frequency_high,
                result.score_low, result.score_high)):
            if np.isnan(value):  # not determined: empty in both tables
                assert row[column] == "" and line[column] is None, column
            else:
                assert float(row[column]) == value == line[column], column


def test_control_characters_are_escaped_on_the_terminal_only(tmp_path):
    labels = {1: "\x1b[31mred", 3: "bell\x07", 5: "csi\x9b2J"}
    root = make_recording(tmp_path, labels=labels)
    done = run("units", root / "ks", *BASE, "--csv", root / "u.csv",
               "--jsonl", root / "u.jsonl")
    assert done.returncode == 0, done.stderr
    for raw, shown in [("\x1b[31mred", "\\x1b[31mred"),
                       ("bell\x07", "bell\\x07"),
                       ("csi\x9b2J", "csi\\x9b2J")]:
        assert raw not in done.stdout and shown in done.stdout
    # The header, the columns, 3 units and what scores alone do not tell.
    assert len(done.stdout.splitlines()) == 6
    assert [row["label"] for row in _rows_of(root / "u.csv")] == list(
        labels.values())
    assert [json.loads(line)["label"] for line in (
        root / "u.jsonl").read_text().splitlines()] == list(labels.values())


def _not_regular(root):
    """(name, what it is, how it is made) of outputs that are not regular
    files."""
    victim = root / "victim.csv"
    victim.write_text("another user's table\n")
    cases = [
        ("link.csv", f"a symbolic link (to {victim})",
         lambda path: os.symlink(victim, path)),
        ("fd.csv", "a symbolic link (to /proc/self/fd/1)",
         lambda path: os.symlink("/proc/self/fd/1", path)),
        ("fifo.csv", "a FIFO (named pipe)", os.mkfifo),
        ("folder.csv", "a folder", os.mkdir)]
    if os.geteuid() == 0:  # a copy of a device node, as root makes one
        cases.append(("null.csv", "a character device",
                      lambda path: os.mknod(path, 0o666 | stat.S_IFCHR,
                                            os.makedev(1, 3))))
    return cases


def test_an_output_that_is_not_a_regular_file_is_refused(root, capsys,
                                                          monkeypatch):
    monkeypatch.chdir(root)
    (root / "trials.txt").write_text("1 5 9\n3 7\n")
    for name, kind, make in _not_regular(root):
        make(root / name)
    before = {p.name: os.lstat(p) for p in root.iterdir()}
    for name, kind, _ in _not_regular(root):
        for option in ("--csv", "--jsonl", "--json", "--report"):
            one_refusal(*main("units", "ks", *BASE, option, name,
                              "--overwrite", capsys=capsys),
                        f"{option} {name} is {kind}, not a regular file: "
                        f"an output is written only as a file of its own")
    one_refusal(*main("score", "trials.txt", "--fs", 1000,
                      "--trial-length", 100, "--band", 4, 100, "--plot",
                      "fifo.csv", capsys=capsys),
                "--plot fifo.csv is a FIFO (named pipe), not a regular file")
    after = {p.name: os.lstat(p) for p in root.iterdir()}
    assert {k: (v.st_ino, v.st_mode) for k, v in after.items()} == {
        k: (v.st_ino, v.st_mode) for k, v in before.items()}
    assert (root / "victim.csv").read_text() == "another user's table\n"


# A child that replaces a pair and is killed at one of its steps.
_KILLED_AT = r"""
import os, sys
from vantorel.commands import _outputs
step = sys.argv[2]
_outputs._pair_step = lambda name: os._exit(9) if name == step else None
_outputs.replace_pair(sys.argv[1], "new table\n", {"made": "new"})
"""


@pytest.mark.parametrize("step", ["table written", "provenance written",
                                  "journal written", "provenance renamed",
                                  "table renamed", None])
def test_a_table_and_its_provenance_are_replaced_as_one(tmp_path, step):
    table = tmp_path / "t.csv"
    _outputs.replace_pair(table, "old table\n", {"made": "old"})
    done = subprocess.run([sys.executable, "-c", _KILLED_AT, str(table),
                           str(step)], env=dict(os.environ))
    assert done.returncode == (0 if step is None else 9)
    # The next reader finds the old pair or the new one, never a mix.
    provenance = _outputs.read_provenance(table)
    pair = (table.read_text(), provenance["made"])
    assert pair in (("old table\n", "old"), ("new table\n", "new")), pair
    assert pair[1] == ("old" if step in ("table written",
                                         "provenance written",
                                         "journal written",
                                         "provenance renamed") else "new")
    assert not os.path.lexists(f"{table}.replacing.json")
    # The temporaries a killed run left go with the next run's lock.
    with _outputs.OutputPaths(csv=table, overwrite=True).claim():
        pass
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "t.csv", "t.csv.provenance.json"]


def test_a_full_disk_leaves_no_temporary_file(tmp_path, monkeypatch):
    table = tmp_path / "t.csv"
    _outputs.replace_pair(table, "old\n", {"made": "old"})
    real = os.fsync
    calls = []

    def full(descriptor):
        calls.append(descriptor)
        if len(calls) == 2:  # the provenance's, after the table's
            raise OSError(errno.ENOSPC, "No space left on device")
        return real(descriptor)

    monkeypatch.setattr(_outputs.os, "fsync", full)
    with pytest.raises(OSError):
        _outputs.replace_pair(table, "new\n", {"made": "new"})
    calls.clear()
    columns = ("unit", "score")
    with pytest.raises(OSError):  # FILE.partial's provenance, then its rows
        _outputs.Outputs(table, None, columns, [], {"made": "new"})
    monkeypatch.setattr(_outputs.os, "fsync", real)
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "t.csv", "t.csv.provenance.json"]
    assert table.read_text() == "old\n"


def test_a_rerun_never_replaces_an_earlier_runs_rows_unless_told(
        root, capsys, monkeypatch):
    monkeypatch.chdir(root)
    arguments = ("units", "ks", *BASE, "--csv", "out.csv")
    assert main(*arguments, capsys=capsys)[0] == 0
    finished = files_of(root)
    # Again with other settings: refused, naming the rows it would lose.
    other = ("units", "ks", "--band", 5, 100, *BASE[3:], "--csv", "out.csv")
    one_refusal(*main(*other, capsys=capsys),
                "--csv out.csv holds 3 rows of an earlier run: --resume "
                "goes on from it, --overwrite replaces it")
    # --resume of a finished table says so and changes nothing.
    code, out, err = main(*arguments, "--resume", capsys=capsys)
    assert (code, out) == (0, "")
    assert err == ("vantorel: out.csv: the run is finished (3 rows); "
                   "nothing to resume, nothing changed (--overwrite scores "
                   "it anew)\n")
    assert files_of(root) == finished
    one_refusal(*main(*arguments, "--resume", "--overwrite", capsys=capsys),
                "give --resume or --overwrite, not both")
    assert main(*other, "--overwrite", capsys=capsys)[0] == 0
    assert files_of(root)["out.csv"] != finished["out.csv"]


def test_resumed_rows_take_the_current_labels_or_the_run_refuses(
        tmp_path, capsys, monkeypatch):
    root = make_recording(tmp_path, labels={1: "good", 3: "mua", 5: "good"})
    monkeypatch.chdir(root)
    arguments = ("units", "ks", *BASE, "--csv", "out.csv")
    assert main(*arguments, capsys=capsys)[0] == 0
    # As a run stopped after its rows leaves them, then curated anew.
    shutil.copyfile("out.csv", "out.csv.partial")
    shutil.copyfile("out.csv.provenance.json",
                    "out.csv.partial.provenance.json")
    (root / "ks" / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n1\tgood\n3\tnoise\n5\tgood\n")
    one_refusal(*main(*arguments, "--resume", capsys=capsys),
                "out.csv.partial: unit 3 is labelled 'mua' there and "
                "'noise' now: the labels changed since that run; cannot "
                "resume from it (--overwrite scores it anew)")
    # A study likewise.
    (root / "ks" / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n1\tgood\n3\tmua\n5\tgood\n")
    (root / "study.csv").write_text("path\nks\n")
    study = ("study", "study.csv", *BASE, "--local-cluster", 0, "--csv",
             "s.csv")
    assert main(*study, capsys=capsys)[0] == 0
    shutil.copyfile("s.csv", "s.csv.partial")
    shutil.copyfile("s.csv.provenance.json", "s.csv.partial.provenance.json")
    (root / "ks" / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n1\tgood\n3\tmua\n5\tnoise\n")
    one_refusal(*main(*study, "--resume", capsys=capsys),
                "s.csv.partial: unit 5 is labelled 'good' there and 'noise' "
                "now: the labels changed since that run")


def test_a_full_disk_names_the_file_it_could_not_write(tmp_path,
                                                        monkeypatch):
    table = tmp_path / "t.csv"
    stream = _outputs.Outputs(table, None, ("unit", "score"), [],
                              {"made": "here"})

    class Full:
        def write(self, text):
            raise OSError(errno.ENOSPC, "No space left on device")

        def close(self):
            pass

    stream.streams = [Full()]
    with pytest.raises(OSError) as raised:
        stream.write({"unit": 1, "score": 0.5})
    assert str(raised.value) == (f"[Errno 28] No space left on device: "
                                 f"'{table}.partial'")
    real = os.fsync

    def full(descriptor):
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(_outputs.os, "fsync", full)
    with pytest.raises(OSError) as raised:
        _outputs.write_whole(tmp_path / "page.html", lambda s: s.write("x"))
    monkeypatch.setattr(_outputs.os, "fsync", real)
    assert raised.value.filename == str(tmp_path / "page.html")
