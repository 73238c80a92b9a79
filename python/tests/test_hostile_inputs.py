"""Files made by hand to break the readers: each is refused with one line
that names the file, and exit status 2, never a traceback; nothing outside
the named file is read (an NWB link to a FIFO must not block); a file that
declares more data than it holds is refused before memory is taken for
it; and the last resort names the file it was reading."""

import os
import subprocess
import sys
import textwrap

import h5py
import numpy as np
import numpy.lib.format as npy_format
import pytest

import vantorel
from vantorel import cli
from vantorel.readers import kilosort
from nwb_files import write_nwb

FS = 1000.0
TIMES = np.arange(100, 20_000, 97, dtype=np.uint64)
CLUSTERS = np.arange(TIMES.size, dtype=np.int32) % 2


def run(*arguments, timeout=60):
    return subprocess.run([sys.executable, "-m", "vantorel",
                           *map(str, arguments)], capture_output=True,
                          text=True, env=dict(os.environ),
                          stdin=subprocess.DEVNULL, timeout=timeout)


def folder(tmp_path, params="sample_rate = 1000.\n"):
    path = tmp_path / "ks"
    path.mkdir()
    np.save(path / "spike_times.npy", TIMES[:, None])
    np.save(path / "spike_clusters.npy", CLUSTERS)
    (path / "params.py").write_text(params)
    return path


def npy_header(stream, shape, descr="<u8"):
    npy_format.write_array_header_1_0(
        stream, {"descr": descr, "fortran_order": False, "shape": shape})


# Each case makes its input in a folder and gives (arguments after the
# path, the path given, the file the line must name, what it must say).
def npz_as_npy(tmp_path):
    path = folder(tmp_path)
    with open(path / "spike_times.npy", "wb") as stream:
        np.savez(stream, times=TIMES)
    return path, path / "spike_times.npy", "a .npz archive under a .npy name"


def declared_shape_of_10_to_the_12(tmp_path):
    path = folder(tmp_path)
    with open(path / "spike_times.npy", "wb") as stream:
        npy_header(stream, (10**12,))
        stream.write(TIMES.tobytes())
    return (path, path / "spike_times.npy",
            "declares shape (1000000000000,) of uint64, 8000000000000 bytes")


def header_cut_mid_expression(tmp_path):
    path = folder(tmp_path)
    text = b"{'descr': '<u8', 'fortran_order': False, 'shape': (12"
    with open(path / "spike_times.npy", "wb") as stream:
        stream.write(b"\x93NUMPY\x01\x00" + len(text).to_bytes(2, "little")
                     + text)
    return path, path / "spike_times.npy", "its header does not parse"


def object_array(tmp_path):
    path = folder(tmp_path)
    with open(path / "spike_clusters.npy", "wb") as stream:
        npy_header(stream, (3,), "|O")
        stream.write(b"\x80\x04N." * 6)
    return (path, path / "spike_clusters.npy",
            "pickled objects are never loaded")


def long_nested_sample_rate(tmp_path):
    path = folder(tmp_path, "sample_rate = " + "(" * 100_000 + "1"
                  + ")" * 100_000 + "\n")
    return path, path / "params.py", "not a valid params.py"


def long_sum_sample_rate(tmp_path):
    path = folder(tmp_path, "sample_rate = " + "1+" * 100_000 + "1\n")
    return path, path / "params.py", "not a valid params.py"


def sample_rate_of_5000_digits(tmp_path):
    path = folder(tmp_path, "sample_rate = " + "9" * 5000 + "\n")
    return path, path / "params.py", "not a valid params.py"


def params_with_a_nul_byte(tmp_path):
    path = folder(tmp_path, "sample_rate = 1000.\x00\n")
    return path, path / "params.py", "not a valid params.py"


