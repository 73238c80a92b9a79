#!/usr/bin/python3
"""Measures today's surrogate tests on simulated neurons: how often each
calls a neuron without an in-band rhythm `rhythmic` or p <= 0.05 (the
calibration matrix: null kind x band x trial count), how often it finds a
rhythm that is there (power), and how far a plain scan of the trial-summed
periodogram, tested against the same null, gets on the same neurons (the
ceiling); writes the tables and figures of docs/calibration.md into
docs/figures/.

    /usr/bin/python3 scripts/calibration_matrix.py [--quick] [--workers N]
        [--out DIR] [--part nulls|power|all] [--summarize]

Needs the package built (PYTHONPATH=build/python). Every unit's rows are
appended to a .jsonl file in DIR as they come, and a run that is started
again skips the units already there, so a long run can be stopped and
resumed; --summarize only rebuilds the tables and figures from those rows.
--quick runs a few units per cell (for a look, and to estimate how long the
full run takes). Every random draw comes from a fixed seed.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
import time
from multiprocessing import Pool
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

try:
    import vantorel  # noqa: E402
except ImportError as missing:
    sys.exit(f"calibration_matrix.py: the vantorel package is not importable "
             f"({missing}); build it and run with PYTHONPATH=build/python")
from one_answer import (_dead, _poisson_times, bin_stamps, isi_shuffle,  # noqa: E402
                        new_null, wilson)
from vantorel.report import json_safe  # noqa: E402

K = 99
FS = 1000.0
CHECK_RATES = (20000.0, 30000.0)
BANDS = {"4-100": (4.0, 100.0), "delta": (1.0, 4.0), "theta": (4.0, 12.0),
         "beta": (12.0, 30.0), "gamma": (30.0, 80.0),
         "high gamma": (80.0, 150.0)}
TRIAL_COUNTS = (30, 100, 400)
NULL_KINDS = ("poisson", "poisson-dead", "gamma", "bursting", "refractory",
              "drift-across", "drift-within", "stim-start", "stim-latency",
              "updown")
# The tests as the library runs them: the robust form with its default
# kind and the classic form with its own (the other kinds of the robust
# form side by side: scripts/null_candidates.py);
# all K surrogates drawn (the sequential rule, which stops a test once 10
# surrogates score as high, gives the same p wherever p < 10 / K, so the
# same verdicts and shares at p <= 0.05, but a different mean p).
TESTS = {"group-shuffle": {"form": "robust", "kind": "group-shuffle"},
         "classic": {"form": "classic", "kind": None}}
# The robust form's default test, whose targets the tables check.
DEFAULT_TEST = "group-shuffle"
RATE_RANGE = (2.0, 50.0)
LENGTH_RANGE = (1.5, 10.0)
ALPHA = 0.05
# One unit in this many has its 30 kHz stamps tested by the library too
# (robust form, default kind): the result must be the same bits.
LIBRARY_CHECK_EVERY = 25
# Null units of 30 trials whose index is below this are also scanned by
# the periodogram (the ceiling's own calibration).
CEILING_NULL_UNITS = 40


# --- Neurons, in continuous time (seconds) ------------------------------------

def _rate_trial(rng, fn, peak, seconds, dead_s):
    return _dead(_poisson_times(rng, fn, peak, seconds), dead_s)


def _renewal_trial(rng, draw_intervals, mean_isi, seconds):
    """A stationary renewal train: intervals from draw_intervals(n),
    started a long way before the trial so that its start is not a spike."""
    lead = max(1.0, 20 * mean_isi)
    n = int((seconds + lead) / mean_isi * 1.5 + 50)
    t = np.cumsum(draw_intervals(n)) - lead
    while t[-1] < seconds:
        t = np.r_[t, t[-1] + np.cumsum(draw_intervals(n))]
    return t[(t >= 0) & (t < seconds)]


REFRACTORY_ABSOLUTE = 0.001
REFRACTORY_FULL = 0.020


def _refractory_mean_isi(lam):
    """Mean interval of a renewal neuron whose hazard is 0 for 1 ms, rises
    linearly to lam at 20 ms and stays there."""
    a, c = REFRACTORY_ABSOLUTE, REFRACTORY_FULL - REFRACTORY_ABSOLUTE
    ramp = math.sqrt(math.pi * c / (2 * lam)) * math.erf(math.sqrt(lam * c / 2))
    return a + ramp + math.exp(-lam * c / 2) / lam


def refractory_hazard(rate):
    """The plateau hazard that gives the relative-refractory neuron its
    mean rate (bisection on the mean interval)."""
    lo, hi = rate, 1e6
    for _ in range(200):
        mid = math.sqrt(lo * hi)
        if _refractory_mean_isi(mid) > 1.0 / rate:
            lo = mid
        else:
            hi = mid
    return math.sqrt(lo * hi)


def refractory_intervals(rng, n, lam):
    """Intervals by inverting the cumulative hazard lam * G(t)."""
    a, c = REFRACTORY_ABSOLUTE, REFRACTORY_FULL - REFRACTORY_ABSOLUTE
    x = rng.exponential(1.0, n) / lam
    return np.where(x < c / 2, a + np.sqrt(2 * c * np.minimum(x, c / 2)),
                    REFRACTORY_FULL + x - c / 2)


def burst_trial(rng, seconds, rate, share, size_max, gap_s):
    """Bursts of 2..size_max spikes about gap_s apart hold `share` of the
    spikes, the rest fire alone; all at Poisson times, 1 ms dead time."""
    mean_size = (2 + size_max) / 2
    starts = rng.uniform(0, seconds, rng.poisson(rate * share / mean_size *
                                                 seconds))
    spikes = [rng.uniform(0, seconds, rng.poisson(rate * (1 - share) *
                                                  seconds))]
    for s in starts:
        k = int(rng.integers(2, size_max + 1))
        spikes.append(s + np.cumsum(np.r_[0, gap_s * rng.uniform(
            0.8, 1.2, k - 1)]))
    t = np.sort(np.concatenate(spikes))
    return _dead(t[t < seconds], 0.001)


def von_mises_kappa(depth):
    """kappa whose phase locking I1(kappa) / I0(kappa) is `depth`."""
    from scipy.special import i0e, i1e
    lo, hi = 1e-9, 200.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if i1e(mid) / i0e(mid) < depth:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def theta_cell_trial(rng, seconds, freq, p_fire=0.5, jitter_s=0.015):
    """One spike per cycle with probability p_fire, at a fixed phase plus a
    Gaussian jitter; the phase is random per trial."""
    period = 1.0 / freq
    phase = rng.uniform(0, period)
    beats = np.arange(phase - period, seconds + period, period)
    beats = beats[rng.random(beats.size) < p_fire]
    t = np.sort(beats + rng.normal(0, jitter_s, beats.size))
    return _dead(t[(t >= 0) & (t < seconds)], 0.001)


def simulate(kind, p, n_trials, rng):
    """n_trials trials (arrays of seconds in [0, length)) of one neuron."""
    seconds = p["length_ms"] / 1000.0
    rate = p["rate"]
    out = []
    if kind == "gamma":
        shape = p["shape"]

        def draw(n):
            return rng.gamma(shape, 1.0 / (rate * shape), n)
    elif kind == "refractory":
        lam = refractory_hazard(rate)

        def draw(n):
            return refractory_intervals(rng, n, lam)
    for i in range(n_trials):
        if kind in ("poisson", "poisson-dead"):
            t = _rate_trial(rng, lambda x: np.full_like(x, rate), rate,
                            seconds, p.get("dead_s", 0.0))
        elif kind in ("gamma", "refractory"):
            t = _renewal_trial(rng, draw, 1.0 / rate, seconds)
        elif kind == "bursting":
            t = burst_trial(rng, seconds, rate, p["share"], p["size_max"],
                            p["gap_s"])
        elif kind == "drift-across":
            r = rate * (1 + p["amount"] * p["sign"] *
                        (2 * i / max(1, n_trials - 1) - 1))
            t = _rate_trial(rng, lambda x, r=r: np.full_like(x, r), r,
                            seconds, 0.001)
        elif kind == "drift-within":
            slope = p["amount"] * rng.uniform(-1, 1)
            t = _rate_trial(rng, lambda x, s=slope: rate * (
                1 + s * (2 * x / seconds - 1)), rate * (1 + abs(slope)),
                seconds, 0.001)
        elif kind in ("stim-start", "stim-latency"):
            lat = 0.0
            if kind == "stim-latency":
                lat = max(0.0, p["latency_s"] + rng.normal(0, p["jitter_s"]))
            amp, tau = p["amplitude"], p["tau_s"]
            t = _rate_trial(rng, lambda x, lat=lat: rate * (
                1 + amp * np.where(x >= lat, np.exp(-(x - lat) / tau), 0)),
                rate * (1 + amp), seconds, 0.001)
        elif kind == "updown":
            freq, duty, low = p["freq"], p["duty"], p["down_over_up"]
            up = rate / (duty + low * (1 - duty))
            phase = rng.uniform(0, 1)
            t = _rate_trial(rng, lambda x: np.where(
                ((x * freq + phase) % 1.0) < duty, up, up * low), up,
                seconds, 0.001)
        elif kind == "sine":
            phase = rng.uniform(0, 2 * np.pi)
            d, f = p["depth"], p["freq"]
            t = _rate_trial(rng, lambda x: rate * (1 + d * np.sin(
                2 * np.pi * f * x + phase)), rate * (1 + d), seconds, 0.001)
        elif kind == "phase-locked":
            phase = rng.uniform(0, 2 * np.pi)
            kap, f = p["kappa"], p["freq"]
            norm = float(np.i0(kap))
            t = _rate_trial(rng, lambda x: rate * np.exp(kap * np.cos(
                2 * np.pi * f * x + phase)) / norm,
                rate * math.exp(kap) / norm, seconds, 0.001)
        elif kind == "theta-cell":
            t = theta_cell_trial(rng, seconds, p["freq"])
        else:
            raise ValueError(kind)
        out.append(t[t < seconds])
    return out


def shortest_length_ms(band):
    """The shortest trial the band's correlogram window takes at 1 kHz."""
    return vantorel.half_width(FS, *band)


