"""vantorel study's engines: the local cluster listens on 127.0.0.1 only and
refuses a stranger's worker and client (its traffic is TLS with a
certificate made for the run); a worker that stops answering costs a
deadline and one more try, then a "failed: timed out" row and exit status 3;
Ctrl-C stops every process of the study with one line; --threads, a
scheduler that needs TLS (--security) and the dashboard.

Every wait here is bounded, and every process a test starts is ended by
it, stopped ones included."""

import csv
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

import numpy as np
import pytest

from support import sorted_recording, write_kilosort
from vantorel.commands._engines import STOPPED_WORKER

distributed = pytest.importorskip("distributed")
psutil = pytest.importorskip("psutil")
pytest.importorskip("cryptography")

FS = 1000.0
# Enough surrogates that a unit takes about a second here: a worker found
# busy is still inside its unit when it is stopped.
SLOW = ("--band", 4, 100, "--trial-length", "3s", "--surrogates", 10000)
# A refused option or manifest.
REFUSED = 2
# The HTTP server of the tests' own schedulers on 127.0.0.1 too.
LOOPBACK_HTTP = {"dashboard_address": "127.0.0.1:0"}


def vantorel(*arguments):
    return [sys.executable, "-m", "vantorel", *map(str, arguments)]


# The command line, with a worker stopped for up to ten minutes left in
# place: the strangers' tries outlast STOPPED_WORKER on a loaded machine.
PATIENT = ("import sys; from vantorel.commands import _engines; "
           "_engines.STOPPED_WORKER = 600.0; from vantorel.cli import main; "
           "sys.exit(main(sys.argv[1:]))")


def run(*arguments, timeout=300):
    return subprocess.run(vantorel(*arguments), capture_output=True,
                          text=True, stdin=subprocess.DEVNULL,
                          timeout=timeout)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as stream:
        return list(csv.reader(stream))


def rows_written(path):
    try:
        return len(read_csv(path)) - 1
    except (OSError, csv.Error):
        return 0


def rows_streamed(path):
    """The rows a running study has streamed so far (into FILE.partial,
    which stays until FILE is written at its end)."""
    return rows_written(path.with_name(path.name + ".partial"))


def wait_for(condition, seconds, what):
    """Polls condition() until it is true; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        assert time.monotonic() < deadline, f"no {what} in {seconds} s"
        time.sleep(0.02)


class Study:
    """A study run in its own session (process group), its stderr read as
    it comes; ended with its whole group, stopped processes included."""

    def __init__(self, *arguments, patient=False):
        command = vantorel(*arguments)
        if patient:
            command[1:3] = ["-c", PATIENT]
        self.process = subprocess.Popen(
            command, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
            start_new_session=True)
        self.lines, self.out = [], []
        self._readers = [threading.Thread(target=self._read, daemon=True,
                                          args=(stream, into))
                         for stream, into in ((self.process.stderr,
                                               self.lines),
                                              (self.process.stdout,
                                               self.out))]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append(line)

    @property
    def stderr(self):
        return "".join(self.lines)

    def tree(self):
        """The study's process and every process below it."""
        try:
            me = psutil.Process(self.process.pid)
            return [me] + me.children(recursive=True)
        except psutil.NoSuchProcess:
            return []

    def workers(self):
        """Its worker processes (multiprocessing's spawned children; not
        its resource tracker)."""
        found = []
        for process in self.tree()[1:]:
            try:
                if "--multiprocessing-fork" in process.cmdline():
                    found.append(process)
            except psutil.NoSuchProcess:
                pass
        return found

    def wait(self, seconds=240):
        self.process.wait(timeout=seconds)
        for reader in self._readers:
            reader.join(timeout=10)
        return self.process.returncode

    def end(self):
        """Continues and then kills whatever is left of its group."""
        try:
            os.killpg(self.process.pid, signal.SIGCONT)
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass


@pytest.fixture
def studies():
    """Starts studies; ends each, whatever the test did."""
    started = []

    def start(*arguments, patient=False):
        started.append(Study(*arguments, patient=patient))
        return started[-1]

    yield start
    for study in started:
        study.end()


def listening(process):
    """(ip, port) of each listening inet socket of a process."""
    try:
        return [(c.laddr.ip, c.laddr.port)
                for c in process.connections(kind="inet")
                if c.status == psutil.CONN_LISTEN]
    except psutil.NoSuchProcess:
        return []