def tsv_cell_over_128_kib(tmp_path):
    path = folder(tmp_path)
    (path / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n0\t" + "g" * 200_000 + "\n1\tgood\n")
    return (path, path / "cluster_group.tsv",
            "line 2: not a readable table (field larger than field limit")


def csv_events_cell_over_128_kib(tmp_path):
    path = folder(tmp_path)
    events = tmp_path / "events.csv"
    events.write_text("onset\n1.5\n" + "1" * 200_000 + "\n")
    return (path, events, "line 3: not a readable table", "--events",
            events, "--window", "0s", "1s")


def event_beyond_2_to_the_62_samples(tmp_path):
    path = folder(tmp_path)
    events = tmp_path / "events.txt"
    events.write_text("1.5\n1e16\n")
    return (path, events, "lies beyond 2**62 samples", "--events", events,
            "--window", "-0.5s", "1s")


def nwb_file(tmp_path, **options):
    return write_nwb(tmp_path / "r.nwb", [TIMES[CLUSTERS == 0] / FS,
                                          TIMES[CLUSTERS == 1] / FS],
                     resolution=1 / FS, **options)


def nwb_resolution_as_an_array(tmp_path):
    path = nwb_file(tmp_path)
    with h5py.File(path, "a") as f:
        f["units/spike_times"].attrs["resolution"] = [0.001, 0.002]
    return path, path, "the resolution of units/spike_times is"


def nwb_soft_link_loop(tmp_path):
    path = nwb_file(tmp_path)
    with h5py.File(path, "a") as f:
        del f["units/spike_times"]
        f["units/spike_times"] = h5py.SoftLink("/units/again")
        f["units/again"] = h5py.SoftLink("/units/spike_times")
    return path, path, "soft links lead to one another without end"


def nwb_compound_spike_times(tmp_path):
    path = nwb_file(tmp_path)
    with h5py.File(path, "a") as f:
        del f["units/spike_times"]
        f.create_dataset("units/spike_times", data=np.zeros(
            TIMES.size, dtype=[("t", "f8"), ("amplitude", "f4")]))
    return path, path, "units/spike_times holds"


def nwb_scalar_spike_times(tmp_path):
    path = nwb_file(tmp_path)
    with h5py.File(path, "a") as f:
        del f["units/spike_times"]
        f.create_dataset("units/spike_times", data=1.5)
    return path, path, "units/spike_times is a scalar"


def nwb_float_index(tmp_path):
    path = nwb_file(tmp_path)
    with h5py.File(path, "a") as f:
        index = f["units/spike_times_index"][()]
        del f["units/spike_times_index"]
        f.create_dataset("units/spike_times_index", data=index * 1.0)
    return path, path, "expected integer indices"


def nwb_compressed_far_beyond_its_size(tmp_path):
    # 2e7 zeros in gzip chunks: 160 MB that the file stores in kilobytes.
    path = nwb_file(tmp_path)
    count = 20_000_000
    with h5py.File(path, "a") as f:
        del f["units/spike_times"], f["units/spike_times_index"]
        times = f.create_dataset("units/spike_times", shape=(count,),
                                 dtype="f8", chunks=(1 << 20,),
                                 compression="gzip", fillvalue=0.0)
        for at in range(0, count, 1 << 20):
            times[at:at + (1 << 20)] = 0.0
        times.attrs["resolution"] = 0.001
        f.create_dataset("units/spike_times_index",
                         data=np.array([count, count], np.uint64))
    return path, path, "units/spike_times declares 160000000 bytes, more " \
        "than 64 times the"


def nwb_damaged_chunk(tmp_path):
    path = nwb_file(tmp_path)
    with h5py.File(path, "a") as f:
        values = f["units/spike_times"][()]
        del f["units/spike_times"]
        times = f.create_dataset("units/spike_times", data=values,
                                 chunks=(64,), compression="gzip")
        times.attrs["resolution"] = 1 / FS
        at = times.id.get_chunk_info(1).byte_offset
    with open(path, "r+b") as stream:
        stream.seek(at)
        stream.write(b"\xff" * 16)
    return path, path, "damaged HDF5 data ("


def recording_length_of_9e18(tmp_path):
    path = folder(tmp_path)
    return (path, "--recording-length", "length '9e18' exceeds "
            "4611686018427387904 samples", "--recording-length", "9e18")


def recording_length_of_4e18(tmp_path):
    path = folder(tmp_path)
    return (path, "--recording-length", "makes 1333333333333333 trials of "
            "3000 samples, more than 10000000: is its length in samples?",
            "--recording-length", "4e18")


def trial_file_with_too_large_a_length(tmp_path):
    path = tmp_path / "trials.json"
    path.write_text('{"fs": 1000, "trial_length": 1e400, '
                    '"trials": [[1, 2]]}')
    return path, path, '"trial_length" must be a finite number'


def trial_file_nested_100000_deep(tmp_path):
    path = tmp_path / "trials.json"
    path.write_text('{"trials": ' + "[" * 100_000 + "]" * 100_000 + "}")
    return path, path, "not valid JSON (nested too deeply)"


def trial_file_with_an_integer_of_5000_digits(tmp_path):
    path = tmp_path / "trials.json"
    path.write_text('{"fs": ' + "9" * 5000 + ', "trials": [[1]]}')
    return path, path, "not valid JSON"


def params_dtype_that_does_not_fit_the_spikes(tmp_path):
    # The spikes reach sample 19_985; float64 makes the 4-channel raw file
    # of 20_000 int16 samples 5_000 samples long, which would drop most.
    path = folder(tmp_path, "sample_rate = 1000.\ndat_path = 'raw.dat'\n"
                  "n_channels_dat = 4\ndtype = 'float64'\n")
    (path / "raw.dat").write_bytes(bytes(20_000 * 4 * 2))
    return (path, path / "params.py",
            f"its dtype 'float64' and n_channels_dat 4 give the raw data "
            f"file 5000 samples, but {path / 'spike_times.npy'} holds "
            f"spikes up to sample {TIMES.max()}: params.py does not match the spike "
            f"file")


def label_file_linked_outside_the_folder(tmp_path):
    path = folder(tmp_path)
    secret = tmp_path / "secret.tsv"
    secret.write_text("root:x:0:0:root:/root:/bin/bash\n")
    os.symlink(secret, path / "cluster_group.tsv")
    return (path, path / "cluster_group.tsv",
            f"is a symbolic link to {secret}, outside {path}: not read")


def manifest_linked_outside_its_folder(tmp_path):
    folder(tmp_path)
    secret = tmp_path / "elsewhere" / "secret.csv"
    secret.parent.mkdir()
    secret.write_text("root:x:0:0:root:/root:/bin/bash\n")
    (tmp_path / "here").mkdir()
    manifest = tmp_path / "here" / "study.csv"
    os.symlink(secret, manifest)
    return (manifest, manifest,
            f"the manifest {manifest} is a symbolic link to {secret}, "
            f"outside {manifest.parent}: not read")


CASES = [npz_as_npy, declared_shape_of_10_to_the_12,
         header_cut_mid_expression, object_array, long_nested_sample_rate,
         long_sum_sample_rate, sample_rate_of_5000_digits,
         params_with_a_nul_byte, tsv_cell_over_128_kib,
         csv_events_cell_over_128_kib, event_beyond_2_to_the_62_samples,
         nwb_resolution_as_an_array, nwb_soft_link_loop,
         nwb_compound_spike_times, nwb_scalar_spike_times, nwb_float_index,
         nwb_compressed_far_beyond_its_size, nwb_damaged_chunk,
         recording_length_of_9e18, recording_length_of_4e18,
         trial_file_with_too_large_a_length,
         trial_file_nested_100000_deep,
         trial_file_with_an_integer_of_5000_digits,
         params_dtype_that_does_not_fit_the_spikes,
         label_file_linked_outside_the_folder,
         manifest_linked_outside_its_folder]


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.__name__)
def test_one_line_and_status_2(tmp_path, case):
    path, named, says, *options = case(tmp_path)
    if path.suffix == ".json":
        done = run("score", path, "--band", 4, 100, "--trial-length", 3000,
                   "--fs", 1000)
    elif path.suffix == ".csv":
        done = run("study", path, "--band", 4, 100, "--surrogates", 0,
                   "--trial-length", "3s", "--local-cluster", 0)
    else:
        if "--window" not in options:
            options += ["--trial-length", "3s"]
        done = run("units", path, "--band", 4, 100, "--surrogates", 0,
                   *options)
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith("vantorel: error: "), done.stderr
    assert done.stderr.count("\n") == 1, done.stderr[:2000]
    assert len(done.stderr) < 2100
    assert str(named) in done.stderr
    assert says in done.stderr, done.stderr
    assert "root:x:0" not in done.stderr


