"""vantorel.score_units: cutting a continuous recording into trials."""

import threading

import numpy as np
import pytest

import vantorel
import vantorel.report
from vantorel import _workers, units as units_module
from support import (DRAWN_ON_DEPTHS, assert_same_bits, modulated_recording,
                     sorted_recording, unit_trials)

FS = 1000.0
L = 3000


def recording(seed, n_trials, length=L, units=(3, 7, 11)):
    """Spike times (int64, time-ordered, all units interleaved) and ids."""
    return sorted_recording(seed, n_trials * length, units,
                            [6.0 + 5 * index for index in range(len(units))],
                            4.0, FS)


def test_each_row_is_the_score_of_the_units_trials():
    times, ids = recording(1, 8)
    # One extra spike past the last complete trial: it is left out.
    times = np.append(times, 8 * L + 5)
    ids = np.append(ids, 7).astype(np.int32)
    rows = vantorel.score_units(times, ids, FS, L, 4.0, 100.0,
                                form="classic", surrogates=0)
    assert [r.unit for r in rows] == [3, 7, 11]
    for row in rows:
        trials = unit_trials(times, ids, row.unit, 8, L)
        expected = vantorel.score(trials, FS, L, 4.0, 100.0, form="classic")
        # Absolute stamps in consecutive trials give the very same result.
        absolute = vantorel.score(
            unit_trials(times, ids, row.unit, 8, L, relative=False),
            FS, L, 4.0, 100.0, form="classic")
        assert_same_bits(absolute.averaged, expected.averaged)
        count = sum(t.size for t in trials)
        assert row.spike_count == count
        assert row.firing_rate == count / (8 * L / FS)
        assert_same_bits([row.score, row.confidence, row.frequency],
                         [expected.score, expected.confidence,
                          expected.frequency])
        assert expected.scored
    assert rows[1].spike_count == np.count_nonzero(ids == 7) - 1


@pytest.mark.parametrize("dtype", [np.int64, np.uint64])
def test_sample_indices_beyond_32_bits(dtype):
    # Trials of 2^28 samples: trials 8 and 9 start beyond 2^31.
    length = 2**28
    base, ids = recording(2, 1, length=3000, units=(1, 2))
    times = np.concatenate([base + k * length for k in range(10)])
    ids = np.tile(ids, 10)
    rows = vantorel.score_units(times.astype(dtype), ids, FS, length, 4.0,
                                100.0, n_samples=10 * length, form="classic", surrogates=0)
    for row in rows:
        trials = unit_trials(times, ids, row.unit, 10, length)
        expected = vantorel.score(trials, FS, length, 4.0, 100.0, form="classic")
        assert_same_bits([row.score, row.confidence, row.frequency],
                         [expected.score, expected.confidence,
                          expected.frequency])
        assert row.spike_count == np.count_nonzero(ids == row.unit)
        # The absolute stamps of the late trials do not fit 32 bits.
        with pytest.raises(ValueError, match="outside the 32-bit range"):
            vantorel.score(unit_trials(times, ids, row.unit, 10, length,
                                        relative=False),
                           FS, length, 4.0, 100.0, form="classic")