def busy(processes, seconds=0.3):
    """The process that used the most CPU over `seconds`, if that was a
    good part of a core (an idle worker uses next to none), else None."""
    used = {}
    for process in processes:
        try:
            used[process] = -sum(process.cpu_times()[:2])
        except psutil.NoSuchProcess:
            pass
    time.sleep(seconds)
    for process in list(used):
        try:
            used[process] += sum(process.cpu_times()[:2])
        except psutil.NoSuchProcess:
            del used[process]
    busiest = max(used, key=used.get, default=None)
    return busiest if busiest and used[busiest] > 0.25 * seconds else None


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """Two Kilosort folders of 4 and 2 units at 1 kHz, and the manifest."""
    root = tmp_path_factory.mktemp("engine")
    for number, (units, frequencies) in enumerate(
            (((1, 3, 5, 7), (8.0, 12.0, 30.0, 9.0)), ((0, 2), (6.0, 20.0)))):
        times, ids = sorted_recording(70 + number, 60_000, units,
                                      frequencies, 20.0, FS)
        write_kilosort(root / f"r{number}", times.astype(np.uint64)[:, None],
                       ids, "sample_rate = 1000.\n")
    (root / "study.csv").write_text("path\nr0\nr1\n")
    (root / "one.csv").write_text("path\nr1\n")
    return root


@pytest.fixture(scope="module")
def expected(recordings):
    """The tables of both manifests scored in one process."""
    tables = {}
    for name in ("study", "one"):
        out = recordings / f"{name}_in_process.csv"
        done = run("study", recordings / f"{name}.csv", *SLOW,
                   "--local-cluster", 0, "--csv", out)
        assert done.returncode == 0, done.stderr
        tables[name] = read_csv(out)
    return tables


# ------------------------------------------------------------- strangers

STRANGER_CLIENT = r"""
import asyncio, sys
from distributed.comm import connect
from distributed.security import Security

async def attempt(address, security):
    # The first thing any client or worker asks: who are you?
    try:
        comm = await asyncio.wait_for(connect(
            address, timeout=4, **security.get_connection_args("client")),
            6)
        await asyncio.wait_for(comm.write({"op": "identity"}), 4)
        answer = await asyncio.wait_for(comm.read(), 4)
    except Exception as error:
        return f"refused {address}: {type(error).__name__}"
    return f"ANSWERED {address}: {str(answer)[:60]}"

async def main(ports):
    own = Security.temporary()
    attempts = [attempt(f"tcp://127.0.0.1:{p}", Security()) for p in ports]
    attempts += [attempt(f"tls://127.0.0.1:{p}", own) for p in ports]
    for line in await asyncio.gather(*attempts):
        print(line, flush=True)

asyncio.run(main(sys.argv[1:]))
"""


def stranger_workers(ports, folder):
    """dask-worker processes against each port, in plain TCP and in TLS
    with a certificate of their own: the output of each, once it ended
    (a worker that cannot join gives up after its death timeout)."""
    from distributed.security import Security
    own = Security.temporary()
    (folder / "own.pem").write_text(own.tls_client_cert)
    (folder / "own.key").write_text(own.tls_client_key)
    (folder / "own.key").chmod(0o600)
    base = [sys.executable, "-m", "distributed.cli.dask_worker",
            "--no-nanny", "--nthreads", "1", "--no-dashboard",
            "--death-timeout", "6", "--local-directory", str(folder)]
    tls = ["--tls-ca-file", str(folder / "own.pem"), "--tls-cert",
           str(folder / "own.pem"), "--tls-key", str(folder / "own.key")]
    commands = [base + [f"tcp://127.0.0.1:{port}"] for port in ports]
    commands += [base + [f"tls://127.0.0.1:{port}"] + tls for port in ports]
    strangers = [subprocess.Popen(command, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True,
                                  stdin=subprocess.DEVNULL)
                 for command in commands]
    outputs = [[] for _ in strangers]
    joined = [threading.Event() for _ in strangers]

    def read(stranger, lines, event):
        for line in stranger.stdout:
            lines.append(line)
            if "Registered to:" in line:
                event.set()
        event.set()  # ended

    readers = [threading.Thread(target=read, args=job, daemon=True)
               for job in zip(strangers, outputs, joined)]
    for reader in readers:
        reader.start()
    try:
        deadline = time.monotonic() + 90
        for event in joined:
            event.wait(max(0.0, deadline - time.monotonic()))
    finally:
        for stranger in strangers:
            if stranger.poll() is None:
                stranger.kill()
            stranger.wait()
        for reader in readers:
            reader.join(timeout=10)
    return ["".join(lines) for lines in outputs]


