"""The robust form's default test holds its size on neurons without a rhythm
where the burst-jitter test does not, and finds modulated neurons: shares
of a few hundred seeded units inside binomial bounds (the full matrix is
scripts/calibration_matrix.py, docs/calibration.md)."""

import math
import warnings

import numpy as np
import pytest

import vantorel

FS = 1000.0
TRIALS, SECONDS = 30, 3.0
LENGTH = int(SECONDS * FS)
K = 99
UNITS = 200
# A calibrated test puts about 5 % of null units at p <= 0.05; 19 of 200
# lies above a 5 % test's 99.9 % binomial quantile (18).
MOST_AT_005 = 19
# The mean p of a calibrated test with K = 99 is 0.505, its standard error
# over 200 units about 0.02: +-3.5 standard errors.
MEAN_P = (0.505 - 0.07, 0.505 + 0.07)


def gamma_renewal(rng, rate, shape):
    """A stationary gamma-renewal train (regular firing, no rhythm), in
    whole milliseconds; started well before the trial."""
    lead = 2.0
    count = int((SECONDS + lead) * rate * 1.5) + 50
    t = np.cumsum(rng.gamma(shape, 1.0 / (shape * rate), count)) - lead
    t = t[(t >= 0) & (t < SECONDS)]
    return np.unique(np.floor(t * FS).astype(np.int64))


def poisson(rng, rate):
    t = np.sort(rng.uniform(0, SECONDS, rng.poisson(rate * SECONDS)))
    return np.floor(t * FS).astype(np.int64)


def modulated(rng, rate, depth, hz):
    """A Poisson neuron at rate (1 + depth sin(2 pi hz t + phase)), a
    phase of its own in every trial, at most one spike a millisecond."""
    t = np.arange(LENGTH) / FS
    chance = rate / FS * (1 + depth * np.sin(2 * np.pi * hz * t +
                                             rng.uniform(0, 2 * np.pi)))
    return np.flatnonzero(rng.random(LENGTH) < chance)


def gamma_unit(rng):
    """A unit's rate (5-50 Hz) and shape (2-8), then its trials."""
    rate, shape = rng.uniform(5, 50), rng.uniform(2, 8)
    return [gamma_renewal(rng, rate, shape) for _ in range(TRIALS)]


def poisson_unit(rng):
    rate = rng.uniform(5, 50)
    return [poisson(rng, rate) for _ in range(TRIALS)]


# Cells where the burst-jitter test errs (docs/calibration.md): its groups
# and reach follow the band, not the neuron.
NULLS = {"gamma renewal in beta": ((12.0, 30.0), gamma_unit),
         "Poisson in theta": ((4.0, 12.0), poisson_unit)}


def p_values(cell, kind, seed):
    band, make = NULLS[cell]
    rng = np.random.default_rng(seed)
    ps = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        for unit in range(UNITS):
            trials = make(rng)
            r = vantorel.significance(trials, FS, LENGTH, *band, surrogates=K,
                                      seed=unit + 1, kind=kind,
                                      form="robust", sequential=False)
            ps.append(r.p_value)
    return np.array(ps)


def describe(ps):
    return (f"{int(np.sum(ps <= 0.05))} of {ps.size} at p <= 0.05, "
            f"mean p {np.mean(ps):.3f}")


@pytest.mark.parametrize("cell, seed", [("gamma renewal in beta", 11),
                                        ("Poisson in theta", 12)])
def test_the_default_test_holds_its_size_where_burst_jitter_does_not(
        cell, seed):
    assert vantorel.FORM_DEFAULT_KINDS["robust"] == "group-shuffle"
    default = p_values(cell, None, seed)
    assert not np.isnan(default).any()
    assert np.sum(default <= 0.05) <= MOST_AT_005, describe(default)
    assert MEAN_P[0] <= np.mean(default) <= MEAN_P[1], describe(default)
    # The same units under burst-jitter, whose reach follows the band:
    # too many at p <= 0.05, or a mean p outside the bounds.
    other = p_values(cell, "burst-jitter", seed)
    assert (np.sum(other <= 0.05) > MOST_AT_005 or
            not MEAN_P[0] <= np.nanmean(other) <= MEAN_P[1]), describe(other)


def test_the_default_test_finds_modulated_neurons():
    """Depth 0.4 at 15 spikes/s, 30 trials of 3 s, the frequency inside
    4-100 Hz: found, at the right frequency, in at least 85 of 100 units
    (the matrix measures 95 % on 200)."""
    rng = np.random.default_rng(13)
    found = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        for unit in range(100):
            hz = float(rng.uniform(13.6, 90.4))
            trials = [modulated(rng, 15.0, 0.4, hz) for _ in range(TRIALS)]
            r = vantorel.significance(trials, FS, LENGTH, 4.0, 100.0,
                                      surrogates=K, seed=unit + 1,
                                      form="robust", sequential=False)
            found += (r.verdict == "rhythmic" and
                      math.isclose(r.frequency, hz, abs_tol=1.0))
    assert found >= 85, f"{found} of 100"