def draw_null(kind, band, rng):
    """A null unit's rate, trial length and kind parameters."""
    lo_ms = max(LENGTH_RANGE[0] * 1000, shortest_length_ms(band))
    p = {"rate": float(rng.uniform(*RATE_RANGE)),
         "length_ms": int(rng.integers(int(math.ceil(lo_ms)),
                                       int(LENGTH_RANGE[1] * 1000) + 1))}
    if kind == "poisson-dead":
        p["dead_s"] = float(rng.uniform(0.001, 0.003))
    elif kind == "gamma":
        p["shape"] = float(rng.uniform(2, 8))
    elif kind == "bursting":
        p.update(share=float(rng.uniform(0.1, 0.7)),
                 size_max=int(rng.integers(2, 7)),
                 gap_s=float(rng.uniform(0.002, 0.008)))
    elif kind in ("drift-across", "drift-within"):
        p.update(amount=float(rng.uniform(0.2, 0.8)),
                 sign=float(rng.choice([-1.0, 1.0])))
    elif kind in ("stim-start", "stim-latency"):
        p.update(amplitude=float(rng.uniform(1, 5)),
                 tau_s=float(rng.uniform(0.02, 0.2)))
        if kind == "stim-latency":
            p.update(latency_s=float(rng.uniform(0.2, min(
                1.0, p["length_ms"] / 2000))),
                jitter_s=float(rng.uniform(0.01, 0.1)))
    elif kind == "updown":
        p.update(freq=float(rng.uniform(0.5, 3.0)),
                 duty=float(rng.uniform(0.2, 0.7)),
                 down_over_up=float(rng.uniform(0.0, 0.1)))
    return p


# --- Stamps and the check that every rate bins alike ------------------------

def stamps_at(trials_s, fs):
    return [np.floor(t * fs).astype(np.int64) for t in trials_s]


def same_bins(trials_s, length_ms):
    """The 20 and 30 kHz stamps counted in 1 ms bins equal the 1 kHz
    stamps, trial by trial."""
    ref = stamps_at(trials_s, FS)
    for fs in CHECK_RATES:
        length = int(length_ms * fs / FS)
        binned, lb = bin_stamps(stamps_at(trials_s, fs), fs, FS, length)
        if lb != length_ms or not all(np.array_equal(a, b)
                                      for a, b in zip(ref, binned)):
            return False
    return True


# --- Today's tests through the library --------------------------------------

def library_tests(trials, length, band, seed, names=None):
    out = {}
    for name, t in TESTS.items():
        if names is not None and name not in names:
            continue
        started = time.monotonic()
        r = vantorel.significance(trials, FS, length, *band, surrogates=K,
                                  seed=seed, kind=t["kind"], threads=1,
                                  form=t["form"], sequential=False)
        out[name] = {"p": r.p_value, "verdict": r.verdict,
                     "frequency": r.frequency, "score": r.score,
                     "band_edge": r.band_edge,
                     "reason": r.untestable_reason or r.reason,
                     "seconds": time.monotonic() - started}
    return out


def library_check(trials_s, length_ms, band, seed, at_1k):
    """The default test on the 30 kHz stamps: the same bits as at 1 kHz."""
    fs = CHECK_RATES[-1]
    r = vantorel.significance(stamps_at(trials_s, fs), fs,
                              int(length_ms * fs / FS), *band, surrogates=K,
                              seed=seed, threads=1, form="robust",
                              sequential=False)
    same = (r.score == at_1k["score"] and r.frequency == at_1k["frequency"]
            and (r.p_value == at_1k["p"] or (np.isnan(r.p_value) and
                                              np.isnan(at_1k["p"]))))
    return bool(same)


# --- The ceiling: a scan of the trial-summed periodogram ----------------------

CEILING_GRID_HZ = 1.0 / 6.0
CEILING_MEDIAN_HZ = 5.0


def periodogram_scan(binned, length, band, nfft):
    """Each trial's 1 ms counts minus the trial's mean, rectangular taper,
    zero-padded to nfft bins; |FFT|^2 summed over trials over the spike
    count; each frequency over the running median of +-5 Hz around it; the
    largest of those ratios in the band and its frequency."""
    from scipy.ndimage import median_filter
    counts = np.zeros((len(binned), length))
    for i, b in enumerate(binned):
        counts[i] = np.bincount(b, minlength=length)[:length]
    spikes = counts.sum()
    if spikes == 0:
        return float("nan"), float("nan")
    counts -= counts.mean(axis=1, keepdims=True)
    power = (np.abs(np.fft.rfft(counts, nfft, axis=1)) ** 2).sum(axis=0)
    power /= spikes
    df = FS / nfft
    half = int(round(CEILING_MEDIAN_HZ / df))
    lo = int(math.ceil(band[0] / df - 1e-9))
    hi = min(int(math.floor(band[1] / df + 1e-9)), power.size - 1)
    a, b = max(0, lo - half), min(power.size, hi + half + 1)
    # Reflected at 0 Hz, where the spectrum of a real signal mirrors.
    med = median_filter(power[a:b], size=2 * half + 1, mode="mirror")
    ratio = power[lo:hi + 1] / med[lo - a:hi - a + 1]
    k = int(np.argmax(ratio))
    return float(ratio[k]), (lo + k) * df


def group_shuffle(trials, fmax, rng):
    """The numpy twin of the library's group-shuffle on 1 ms stamps: a spike
    closer than g = min(1/fmax, half the unit's mean interval) to the one
    before joins its group; in every trial the groups and the gaps between
    them are put in random orders and laid out from the trial's first
    spike."""
    total = sum(float(t[-1] - t[0]) for t in trials if t.size > 1)
    count = sum(t.size - 1 for t in trials if t.size > 1)
    if count == 0:
        return [t.copy() for t in trials]
    g = min(FS / fmax, 0.5 * total / count)
    out = []
    for t in trials:
        if t.size < 2:
            out.append(t.copy())
            continue
        d = np.diff(t)
        starts = np.r_[0, 1 + np.flatnonzero(d >= g)]
        ends = np.r_[starts[1:], t.size]
        gaps = d[starts[1:] - 1]
        order = rng.permutation(starts.size)
        gaps = rng.permutation(gaps)
        # Each group laid out after the ones before it and their gaps.
        spans = t[ends - 1] - t[starts]
        lead = np.r_[0, np.cumsum(spans[order][:-1] + gaps)]
        sizes = ends[order] - starts[order]
        first = np.repeat(starts[order], sizes)
        within = np.arange(t.size) - np.repeat(np.cumsum(sizes) - sizes, sizes)
        out.append(t[0] + np.repeat(lead, sizes) + t[first + within] -
                   t[first])
    return out