def http_answers(ports):
    """The HTTP status each port gives GET /json/identity.json (the page
    that gave out the scheduler's address), None where it speaks no
    HTTP."""
    answers = {}
    for port in ports:
        url = f"http://127.0.0.1:{port}/json/identity.json"
        try:
            with urllib.request.urlopen(url, timeout=5) as page:
                answers[port] = page.status
        except urllib.error.HTTPError as error:
            answers[port] = error.code
        except (OSError, ValueError, http.client.HTTPException):
            answers[port] = None
    return answers


def test_a_stranger_worker_joins_a_plain_dask_scheduler(tmp_path):
    # The probe of the next test can see a join: a plain scheduler, as the
    # study's was, takes the stranger in.
    from distributed import LocalCluster
    with LocalCluster(n_workers=0, processes=True, dashboard_address=None,
                      scheduler_kwargs=LOOPBACK_HTTP) as cluster:
        port = int(cluster.scheduler_address.rsplit(":", 1)[1])
        plain, _ = stranger_workers([port], tmp_path)
    assert "Registered to:" in plain


def test_every_socket_is_on_loopback_and_strangers_are_refused(
        recordings, expected, studies, tmp_path):
    out = tmp_path / "table.csv"
    study = studies("study", recordings / "study.csv", *SLOW,
                    "--local-cluster", 2, "--csv", out, patient=True)
    wait_for(lambda: rows_streamed(out) >= 1, 120, "first row")
    workers = wait_for(lambda: len(study.workers()) == 2 and study.workers(),
                       30, "two workers")
    # A worker stopped inside a unit keeps the study alive while the
    # strangers try; the other goes on answering.
    stopped = wait_for(lambda: busy(workers), 30, "busy worker")
    stopped.suspend()
    try:
        tree = study.tree()
        sockets = {process.pid: listening(process) for process in tree}
        every = [address for found in sockets.values() for address in found]
        assert every and all(ip == "127.0.0.1" for ip, _ in every), sockets
        main = [port for _, port in sockets[study.process.pid]]
        answering = [port for pid, found in sockets.items()
                     if pid != stopped.pid for _, port in found]
        # The scheduler, the nannies and the scheduler's HTTP server in the
        # study's process; a worker and its HTTP server in each worker.
        assert len(main) >= 3 and len(sockets[stopped.pid]) >= 2

        outputs = stranger_workers(main, tmp_path)
        assert len(outputs) == 2 * len(main)
        for output in outputs:
            assert "Registered to:" not in output, output
            # Refused: the stranger gave up after its death timeout, or a
            # TLS stranger, whose handshake retries outlast that timeout in
            # distributed 2022.12, was still trying to connect when the
            # wait ended.
            lines = output.strip().splitlines()
            assert ("Timed out starting worker" in output or
                    (lines and "Waiting to connect" in lines[-1])), output

        client = subprocess.run(
            [sys.executable, "-c", STRANGER_CLIENT,
             *map(str, answering)], capture_output=True, text=True,
            timeout=120, stdin=subprocess.DEVNULL)
        assert client.returncode == 0, client.stderr
        said = client.stdout.splitlines()
        assert len(said) == 2 * len(answering)
        assert all(line.startswith("refused ") for line in said), said

        pages = http_answers(answering)
        assert 200 not in pages.values(), pages
        assert list(pages.values()).count(404) >= 2, pages  # HTTP, no routes
        assert study.process.poll() is None  # alive all along
    finally:
        stopped.resume()
    assert study.wait() == 0, study.stderr
    assert read_csv(out) == expected["study"]


# ----------------------------------------------------------------- Ctrl-C

@pytest.mark.parametrize("workers", [2, 0])
def test_ctrl_c_stops_every_process_with_one_line(recordings, studies,
                                                  tmp_path, workers):
    out = tmp_path / "table.csv"
    study = studies("study", recordings / "study.csv", *SLOW,
                    "--local-cluster", workers, "--csv", out)
    wait_for(lambda: rows_streamed(out) >= 1, 120, "first row")
    tree = study.tree()
    heard = len(study.lines)
    os.killpg(study.process.pid, signal.SIGINT)  # as the terminal does
    assert study.wait(60) == 130, study.stderr
    assert "Traceback" not in study.stderr, study.stderr
    after = study.lines[heard:]
    assert len(after) == 1 and after[0].endswith(
        " of 6 units scored; q and verdicts by q come when the run finishes "
        "(--resume)\n"), study.stderr
    gone, alive = psutil.wait_procs(tree, timeout=30)
    assert not alive, alive
    # The rows so far wait in FILE.partial; FILE is not made without q.
    assert 1 <= rows_streamed(out) < 6 and not out.exists()