def test_units_recording_length_and_shapes():
    times, ids = recording(3, 6)
    every = vantorel.score_units(times, ids, FS, L, 4.0, 100.0, surrogates=0)
    by_id = {r.unit: r for r in every}

    chosen = vantorel.score_units(times, ids, FS, L, 4.0, 100.0,
                                  units=[11, 3], surrogates=0)
    assert chosen == [by_id[11], by_id[3]]

    # Kilosort's n x 1 spike times and float sample indices read the same.
    column = vantorel.score_units(times[:, None], ids, FS, L, 4.0, 100.0, surrogates=0)
    floats = vantorel.score_units(times.astype(np.float64), ids, FS, L, 4.0,
                                  100.0, surrogates=0)
    assert column == every and floats == every

    # By default the recording ends with the last spike, so the partial
    # sixth trial is left out; a given length of ten trials takes in every
    # spike and adds empty trials.
    assert times.max() + 1 < 6 * L
    assert all(r.spike_count == sum(t.size for t in unit_trials(
        times, ids, r.unit, 5, L)) for r in every)
    longer = vantorel.score_units(times, ids, FS, L, 4.0, 100.0,
                                  n_samples=10 * L, form="classic", surrogates=0)
    for row in longer:
        assert row.spike_count == np.count_nonzero(ids == row.unit)
        assert row.firing_rate == row.spike_count / (10 * L / FS)
        trials = unit_trials(times, ids, row.unit, 10, L)
        assert row.score == vantorel.score(trials, FS, L, 4.0, 100.0, form="classic").score
        assert row.spike_count > by_id[row.unit].spike_count

    pairs = list(vantorel.iter_unit_scores(times, ids, FS, L, 4.0, 100.0, surrogates=0))
    assert [row for row, _ in pairs] == every
    assert all(result.half_width == 2880 for _, result in pairs)


def test_units_with_the_surrogate_test():
    times, ids = recording(5, 6)
    # Unit 20 has one spike: its average cannot be scored, so it has no
    # p-value.
    times = np.append(times, 50)
    ids = np.append(ids, 20).astype(np.int32)
    plain = vantorel.score_units(times, ids, FS, L, 4.0, 100.0,
                                 n_samples=6 * L, form="classic", surrogates=0)
    assert all(r.p_value is None and r.z is None for r in plain)
    settings = dict(surrogates=25, seed=8, kind="jitter", jitter=20)
    tested = vantorel.score_units(times, ids, FS, L, 4.0, 100.0,
                                  n_samples=6 * L, form="classic", **settings)
    assert_same_bits([list(r[:6]) for r in tested], [list(r[:6]) for r in plain])
    assert [r.unit for r in tested] == [3, 7, 11, 20]
    for row in tested:
        if row.unit == 20:
            assert np.isnan(row.p_value) and np.isnan(row.z)
            continue
        trials = unit_trials(times, ids, row.unit, 6, L)
        expected = vantorel.significance(trials, FS, L, 4.0, 100.0,
                                         form="classic", **settings)
        assert_same_bits([row.p_value, row.z], [expected.p_value, expected.z])
    # The same seed for every unit: a unit's p-value does not depend on the
    # others scored with it.
    alone = vantorel.score_units(times, ids, FS, L, 4.0, 100.0, units=[7],
                                 n_samples=6 * L, form="classic", **settings)
    # Its verdict is by q across the call's units, so only its numbers.
    assert [r[:8] for r in alone] == [r[:8] for r in tested if r.unit == 7]


TIMES, IDS = recording(4, 3)

# (name, changed arguments, message pattern)
REFUSALS = [
    ("2d_times", dict(spike_times=np.zeros((4, 2), np.int64),
                      spike_clusters=np.zeros(4, np.int32)),
     r"spike_times must be a 1-D array"),
    ("fractional_times", dict(spike_times=TIMES / FS),
     r"whole numbers.*seconds"),
    ("negative_times", dict(spike_times=TIMES - 10_000),
     r"sample indices of 0 or more"),
    ("nan_times", dict(spike_times=np.append(TIMES[:-1], np.nan)),
     r"not finite"),
    ("uint64_beyond_2_63", dict(spike_times=np.append(
        TIMES[:-1], 2**63).astype(np.uint64)), r"beyond 2\^63"),
    ("length_mismatch", dict(spike_clusters=IDS[:-1]),
     r"spike_clusters has \d+ entries but spike_times has \d+"),
    ("float_ids", dict(spike_clusters=IDS.astype(float)),
     r"integer unit ids"),
    ("unknown_unit", dict(units=[3, 99]), r"no spikes of unit\(s\) 99"),
    ("shorter_than_window", dict(trial_length=1000),
     r"The trial length of 1000 samples \(1 s\) at 1000 Hz is shorter than "
     r"the correlogram window of 1.024 s \(1024 bins of 1 ms\)"),
    ("trial_length_zero", dict(trial_length=0), r"between 1 and"),
    ("recording_shorter_than_a_trial", dict(n_samples=L - 1),
     r"shorter than one trial"),
    ("no_spikes", dict(spike_times=np.array([], np.int64),
                       spike_clusters=np.array([], np.int32)),
     r"there are no spikes"),
    ("band", dict(fmax=600.0), r"The band Fmin = 4 Hz, Fmax = 600 Hz is refused"),
    ("negative_surrogates", dict(surrogates=-1),
     r"surrogates must be between 1 and 1000000"),
    ("unknown_kind", dict(surrogates=5, kind="shuffle"),
     r"kind must be 'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter' or 'group-shuffle'"),
]