def ceiling_test(binned, length, band, seed):
    """The scan's p from K surrogates of the default test's null (the numpy
    twin of the library's group-shuffle above)."""
    started = time.monotonic()
    nfft = int(round(FS / CEILING_GRID_HZ))
    nfft *= int(math.ceil(length / nfft))
    observed, freq = periodogram_scan(binned, length, band, nfft)
    rng = np.random.default_rng(seed + 97)
    exceed = 0
    for _ in range(K):
        s, _ = periodogram_scan(group_shuffle(binned, band[1], rng), length,
                                band, nfft)
        exceed += bool(np.isfinite(s) and s >= observed)
    p = (1 + exceed) / (K + 1) if np.isfinite(observed) else float("nan")
    return {"p": p, "frequency": freq, "score": observed,
            "seconds": time.monotonic() - started}


# --- Jobs --------------------------------------------------------------------

def unit_seed(*key) -> int:
    """A fixed 63-bit seed for a unit's key (its part, cell and index)."""
    words = [abs(hash_text(str(k))) for k in key]
    return int(np.random.SeedSequence(words).generate_state(1, np.uint64)[0]
               >> np.uint64(1))


def hash_text(text: str) -> int:
    h = 1469598103934665603
    for ch in text.encode():
        h = ((h ^ ch) * 1099511628211) % (1 << 61)
    return h


def quiet_warnings():
    """The scores' warnings (an edge, an envelope) say what one user's unit
    needs; the matrix counts verdicts, and thousands of them would bury
    its progress lines."""
    import warnings
    warnings.simplefilter("ignore", UserWarning)


def run_unit(job):
    """One unit: simulated, checked at 20 and 30 kHz, tested by every
    library test and, where asked, by the periodogram scan."""
    quiet_warnings()
    started = time.monotonic()
    seed = unit_seed(*job["key"])
    rng = np.random.default_rng(seed)
    p = job["params"]
    trials_s = simulate(job["kind"], p, job["trials"], rng)
    length = p["length_ms"]
    band = BANDS[job["band"]]
    trials = stamps_at(trials_s, FS)
    row = dict(job, seed=seed, spikes=int(sum(t.size for t in trials)),
               same_bins=same_bins(trials_s, length))
    row["tests"] = library_tests(trials, length, band, seed % (1 << 62),
                                 job.get("tests"))
    if job.get("library_check"):
        row["library_30khz_same"] = library_check(
            trials_s, length, band, seed % (1 << 62),
            row["tests"][DEFAULT_TEST])
    if job.get("ceiling"):
        row["tests"]["ceiling"] = ceiling_test(trials, length, band, seed)
    row["seconds"] = time.monotonic() - started
    return row


def null_job(kind, band, n, i, **settings):
    """Null unit i of a cell: its key, and its parameters drawn from it."""
    key = ("null", kind, band, n, i)
    rng = np.random.default_rng(unit_seed(*key, "draw"))
    return {"key": key, "part": "null", "kind": kind, "band": band,
            "trials": n, "index": i,
            "params": draw_null(kind, BANDS[band], rng), **settings}


def null_jobs(units, units_400):
    jobs = []
    for kind in NULL_KINDS:
        for band in BANDS:
            for n in TRIAL_COUNTS:
                count = units_400 if n == 400 else units
                for i in range(count):
                    jobs.append(null_job(
                        kind, band, n, i,
                        library_check=i % LIBRARY_CHECK_EVERY == 0,
                        ceiling=n == 30 and i < CEILING_NULL_UNITS))
    return jobs


POWER_DEPTHS = (0.1, 0.2, 0.4, 0.8)
POWER_TRIALS = (20, 100, 400)
STANDARD_BANDS = ("theta", "beta", "gamma", "high gamma")


def band_of(freq):
    for name in STANDARD_BANDS:
        lo, hi = BANDS[name]
        if lo <= freq < hi:
            return name
    return "high gamma"


def inner_frequency(band, rng):
    """A frequency in the band's middle 80 % (uniform)."""
    lo, hi = BANDS[band]
    return float(rng.uniform(lo + 0.1 * (hi - lo), hi - 0.1 * (hi - lo)))


def power_jobs(scale):
    """The fixed cells of the power targets (depth 0.4 with 30 trials of 3 s and depth 0.2
    with 100 trials, 15 Hz mean rate, in 4-100 Hz and each standard band
    that 3 s trials fit; theta cells with 100 and 600 trials) and a sweep
    (sine-modulated and phase-locked neurons, every depth and trial count,
    frequency log-uniform in 4-150 Hz, scored in the standard band that
    holds it, rate and trial length drawn as for the nulls)."""
    jobs = []

    def add(cell, kind, band, n, i, params):
        key = ("power", cell, band, n, i)
        jobs.append({"key": key, "part": "power", "cell": cell, "kind": kind,
                     "band": band, "trials": n, "index": i, "params": params,
                     "library_check": False, "ceiling": True})

    fixed = {"sine d0.4 30x3s": (0.4, 30), "sine d0.2 100x3s": (0.2, 100)}
    for cell, (depth, n) in fixed.items():
        for band in ("4-100",) + STANDARD_BANDS:
            for i in range(scale["fixed"]):
                rng = np.random.default_rng(unit_seed("power", cell, band, i,
                                                      "draw"))
                add(cell, "sine", band, n, i,
                    {"rate": 15.0, "length_ms": 3000, "depth": depth,
                     "freq": inner_frequency(band, rng)})
    for n in (100, 600):
        for band in ("theta", "4-100"):
            for i in range(scale["theta"]):
                rng = np.random.default_rng(unit_seed("power", "theta", n,
                                                      band, i, "draw"))
                add(f"theta cell {n}x3s", "theta-cell", band, n, i,
                    {"rate": float("nan"), "length_ms": 3000,
                     "freq": float(rng.uniform(6, 9))})
    for kind in ("sine", "phase-locked"):
        for depth in POWER_DEPTHS:
            for n in POWER_TRIALS:
                cell = f"{kind} d{depth:g} {n} trials"
                for i in range(scale["sweep"]):
                    rng = np.random.default_rng(unit_seed("power", cell, i,
                                                          "draw"))
                    band, params = sweep_neuron(kind, depth, rng)
                    add(cell, kind, band, n, i, params)
    return jobs


def sweep_neuron(kind, depth, rng):
    """A rhythmic neuron of the sweep: its frequency log-uniform in 4-150 Hz
    and the standard band that holds it, its rate and trial length drawn
    as for the nulls; (band, parameters)."""
    freq = float(np.exp(rng.uniform(np.log(4), np.log(150))))
    band = band_of(freq)
    lo_ms = max(LENGTH_RANGE[0] * 1000, shortest_length_ms(BANDS[band]))
    params = {"rate": float(rng.uniform(*RATE_RANGE)),
              "length_ms": int(rng.integers(
                  int(lo_ms), int(LENGTH_RANGE[1] * 1000) + 1)),
              "depth": depth, "freq": freq}
    if kind == "phase-locked":
        params["kappa"] = von_mises_kappa(depth)
    return band, params


# --- The window: a longer correlogram, scored in numpy ------------------------

WINDOW_BANDS = ("4-100", "beta", "gamma")
WINDOW_KINDS = ("sine", "poisson-dead", "gamma")
WINDOW_LENGTH_MS = 3000
# Today's M at 1 kHz and longer ones for trials of 3000 bins: the largest
# power of two below the trial, FFT-friendly lengths around it, and nearly
# the whole trial.
WINDOW_HALF_WIDTHS = (1536, 2048, 2560, 2900)


