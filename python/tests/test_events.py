"""Trials around events: which spikes each window holds, what is dropped,
and that scoring them is scoring the same trials built by hand."""

import re

import numpy as np
import pytest

import vantorel
from support import assert_same_bits, rhythmic_train


def by_definition(spikes, starts, length):
    """Trial k: the spikes s_k <= t < s_k + length, as t - s_k."""
    spikes = np.sort(np.asarray(spikes, dtype=np.int64))
    return [spikes[(spikes >= s) & (spikes < s + length)] - s
            for s in starts]


@pytest.mark.parametrize("spikes, events, window, unit, length, starts, "
                         "dropped", [
    # Seconds at 1 kHz, rounded to the nearest sample: 0.1004 s -> 100,
    # 0.2996 s -> 300; window -0.05 s .. 0.1 s -> -50 .. 100.
    ([40, 50, 149, 150, 260, 399], [0.1004, 0.2996], (-0.05, 0.1), "s",
     150, [50, 250], 0),
    # The same in samples; the first window starts before 0 and is dropped.
    ([0, 5, 10, 20], [3, 10], (-5, 5), "samples", 10, [5], 1),
    # Overlapping windows share spikes.
    ([10, 12, 14], [10, 11], (0, 5), "samples", 5, [10, 11], 0),
    # Window past the recording's end (length 30) dropped; ends at 30 kept.
    ([1, 25, 29], [20, 25], (0, 10), "samples", 10, [20], 1),
    # Spikes in any order, and n x 1 as Kilosort writes them.
    ([[9], [3], [7], [3]], [0], (0, 10), "samples", 10, [0], 0),
    # No events, no trials.
    ([1, 2], [], (0, 10), "samples", 10, [], 0),
])
def test_windows(spikes, events, window, unit, length, starts, dropped):
    cut = vantorel.trials_from_events(spikes, events, window, 1000.0,
                                      unit=unit, recording_length=30
                                      if unit == "samples" else None)
    assert cut.trial_length == length and cut.dropped == dropped
    assert cut.starts.tolist() == starts
    expected = by_definition(np.ravel(spikes), starts, length)
    assert [t.tolist() for t in cut.trials] == [t.tolist() for t in expected]


def test_random_events_against_the_definition():
    rng = np.random.default_rng(11)
    spikes = rng.integers(0, 200_000, 5000)
    events = rng.uniform(-1.0, 7.0, 40)  # s at 30 kHz, some outside
    cut = vantorel.trials_from_events(spikes, events, (-0.25, 0.75), 30000.0,
                                      recording_length=200_000)
    starts = np.rint(events * 30000).astype(np.int64) - 7500
    inside = (starts >= 0) & (starts + 30000 <= 200_000)
    assert cut.dropped == np.count_nonzero(~inside) > 0
    assert cut.starts.tolist() == starts[inside].tolist()
    for got, want in zip(cut.trials, by_definition(spikes, starts[inside],
                                                   30000)):
        assert got.tolist() == want.tolist()


def test_scores_as_the_same_trials_by_hand():
    fs = 1000.0
    rng = np.random.default_rng(3)
    spikes = np.floor(rhythmic_train(rng, 0, 60_000, 9.0, 0.01, 4.0, fs))
    events = 0.7 + 3.1 * np.arange(18)
    cut = vantorel.trials_from_events(spikes, events, (-0.5, 2.5), fs)
    by_hand = by_definition(spikes, np.rint(events * fs) - 500, 3000)
    got = vantorel.score(cut.trials, fs, cut.trial_length, 4, 100)
    want = vantorel.score(by_hand, fs, 3000, 4, 100)
    assert_same_bits([got.score, got.confidence, got.frequency],
                     [want.score, want.confidence, want.frequency])
    assert_same_bits(got.averaged, want.averaged)


@pytest.mark.parametrize("window, unit, message", [
    ((0.5, 0.5), "s", "has zero length"),
    ((0.5, 0.2), "s", "has negative length"),
    ((0.0, 0.0001), "s", "has zero length in samples"),  # 0.1 samples
    ((3, 3), "samples", "has zero length"),
    ((0, 1), "min", "unit must be 's', 'samples' or 'ms'"),
    (5, "s", "window must be a pair"),
    ((0, 1.5), "samples", "window in samples must be whole numbers"),
])
def test_refused_windows(window, unit, message):
    with pytest.raises(ValueError, match=message):
        vantorel.trials_from_events([1, 2], [1.0], window, 1000.0, unit=unit)


@pytest.mark.parametrize("spikes, message", [
    ([0.5, 1.0], "fractional values"),
    ([-3, 4], "of 0 or more"),
])
def test_refused_spikes(spikes, message):
    with pytest.raises(ValueError, match=message):
        vantorel.trials_from_events(spikes, [0.0], (0, 1), 1000.0)


@pytest.mark.parametrize("name, content, column, expected", [
    ("e.txt", "# onsets\n1.5 2.5\n3.25,4\n", None, [1.5, 2.5, 3.25, 4.0]),
    ("e.csv", "onset,kind\n1.5,a\n2.0,b\n", "onset", [1.5, 2.0]),
    ("e.tsv", "t\n0.25\n0.5\n", None, [0.25, 0.5]),
])
def test_read_events(tmp_path, name, content, column, expected):
    (tmp_path / name).write_text(content)
    assert vantorel.read_events(tmp_path / name, column).tolist() == expected


def test_read_events_npy(tmp_path):
    np.save(tmp_path / "e.npy", np.array([[10], [20]], dtype=np.int64))
    assert vantorel.read_events(tmp_path / "e.npy").tolist() == [10.0, 20.0]


@pytest.mark.parametrize("name, content, column, message", [
    ("e.csv", "onset,kind\n1,a\n", "start", "has no column 'start' "
     "(columns: onset, kind)"),
    ("e.csv", "onset,kind\n1,a\n", None, "name one with --events-column"),
    ("e.csv", "onset\n1\nsoon\n", "onset", "line 3: onset 'soon' is not a "
     "number"),
    ("e.txt", "1 2 x\n", None, "line 1: 'x' is not a number"),
    ("e.txt", "1 nan\n", None, "must be finite"),
    ("e.npy", b"not numpy", None, "not a readable .npy array"),
    ("missing.csv", None, None, "does not exist"),
])
def test_bad_event_files(tmp_path, name, content, column, message):
    path = tmp_path / name
    if isinstance(content, bytes):
        path.write_bytes(content)
    elif content is not None:
        path.write_text(content)
    with pytest.raises(ValueError, match=re.escape(message)) as raised:
        vantorel.read_events(path, column)
    assert str(path) in str(raised.value)
