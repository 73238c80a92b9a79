"""Reading a Kilosort/phy folder, params.py included, without running it."""

import numpy as np
import pytest

import vantorel
from support import write_kilosort

PARAMS = """\
dat_path = r'recording.dat'
n_channels_dat = 32
dtype = 'int16'
offset = 0
sample_rate = 30000.
hp_filtered = False
"""


def test_reads_what_kilosort_writes(tmp_path):
    times = np.array([[5], [40], [41], [3_000_000_000]], dtype=np.uint64)
    clusters = np.array([2, 0, 2, 0], dtype=np.int32)
    folder = vantorel.read_kilosort(write_kilosort(tmp_path / "ks", times,
                                                   clusters, PARAMS))
    assert folder.sample_rate == 30000.0
    assert folder.spike_times.shape == (4,)
    assert folder.spike_times.dtype == np.uint64
    assert folder.spike_times.tolist() == [5, 40, 41, 3_000_000_000]
    assert folder.spike_clusters.tolist() == [2, 0, 2, 0]


@pytest.mark.parametrize("params, expected", [
    (None, None),
    ("dtype = 'int16'\n", None),
    ("sample_rate = 20000\n", 20000.0),
    ("import os\nsample_rate = 2.5e4  # Hz\nx = os.getcwd()\n", 25000.0),
])
def test_sample_rate_from_params(tmp_path, params, expected):
    folder = write_kilosort(tmp_path, np.arange(3), np.zeros(3, np.int32),
                            params)
    assert vantorel.read_kilosort(folder).sample_rate == expected


def test_params_are_never_executed(tmp_path):
    marker = tmp_path / "ran"
    hostile = (f"open({str(marker)!r}, 'w').write('x')\n"
               f"n_channels_dat = __import__('os').getpid()\n"
               f"sample_rate = 1000.0\n")
    (tmp_path / "params.py").write_text(hostile)
    params = vantorel.read_params(tmp_path / "params.py")
    assert params == {"sample_rate": 1000.0}
    assert not marker.exists()

    (tmp_path / "params.py").write_text(
        f"sample_rate = float(open({str(marker)!r}, 'w').write('x'))\n")
    with pytest.raises(ValueError, match="sample_rate is not a plain number"):
        vantorel.read_params(tmp_path / "params.py")
    assert not marker.exists()


REFUSALS = [
    ("no_times", lambda d: (d / "spike_times.npy").unlink(),
     r"spike_times\.npy is missing"),
    ("no_clusters", lambda d: (d / "spike_clusters.npy").unlink(),
     r"spike_clusters\.npy is missing"),
    ("lengths_differ", lambda d: np.save(d / "spike_clusters.npy",
                                         np.zeros(2, np.int32)),
     r"spike_times\.npy has 3 spikes but spike_clusters\.npy has 2"),
    ("float_times", lambda d: np.save(d / "spike_times.npy",
                                      np.arange(3) / 3.0),
     r"expected integer sample indices"),
    ("2d_times", lambda d: np.save(d / "spike_times.npy",
                                   np.zeros((3, 2), np.int64)),
     r"expected a 1-D array \(or n x 1\), got shape \(3, 2\)"),
    ("pickled_times", lambda d: np.save(d / "spike_times.npy",
                                        np.array([{}, {}, {}]),
                                        allow_pickle=True),
     r"not a readable \.npy array"),
    ("not_npy", lambda d: (d / "spike_times.npy").write_text("hello"),
     r"not a readable \.npy array"),
    ("bad_params", lambda d: (d / "params.py").write_text("sample_rate = ("),
     r"not a valid params\.py"),
    ("negative_rate", lambda d: (d / "params.py").write_text(
        "sample_rate = -5\n"), r"sample_rate must be a positive number"),
    ("text_rate", lambda d: (d / "params.py").write_text(
        "sample_rate = '30k'\n"), r"sample_rate must be a positive number"),
]


@pytest.mark.parametrize("name, spoil, message", REFUSALS,
                         ids=[r[0] for r in REFUSALS])
def test_malformed_folders_raise_value_error(tmp_path, name, spoil, message):
    folder = write_kilosort(tmp_path, np.arange(3, dtype=np.int64),
                            np.zeros(3, np.int32), PARAMS)
    spoil(folder)
    with pytest.raises(ValueError, match=message):
        vantorel.read_kilosort(folder)


@pytest.mark.parametrize("params, files, expected", [
    # 1000 samples of 32 int16 channels after a 100-byte header.
    (PARAMS.replace("offset = 0", "offset = 100"),
     {"recording.dat": 100 + 1000 * 32 * 2}, 1000),
    # Several files, one given with its absolute folder, are concatenated.
    ("dat_path = ['a.bin', '{folder}/b.bin']\nn_channels_dat = 2\n"
     "dtype = 'float32'\nsample_rate = 1000.0\n",
     {"a.bin": 2 * 4 * 30, "b.bin": 2 * 4 * 12}, 42),
    (PARAMS, {}, None),                               # no raw data file
    (PARAMS.replace("dtype = 'int16'", ""), {"recording.dat": 64}, None),
    (PARAMS.replace("n_channels_dat = 32", "n_channels_dat = 0"),
     {"recording.dat": 64}, None),
])
def test_recording_length_from_the_raw_data_file(tmp_path, params, files,
                                                  expected):
    for name, size in files.items():
        (tmp_path / name).write_bytes(bytes(size))
    folder = write_kilosort(tmp_path, np.arange(3), np.zeros(3, np.int32),
                            params.replace("{folder}", str(tmp_path)))
    assert vantorel.read_kilosort(folder).n_samples == expected


def test_not_a_directory(tmp_path):
    with pytest.raises(ValueError, match="is not a directory"):
        vantorel.read_kilosort(tmp_path / "missing")