def trial_autocorrelations(binned, length, most):
    """Each trial's autocorrelation of its 1 ms counts at lags 0..most
    (self-pairs in lag 0, as the library counts them), exact integers."""
    nfft = 1 << int(math.ceil(math.log2(length + most + 1)))
    counts = np.zeros((len(binned), length))
    for i, b in enumerate(binned):
        counts[i] = np.bincount(b, minlength=length)[:length]
    f = np.fft.rfft(counts, nfft, axis=1)
    ac = np.fft.irfft(f * np.conj(f), nfft, axis=1)[:, :most + 1]
    return np.rint(ac)


def window_average(ac, length, half):
    """The robust form's average at half-width `half`: each qualifying
    trial's bins times L / (L - |d|) rounded to float32, summed in float32
    in trial order, over the seconds of the qualifying trials."""
    lags = np.abs(np.arange(-half, half + 1))
    factor = length / (length - lags.astype(np.float64))
    total = np.zeros(2 * half + 1, np.float32)
    q = 0
    for row in ac:
        if row[0] <= 0:
            continue
        q += 1
        total += (row[lags] * factor).astype(np.float32)
    seconds = q * float(length) / FS
    return (total.astype(np.float64) / seconds).astype(np.float32), q


def window_scores(binned, length, band, halves):
    from one_answer import score_np
    ac = trial_autocorrelations(binned, length, max(halves))
    out = {}
    for h in halves:
        avg, q = window_average(ac, length, h)
        if q == 0:
            out[h] = (float("nan"), float("nan"))
            continue
        o = score_np(avg, FS, *band, plateau="beyond")
        out[h] = (o["score"], o["frequency"])
    return out


def run_window_unit(job):
    """One unit scored at today's M (checked against the library) and at
    the longer ones, each tested against the same burst-jitter surrogates
    (the numpy twin), K of them."""
    quiet_warnings()
    started = time.monotonic()
    seed = unit_seed(*job["key"])
    rng = np.random.default_rng(seed)
    p = job["params"]
    band = BANDS[job["band"]]
    trials = stamps_at(simulate(job["kind"], p, job["trials"], rng), FS)
    length = p["length_ms"]
    today = vantorel.half_width(FS, *band)
    halves = (today,) + WINDOW_HALF_WIDTHS
    lib = vantorel.score(trials, FS, length, *band, form="robust")
    observed = window_scores(trials, length, band, halves)
    exceed = {h: 0 for h in halves}
    srng = np.random.default_rng(seed + 97)
    for _ in range(K):
        sur = window_scores(new_null(trials, length, *band, srng), length,
                            band, halves)
        for h in halves:
            exceed[h] += bool(np.isfinite(sur[h][0]) and
                              sur[h][0] >= observed[h][0])
    row = dict(job, seed=seed, today_half_width=today,
               library_score=lib.score,
               numpy_score_today=observed[today][0],
               tests={str(h): {"p": (1 + exceed[h]) / (K + 1),
                               "score": observed[h][0],
                               "frequency": observed[h][1]}
                      for h in halves})
    row["seconds"] = time.monotonic() - started
    return row


def window_jobs(units):
    jobs = []
    for kind in WINDOW_KINDS:
        for band in WINDOW_BANDS:
            for i in range(units):
                key = ("window", kind, band, 30, i)
                rng = np.random.default_rng(unit_seed(*key, "draw"))
                params = {"rate": 15.0, "length_ms": WINDOW_LENGTH_MS}
                if kind == "sine":
                    params.update(depth=0.4, freq=inner_frequency(band, rng))
                elif kind == "poisson-dead":
                    params["dead_s"] = float(rng.uniform(0.001, 0.003))
                else:
                    params["shape"] = float(rng.uniform(2, 8))
                jobs.append({"key": key, "part": "window", "kind": kind,
                             "band": band, "trials": 30, "index": i,
                             "params": params})
    return jobs


def window_markdown(rows) -> str:
    """Share found (sine) or at p <= 0.05 (nulls) at each M, and the
    agreement of the numpy score with the library's at today's M."""
    if not rows:
        return ""
    rel = [abs(r["numpy_score_today"] - r["library_score"]) /
           max(abs(r["library_score"]), 1e-30) for r in rows]
    halves = sorted({int(h) for r in rows for h in r["tests"]})
    secs = float(np.mean([r["seconds"] for r in rows]))
    out = [f"numpy score at today's M against the library's robust score: "
           f"largest relative difference {max(rel):.2e} over {len(rows)} "
           f"units; {secs:.2f} s a unit on one worker for the K + 1 scorings "
           f"at every M (numpy, the surrogates' making included).", "",
           "| kind | band | today's M | " + " | ".join(
               f"M = {h}" for h in halves) + " |",
           "|---|---|---|" + "---|" * len(halves)]
    cells = {}
    for r in rows:
        cells.setdefault((r["kind"], r["band"]), []).append(r)
    for (kind, band), rs in sorted(cells.items()):
        entries = []
        for h in halves:
            got = [r["tests"][str(h)] for r in rs if str(h) in r["tests"]]
            if not got:
                entries.append("")
                continue
            if kind == "sine":
                k = sum(number(g["p"]) <= ALPHA and abs(
                    number(g["frequency"]) - r["params"]["freq"]) <= 1.0
                    for g, r in zip(got, rs))
            else:
                k = sum(number(g["p"]) <= ALPHA for g in got)
            entries.append(pct(share(k, len(got))))
        out.append(f"| {kind} | {band} | {rs[0]['today_half_width']} | "
                   + " | ".join(entries) + " |")
    out.append("")
    return "\n".join(out)


# --- Summaries ----------------------------------------------------------------

def share(k, n):
    return {"count": int(k), "n": int(n), "share": k / n if n else float("nan"),
            "wilson95": list(wilson(int(k), int(n)))}


def number(x) -> float:
    """A value read back from the rows (NaN is written as null)."""
    return float("nan") if x is None else float(x)


def mean_p(ps):
    ps = np.asarray([number(p) for p in ps], float)
    ps = ps[np.isfinite(ps)]
    if ps.size == 0:
        return {"mean": float("nan"), "se": float("nan"),
                "interval95": [float("nan")] * 2, "n": 0}
    se = float(ps.std(ddof=1) / math.sqrt(ps.size)) if ps.size > 1 else \
        float("nan")
    m = float(ps.mean())
    return {"mean": m, "se": se, "interval95": [m - 1.96 * se, m + 1.96 * se],
            "n": int(ps.size)}


def summarize_null_cell(rows, test):
    got = [r["tests"][test] for r in rows if test in r["tests"]]
    n = len(got)
    ps = np.array([number(g["p"]) for g in got], float)
    called = sum(g.get("verdict") == "rhythmic" if test != "ceiling" else
                 bool(number(g["p"]) <= ALPHA) for g in got)
    positive = int(np.sum(ps <= ALPHA))
    verdicts = {}
    for g in got:
        v = g.get("verdict", "ceiling")
        verdicts[v] = verdicts.get(v, 0) + 1
    return {"n": n, "rhythmic": share(called, n),
            "p_at_most_0.05": share(positive, n), "mean_p": mean_p(ps),
            "untestable": int(np.isnan(ps).sum()), "verdicts": verdicts}


def found(test, g, freq):
    ok = number(g["p"]) <= ALPHA and abs(number(g["frequency"]) -
                                         freq) <= 1.0
    return bool(ok and (test == "ceiling" or g["verdict"] == "rhythmic"))


def in_band_rhythm(row) -> bool:
    """Up/down states whose own frequency lies inside the band (0.5-3 Hz
    states in delta, 1-4 Hz) are a rhythm in the band, not a null."""
    lo, hi = BANDS[row["band"]]
    return row["kind"] == "updown" and lo <= row["params"]["freq"] <= hi


