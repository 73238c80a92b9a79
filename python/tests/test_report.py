import json
import math

import numpy as np
import pytest

from vantorel.report import json_safe, number_text, q_values, run_on_stopped


def brute_force_q(p):
    """q_i = min over p_j >= p_i of p_j n / rank_j, by the definition."""
    kept = [(value, i) for i, value in enumerate(p) if not math.isnan(value)]
    n = len(kept)
    ranked = sorted(kept)
    q = [math.nan] * len(p)
    for value, i in kept:
        q[i] = min(1.0, min(pv * n / (rank + 1)
                            for rank, (pv, _) in enumerate(ranked)
                            if pv >= value))
    return q


@pytest.mark.parametrize("seed", range(5))
def test_q_values_match_the_definition(seed):
    rng = np.random.default_rng(seed)
    p = list(rng.uniform(0, 1, 40) ** 3)
    p[3] = p[7]  # ties
    p[11] = math.nan
    got = q_values(p)
    want = brute_force_q(p)
    assert math.isnan(got[11])
    np.testing.assert_allclose([g for i, g in enumerate(got) if i != 11],
                               [w for i, w in enumerate(want) if i != 11],
                               rtol=1e-12)
    # Never below p, and in the order of p.
    order = np.argsort([x if not math.isnan(x) else 2 for x in p])
    kept = [got[i] for i in order if not math.isnan(p[i])]
    assert kept == sorted(kept)
    assert all(got[i] >= p[i] * (1 - 1e-12) for i in range(len(p)) if i != 11)


def test_q_values_of_nothing_and_of_none():
    assert q_values([]) == []
    assert all(math.isnan(q) for q in q_values([None, float("nan")]))
    assert q_values([0.2]) == [0.2]


@pytest.mark.parametrize("value, text", [
    (0.1, "0.1"), (1 / 3, "0.3333333333333333"), (float("nan"), ""),
    (None, ""), (7, "7"), (np.int64(-3), "-3"), (np.float32(0.1),
                                                 "0.10000000149011612"),
    (1e-300, "1e-300"), (float("inf"), "inf")])
def test_number_text_reads_back_to_the_same_double(value, text):
    assert number_text(value) == text
    if text not in ("", "inf"):
        assert float(text) == float(value)


def test_json_never_holds_nan_or_infinity():
    document = json_safe({"a": float("nan"), "b": [1.5, float("inf"),
                                                   np.float64(2.0)],
                          "c": np.array([np.nan, 3.0]), "d": np.int32(4),
                          "e": (np.bool_(True), None)})
    text = json.dumps(document, allow_nan=False)
    assert json.loads(text) == {"a": None, "b": [1.5, None, 2.0],
                                "c": [None, 3.0], "d": 4, "e": [True, None]}


NAN = math.nan


@pytest.mark.parametrize("what, p, stopped, drawn_on, calls", [
    # (p-values, stopped, p once drawn on by index, the indices asked for
    # in each round)
    ("a stopped p under the largest p with q <= 0.05",
     [0.001, 0.03, 0.025, 0.6], [False, False, True, True],
     {2: 0.004}, [[2]]),
    ("at that p itself", [0.001, 0.002, 0.03], [False, False, True],
     {2: 0.028}, [[2]]),
    ("none significant: nothing drawn on", [0.2, 0.5, 0.3],
     [True, True, True], {}, []),
    ("stopped tests above the limit stay", [0.001, 0.4, 0.9],
     [False, True, True], {}, []),
    # Drawn on, a p may also come out larger: the limit then falls, and
    # what was under it has been drawn on already.
    ("a p that rises when drawn on", [0.001, 0.02, 0.015, 0.5],
     [False, True, True, False], {1: 0.3, 2: 0.012}, [[1, 2]]),
    ("untested units left out", [NAN, 0.001, 0.02, None],
     [False, False, True, False], {2: 0.01}, [[2]]),
])
def test_stopped_tests_that_may_be_significant_are_drawn_on(
        what, p, stopped, drawn_on, calls):
    asked = []

    def run_on(due):
        asked.append(list(due))
        return [drawn_on[i] for i in due]

    qs = run_on_stopped(p, stopped, run_on, 0.05)
    assert asked == calls, what
    final = [drawn_on.get(i, value) for i, value in enumerate(p)]
    assert qs == pytest.approx(q_values(final), nan_ok=True), what
    # No q <= 0.05 rests on a test left stopped.
    for i, q in enumerate(qs):
        if q <= 0.05:
            assert not stopped[i] or i in drawn_on, what