def test_tables_split_rows_only_at_their_formats_line_ends(tmp_path):
    # U+2028 and U+2029 are line ends to str.splitlines, not to CSV or TSV:
    # a cell holding one stays one cell of one row.
    path = folder(tmp_path)
    (path / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n0\tnoise\u2028good\r\n1\tgood\u2029\n")
    assert kilosort.read_labels(path)[0] == {0: "noise\u2028good",
                                             1: "good"}
    done = run("units", path, "--band", 4, 100, "--surrogates", 0,
               "--trial-length", "3s", "--label", "good")
    assert done.returncode == 0, done.stderr
    scored = [line.split()[0] for line in done.stdout.splitlines()
              if line[:1].isdigit()]
    assert scored == ["1"], done.stdout  # unit 0 is not labelled good
    # One manifest row, one recording (named with its U+2028), not two.
    (tmp_path / "mirror").mkdir()
    manifest = tmp_path / "study.csv"
    manifest.write_text("path\nks\u2028ks\n")
    done = run("study", manifest, "--band", 4, 100, "--surrogates", 0,
               "--trial-length", "3s", "--local-cluster", 0)
    assert done.returncode == 2, done.stderr
    assert "line 2" in done.stderr and "ks\\u2028ks" in done.stderr, (
        done.stderr)


def test_the_last_resort_names_the_file_being_read(tmp_path, monkeypatch,
                                                   capsys):
    path = folder(tmp_path)

    def broken(*arguments):
        raise RuntimeError("a fault\nover two lines")

    monkeypatch.setattr(kilosort, "read_labels", broken)
    status = cli.main(["units", str(path), "--band", "4", "100",
                       "--trial-length", "3s", "--surrogates", "0"])
    err = capsys.readouterr().err
    assert status == 1
    assert err == (f"vantorel: unexpected error while reading {path}: "
                   f"RuntimeError: a fault\\nover two lines\n")


def test_control_characters_are_shown_escaped(tmp_path):
    path = folder(tmp_path)
    (path / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n\x1b[31mzero\tgood\n")
    done = run("units", path, "--band", 4, 100, "--trial-length", "3s",
               "--surrogates", 0)
    assert done.returncode == 2
    assert "\x1b" not in done.stderr
    assert "cluster id '\\x1b[31mzero' is not a whole number" in done.stderr


def test_a_byte_order_mark_is_taken(tmp_path):
    path = folder(tmp_path, "\ufeffsample_rate = 1000.\n")
    (path / "cluster_group.tsv").write_text(
        "\ufeffcluster_id\tgroup\n0\tgood\n1\tmua\n")
    events = tmp_path / "events.csv"
    events.write_text("\ufeffonset\n1.5\n5.5\n")
    recording = vantorel.read_recording(path)
    assert recording.sample_rate == 1000.0
    assert recording.labels == {0: "good", 1: "mua"}
    assert vantorel.read_events(events).tolist() == [1.5, 5.5]
    trials = tmp_path / "trials.json"
    trials.write_text('\ufeff{"fs": 1000, "trials": [[1, 2]]}')
    assert vantorel.read_recording(trials).sample_rate == 1000.0


# Nothing outside the named file is read: each way an NWB file can point
# elsewhere, at a FIFO that would block a reader forever.
def link_outside(path, fifo):
    with h5py.File(path, "a") as f:
        del f["units/spike_times"]
        f["units/spike_times"] = h5py.ExternalLink(str(fifo), "/times")
    return "units/spike_times is an external link"


def group_link_outside(path, fifo):
    with h5py.File(path, "a") as f:
        f.move("units", "units_here")
        f["units"] = h5py.ExternalLink(str(fifo), "/units")
    return "units is an external link"


def stored_outside(path, fifo):
    with h5py.File(path, "a") as f:
        del f["units/spike_times"]
        f.create_dataset("units/spike_times", shape=(TIMES.size,),
                         dtype="f8", external=[(str(fifo), 0, 8 * TIMES.size)])
    return "units/spike_times keeps its data in an external file"


def virtual(path, fifo):
    layout = h5py.VirtualLayout(shape=(TIMES.size,), dtype="f8")
    layout[:] = h5py.VirtualSource(str(fifo), "/times", shape=(TIMES.size,))
    with h5py.File(path, "a") as f:
        del f["units/spike_times"]
        f.create_virtual_dataset("units/spike_times", layout)
    return "units/spike_times is a virtual dataset"


@pytest.mark.parametrize("point", [link_outside, group_link_outside,
                                   stored_outside, virtual],
                         ids=lambda point: point.__name__)
def test_nothing_outside_the_nwb_file_is_read(tmp_path, point):
    path = nwb_file(tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    says = point(path, fifo)
    done = run("units", path, "--band", 4, 100, "--trial-length", "3s",
               "--surrogates", 0, timeout=60)
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith(f"vantorel: error: {path}: {says}")
    assert done.stderr.count("\n") == 1
    assert "only what the file itself holds is read" in done.stderr


def test_a_fifo_in_place_of_a_file_is_refused_without_blocking(tmp_path):
    path = folder(tmp_path)
    (path / "spike_clusters.npy").unlink()
    os.mkfifo(path / "spike_clusters.npy")
    done = run("units", path, "--band", 4, 100, "--trial-length", "3s",
               "--surrogates", 0, timeout=60)
    assert done.returncode == 2
    assert done.stderr == (f"vantorel: error: {path / 'spike_clusters.npy'}"
                           f" is not a regular file\n")


# Declared sizes: refused before memory is taken, in a child whose address
# space is capped far below what the declared data would need.
LIMITED = textwrap.dedent("""\
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (CAP, CAP))
    from vantorel import cli
    sys.exit(cli.main(sys.argv[1:]))
""")


def never_written(path, chunked):
    """An NWB file of 6e8 float64 spike times (4.8 GB) that were never
    written: the file stays a few kilobytes."""
    write_nwb(path, [np.array([0.5, 1.0])], resolution=0.001)
    count = 600_000_000
    with h5py.File(path, "a") as f:
        del f["units/spike_times"], f["units/spike_times_index"]
        options = (dict(chunks=(1 << 20,), compression="gzip") if chunked
                   else {})
        times = f.create_dataset("units/spike_times", shape=(count,),
                                 dtype="f8", **options)
        times.attrs["resolution"] = 0.001
        f.create_dataset("units/spike_times_index",
                         data=np.array([count], np.uint64))
    return path


@pytest.mark.parametrize("chunked", [False, True],
                         ids=["contiguous", "compressed chunks"])
def test_declared_but_never_written_data_is_refused_under_a_memory_cap(
        tmp_path, chunked):
    path = never_written(tmp_path / "r.nwb", chunked)
    assert path.stat().st_size < 1 << 20
    limit = 1 << 30
    child = subprocess.run(
        [sys.executable, "-c", LIMITED.replace("CAP", str(limit)),
         "units", str(path), "--band", "4", "100", "--trial-length", "3s",
         "--surrogates", "0"], capture_output=True, text=True, timeout=120,
        env=dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"))
    assert child.returncode == 2, child.stderr[-2000:]
    says = ("declares 600000000 values (4800000000 bytes) but the file "
            "stores 0 bytes of them" if not chunked else
            "declares 600000000 values in 573 chunks but the file stores 0 "
            "of them")
    assert child.stderr == f"vantorel: error: {path}: units/spike_times " \
        f"{says}\n"


def test_the_memory_cap_leaves_room_for_a_small_run(tmp_path):
    # The same cap lets a genuine file through: the refusal above is the
    # reader's, not the cap's.
    path = nwb_file(tmp_path)
    child = subprocess.run(
        [sys.executable, "-c", LIMITED.replace("CAP", str(1 << 30)),
         "units", str(path), "--band", "4", "100", "--trial-length", "3s",
         "--surrogates", "0"], capture_output=True, text=True, timeout=120,
        env=dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"))
    assert child.returncode == 0, child.stderr[-2000:]
    assert "2 units, 6 trials" in child.stdout


@pytest.mark.parametrize("options, says", [
    (["--fs", "nan", "--trial-length", "3s"],
     "--fs must be a positive number of Hz, got nan"),
    (["--fs", "inf", "--trial-length", "3s"],
     "--fs must be a positive number of Hz, got inf"),
    (["--fs", "-5", "--trial-length", "3s"],
     "--fs must be a positive number of Hz, got -5"),
    (["--trial-length", "1e400s"],
     "length '1e400s' is not a finite number of samples at 1000 Hz"),
    (["--trial-length", "3s", "--recording-length", "1e400"],
     "--recording-length: length '1e400' is not a finite number of "
     "samples"),
    (["--events", "EVENTS", "--window", "-1e400s", "1s"],
     "window bound '-1e400s' is out of range"),
])
def test_options_out_of_range_are_refused_in_one_line(tmp_path, options,
                                                      says):
    path = folder(tmp_path)
    events = tmp_path / "events.txt"
    events.write_text("1.5\n")
    options = [str(events) if o == "EVENTS" else o for o in options]
    done = run("units", path, "--band", 4, 100, "--surrogates", 0, *options)
    assert done.returncode == 2
    assert done.stderr == f"vantorel: error: {says}\n"


def test_a_manifest_cell_over_128_kib_is_refused_in_one_line(tmp_path):
    folder(tmp_path)
    manifest = tmp_path / "study.csv"
    manifest.write_text("path\nks\n" + "k" * 200_000 + "\n")
    done = run("study", manifest, "--band", 4, 100, "--trial-length", "3s",
               "--surrogates", 0, "--local-cluster", 0)
    assert done.returncode == 2
    assert done.stderr == (f"vantorel: error: {manifest}, line 3: not a "
                           f"readable table (field larger than field limit "
                           f"(131072))\n")


def test_an_electrical_series_kept_in_another_file_is_passed_by(tmp_path):
    # The spikes are in the file; the raw data a link points at are not
    # read, and the recording then ends after its last spike.
    path = nwb_file(tmp_path, series_rate=FS, series_samples=30_000)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with h5py.File(path, "a") as f:
        del f["acquisition/ElectricalSeries/data"]
        f["acquisition/ElectricalSeries/data"] = h5py.ExternalLink(
            str(fifo), "/data")
    recording = vantorel.read_recording(path)
    assert recording.n_samples is None
    assert recording.notes == (
        f"{path}: acquisition/ElectricalSeries/data is an external link to "
        f"{fifo}: only what the file itself holds is read; so the "
        f"recording's length is not taken from acquisition/ElectricalSeries",)


# A child that caps its address space at what it maps once the package is
# loaded and HEADROOM bytes more, then runs the command line.
HEADROOM_CAPPED = textwrap.dedent("""
    import os, resource, sys
    from vantorel import cli
    import vantorel.commands.units, numpy, scipy.signal
    mapped = int(open("/proc/self/statm").read().split()[0]) * os.sysconf(
        "SC_PAGE_SIZE")
    cap = mapped + HEADROOM
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    sys.exit(cli.main(sys.argv[1:]))
""")


def test_threads_are_reduced_to_what_the_memory_cap_holds(tmp_path):
    # The classic form's widest window (2^20 samples a side at 30 kHz and
    # Fmin 0.1 Hz) takes about 200 MB a thread: 16 threads would need more
    # than 3 GB, the cap leaves 900 MB.
    path = tmp_path / "ks"
    path.mkdir()
    rng = np.random.default_rng(5)
    times = np.sort(rng.integers(0, 2_500_000, 400)).astype(np.uint64)
    np.save(path / "spike_times.npy", times[:, None])
    np.save(path / "spike_clusters.npy", np.zeros(times.size, np.int32))
    (path / "params.py").write_text("sample_rate = 30000.\n")
    child = subprocess.run(
        [sys.executable, "-c",
         HEADROOM_CAPPED.replace("HEADROOM", str(900 << 20)), "units",
         str(path), "--form", "classic", "--band", "0.1", "100",
         "--trial-length", "1200000", "--surrogates", "0", "--threads", "16"],
        capture_output=True, text=True, timeout=300,
        env=dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"))
    assert child.returncode == 0, child.stderr[-2000:]
    said = [line for line in child.stderr.splitlines() if "threads instead"
            in line]
    assert len(said) == 1, child.stderr
    assert said[0].startswith("vantorel: ")
    assert " threads instead of 16: each needs about 202 MB at this " \
           "correlogram window, and this process may take " in said[0]
    used = int(said[0].split()[1])
    assert 1 <= used <= 4
    assert "1 units, 2 trials" in child.stdout