def summarize(rows):
    nulls = [r for r in rows if r["part"] == "null"
             and not in_band_rhythm(r)]
    in_band = [r for r in rows if r["part"] == "null" and in_band_rhythm(r)]
    power = [r for r in rows if r["part"] == "power"]
    tests = list(TESTS) + ["ceiling"]
    out = {"K": K, "alpha": ALPHA, "null_cells": {}, "power_cells": {},
           "units": {"null": len(nulls), "power": len(power),
                     "in_band_updown_left_out": len(in_band)}}
    cells = {}
    for r in nulls:
        cells.setdefault((r["kind"], r["band"], r["trials"]), []).append(r)
    out["null_cell_count"] = len(cells)
    for (kind, band, n), rs in sorted(cells.items()):
        out["null_cells"][f"{kind} | {band} | {n}"] = {
            "kind": kind, "band": band, "trials": n,
            **{t: summarize_null_cell(rs, t) for t in tests
               if any(t in r["tests"] for r in rs)}}
    pooled = {}
    for t in tests:
        rs = [r["tests"][t] for r in nulls if t in r["tests"]]
        if not rs:
            continue
        ps = np.array([number(g["p"]) for g in rs], float)
        called = sum(g.get("verdict") == "rhythmic" if t != "ceiling" else
                     bool(number(g["p"]) <= ALPHA) for g in rs)
        renewal = [r["tests"][t]["p"] for r in nulls if t in r["tests"]
                   and r["kind"] in ("poisson", "poisson-dead", "gamma")]
        pooled[t] = {"rhythmic": share(called, len(rs)),
                     "p_at_most_0.05": share(int(np.sum(ps <= ALPHA)),
                                             len(rs)),
                     "mean_p": mean_p(ps),
                     "mean_p_poisson_gamma": mean_p(renewal)}
    out["null_pooled"] = pooled
    out["in_band_updown"] = {t: summarize_null_cell(in_band, t)
                             for t in TESTS} if in_band else {}
    pcells = {}
    for r in power:
        pcells.setdefault((r["cell"], r["band"]), []).append(r)
    for (cell, band), rs in sorted(pcells.items()):
        entry = {"cell": cell, "band": band, "n": len(rs)}
        for t in tests:
            got = [(r["tests"][t], r["params"]["freq"]) for r in rs
                   if t in r["tests"]]
            if got:
                entry[t] = share(sum(found(t, g, f) for g, f in got),
                                 len(got))
                entry[t]["mean_p"] = mean_p([g["p"] for g, _ in got])["mean"]
        pcells[(cell, band)] = entry
        out["power_cells"][f"{cell} | {band}"] = entry
    # The sweep by cell over every band it drew.
    sweep = {}
    for r in power:
        if "trials" in r["cell"] and not r["cell"].startswith("theta"):
            sweep.setdefault(r["cell"], []).append(r)
    out["power_sweep"] = {}
    for cell, rs in sorted(sweep.items(), key=lambda x: (
            x[1][0]["kind"], x[1][0]["params"]["depth"], x[1][0]["trials"])):
        entry = {"n": len(rs)}
        for t in tests:
            got = [(r["tests"][t], r["params"]["freq"]) for r in rs
                   if t in r["tests"]]
            entry[t] = share(sum(found(t, g, f) for g, f in got), len(got))
        out["power_sweep"][cell] = entry
    out["same_bins_1_20_30khz"] = {
        "units": len(rows), "identical": int(sum(r["same_bins"]
                                                 for r in rows))}
    checked = [r["library_30khz_same"] for r in rows
               if "library_30khz_same" in r]
    out["library_30khz_same_bits"] = {"units": len(checked),
                                      "identical": int(sum(checked))}
    out["seconds_per_unit"] = {
        f"{part} {n}": float(np.mean([r["seconds"] for r in rows
                                      if r["part"] == part
                                      and r["trials"] == n]))
        for part in ("null", "power") for n in sorted({r["trials"]
                                                       for r in rows})
        if any(r["part"] == part and r["trials"] == n for r in rows)}
    out["targets"] = targets(out)
    return out


def targets(s):
    """The calibration and power targets, for the default test."""
    t = DEFAULT_TEST
    cells = s["null_cells"]
    res = {}
    over = [(name, c[t]) for name, c in cells.items() if t in c and (
        c[t]["rhythmic"]["share"] > 19 / 200 or
        c[t]["p_at_most_0.05"]["share"] > 19 / 200)]
    res["cells_over_19_of_200"] = {
        "count": len(over), "of": len(cells),
        "cells": {name: {"rhythmic": c["rhythmic"]["count"],
                         "p_at_most_0.05": c["p_at_most_0.05"]["count"],
                         "n": c["n"]} for name, c in over}}
    clear = [name for name, c in cells.items() if t in c and c[t]["n"] and (
        c[t]["rhythmic"]["wilson95"][0] > ALPHA or
        c[t]["p_at_most_0.05"]["wilson95"][0] > ALPHA)]
    res["cells_whose_interval_lies_above_5pct"] = {"count": len(clear),
                                                   "of": len(cells),
                                                   "cells": clear}
    pooled = s["null_pooled"].get(t)
    if pooled:
        res["pooled_at_most_6pct"] = {
            "rhythmic": pooled["rhythmic"]["share"],
            "p_at_most_0.05": pooled["p_at_most_0.05"]["share"],
            "met": pooled["rhythmic"]["share"] <= 0.06 and
            pooled["p_at_most_0.05"]["share"] <= 0.06}
        mp = pooled["mean_p_poisson_gamma"]["mean"]
        res["pooled_mean_p_poisson_gamma_0.48_0.53"] = {
            "mean_p": mp, "met": 0.48 <= mp <= 0.53}
    biased = {}
    for name, c in cells.items():
        if c["kind"] in ("poisson", "poisson-dead", "gamma") and t in c:
            m = c[t]["mean_p"]
            if not (abs(m["mean"] - 0.505) <= 3.5 * m["se"]):
                biased[name] = {"mean_p": m["mean"], "se": m["se"]}
    n_renewal = sum(c["kind"] in ("poisson", "poisson-dead", "gamma")
                    for c in cells.values())
    res["poisson_gamma_cells_mean_p_off_0.505"] = {
        "count": len(biased), "of": n_renewal, "cells": biased}
    power = {}
    for name, c in s["power_cells"].items():
        if t in c and "ceiling" in c:
            power[name] = {"default": c[t]["share"],
                           "ceiling": c["ceiling"]["share"],
                           "gap_points": 100 * (c["ceiling"]["share"] -
                                                c[t]["share"])}
    res["power_vs_ceiling"] = power
    return res


# --- Figures --------------------------------------------------------------------

def figure(w, h):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    fig = Figure(figsize=(w, h), layout="constrained")
    FigureCanvasAgg(fig)
    return fig


def plot_nulls(s, path):
    tests = [t for t in list(TESTS) if t in s["null_pooled"]]
    cols = [(b, n) for b in BANDS for n in TRIAL_COUNTS]
    fig = figure(15, 4.2 * len(tests) + 0.6)
    axes = fig.subplots(len(tests), 1, squeeze=False)[:, 0]
    from matplotlib.colors import LinearSegmentedColormap
    cmap = LinearSegmentedColormap.from_list(
        "calib", [(0, "#2166ac"), (0.25, "#f7f7f7"), (0.5, "#fddbc7"),
                  (1, "#b2182b")])
    for ax, t in zip(axes, tests):
        grid = np.full((len(NULL_KINDS), len(cols)), np.nan)
        text = {}
        for i, kind in enumerate(NULL_KINDS):
            for j, (b, n) in enumerate(cols):
                c = s["null_cells"].get(f"{kind} | {b} | {n}", {}).get(t)
                if c and c["n"]:
                    v = c["p_at_most_0.05"]["share"]
                    grid[i, j] = v
                    text[i, j] = (f"{c['p_at_most_0.05']['count']}/"
                                  f"{c['rhythmic']['count']}/{c['n']}"
                                  f"\n{c['mean_p']['mean']:.2f}")
        im = ax.imshow(grid, cmap=cmap, vmin=0, vmax=0.2, aspect="auto")
        for (i, j), tx in text.items():
            ax.text(j, i, tx, ha="center", va="center", fontsize=6)
        ax.set_yticks(range(len(NULL_KINDS)))
        ax.set_yticklabels(NULL_KINDS, fontsize=8)
        ax.set_xticks(range(len(cols)))
        ax.set_xticklabels([f"{b}\n{n}" if n == 30 else f"\n{n}"
                            for b, n in cols], fontsize=7)
        for j in range(3, len(cols), 3):
            ax.axvline(j - 0.5, color="k", lw=0.8)
        ax.set_title(f"{t}{' (robust form)' if TESTS[t]['form'] == 'robust' else ' form (isi-shuffle)'}: "
                     "share at p <= 0.05 (colour); in each cell: at p <= 0.05"
                     " / called rhythmic / units, and the mean p", fontsize=10)
        fig.colorbar(im, ax=ax, shrink=0.9, label="share p <= 0.05 "
                     "(5 % expected)")
    fig.suptitle(f"neurons without an in-band rhythm: null kind x band "
                 f"(Hz) x trials, K = {K}, 1 kHz stamps "
                 f"({s['units']['null']} units)")
    fig.savefig(path, dpi=110)


