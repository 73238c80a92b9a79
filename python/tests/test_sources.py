"""SpikeInterface sortings and pynapple groups handed in as they are:
score_units takes them in place of the arrays and gives the rows the
arrays give; compute_oscillation_scores a table beside the quality
metrics; the command line reads what SpikeInterface saves or reads.
Needs spikeinterface and pynapple (the test venv)."""

import doctest
import json
import os
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pynapple as nap
import pytest
import spikeinterface.core as si

import vantorel
from vantorel import analyzer, sources

FS = 30000.0
SECONDS = 30.0
BAND = dict(fmin=4, fmax=100)


@pytest.fixture(scope="module")
def trains():
    """Sample indices at FS of three units: two rhythmic (15 spikes/s
    modulated at 8 and 21 Hz), one irregular."""
    rng = np.random.default_rng(5)
    found = {}
    t = np.arange(int(SECONDS * 1000)) / 1000.0
    for unit, rate in ((2, 8.0), (6, 21.0)):
        chance = 0.015 * (1 + 0.8 * np.sin(2 * np.pi * rate * t))
        ms = np.flatnonzero(rng.random(t.size) < chance)
        per_ms = int(FS // 1000)
        found[unit] = ms * per_ms + rng.integers(0, per_ms, ms.size)
    found[9] = np.unique(rng.integers(0, int(SECONDS * FS), 300))
    return found


def arrays(trains):
    times = np.concatenate(list(trains.values()))
    clusters = np.concatenate([np.full(t.size, u) for u, t in
                               trains.items()])
    order = np.argsort(times, kind="stable")
    return times[order], clusters[order]


def rows_equal(ours, theirs):
    assert [r.unit for r in ours] == [r.unit for r in theirs]
    for a, b in zip(ours, theirs):
        for name, value in a._asdict().items():
            other = getattr(b, name)
            assert value == other or (value != value and other != other), \
                (a.unit, name, value, other)


def a_recording():
    """SECONDS of 2 channels at FS, with a probe, as an analyzer needs."""
    return si.generate_recording(num_channels=2, durations=[SECONDS],
                                 sampling_frequency=FS, seed=1)


def sorting_of(trains, ids=None):
    ids = list(trains) if ids is None else ids
    return si.NumpySorting.from_unit_dict(
        {i: trains[u] for i, u in zip(ids, trains)}, FS)


@pytest.mark.parametrize("ids", [None, ["2", "6", "9"]])
def test_a_sorting_scores_as_its_arrays(trains, ids):
    times, clusters = arrays(trains)
    n_samples = int(SECONDS * FS)
    expected = vantorel.score_units(times, clusters, FS, "3s", **BAND,
                                    n_samples=n_samples, surrogates=19)
    sorting = sorting_of(trains, ids)
    got = vantorel.score_units(sorting, trial_length="3s", **BAND,
                               n_samples=n_samples, surrogates=19)
    rows_equal(got, expected)


def test_an_analyzer_gives_its_recording_length(trains):
    recording = a_recording()
    sorting = sorting_of(trains)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        analyzer_ = si.create_sorting_analyzer(sorting, recording,
                                               sparse=False)
    source = vantorel.spike_source(analyzer_)
    assert source.n_samples == int(SECONDS * FS)
    times, clusters = arrays(trains)
    # Without n_samples the last complete trial ends by the recording's
    # end, not the last spike's.
    rows_equal(vantorel.score_units(analyzer_, trial_length="7s", **BAND),
               vantorel.score_units(times, clusters, FS, "7s", **BAND,
                                    n_samples=int(SECONDS * FS)))


@pytest.mark.parametrize("make, message", [
    (lambda t: si.NumpySorting.from_unit_dict([{1: t[2]}, {1: t[6]}], FS),
     "the NumpySorting has 2 segments, separate recordings that no trial "
     "may cross: score one segment at a time, sorting.select_segments([k]) "
     "for segment k"),
    (lambda t: sorting_of(t, ["a", "b", "c"]), "the NumpySorting's unit ids "
     "must be whole numbers to be scored (each row names its unit by one); "
     "they are 'a', 'b', 'c'"),
])
def test_sortings_that_are_refused(trains, make, message):
    with pytest.raises(ValueError) as raised:
        vantorel.score_units(make(trains), trial_length="3s", **BAND)
    assert str(raised.value).startswith(message)


def test_a_sorting_keeps_its_own_rate(trains):
    with pytest.raises(ValueError, match="fs=20000: the NumpySorting's "
                       "spikes are samples at its own rate, 30000 Hz"):
        vantorel.score_units(sorting_of(trains), fs=20000,
                             trial_length="3s", **BAND)
    with pytest.raises(TypeError, match="spike_clusters come from"):
        vantorel.score_units(sorting_of(trains), np.zeros(3, int),
                             trial_length="3s", **BAND)


def group_of(trains, **metadata):
    return nap.TsGroup({u: nap.Ts(t=t / FS) for u, t in trains.items()},
                       time_support=nap.IntervalSet(0, SECONDS), **metadata)


def test_a_ts_group_scores_as_the_samples_it_came_from(trains):
    # The robust form bins the stamps: seconds on the 1 MHz grid and the
    # 30 kHz samples fall in the same 1 ms bins, so give the same bits.
    times, clusters = arrays(trains)
    expected = vantorel.score_units(times, clusters, FS, "3s", **BAND,
                                    n_samples=int(SECONDS * FS),
                                    surrogates=19)
    got = vantorel.score_units(group_of(trains), trial_length="3s", **BAND,
                               surrogates=19)
    rows_equal(got, expected)
    # The classic form scores at the rate that stamped the spikes.
    with pytest.raises(ValueError, match="form='classic' scores spikes at "
                       "the rate that stamped them"):
        vantorel.score_units(group_of(trains), trial_length="3s", **BAND,
                             form="classic")
    rows_equal(vantorel.score_units(group_of(trains), fs=FS,
                                    trial_length="3s", **BAND,
                                    form="classic"),
               vantorel.score_units(times, clusters, FS, "3s", **BAND,
                                    n_samples=int(SECONDS * FS),
                                    form="classic"))


def test_an_interval_set_gives_the_trials(trains):
    times, clusters = arrays(trains)
    starts = np.array([1.0, 5.5, 12.0, 20.25])
    expected = vantorel.score_units(times, clusters, FS, 3 * FS, **BAND,
                                    events=starts, form="classic",
                                    n_samples=int(SECONDS * FS))
    trials = nap.IntervalSet(start=starts, end=starts + 3.0)
    rows_equal(vantorel.score_units(group_of(trains), fs=FS, events=trials,
                                    **BAND, form="classic"), expected)
    rows_equal(vantorel.score_units(sorting_of(trains), events=trials,
                                    n_samples=int(SECONDS * FS), **BAND),
               vantorel.score_units(times, clusters, FS, 3 * FS, **BAND,
                                    events=starts,
                                    n_samples=int(SECONDS * FS)))
    uneven = nap.IntervalSet(start=starts, end=starts + [3, 3, 2.5, 3])
    with pytest.raises(ValueError, match="the IntervalSet's intervals last "
                       "2.5 s to 3 s; trials are of one length: give "
                       "trial_length="):
        vantorel.score_units(group_of(trains), events=uneven, **BAND)


@pytest.mark.parametrize("metadata, column, labels, notes", [
    ({"quality": np.array(["good", "", "noise"]),
      "shank": np.array([1, 1, 2])}, None, {2: "good", 9: "noise"}, []),
    # A numeric label column is passed by, and said.
    ({"KSLabel": np.array([1, 2, 3])}, None, {},
     ["the TsGroup: its KSLabel holds int64 values, not texts; not taken "
      "as the units' labels"]),
    ({"quality": np.array(["good", "mua", "mua"]),
      "area": np.array(["CA1", "CA1", "CA3"])}, "area",
     {2: "CA1", 6: "CA1", 9: "CA3"}, []),
])
def test_labels_of_a_ts_group(trains, metadata, column, labels, notes):
    source = vantorel.spike_source(group_of(trains, **metadata),
                                   label_column=column)
    assert source.labels == labels
    assert list(source.notes) == notes


def test_oscillation_scores_beside_the_quality_metrics(trains):
    import spikeinterface.qualitymetrics as qm
    recording = a_recording()
    sorting = sorting_of(trains, ["2", "6", "9"])
    sorting.set_property("quality", np.array(["good", "good", "mua"]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        analyzer_ = si.create_sorting_analyzer(sorting, recording,
                                               sparse=False)
        analyzer_.compute(["random_spikes", "templates", "noise_levels"],
                          verbose=False)
        metrics = qm.compute_quality_metrics(
            analyzer_, metric_names=["num_spikes"], skip_pc_metrics=True)
    table = vantorel.compute_oscillation_scores(analyzer_, trial_length="3s",
                                                surrogates=99, **BAND)
    both = pd.concat([metrics, table], axis=1)
    assert both.index.tolist() == ["2", "6", "9"]
    times, clusters = arrays(trains)
    rows = vantorel.score_units(times, clusters, FS, "3s", **BAND,
                                n_samples=int(SECONDS * FS), surrogates=99)
    assert both["score"].tolist() == [row.score for row in rows]
    assert both["p_value"].tolist() == [row.p_value for row in rows]
    assert both["label"].tolist() == ["good", "good", "mua"]
    # The rhythmic units are found, the irregular one is not.
    assert both["verdict"].tolist() == ["rhythmic", "rhythmic",
                                        "not rhythmic"]


def test_examples_run_as_written(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for module in (sources, analyzer):
            failed, attempted = doctest.testmod(module,
                                                extraglobs={"np": np})
            assert attempted > 0 and failed == 0, module.__name__


def cli(*arguments):
    return subprocess.run([sys.executable, "-m", "vantorel",
                           *map(str, arguments)], capture_output=True,
                          text=True, env=dict(os.environ),
                          stdin=subprocess.DEVNULL)


def folders(trains, tmp_path):
    """A sorting saved by SpikeInterface, and a phy folder it reads."""
    sorting = sorting_of(trains)
    sorting.set_property("quality", np.array(["good", "mua", "good"]))
    saved = tmp_path / "saved"
    sorting.save(folder=saved)
    phy = tmp_path / "phy"
    phy.mkdir()
    times, clusters = arrays(trains)
    np.save(phy / "spike_times.npy", times.astype(np.uint64)[:, None])
    np.save(phy / "spike_clusters.npy", clusters.astype(np.uint32)[:, None])
    (phy / "params.py").write_text(f"sample_rate = {FS}\n")
    (phy / "cluster_group.tsv").write_text(
        "cluster_id\tgroup\n2\tgood\n6\tmua\n9\tgood\n")
    return {"saved": (saved, []), "phy": (phy, ["--si-format", "phy"])}


@pytest.mark.parametrize("which", ["saved", "phy"])
def test_the_command_line_reads_through_spikeinterface(trains, tmp_path,
                                                       which):
    path, options = folders(trains, tmp_path)[which]
    out = tmp_path / "scores.jsonl"
    done = cli("units", path, "--reader", "spikeinterface", *options,
               "--band", 4, 100, "--trial-length", "3s", "--surrogates", 0,
               "--label", "good", "--recording-length", "30s",
               "--jsonl", out)
    assert done.returncode == 0, done.stderr
    rows = [json.loads(line) for line in out.read_text().splitlines()]
    times, clusters = arrays(trains)
    expected = vantorel.score_units(times, clusters, FS, "3s", **BAND,
                                    n_samples=int(SECONDS * FS),
                                    units=[2, 9])
    assert [(r["unit"], r["label"]) for r in rows] == [(2, "good"),
                                                       (9, "good")]
    assert [r["score"] for r in rows] == [r.score for r in expected]


@pytest.mark.parametrize("options, says", [
    (["--si-format", "nosuchsorter"], "--si-format nosuchsorter: "
     "SpikeInterface has no such reader (it has "),
    ([], ": not a folder SpikeInterface saved (no si_folder.json, "
     "spikeinterface_info.json or spikeinterface_log.json): for a sorter's "
     "own output, name its format with --si-format"),
])
def test_the_command_line_says_what_spikeinterface_cannot_read(tmp_path,
                                                               options,
                                                               says):
    (tmp_path / "empty").mkdir()
    done = cli("units", tmp_path / "empty", "--reader", "spikeinterface",
               *options, "--band", 4, 100, "--trial-length", "3s")
    assert done.returncode != 0
    assert says in done.stderr and len(done.stderr.splitlines()) == 1, \
        done.stderr


def plant(path, how):
    """Makes a saved folder (or a phy folder) run code of its own when a
    reader trusts it; the marker file tells whether it ran."""
    marker = path / "ran"
    if how == "object property":
        np.save(path / "properties" / "note.npy",
                np.array([{"a": 1}, None, 3], dtype=object), allow_pickle=True)
        return "would unpickle", None
    if how == "foreign class":
        info = json.loads((path / "si_folder.json").read_text())
        info["class"] = "os.system"
        info["kwargs"] = {"command": f"touch {marker}"}
        (path / "si_folder.json").write_text(json.dumps(info))
        return "would build the class os.system", marker
    params = path / "params.py"
    params.write_text(f"import pathlib\npathlib.Path({str(marker)!r})"
                      f".touch()\n" + params.read_text())
    return None, marker


@pytest.mark.parametrize("which, how", [("saved", "object property"),
                                        ("saved", "foreign class"),
                                        ("phy", "params code")])
def test_nothing_of_a_folder_runs_as_code(trains, tmp_path, which, how):
    path, options = folders(trains, tmp_path)[which]
    says, marker = plant(path, how)
    done = cli("units", path, "--reader", "spikeinterface", *options,
               "--band", 4, 100, "--trial-length", "3s", "--surrogates", 0,
               "--recording-length", "30s")
    if marker is not None:
        assert not marker.exists()
    if says is None:
        # The params file is read as literals: the folder is scored.
        assert done.returncode == 0, done.stderr
        return
    assert done.returncode == 2, done.stderr
    assert says in done.stderr and "not read" in done.stderr
    assert len(done.stderr.splitlines()) == 1, done.stderr