@pytest.mark.parametrize("stop, status", [
    (signal.SIGTERM, 143), (signal.SIGHUP, 129),
    ((signal.SIGINT, signal.SIGINT), 130)])
def test_a_stopped_study_leaves_no_folder_and_says_its_status(
        recordings, studies, tmp_path, monkeypatch, stop, status):
    # SIGTERM and SIGHUP stop a study as Ctrl-C does, its workers' folder
    # removed; a second Ctrl-C while the first is answered changes nothing.
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    monkeypatch.setenv("TMPDIR", str(temporary))
    out = tmp_path / "table.csv"
    study = studies("study", recordings / "study.csv", *SLOW,
                    "--local-cluster", 1, "--csv", out)
    wait_for(lambda: rows_streamed(out) >= 1, 120, "first row")
    assert [p.name[:15] for p in temporary.iterdir()
            if p.name.startswith("vantorel-study")] == ["vantorel-study-"]
    for number in (stop if isinstance(stop, tuple) else (stop,)):
        os.kill(study.process.pid, number)
    assert study.wait(60) == status, study.stderr
    assert "Traceback" not in study.stderr, study.stderr
    assert study.lines[-1].endswith("(--resume)\n"), study.stderr
    assert not [p for p in temporary.iterdir()
                if p.name.startswith("vantorel-study")]


# --------------------------------------------------------------- deadline

def test_a_unit_on_a_stopped_worker_is_tried_again(recordings, expected,
                                                   studies, tmp_path):
    out = tmp_path / "table.csv"
    study = studies("study", recordings / "one.csv", *SLOW,
                    "--local-cluster", 1, "--deadline", 8, "--csv", out)
    wait_for(lambda: rows_streamed(out) >= 1, 120, "first row")
    # The one worker holds the second unit, or gets it: stopped, it makes
    # the unit late.
    first = study.workers()
    assert len(first) == 1
    first[0].suspend()
    assert study.wait() == 0, study.stderr
    assert read_csv(out) == expected["one"]
    assert "vantorel: r1, unit 2: no result in 8 s; tried once more\n" in (
        study.lines), study.stderr
    assert not first[0].is_running()  # killed, and started afresh


def test_a_stopped_local_worker_is_replaced_within_a_minute(
        recordings, expected, studies, tmp_path):
    # No --deadline: the unit's own rule would wait 15 minutes.
    out = tmp_path / "table.csv"
    study = studies("study", recordings / "one.csv", *SLOW,
                    "--local-cluster", 1, "--csv", out)
    wait_for(lambda: rows_streamed(out) >= 1, 120, "first row")
    first = study.workers()
    assert len(first) == 1
    first[0].suspend()
    assert study.wait(STOPPED_WORKER + 60) == 0, study.stderr
    assert read_csv(out) == expected["one"]
    assert (f"vantorel: local worker process {first[0].pid} stopped for "
            f"{STOPPED_WORKER:g} s: replaced, its units run again\n"
            in study.lines), study.stderr


def test_units_of_workers_that_never_answer_fail_timed_out(recordings,
                                                           studies,
                                                           tmp_path):
    out = tmp_path / "table.csv"
    study = studies("study", recordings / "one.csv", *SLOW,
                    "--local-cluster", 1, "--deadline", 1.5, "--csv", out)
    # Once the units are planned, every worker process is stopped as soon
    # as it appears, the ones started again too.
    wait_for(lambda: "2 units" in study.stderr, 120, "the study's header")
    stopped = set()
    while study.process.poll() is None:
        for worker in study.workers():
            if worker.pid not in stopped:
                worker.suspend()
                stopped.add(worker.pid)
        time.sleep(0.01)
        assert len(stopped) < 10
    assert study.wait() == 3, study.stderr
    table = read_csv(out)
    note = table[0].index("note")
    assert [(row[1], row[note]) for row in table[1:]] == [
        ("0", "failed: timed out"), ("2", "failed: timed out")]
    assert study.lines[-1] == ("vantorel: 2 of 2 units failed (their rows' "
                               "note says why)\n")