def plot_power(s, path):
    tests = list(TESTS) + ["ceiling"]
    colours = dict(zip(tests, ("C0", "C1", "C2", "C3", "C4")))
    order = {b: i for i, b in enumerate(BANDS)}
    fixed = sorted([(name, c) for name, c in s["power_cells"].items()
                    if "x3s" in c["cell"]],
                   key=lambda x: (x[1]["cell"], order[x[1]["band"]]))
    fig = figure(15, 11)
    top, bottom = fig.subfigures(2, 1, height_ratios=[1, 1.25])
    ax = top.subplots(1, 1)
    width = 0.8 / len(tests)
    for i, t in enumerate(tests):
        vals = np.array([c.get(t, {}).get("share", np.nan) for _, c in fixed])
        lo = np.array([c.get(t, {}).get("wilson95", [np.nan] * 2)[0]
                       for _, c in fixed])
        hi = np.array([c.get(t, {}).get("wilson95", [np.nan] * 2)[1]
                       for _, c in fixed])
        x = np.arange(len(fixed)) + i * width
        ax.bar(x, vals, width, label=t, color=colours[t])
        ax.errorbar(x, vals, yerr=[np.clip(vals - lo, 0, None),
                                   np.clip(hi - vals, 0, None)],
                    fmt="none", ecolor="k", lw=0.6)
    ax.axhline(0.9, color="grey", ls=":", lw=0.8)
    ax.set_xticks(np.arange(len(fixed)) + 0.4 - width / 2)
    ax.set_xticklabels([f"{c['cell']}\n{c['band']} Hz\n(n = {c['n']})"
                        for _, c in fixed], fontsize=7)
    ax.set_ylim(0, 1.05)
    ax.set_ylabel("share found\n(rhythmic, frequency within 1 Hz)")
    ax.set_title("fixed cells: sine-modulated neurons at 15 Hz, 3 s trials, "
                 "frequency in the band's middle 80 %; theta cells: one spike "
                 "per 6-9 Hz cycle with p = 0.5, jitter 15 ms", fontsize=10)
    ax.legend(fontsize=8, ncol=4, loc="upper left")
    axes = bottom.subplots(2, len(POWER_TRIALS), sharex=True, sharey=True)
    for r, kind in enumerate(("sine", "phase-locked")):
        for c, n in enumerate(POWER_TRIALS):
            a = axes[r, c]
            for t in tests:
                ys, ls, hs = [], [], []
                for d in POWER_DEPTHS:
                    e = s["power_sweep"].get(f"{kind} d{d:g} {n} trials",
                                             {}).get(t)
                    ys.append(e["share"] if e else np.nan)
                    ls.append(e["wilson95"][0] if e else np.nan)
                    hs.append(e["wilson95"][1] if e else np.nan)
                a.errorbar(POWER_DEPTHS, ys, yerr=[np.clip(np.subtract(
                    ys, ls), 0, None), np.clip(np.subtract(hs, ys), 0, None)],
                    marker="o", ms=4, capsize=2, lw=1, color=colours[t],
                    label=t)
            e = s["power_sweep"].get(f"{kind} d0.1 {n} trials", {})
            a.set_title(f"{kind}, {n} trials (n = {e.get('n', 0)} per depth)",
                        fontsize=9)
            a.axhline(0.9, color="grey", ls=":", lw=0.8)
            a.set_ylim(-0.03, 1.05)
            if r == 1:
                a.set_xlabel("modulation depth (phase-locked: vector "
                             "strength)")
            if c == 0:
                a.set_ylabel("share found")
    axes[0, 0].legend(fontsize=7)
    bottom.suptitle("sweep: 4-150 Hz (log-uniform) scored in the standard "
                    "band that holds it, rates 2-50 Hz, trials of 1.5-10 s",
                    fontsize=10)
    fig.suptitle(f"power of today's tests and of the periodogram scan "
                 f"(the ceiling) on the same neurons, K = {K}; dotted: 90 %")
    fig.savefig(path, dpi=110)


# --- Tables for the docs ------------------------------------------------------

def pct(e) -> str:
    lo, hi = (min(max(x, 0.0), 1.0) for x in e["wilson95"])
    return (f"{100 * e['share']:.1f} % ({e['count']}/{e['n']}; "
            f"{100 * lo:.1f}–{100 * hi:.1f})")