@pytest.mark.parametrize("name, changes, message", REFUSALS,
                         ids=[r[0] for r in REFUSALS])
def test_bad_input_raises_value_error(name, changes, message):
    arguments = dict(spike_times=TIMES, spike_clusters=IDS, fs=FS,
                     trial_length=L, fmin=4.0, fmax=100.0)
    arguments.update(changes)
    with pytest.raises(ValueError, match=message):
        vantorel.score_units(**arguments)


def test_units_in_parallel_give_the_rows_of_one_at_a_time():
    times, ids = recording(9, 6)
    settings = dict(n_samples=6 * L, surrogates=20, seed=4)
    serial = vantorel.score_units(times, ids, FS, L, 4.0, 100.0, threads=1,
                                  **settings)
    for threads in (2, 5, None):
        parallel = vantorel.score_units(times, ids, FS, L, 4.0, 100.0,
                                        threads=threads, **settings)
        assert [r.unit for r in parallel] == [r.unit for r in serial]
        assert_same_bits([list(r[1:8]) for r in parallel],
                         [list(r[1:8]) for r in serial], f"threads={threads}")
        assert [r.verdict for r in parallel] == [r.verdict for r in serial]
    # One at a time out of the iterator, in order, each with its result.
    results = list(vantorel.iter_unit_scores(times, ids, FS, L, 4.0, 100.0,
                                             threads=3, **settings))
    # Streamed, each verdict by its own p; the rows' numbers the same.
    assert [row[:8] for row, _ in results] == [row[:8] for row in serial]
    for row, result in results:
        assert_same_bits([result.score], [row.score])
    with pytest.raises(ValueError, match="threads"):
        vantorel.score_units(times, ids, FS, L, 4.0, 100.0, threads=0, surrogates=0)


def test_stopped_tests_that_may_be_significant_are_drawn_on_to_k():
    times, clusters = modulated_recording(DRAWN_ON_DEPTHS)
    settings = dict(fs=1000.0, trial_length=3000, fmin=4, fmax=100,
                    n_samples=60000, surrogates=1000)
    stopped = [row for row, _ in vantorel.iter_unit_scores(
        times, clusters, **settings)]
    fixed = vantorel.score_units(times, clusters, sequential=False,
                                 **settings)
    final = vantorel.score_units(times, clusters, **settings)
    limit = max(row.p_value for row, q in zip(
        stopped, vantorel.report.q_values([r.p_value for r in stopped]))
        if q <= 0.05)
    drawn_on = [s.unit for s in stopped
                if s.surrogates_used < 1000 and s.p_value <= limit]
    assert len(drawn_on) >= 2, "the fixture must stop some such tests"
    assert any(s.surrogates_used < 1000 and s.p_value > limit
               for s in stopped)
    for s, f, row in zip(stopped, fixed, final):
        expected = f if s.unit in drawn_on else s
        assert (row.p_value, row.surrogates_used) == (
            expected.p_value, expected.surrogates_used), row.unit
        if row.verdict == "rhythmic":
            assert row.surrogates_used == 1000
    # A unit whose fixed test is clear either way reads the fixed verdict;
    # one in between (0.01 < p <= 0.1) may stop on the other side of q.
    clear = [f.p_value < 0.01 or f.p_value > 0.1 for f in fixed]
    assert all(clear[:20]) and sum(clear) < len(clear)
    assert [row.verdict for row, c in zip(final, clear) if c] == [
        f.verdict for f, c in zip(fixed, clear) if c]