def scheduler_address(file):
    try:
        return json.loads(file.read_text())["address"]
    except (OSError, ValueError, KeyError):
        return None  # not yet written


@pytest.fixture
def own_scheduler(tmp_path):
    """A dask-scheduler process and one worker on 127.0.0.1 (the test
    stops the scheduler); its address."""
    file = tmp_path / "scheduler.json"
    common = ["--no-dashboard", "--local-directory", str(tmp_path)]
    started = [subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host",
         "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file",
         str(file)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)]
    try:
        wait_for(lambda: scheduler_address(file), 60, "scheduler file")
        started.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker",
             "--scheduler-file", str(file), "--nthreads", "1", "--no-nanny",
             *common], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        address = wait_for(lambda: scheduler_address(file), 30,
                           "scheduler address")
        yield address, started[0]
    finally:
        for process in started:
            try:
                process.send_signal(signal.SIGCONT)
                process.kill()
            except ProcessLookupError:
                pass
            process.wait(timeout=30)


def test_a_stopped_scheduler_ends_the_wait(recordings, studies, tmp_path,
                                           own_scheduler):
    address, scheduler = own_scheduler
    out = tmp_path / "table.csv"
    study = studies("study", recordings / "study.csv", *SLOW, "--scheduler",
                    address, "--insecure-scheduler", "--deadline", 4,
                    "--csv", out)
    # Two rows: the first unit's stopped test (p 0.047) is drawn on to K
    # after the first pass, which the suspended scheduler then loses; the
    # second's (p at its floor over all K) is final.
    wait_for(lambda: rows_streamed(out) >= 2, 120, "two rows")
    psutil.Process(scheduler.pid).suspend()
    assert study.wait(120) == 3, study.stderr
    table = read_csv(out)
    note = table[0].index("note")
    notes = [row[note] for row in table[1:]]
    lost = "failed: timed out (the scheduler does not answer)"
    assert len(notes) == 6 and 1 <= notes.count(lost) < 6
    assert all(not n.startswith("failed") for n in notes if n != lost)
    # A unit's deadline (4 s, several units' time), then five deadlines of
    # the scheduler's silence.
    assert ("vantorel: the scheduler did not answer in 20 s; given up\n"
            in study.lines), study.stderr


# ---------------------------------------------------------------- threads

@pytest.mark.parametrize("engine", [("--local-cluster", 1, "--threads", 3),
                                    ("--local-cluster", 0, "--threads", 2)])
def test_threads_change_no_number(recordings, expected, tmp_path, engine):
    out = tmp_path / "table.csv"
    done = run("study", recordings / "one.csv", *SLOW, *engine, "--csv", out)
    assert done.returncode == 0, done.stderr
    assert read_csv(out) == expected["one"]
    if engine[1]:
        assert "on 1 local worker process of 3 threads" in done.stderr


# ------------------------------------------------------- scheduler, TLS

@pytest.fixture(scope="module")
def tls_cluster(tmp_path_factory):
    """A scheduler and two workers that speak TLS only, and the YAML file
    of their certificate (paths relative to its folder)."""
    from distributed import LocalCluster
    from distributed.security import Security
    folder = tmp_path_factory.mktemp("tls")
    security = Security.temporary()
    (folder / "cert.pem").write_text(security.tls_client_cert)
    (folder / "key.pem").write_text(security.tls_client_key)
    (folder / "key.pem").chmod(0o600)
    (folder / "security.yaml").write_text(
        "distributed:\n  comm:\n    require-encryption: true\n    tls:\n"
        "      ca-file: cert.pem\n      client:\n        cert: cert.pem\n"
        "        key: key.pem\n")
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None, security=security,
                      scheduler_kwargs=LOOPBACK_HTTP) as cluster:
        yield cluster.scheduler_address, folder / "security.yaml"


def test_a_tls_scheduler_with_its_security_file(recordings, expected,
                                                tls_cluster, tmp_path):
    address, settings = tls_cluster
    out = tmp_path / "table.csv"
    done = run("study", recordings / "one.csv", *SLOW, "--scheduler",
               address, "--security", settings, "--csv", out)
    assert done.returncode == 0, done.stderr
    assert read_csv(out) == expected["one"]