def markdown(s) -> str:
    """The tables of docs/calibration.md, as this run measured them."""
    out = [f"<!-- written by scripts/calibration_matrix.py; K = {K}; "
           f"{s['units']['null']} null units in {s['null_cell_count']} "
           f"cells, {s['units']['power']} power units -->", ""]
    tests = [t for t in list(TESTS) + ["ceiling"] if t in s["null_pooled"]]
    out += ["### Pooled over every null cell", "",
            "| test | called `rhythmic` | p ≤ 0.05 | mean p | mean p, "
            "Poisson and gamma cells |", "|---|---|---|---|---|"]
    for t in tests:
        e = s["null_pooled"][t]
        m, mr = e["mean_p"], e["mean_p_poisson_gamma"]
        out.append(f"| {t} | {pct(e['rhythmic'])} | "
                   f"{pct(e['p_at_most_0.05'])} | {m['mean']:.3f} ± "
                   f"{1.96 * m['se']:.3f} | {mr['mean']:.3f} ± "
                   f"{1.96 * mr['se']:.3f} |")
    out.append("")
    for t in list(TESTS):
        if t not in s["null_pooled"]:
            continue
        out += [f"### {t}: every null cell", "",
                "Each entry: units at p ≤ 0.05 / called `rhythmic` / units, "
                "and the mean p.", "",
                "| kind | trials | " + " | ".join(BANDS) + " |",
                "|---|---|" + "---|" * len(BANDS)]
        for kind in NULL_KINDS:
            for n in TRIAL_COUNTS:
                cells = []
                for b in BANDS:
                    c = s["null_cells"].get(f"{kind} | {b} | {n}", {}).get(t)
                    if not c or not c["n"]:
                        cells.append("")
                        continue
                    k5, kr = c["p_at_most_0.05"]["count"], \
                        c["rhythmic"]["count"]
                    bold = "**" if max(k5, kr) > 19 / 200 * c["n"] else ""
                    cells.append(f"{bold}{k5}/{kr}/{c['n']}{bold}, "
                                 f"{c['mean_p']['mean']:.2f}")
                out.append(f"| {kind} | {n} | " + " | ".join(cells) + " |")
        out.append("")
    out += ["### Worst cells", "", "Ranked by the lower end of the 95 % "
            "interval of the share at p ≤ 0.05 (then of the share called "
            "`rhythmic`), so that a cell of few units does not top the list "
            "by chance.", ""]
    for t in tests:
        ranked = sorted(((name, c[t]) for name, c in s["null_cells"].items()
                         if t in c and c[t]["n"]),
                        key=lambda x: (-x[1]["p_at_most_0.05"]["wilson95"][0],
                                       -x[1]["rhythmic"]["wilson95"][0]))[:8]
        out += [f"{t}:", "", "| cell (kind, band, trials) | p ≤ 0.05 | "
                "called `rhythmic` | mean p |", "|---|---|---|---|"]
        for name, c in ranked:
            out.append(f"| {name.replace(' | ', ', ')} | "
                       f"{pct(c['p_at_most_0.05'])} | {pct(c['rhythmic'])} | "
                       f"{c['mean_p']['mean']:.3f} |")
        out.append("")
    t = DEFAULT_TEST
    ranked = sorted(((name, c[t]) for name, c in s["null_cells"].items()
                     if t in c and c[t]["n"]),
                    key=lambda x: -x[1]["rhythmic"]["wilson95"][0])[:8]
    out += [f"{t}, ranked by the share called `rhythmic`:", "",
            "| cell (kind, band, trials) | called `rhythmic` | p ≤ 0.05 | "
            "mean p |", "|---|---|---|---|"]
    for name, c in ranked:
        out.append(f"| {name.replace(' | ', ', ')} | {pct(c['rhythmic'])} | "
                   f"{pct(c['p_at_most_0.05'])} | {c['mean_p']['mean']:.3f} |")
    out.append("")
    if s["power_cells"]:
        out += ["### Power: the fixed cells", "",
                "Found: verdict `rhythmic` (the ceiling: p ≤ 0.05) and the "
                "frequency within 1 Hz of the neuron's.", "",
                "| cell | band | " + " | ".join(list(TESTS) + ["ceiling"]) +
                " |", "|---|---|" + "---|" * (len(TESTS) + 1)]
        order = {b: i for i, b in enumerate(BANDS)}
        for name, c in sorted(s["power_cells"].items(),
                              key=lambda x: (x[1]["cell"],
                                             order[x[1]["band"]])):
            if "x3s" not in c["cell"]:
                continue
            out.append(f"| {c['cell']} | {c['band']} | " + " | ".join(
                pct(c[t]) if t in c else "" for t in
                list(TESTS) + ["ceiling"]) + " |")
        out += ["", "### Power: the sweep (4–150 Hz, each in its standard "
                "band)", "", "| cell | " + " | ".join(
                    list(TESTS) + ["ceiling"]) + " |",
                "|---|" + "---|" * (len(TESTS) + 1)]
        for cell, c in s["power_sweep"].items():
            out.append(f"| {cell} | " + " | ".join(
                pct(c[t]) if t in c else "" for t in
                list(TESTS) + ["ceiling"]) + " |")
        out.append("")
    tg = s["targets"]
    out += ["### The default test against the targets", ""]
    over = tg["cells_over_19_of_200"]
    out.append(f"- cells above 19 of 200 (9.5 %), called `rhythmic` or at "
               f"p ≤ 0.05: {over['count']} of {over['of']}")
    e = tg["cells_whose_interval_lies_above_5pct"]
    out.append(f"- cells whose 95 % interval lies wholly above 5 % (called "
               f"`rhythmic` or at p ≤ 0.05): {e['count']} of {e['of']}")
    if "pooled_at_most_6pct" in tg:
        e = tg["pooled_at_most_6pct"]
        out.append(f"- pooled: {100 * e['rhythmic']:.2f} % `rhythmic`, "
                   f"{100 * e['p_at_most_0.05']:.2f} % at p ≤ 0.05 "
                   f"(target ≤ 6 %: {'met' if e['met'] else 'not met'})")
        e = tg["pooled_mean_p_poisson_gamma_0.48_0.53"]
        out.append(f"- mean p pooled over the Poisson and gamma cells: "
                   f"{e['mean_p']:.3f} (target 0.48–0.53: "
                   f"{'met' if e['met'] else 'not met'})")
    e = tg["poisson_gamma_cells_mean_p_off_0.505"]
    out.append(f"- Poisson and gamma cells whose mean p lies outside "
               f"0.505 ± 3.5 standard errors: {e['count']} of {e['of']}")
    out.append("")
    if s.get("in_band_updown"):
        out += ["Up/down states whose own frequency lies in the band (delta, "
                "1–4 Hz) are rhythms in the band, left out of the null cells:",
                ""]
        for t, c in s["in_band_updown"].items():
            out.append(f"- {t}: `rhythmic` {pct(c['rhythmic'])}, p ≤ 0.05 "
                       f"{pct(c['p_at_most_0.05'])}, verdicts "
                       + ", ".join(f"{k} {v}" for k, v in
                                   sorted(c["verdicts"].items())))
        out.append("")
    ch = s["same_bins_1_20_30khz"]
    lc = s["library_30khz_same_bits"]
    out += [f"Checks: the 20 and 30 kHz stamps binned at 1 ms equal the "
            f"1 kHz stamps in {ch['identical']} of {ch['units']} units; the "
            f"library's default test on the 30 kHz stamps gave the same "
            f"score, frequency and p in {lc['identical']} of {lc['units']} "
            f"units checked.", ""]
    return "\n".join(out)


# --- Running ------------------------------------------------------------------

def unfinished(jobs, rows_path):
    """The jobs whose rows are not in rows_path yet (a run started again
    goes on where it stopped)."""
    done = {tuple(r["key"]) for r in read_rows(rows_path)}
    return [j for j in jobs if tuple(j["key"]) not in done]


def append_rows(todo, worker, rows_path, workers, every, what="units"):
    """worker(job) for every job on `workers` processes, each row appended
    to rows_path as it comes, a progress line every `every` rows."""
    started = time.monotonic()
    with Pool(workers) as pool, rows_path.open("a") as sink:
        for k, row in enumerate(pool.imap_unordered(worker, todo), 1):
            sink.write(json.dumps(json_safe(row)) + "\n")
            sink.flush()
            if k % every == 0 or k == len(todo):
                el = time.monotonic() - started
                print(f"{k}/{len(todo)} {what}, {el:.0f} s, about "
                      f"{el / k * (len(todo) - k):.0f} s left", flush=True)


def read_rows(path):
    rows = []
    if path.exists():
        for line in path.read_text().splitlines():
            try:
                rows.append(json.loads(line))
            except json.JSONDecodeError:
                pass  # a line a running job has not finished
    return rows


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="a few units per cell, for a look")
    parser.add_argument("--workers", type=int, default=6,
                        help="worker processes, each scoring one unit at a "
                        "time on one thread (default 6)")
    parser.add_argument("--out", type=Path, help="where the rows, tables and "
                        "figures go (default docs/figures)",
                        default=Path(__file__).resolve().parent.parent /
                        "docs" / "figures")
    parser.add_argument("--part", choices=("nulls", "power", "all",
                                           "window", "drop", "redraw"),
                        default="all",
                        help="window: a longer correlogram window in numpy, "
                        "on its own rows; drop: how much one trial of 400 "
                        "moves a rhythmic neuron's score; redraw: the "
                        "default test's null cells above 19 of 200 drawn "
                        "again with --redraw-units new units (none part of "
                        "all)")
    parser.add_argument("--redraw-units", type=int, default=1000,
                        help="units per cell of --part redraw")
    parser.add_argument("--window-units", type=int, default=60,
                        help="units per cell of --part window")
    parser.add_argument("--units", type=int, default=200,
                        help="null units per cell of 30 and 100 trials")
    parser.add_argument("--units-400", type=int, default=60,
                        help="null units per cell of 400 trials")
    parser.add_argument("--summarize", action="store_true",
                        help="only the tables and figures from the rows "
                        "already written")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.units < 1 or args.units_400 < 1:
        parser.error("--units and --units-400 must be at least 1")
    args.out.mkdir(parents=True, exist_ok=True)
    stem = "calibration-quick" if args.quick else "calibration"
    if args.part == "window":
        return window_main(args, stem)
    if args.part == "drop":
        return drop_main(args, stem)
    if args.part == "redraw":
        return redraw_main(args, stem)
    rows_path = args.out / f"{stem}-rows.jsonl"
    if args.quick:
        units, units_400 = 3, 1
        scale = {"fixed": 4, "theta": 2, "sweep": 2}
    else:
        units, units_400 = args.units, args.units_400
        scale = {"fixed": 200, "theta": 100, "sweep": 30}
    jobs = []
    if args.part in ("nulls", "all"):
        jobs += null_jobs(units, units_400)
    if args.part in ("power", "all"):
        jobs += power_jobs(scale)
    n_cells = len({(j["kind"], j["band"], j["trials"]) for j in jobs
                   if j["part"] == "null"})
    n_power = len({(j["cell"], j["band"]) for j in jobs
                   if j["part"] == "power"})
    print(f"{n_cells} null cells ({len(NULL_KINDS)} kinds x {len(BANDS)} "
          f"bands x {len(TRIAL_COUNTS)} trial counts), {n_power} power "
          f"cells; {len(jobs)} units, K = {K}", flush=True)
    if not args.summarize:
        todo = unfinished(jobs, rows_path)
        # Unit i of every cell before unit i + 1, so that a run stopped
        # early leaves every cell with about as many units; the costly
        # ones first within a round.
        todo.sort(key=lambda j: (j["index"], -j["trials"] *
                                 j["params"]["length_ms"]))
        print(f"{len(jobs) - len(todo)} units already in {rows_path.name}, "
              f"{len(todo)} to run on {args.workers} workers", flush=True)
        append_rows(todo, run_unit, rows_path, args.workers, 200)
    rows = read_rows(rows_path)
    summary = summarize(rows)
    summary["settings"] = {"K": K, "stamps_hz": FS, "bands": BANDS,
                           "trial_counts": TRIAL_COUNTS,
                           "null_kinds": NULL_KINDS,
                           "rate_range_hz": RATE_RANGE,
                           "length_range_s": LENGTH_RANGE,
                           "quick": args.quick,
                           "ceiling_null_units_of_30_trials":
                               CEILING_NULL_UNITS,
                           "library_30khz_check_every": LIBRARY_CHECK_EVERY}
    (args.out / f"{stem}.json").write_text(json.dumps(json_safe(summary),
                                                      indent=1))
    (args.out / f"{stem}-tables.md").write_text(markdown(summary))
    if any(r["part"] == "null" for r in rows):
        plot_nulls(summary, args.out / f"{stem}-nulls.png")
    if any(r["part"] == "power" for r in rows):
        plot_power(summary, args.out / f"{stem}-power.png")
    print(f"{summary['units']['null']} null units in "
          f"{summary['null_cell_count']} cells, {summary['units']['power']} "
          f"power units; tables in {args.out / (stem + '.json')}", flush=True)
    return 0