def test_a_long_unit_leaves_the_other_workers_scoring(monkeypatch):
    # Unit 3 holds its worker until every unit the look-ahead lets start
    # meanwhile is scored: they go on in the other workers (any free one
    # takes the next unit), and the rows still come in the units' order.
    workers = 3
    others = _workers.AHEAD * workers - 1
    ids = range(3, 3 + others + 3)
    times, clusters = sorted_recording(4, 4 * L, ids, [8.0] * len(ids),
                                       4.0, FS)
    release, done = threading.Event(), []
    real = units_module.score_unit

    def score_unit(unit, *arguments, **options):
        if unit == 3:
            assert release.wait(30), "the other units waited for unit 3"
        done.append(unit)
        if len(done) == others:
            release.set()
        return real(unit, *arguments, **options)

    monkeypatch.setattr(units_module, "score_unit", score_unit)
    rows = vantorel.score_units(times, clusters, FS, L, 4.0, 100.0,
                                threads=workers, form="classic", surrogates=0)
    assert [row.unit for row in rows] == list(ids)
    assert done.index(3) == others


@pytest.mark.parametrize("typed, says", [
    # At 30 kHz the robust form scores 1 ms bins: the refusal speaks of
    # the samples typed and of seconds, never of the bins.
    (3000, "The trial length of 3000 samples (0.1 s) at 30000 Hz is shorter "
     "than the correlogram window of 1.024 s (1024 bins of 1 ms) that Fmin "
     "= 4 Hz needs in the robust form: no Fmin fits trials this short; use "
     "trials of at least 0.2551 s (7651 samples)."),
    ("256", "The trial length of 256 samples (0.008533 s) at 30000 Hz"),
    ("0.5s", "The trial length of 15000 samples (0.5 s) at 30000 Hz is "
     "shorter than the correlogram window of 1.024 s (1024 bins of 1 ms) "
     "that Fmin = 4 Hz needs in the robust form: use trials of at least "
     "1.024 s (30691 samples), or raise Fmin to at least 11.72 Hz."),
])
def test_a_refused_trial_length_is_said_as_typed_and_in_seconds(typed, says):
    times = np.arange(0, 300_000, 997)
    with pytest.raises(ValueError) as raised:
        vantorel.score_units(times, np.zeros(times.size, int), 30000,
                             typed, 4, 100, form="robust")
    assert str(raised.value).startswith(says)
    # The shortest trial proposed is taken.
    rows = vantorel.score_units(times, np.zeros(times.size, int), 30000,
                                30691, 4, 100, form="robust")
    assert len(rows) == 1


def test_a_tested_row_holds_the_interval_only_at_p_at_most_alpha():
    # The bootstrap interval (199 scored resamples) of a tested run is
    # formed for the rows q can call rhythmic: the score's own interval
    # there, NaN bounds elsewhere.
    times, clusters = modulated_recording([0.9, 0.0, 0.0], seconds=30)
    rows = vantorel.score_units(times, clusters, 1000.0, 3000, 4, 100,
                                n_samples=30000, surrogates=99,
                                sequential=False)
    positive = [row.p_value <= 0.05 for row in rows]
    assert positive[0] and not all(positive)
    for row, at_most in zip(rows, positive):
        bounds = [row.frequency_low_hz, row.frequency_high_hz,
                  row.score_low, row.score_high]
        if not at_most:  # not formed, so neither bounds nor a note of it
            assert np.isnan(bounds).all(), row.unit
            assert "frequency interval" not in (row.note or ""), row.note
            continue
        trials = unit_trials(times, clusters, row.unit, 10, 3000)
        own = vantorel.score(trials, 1000.0, 3000, 4, 100, form="robust",
                             interval=True)
        assert own.interval_trials > 2
        assert_same_bits(bounds, [own.frequency_low, own.frequency_high,
                                  own.score_low, own.score_high])