@pytest.mark.parametrize("yaml, says", [
    (None, "does not exist"),
    ("distributed: [1, 2\n", "not a YAML file"),
    ("distributed:\n  comm: {}\n", "expected Dask's TLS settings"),
    ("distributed:\n  comm:\n    tls:\n      ca-file: nowhere.pem\n",
     "nowhere.pem does not exist"),
    ("distributed:\n  comm:\n    tls:\n      client:\n        cert: x\n",
     "needs distributed: comm: tls: ca-file and client: cert"),
])
def test_a_bad_security_file_is_named(recordings, tmp_path, yaml, says):
    settings = tmp_path / "security.yaml"
    if yaml is not None:
        settings.write_text(yaml)
        (tmp_path / "x").write_text("")
    done = run("study", recordings / "one.csv", *SLOW, "--scheduler",
               "tls://127.0.0.1:1", "--security", settings)
    assert done.returncode == REFUSED
    assert done.stderr.startswith(f"vantorel: error: --security {settings}")
    assert says in done.stderr and done.stderr.count("\n") == 1


def test_a_tls_scheduler_without_the_certificate_is_not_reached(
        recordings, tls_cluster):
    address, _ = tls_cluster
    done = run("study", recordings / "one.csv", *SLOW, "--scheduler",
               address)
    assert done.returncode == REFUSED
    assert done.stderr.startswith(f"vantorel: error: --scheduler {address}: "
                                  f"cannot connect")
    assert done.stderr.count("\n") == 1


def test_a_squatted_plain_scheduler_is_refused_without_the_flag(
        recordings):
    # Another user holding the documented port: the study never connects.
    squatter = socket.socket()
    squatter.bind(("127.0.0.1", 0))
    squatter.listen(1)
    squatter.settimeout(0)
    port = squatter.getsockname()[1]
    try:
        for address in (f"tcp://127.0.0.1:{port}", f"127.0.0.1:{port}"):
            done = run("study", recordings / "one.csv", *SLOW,
                       "--scheduler", address)
            assert done.returncode == REFUSED
            assert done.stderr == (
                f"vantorel: error: --scheduler {address} is not a tls:// "
                f"address: any process that can reach it (another user of "
                f"this machine at a port it took first, anyone on its "
                f"network) can pose as its workers, and their results are "
                f"unpickled in this process, which runs their code; give "
                f"tls://HOST:PORT with --security FILE, or "
                f"--insecure-scheduler if you trust every process that can "
                f"reach it\n")
        with pytest.raises(BlockingIOError):
            squatter.accept()  # no one came
    finally:
        squatter.close()


@pytest.mark.parametrize("options, says", [
    (("--security", "s.yaml"), "--security FILE goes with --scheduler"),
    (("--dashboard", "--local-cluster", 0), "--dashboard goes with the "
     "local cluster"),
    (("--dashboard", "--scheduler", "tcp://127.0.0.1:1"),
     "a running scheduler has its own"),
    (("--threads", 0), "--threads must be 1 or more, got 0"),
    (("--deadline", -1), "--deadline must be a positive number"),
    (("--scheduler", "tcp://127.0.0.1:1", "--local-cluster", 2),
     "not both"),
])
def test_engine_options_that_do_not_go_together(recordings, options, says):
    done = run("study", recordings / "one.csv", *SLOW, *options)
    assert done.returncode == REFUSED
    assert done.stderr.startswith("vantorel: error: ")
    assert says in done.stderr
    assert done.stderr.count("\n") == 1


# -------------------------------------------------------------- dashboard

def test_the_dashboard_only_when_asked_and_on_loopback(recordings, studies,
                                                       tmp_path):
    study = studies("study", recordings / "one.csv", *SLOW,
                    "--local-cluster", 1, "--dashboard", "--csv",
                    tmp_path / "table.csv")
    said = wait_for(lambda: re.search(
        r"the dashboard is at http://127\.0\.0\.1:(\d+)/ ", study.stderr),
        120, "dashboard line")
    workers = wait_for(study.workers, 30, "a worker")
    workers[0].suspend()  # the study waits while the page is read
    try:
        port = int(said.group(1))
        mine = [a for p in study.tree() for a in listening(p)]
        assert ("127.0.0.1", port) in mine
        assert all(ip == "127.0.0.1" for ip, _ in mine), mine
        with urllib.request.urlopen(
                f"http://127.0.0.1:{port}/info/main/workers.html",
                timeout=10) as page:
            assert page.status == 200
            assert "Worker" in page.read().decode()
    finally:
        workers[0].resume()
    assert study.wait() == 0, study.stderr