# --- One trial of 400 left out -------------------------------------------------

DROP_TRIALS = 400
DROP_LEFT_OUT = 20


def drop_units(count):
    """Rhythmic neurons of 400 trials as the power sweep draws them (sine-
    modulated and phase-locked, depths 0.4 and 0.8, the frequency
    log-uniform in 4-150 Hz and scored in its standard band)."""
    units = []
    for kind in ("sine", "phase-locked"):
        for depth in (0.4, 0.8):
            for i in range(count):
                rng = np.random.default_rng(unit_seed("drop", kind, depth, i))
                band, params = sweep_neuron(kind, depth, rng)
                units.append({"kind": kind, "band": band, "params": params,
                              "seed": unit_seed("drop", kind, depth, i, "s")})
    return units


def run_drop_unit(unit):
    """The robust score with every trial, and with each of 20 trials left
    out in turn: the largest relative change."""
    quiet_warnings()
    rng = np.random.default_rng(unit["seed"])
    p = unit["params"]
    trials = stamps_at(simulate(unit["kind"], p, DROP_TRIALS, rng), FS)
    band = BANDS[unit["band"]]
    full = vantorel.score(trials, FS, p["length_ms"], *band, form="robust",
                          threads=1)
    left = rng.choice(DROP_TRIALS, DROP_LEFT_OUT, replace=False)
    changes = []
    for k in left:
        kept = trials[:k] + trials[k + 1:]
        r = vantorel.score(kept, FS, p["length_ms"], *band, form="robust",
                           threads=1)
        changes.append(abs(r.score - full.score) / full.score)
    return dict(unit, score=full.score, frequency=full.frequency,
                max_change=float(max(changes)),
                median_change=float(np.median(changes)))


def drop_main(args, stem) -> int:
    units = drop_units(2 if args.quick else 10)
    with Pool(args.workers) as pool:
        rows = pool.map(run_drop_unit, units, chunksize=1)
    worst = max(rows, key=lambda r: r["max_change"])
    lines = ["| neuron | units | largest change | median of the units' "
             "largest | units over 10 % |", "|---|---|---|---|---|"]
    for kind in ("sine", "phase-locked"):
        for depth in (0.4, 0.8):
            cell = [r for r in rows if r["kind"] == kind and
                    r["params"]["depth"] == depth]
            m = [r["max_change"] for r in cell]
            lines.append(f"| {kind}, depth {depth:g} | {len(cell)} | "
                         f"{100 * max(m):.1f} % | {100 * np.median(m):.1f} % "
                         f"| {sum(x > 0.1 for x in m)} |")
    lines += ["", f"Each unit: {DROP_TRIALS} trials, its score with every "
              f"trial and with each of {DROP_LEFT_OUT} trials left out in "
              "turn (robust form, the unit's standard band). The largest "
              f"change: {100 * worst['max_change']:.1f} % ({worst['kind']}, "
              f"depth {worst['params']['depth']:g}, "
              f"{worst['params']['freq']:.1f} Hz in {worst['band']}, "
              f"{worst['params']['rate']:.1f} spikes/s, "
              f"{worst['params']['length_ms']} ms trials)."]
    table = "\n".join(lines) + "\n"
    (args.out / f"{stem}-drop.md").write_text(table)
    print(table)
    return 0


# --- The cells above 19 of 200, drawn again ------------------------------------

REDRAW_FIRST_INDEX = 100000  # new units: indices (so seeds) no cell used
REDRAW_LIMIT = 0.065


def redraw_main(args, stem) -> int:
    """Each null cell of the default test above 19 of 200 in the matrix's
    tables, up/down states apart (a slow state's harmonics lie in the
    band, and there the verdict, not the p, is what answers), drawn again
    with new units, the default test only."""
    summary = json.loads((args.out / f"{stem}.json").read_text())
    over = summary["targets"]["cells_over_19_of_200"]["cells"]
    cells = [tuple(name.split(" | ")) for name in over]
    cells = [(kind, band, int(n)) for kind, band, n in cells
             if kind != "updown"]
    jobs = []
    for kind, band, n in cells:
        for i in range(REDRAW_FIRST_INDEX, REDRAW_FIRST_INDEX +
                       args.redraw_units):
            jobs.append(null_job(kind, band, n, i, library_check=False,
                                 ceiling=False, tests=[DEFAULT_TEST]))
    rows_path = args.out / f"{stem}-redraw-rows.jsonl"
    todo = unfinished(jobs, rows_path)
    print(f"{len(cells)} cells drawn again, {len(todo)} units to run on "
          f"{args.workers} workers", flush=True)
    append_rows(todo, run_unit, rows_path, args.workers, 500)
    rows = [r for r in read_rows(rows_path)
            if r["index"] >= REDRAW_FIRST_INDEX]
    lines = [f"{DEFAULT_TEST}, each cell above 19 of 200 drawn again "
             f"({args.redraw_units} new units; at most "
             f"{100 * REDRAW_LIMIT:g} % to pass):", "",
             "| cell (kind, band, trials) | first draw: p ≤ 0.05 | again: "
             "p ≤ 0.05 | again: called `rhythmic` | again: mean p | |",
             "|---|---|---|---|---|---|"]
    for kind, band, n in cells:
        got = [r for r in rows if (r["kind"], r["band"], r["trials"]) ==
               (kind, band, n)]
        c = summarize_null_cell(got, DEFAULT_TEST)
        first = over[f"{kind} | {band} | {n}"]
        worst = max(c["p_at_most_0.05"]["share"], c["rhythmic"]["share"])
        lines.append(f"| {kind}, {band}, {n} | {first['p_at_most_0.05']}/"
                     f"{first['n']} | {pct(c['p_at_most_0.05'])} | "
                     f"{pct(c['rhythmic'])} | {c['mean_p']['mean']:.3f} | "
                     f"{'passes' if worst <= REDRAW_LIMIT else 'fails'} |")
    table = "\n".join(lines) + "\n"
    (args.out / f"{stem}-redraw.md").write_text(table)
    print(table)
    return 0


def window_main(args, stem) -> int:
    rows_path = args.out / f"{stem}-window-rows.jsonl"
    jobs = window_jobs(2 if args.quick else args.window_units)
    if not args.summarize:
        todo = sorted(unfinished(jobs, rows_path), key=lambda j: j["index"])
        print(f"{len(todo)} window units to run on {args.workers} workers",
              flush=True)
        append_rows(todo, run_window_unit, rows_path, args.workers, 30,
                    "window units")
    table = window_markdown(read_rows(rows_path))
    (args.out / f"{stem}-window.md").write_text(table)
    print(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
