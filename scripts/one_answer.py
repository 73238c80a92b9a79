#!/usr/bin/python3
"""Measures why the central-peak removal is a knife edge at high sampling
rates, how the score, frequency and peak bounds depend on the rate the
stamps are counted in, and how candidate robust forms (counting the stamps
in bins, the overlap correction, leaving out the lag-0 bin, a walk that a
single step cannot stop) and surrogate tests behave on simulated neurons;
writes the figures and the numbers of docs/one-answer.md into docs/figures/.

    /usr/bin/python3 scripts/one_answer.py [--quick] [--workers N] [--out DIR]

Needs the package built (PYTHONPATH=build/python). --quick runs small grids
for a look in a few minutes. Every random draw comes from a fixed seed.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
import time
from fractions import Fraction
from multiprocessing import Pool
from pathlib import Path

import numpy as np

import vantorel
from vantorel.report import json_safe

RATES = (1000.0, 20000.0, 24414.0625, 30000.0)
BAND = (4.0, 100.0)
SECONDS = 3.0
MEAN_RATE = 15.0
TAN10 = math.tan(10 * 0.017453292519943295)


# --- Neurons, in continuous time (seconds) --------------------------------

def _poisson_times(rng, rate_fn, peak, seconds):
    """Inhomogeneous Poisson by thinning: rate_fn(t) <= peak."""
    count = rng.poisson(peak * seconds)
    t = np.sort(rng.uniform(0, seconds, count))
    keep = rng.random(count) * peak < rate_fn(t)
    return t[keep]


def _dead(t, dead_s):
    if dead_s <= 0 or t.size < 2:
        return t
    kept = [t[0]]
    for x in t[1:]:
        if x - kept[-1] >= dead_s:
            kept.append(x)
    return np.asarray(kept)


def sine_trial(rng, seconds, rate, freq, depth, dead_s=0.001):
    phase = rng.uniform(0, 2 * np.pi)
    fn = lambda t: rate * (1 + depth * np.sin(2 * np.pi * freq * t + phase))
    return _dead(_poisson_times(rng, fn, rate * (1 + depth), seconds), dead_s)


def gamma_trial(rng, seconds, rate, shape=4.0):
    n = int(rate * seconds * 2 + 20)
    isi = rng.gamma(shape, 1.0 / (rate * shape), n)
    t = np.cumsum(isi) - rng.uniform(0, isi[:20].sum())
    return t[(t >= 0) & (t < seconds)]


def burst_trial(rng, seconds, rate):
    # Half the spikes in bursts of 3-5 spikes 3-5 ms apart, half single.
    burst_rate = rate * 0.5 / 4.0
    starts = rng.uniform(0, seconds, rng.poisson(burst_rate * seconds))
    spikes = [rng.uniform(0, seconds, rng.poisson(rate * 0.5 * seconds))]
    for s in starts:
        k = rng.integers(3, 6)
        spikes.append(s + np.cumsum(np.r_[0, rng.uniform(0.003, 0.005,
                                                          k - 1)]))
    t = np.sort(np.concatenate(spikes))
    return _dead(t[t < seconds], 0.002)


def updown_trial(rng, seconds, rate, freq):
    """Up/down states: square-wave rate at freq (4x rate up, 0.1x down)."""
    phase = rng.uniform(0, 1)
    fn = lambda t: np.where(((t * freq + phase) % 1.0) < 0.5, 1.9 * rate,
                            0.1 * rate)
    return _dead(_poisson_times(rng, fn, 1.9 * rate, seconds), 0.002)


def stim_trial(rng, seconds, rate):
    """A rate jump to 4x for the first 100 ms of every trial."""
    fn = lambda t: np.where(t < 0.1, 4 * rate, rate)
    return _dead(_poisson_times(rng, fn, 4 * rate, seconds), 0.002)


def make_unit(kind, params, trials, seed, seconds=SECONDS):
    """A list of trials (arrays of seconds) of one simulated neuron."""
    rng = np.random.default_rng(seed)
    out = []
    for i in range(trials):
        if kind == "sine":
            t = sine_trial(rng, seconds, params.get("rate", MEAN_RATE),
                           params["freq"], params["depth"])
        elif kind == "poisson":
            fn = lambda t: np.full_like(t, MEAN_RATE)
            t = _dead(_poisson_times(rng, fn, MEAN_RATE, seconds), 0.002)
        elif kind == "gamma":
            t = gamma_trial(rng, seconds, MEAN_RATE)
        elif kind == "bursting":
            t = burst_trial(rng, seconds, MEAN_RATE)
        elif kind in ("slow", "slow12"):
            t = updown_trial(rng, seconds, MEAN_RATE, params["freq"])
        elif kind == "slow12sine":
            t = sine_trial(rng, seconds, MEAN_RATE, params["freq"], 0.8,
                           0.002)
        elif kind == "drift":
            r = MEAN_RATE * (0.3 + 1.4 * i / max(1, trials - 1))
            fn = lambda t, r=r: r * (0.8 + 0.4 * t / seconds)
            t = _dead(_poisson_times(rng, fn, 1.2 * r, seconds), 0.002)
        elif kind == "stim":
            t = stim_trial(rng, seconds, MEAN_RATE)
        else:
            raise ValueError(kind)
        out.append(t)
    return out


def stamps(trials_s, fs):
    """Stamps at fs: floor(t * fs), as a rig's clock would give them."""
    return [np.floor(t * fs).astype(np.int64) for t in trials_s]


# --- Counting stamps in bins, exactly --------------------------------------

def exact_rate(fs) -> Fraction:
    """fs as the exact rational number its double holds (24414.0625 is
    390625/16)."""
    return Fraction(float(fs))


def bin_stamps(trials, fs, bin_rate, length):
    """Each trial's stamps counted in bins of 1/bin_rate s:
    bin = floor(offset * bin_rate / fs) in exact integer arithmetic
    (fs = p/q: floor(offset * bin_rate * q / p)), offset the stamp's
    place in its trial (stamp mod length), and the trial's length in bins
    ceil(length * bin_rate / fs), so that every stamp of [0, length) has a
    bin inside its trial."""
    r = exact_rate(fs)
    br = Fraction(bin_rate)
    factor = br / r  # bins per sample, exact
    num, den = factor.numerator, factor.denominator
    lb = -((-length * num) // den)  # ceil
    out = []
    for t in trials:
        t = np.asarray(t, dtype=np.int64)
        seg, off = np.divmod(t, length)
        out.append(seg * lb + (off * num) // den)
    return out, int(lb)


# --- The scorer, re-implemented (single-precision storage, double sums) ---

def gaussian_smooth(x, sigma):
    """Ascending-offset sums in double of float32 weights times float32
    samples, reflected at both ends, stored in float32."""
    x = np.asarray(x, np.float32)
    n = x.size
    s = float(np.float32(sigma))
    h = int(np.rint(np.float32(3.0 * s)))
    j = np.arange(-h, h + 1, dtype=np.float64)
    w = (np.exp(-(j * j) / (2.0 * s * s)) *
         (1.0 / (math.sqrt(6.283185307179586) * s))).astype(np.float32)
    k = np.arange(-h, n + h)
    k = np.where(k < 0, -k, k)
    k = np.where(k >= n, 2 * n - k - 2, k)
    ext = x[k].astype(np.float64)
    acc = np.zeros(n)
    wd = w.astype(np.float64)
    nz = np.flatnonzero(wd)
    for t in nz:
        acc += wd[t] * ext[t:t + n]
    return acc.astype(np.float32), w, h


def peak_walk(v, centre, scale, span=1):
    """The central-peak walk on float32 values v with a float32 scale;
    span = 1 is the scorer's walk. span > 1 compares the mean slope over
    the next span segments instead (a walk a single step cannot stop).
    Returns left, right and where each phase ended."""
    n = v.size
    vd = v.astype(np.float64)
    s = float(np.float32(scale))
    t_left = float(np.float32(TAN10))
    t_right = -TAN10

    def rising(i):
        a = max(i + 1 - span, 0)
        return (vd[i + 1] - vd[a]) / (i + 1 - a) * s

    def falling(i):
        b = min(i - 1 + span, n - 2)
        return (vd[b] - vd[i - 1]) / (b - i + 1) * s

    l = centre
    d = rising(l)
    while l > 0 and not (d > t_left):
        l -= 1
        d = rising(l)
    top_left = l
    while l > 0 and d > t_left:
        l -= 1
        d = rising(l)
    r = centre
    e = falling(r)
    while r < n - 2 and e >= t_right:
        r += 1
        e = falling(r)
    top_right = r
    while r < n - 2 and not (e >= t_right):
        r += 1
        e = falling(r)
    return l, r, top_left, top_right


def blackman_spectrum(x):
    n = x.size
    i = np.arange(n, dtype=np.float64)
    a = i * 6.283185307179586 / (n - 1)
    b = i * 12.566370614359172 / (n - 1)
    w = 0.42 - 0.5 * np.cos(a) + 0.08 * np.cos(b)
    y = (w * x.astype(np.float64)).astype(np.float32).astype(np.float64)
    f = np.fft.fft(y)
    h = n // 2
    return (np.abs(f[:h]) / h).astype(np.float32)


def score_np(averaged, fs, fmin, fmax, lag0="keep", span=1, trace=False,
             plateau="bounds"):
    """The scorer on an averaged correlogram (float32), with options the
    library does not have: lag0="mean" sets the lag-0 bin to the mean of
    its two neighbours before smoothing; span > 1 walks on mean slopes over
    span segments; plateau="beyond" fills the flattened stretch with the
    mean of the light copy over sigma_strong bins beyond each bound instead
    of the mean of the two bound bins."""
    a = np.asarray(averaged, np.float32).copy()
    n = a.size
    h = n // 2
    if lag0 == "mean":
        a[h] = np.float32((float(a[h - 1]) + float(a[h + 1])) * 0.5)
    g = min(134.0 / (fmax * 1.5), 2.0)
    sig_l = np.float32((fs * 0.001) * g)
    sig_s = np.float32((fs * 0.001) * (268.0 / (fmin * 1.5)))
    light, _, _ = gaussian_smooth(a, sig_l)
    strong, w, hs = gaussian_smooth(a, sig_s)
    top = float(strong.max())
    bottom = min(float(strong.min()), 0.0)
    scale = np.float32(n / (top - bottom))
    left, right, tl, tr = peak_walk(strong, h, scale, span)
    if plateau == "beyond":
        w = max(1, int(round(float(sig_s))))
        side = np.r_[light[max(0, left - w):left],
                     light[right + 1:right + 1 + w]].astype(np.float64)
        level = np.float32(side.mean()) if side.size else light[left]
    else:
        level = np.float32((float(light[left]) + float(light[right])) * 0.5)
    flat = light.copy()
    flat[left:right + 1] = level
    mags = blackman_spectrum(flat[:2 * h])
    mean = np.float32(mags.astype(np.float64).sum() / float(np.float32(h)))
    lo = int(np.rint(np.float32(n / fs * fmin)))
    hi = int(np.rint(np.float32(n / fs * fmax)))
    k = lo + int(np.argmax(mags[lo:hi + 1]))
    out = {"score": float(mags[k]) / float(mean),
           "frequency": fs * 0.5 * k / h, "bounds": (left, right),
           "index": k, "lo": lo, "hi": hi, "spectrum": mags,
           "flattened": flat, "half_width": h}
    if trace:
        out.update(strong=strong, light=light, scale=float(scale),
                   top_left=tl, top_right=tr, kernel_half=hs,
                   kernel_edge=float(w[0]), kernel_peak=float(w[hs]))
    return out


# --- Measures of one result -------------------------------------------------

def bounds_ms(bounds, m, rate):
    return 1000.0 * (bounds[1] - bounds[0]) / 2.0 / rate


def remains_ratio(flattened, bounds, m):
    """What is left at the bounds against the flattened correlogram beyond
    them: the plateau value (mean of the light copy at both bounds) over
    the median of the flattened bins outside [left, right]."""
    f = np.asarray(flattened, np.float64)
    left, right = bounds
    outside = np.r_[f[:left], f[right + 1:]]
    med = np.median(outside) if outside.size else np.nan
    return float(f[m] / med) if med > 0 else float("nan")


def band_edge(spectrum, lo, hi, index):
    """'low' when the band peak is the band's first bin and some bin from 1
    to lo - 1 is larger; 'high' when it is the last bin and some bin above
    hi is larger; else ''."""
    s = np.asarray(spectrum)
    if index == lo and lo > 1 and s[1:lo].max() > s[lo]:
        return "low"
    if index == hi and hi + 1 < s.size and s[hi + 1:].max() > s[hi]:
        return "high"
    return ""


def lib_row(r, rate, fmin, fmax):
    m = r.half_width
    n = 2 * m + 1
    lo = int(np.rint(np.float32(n / rate * fmin)))
    hi = int(np.rint(np.float32(n / rate * fmax)))
    if not r.scored or r.peak_bounds is None:
        return {"score": float("nan"), "frequency": float("nan"),
                "bounds_ms": float("nan"), "remains": float("nan"),
                "edge": "", "confidence": r.confidence}
    idx = lo + int(np.argmax(r.spectrum[lo:hi + 1]))
    return {"score": r.score, "frequency": r.frequency,
            "bounds_ms": bounds_ms(r.peak_bounds, m, rate),
            "remains": remains_ratio(r.flattened, r.peak_bounds, m),
            "edge": band_edge(r.spectrum, lo, hi, idx),
            "confidence": r.confidence}


def np_row(o, rate):
    m = o["half_width"]
    return {"score": o["score"], "frequency": o["frequency"],
            "bounds_ms": bounds_ms(o["bounds"], m, rate),
            "remains": remains_ratio(o["flattened"], o["bounds"], m),
            "edge": band_edge(o["spectrum"], o["lo"], o["hi"], o["index"])}


# --- Forms ----------------------------------------------------------------

def score_forms(trials_s, rate, seconds=SECONDS, full=True):
    """Every form on the same spikes stamped at `rate`."""
    length = int(math.floor(seconds * rate))
    st = stamps(trials_s, rate)
    out = {}
    r = vantorel.score(st, rate, length, *BAND, form="classic")
    out["classic"] = lib_row(r, rate, *BAND)
    widths = (0.5, 1.0, 2.0) if full else (1.0,)
    for b in widths:
        br = 1000.0 / b
        binned, lb = bin_stamps(st, rate, br, length)
        rb = vantorel.score(binned, br, lb, *BAND, form="classic")
        out[f"a{b:g}"] = lib_row(rb, br, *BAND)
        if b != 1.0:
            continue
        rc = vantorel.score(binned, br, lb, *BAND, correction="overlap", form="classic")
        out["b"] = lib_row(rc, br, *BAND)
        avg = rc.averaged.astype(np.float32)
        out["c"] = np_row(score_np(avg, br, *BAND, lag0="mean"), br)
        out["d"] = np_row(score_np(avg, br, *BAND, lag0="mean", span=SPAN),
                          br)
        out["e"] = np_row(score_np(avg, br, *BAND, lag0="mean",
                                   plateau="beyond"), br)
        out["f"] = np_row(score_np(avg, br, *BAND, plateau="beyond"), br)
        out["b_check"] = abs(score_np(avg, br, *BAND)["score"] - rc.score) \
            / max(rc.score, 1e-30)
    return out


SPAN = 5  # bins of 1 ms: the walk compares mean slopes over 5 ms


# --- Part 1: why the walk stops at the top ----------------------------------

def walk_cause(quick):
    cases = {"poisson30": ("poisson", {}, 30),
             "sine40_400": ("sine", {"freq": 40, "depth": 0.4}, 400)}
    out = {}
    for name, (kind, params, n) in cases.items():
        trials_s = make_unit(kind, params, n, 5)
        out[name] = {}
        for rate in RATES:
            length = int(math.floor(SECONDS * rate))
            r = vantorel.score(stamps(trials_s, rate), rate, length, *BAND, form="classic")
            avg = r.averaged.astype(np.float32)
            o = score_np(avg, rate, *BAND, trace=True)
            m = o["half_width"]
            s = o["strong"].astype(np.float64)
            sc = o["scale"]
            near = slice(m - 40, m + 41)
            slopes = np.diff(s[near]) * sc
            ulp = float(np.spacing(o["strong"][m]))
            # The step a single count makes where it enters the kernel's
            # edge: kernel edge weight x (one count / total seconds) x scale.
            seconds_total = r.qualifying_trials * length / rate
            edge_step = o["kernel_edge"] / seconds_total * sc
            # Slope of the smoothed lag-0 delta alone, one bin off the top
            # (curvature of the peak) against the threshold.
            sig = (rate * 0.001) * (268.0 / (BAND[0] * 1.5))
            delta_curv = float(avg[m]) * o["kernel_peak"] / sig ** 2 * sc
            lag0_only = np.zeros_like(avg)
            lag0_only[m] = avg[m]
            rest = avg.copy()
            rest[m] = 0
            s_rest, _, _ = gaussian_smooth(rest, np.float32(sig))
            rest_slopes = np.diff(s_rest[near].astype(np.float64)) * sc
            tl, tr = o["top_left"], o["top_right"]
            left, right = o["bounds"]
            out[name][f"{rate:g}"] = {
                "library_bounds": list(r.peak_bounds),
                "numpy_bounds": list(o["bounds"]),
                "same_bounds": tuple(r.peak_bounds) == tuple(o["bounds"]),
                "score_library": r.score, "score_numpy": o["score"],
                "bounds_ms": [(left - m) * 1000 / rate,
                              (right - m) * 1000 / rate],
                "off_top_ended_at_bins": [tl - m, tr - m],
                "flank_ended_at_bins": [left - m, right - m],
                "flank_steps": [tl - left, right - tr],
                "scale": sc, "threshold": TAN10,
                "top_value": float(o["strong"][m]),
                "ulp_at_top": ulp, "ulp_scaled": ulp * sc,
                "kernel_half_width": o["kernel_half"],
                "kernel_edge_over_peak": o["kernel_edge"] / o["kernel_peak"],
                "one_count_edge_step_scaled": edge_step,
                "delta_curvature_scaled_per_bin": delta_curv,
                "bins_below_threshold_from_curvature": TAN10 / delta_curv,
                "lag0_bin": float(avg[m]),
                "mean_bin_10_100ms": float(avg[m + int(0.01 * rate):
                                               m + int(0.1 * rate)].mean()),
                "slopes_scaled_near0": slopes.tolist(),
                "slopes_without_lag0_near0": rest_slopes.tolist(),
                "max_abs_slope_within_1ms": float(np.abs(
                    slopes[40 - int(0.001 * rate) - 1:
                           40 + int(0.001 * rate)]).max()),
                "curve_ms": ((np.arange(-40, 41)) * 1000 / rate).tolist(),
                "curve_scaled": ((s[near] - s[m]) * sc).tolist(),
            }
            print(f"cause {name} {rate:g}: bounds lib {r.peak_bounds} np "
                  f"{o['bounds']} off-top {tl - m},{tr - m} edge step "
                  f"{edge_step:.3f} curvature {delta_curv:.4f}", flush=True)
    return out


# --- Part 2/3: populations ---------------------------------------------------

def population(quick):
    rng = np.random.default_rng(2026)
    units = []
    n_rhythmic = 16 if quick else 96
    n_null = 5 if quick else 30
    counts = (30, 100, 400)
    for i in range(n_rhythmic):
        units.append(("sine", {"freq": float(np.exp(rng.uniform(np.log(4),
                                                                np.log(80)))),
                               "depth": [0.1, 0.2, 0.4, 0.8][i % 4]},
                      counts[(i // 4) % 3], 1000 + i))
    for kind in ("poisson", "gamma", "bursting", "drift", "stim"):
        for i in range(n_null):
            units.append((kind, {}, counts[i % 3], 2000 + 100 * len(units) + i))
    for i in range(n_null):
        units.append(("slow", {"freq": float(rng.uniform(0.5, 3.0))},
                      counts[i % 3], 5000 + i))
    return units


def run_unit(unit):
    kind, params, n, seed = unit
    trials_s = make_unit(kind, params, n, seed)
    row = {"kind": kind, "params": params, "trials": n, "seed": seed,
           "rates": {}}
    for rate in RATES:
        row["rates"][f"{rate:g}"] = score_forms(trials_s, rate)
    return row


# --- Stability against dropping one trial ------------------------------------

def drop_job(args):
    trials_s, drop, form, rate = args
    kept = trials_s if drop is None else trials_s[:drop] + trials_s[drop + 1:]
    length = int(math.floor(SECONDS * rate))
    st = stamps(kept, rate)
    if form == "classic":
        return vantorel.score(st, rate, length, *BAND, form="classic").score
    binned, lb = bin_stamps(st, rate, 1000.0, length)
    if form == "a":
        return vantorel.score(binned, 1000.0, lb, *BAND, form="classic").score
    rc = vantorel.score(binned, 1000.0, lb, *BAND, correction="overlap", form="classic")
    if form == "b":
        return rc.score
    avg = rc.averaged.astype(np.float32)
    return score_np(avg, 1000.0, *BAND, lag0="keep" if form == "f" else "mean",
                    span=SPAN if form == "d" else 1,
                    plateau="beyond" if form in "ef" else "bounds")["score"]


STABILITY_UNITS = {
    "15 Hz, depth 0.4": {"freq": 40.0, "depth": 0.4},
    "30 Hz, depth 0.8": {"freq": 40.0, "depth": 0.8, "rate": 30.0},
}


def stability(pool, quick):
    drops = np.random.default_rng(3).choice(400, 10 if quick else 40,
                                            replace=False)
    jobs = []
    keys = []
    for unit, params in STABILITY_UNITS.items():
        trials_s = make_unit("sine", params, 400, 77)
        for form, rate in (("classic", 30000.0), ("classic", 20000.0),
                           ("classic", 1000.0), ("a", 30000.0),
                           ("b", 30000.0), ("c", 30000.0), ("d", 30000.0),
                           ("e", 30000.0), ("f", 30000.0)):
            for drop in [None] + [int(d) for d in drops]:
                jobs.append((trials_s, drop, form, rate))
                keys.append((unit, form, rate, drop))
    values = pool.map(drop_job, jobs, chunksize=1)
    out = {}
    for (unit, form, rate, drop), v in zip(keys, values):
        key = f"{unit}: {form}@{rate:g}"
        out.setdefault(key, {"full": None, "dropped": {}})
        if drop is None:
            out[key]["full"] = v
        else:
            out[key]["dropped"][drop] = v
    for key, d in out.items():
        full = d["full"]
        ch = np.array([abs(v - full) / full for v in d["dropped"].values()])
        d["max_change"] = float(ch.max())
        d["median_change"] = float(np.median(ch))
        d["share_over_10pct"] = float((ch > 0.1).mean())
        print(f"drop {key}: full {full:.1f} max change {ch.max():.3f}",
              flush=True)
    return out


# --- Surrogates ----------------------------------------------------------------

def new_null(binned, lb, fmin, fmax, rng, bin_rate=1000.0):
    """Burst-keeping jitter in rate-rescaled time ("rescaled burst jitter").

    1. Trial-locked rate: the trials' spike counts per bin, summed over the
       trials, smoothed by a Gaussian of sigma = 10 ms (reflected at the
       trial's ends), plus 1 % of its mean (no zero rate), then
       u(x) = cumulative sum normalised so that the trial maps onto [0, lb).
    2. Groups: runs of spikes whose successive intervals are below
       g = 1 / fmax (10 ms for fmax = 100 Hz) move together; each keeps
       its spikes' offsets from its first spike, in bins.
    3. Each group's first spike moves in rescaled time by an offset drawn
       uniformly from [-J, J], J = 1 / (2 fmin) in rescaled seconds (the
       trial's mean rate makes rescaled and real seconds alike on average),
       reflected at 0 and at lb - 1 - the group's extent; it is then mapped
       back to a bin by the inverse of u (the first bin whose u reaches it).
    4. In order of their new places, a group that would start less than
       the unit's shortest interval (over all its trials) after the end of
       the group before it is drawn again (up to 8 rounds); one that still
       clashes starts that interval after it, so no interval shorter than
       any the neuron made appears (the dead time).
    5. The spikes are sorted in every trial.
    """
    sig = 0.010 * bin_rate
    total = np.zeros(lb)
    for b in binned:
        np.add.at(total, b[(b >= 0) & (b < lb)], 1.0)
    x = np.arange(-int(4 * sig), int(4 * sig) + 1)
    kern = np.exp(-x * x / (2 * sig * sig))
    kern /= kern.sum()
    pad = len(x) // 2
    ext = np.r_[total[pad:0:-1], total, total[-2:-pad - 2:-1]]
    rate = np.convolve(ext, kern, mode="valid")[:lb]
    rate = rate + 0.01 * rate.mean() + 1e-12
    cum = np.r_[0.0, np.cumsum(rate)]
    cum = cum / cum[-1] * lb  # u at bin edges, u(0) = 0, u(lb) = lb
    gap = 1.0 / fmax * bin_rate
    intervals = [np.diff(np.sort(b)) for b in binned if b.size > 1]
    least = int(min((x.min() for x in intervals if x.size), default=0))
    jit = 1.0 / (2 * fmin) * bin_rate
    out = []
    for b in binned:
        if b.size == 0:
            out.append(b)
            continue
        b = np.sort(b)
        starts = np.r_[True, np.diff(b) >= gap]
        gid = np.cumsum(starts) - 1
        first = b[starts]
        extent = np.zeros(first.size, dtype=np.int64)
        np.maximum.at(extent, gid, b - first[gid])
        u = cum[first] + 0.5 * (cum[first + 1] - cum[first])
        hi = lb - 1 - extent
        ucap = cum[np.clip(hi, 0, lb - 1)]

        def place(which):
            v = u[which] + rng.uniform(-jit, jit, which.size)
            v = np.where(v < 0, -v, v)
            v = np.where(v > ucap[which], 2 * ucap[which] - v, v)
            v = np.clip(v, 0, None)
            return np.clip(np.searchsorted(cum, v, side="right") - 1, 0,
                           hi[which])

        nb = place(np.arange(first.size))
        # A group that lands closer than `least` to the group before it is
        # drawn again (up to 8 times).
        for _ in range(8):
            order = np.argsort(nb, kind="stable")
            s = nb[order]
            clash = np.r_[False, s[1:] < s[:-1] + extent[order][:-1] + least]
            if not clash.any():
                break
            again = order[clash]
            nb[again] = place(again)
        # What clashes still: the group starts `least` after the one before
        # (t = cummax(s - C) in closed form).
        order = np.argsort(nb, kind="stable")
        s = nb[order]
        e = extent[order]
        c = np.r_[0, np.cumsum(e[:-1] + least)]
        s = np.maximum.accumulate(s - c) + c
        placed = np.empty_like(nb)
        placed[order] = np.minimum(s, lb - 1 - extent[order])
        moved = placed[gid] + (b - first[gid])
        out.append(np.sort(moved))
    return out


def isi_shuffle(binned, rng):
    """Within each trial the first spike stays and the intervals are put
    in a random order."""
    out = []
    for b in binned:
        b = np.sort(b)
        if b.size < 3:
            out.append(b)
            continue
        d = np.diff(b)
        out.append(np.r_[b[0], b[0] + np.cumsum(rng.permutation(d))])
    return out


def score_beyond(trials, lb, lag0):
    """Form (e) (lag0="mean") or (f) (lag0="keep"): 1 ms bins, the overlap
    correction, the plateau from the light copy beyond the bounds."""
    r = vantorel.score(trials, 1000.0, lb, *BAND, correction="overlap", form="classic")
    if not r.scored:
        return float("nan")
    return score_np(r.averaged.astype(np.float32), 1000.0, *BAND,
                    lag0=lag0, plateau="beyond")["score"]


def surrogate_job(args):
    kind, params, n, seed, tests, K = args
    trials_s = make_unit(kind, params, n, seed)
    rate = 30000.0
    length = int(math.floor(SECONDS * rate))
    st = stamps(trials_s, rate)
    binned, lb = bin_stamps(st, rate, 1000.0, length)
    row = {"kind": kind, "params": params, "trials": n, "seed": seed}
    # The same spikes at 1 and 20 kHz must give the same bins.
    same = True
    for other in (1000.0, 20000.0):
        o_len = int(math.floor(SECONDS * other))
        ob, olb = bin_stamps(stamps(trials_s, other), other, 1000.0, o_len)
        same &= olb == lb and all(np.array_equal(x, y)
                                  for x, y in zip(ob, binned))
    row["same_bins_1_20_30k"] = bool(same)
    opts = dict(correction="overlap")
    r = vantorel.score(binned, 1000.0, lb, *BAND, **opts)
    row["score"] = r.score
    row["frequency"] = r.frequency
    m = r.half_width
    nbin = 2 * m + 1
    lo = int(np.rint(np.float32(nbin / 1000.0 * BAND[0])))
    hi = int(np.rint(np.float32(nbin / 1000.0 * BAND[1])))
    idx = lo + int(np.argmax(r.spectrum[lo:hi + 1])) if r.scored else lo
    row["edge"] = band_edge(r.spectrum, lo, hi, idx) if r.scored else ""
    row["edge_b"] = spectrum_flags(r.spectrum, lo, idx)
    of = score_np(r.averaged.astype(np.float32), 1000.0, *BAND,
                  plateau="beyond")
    row["frequency_f"] = of["frequency"]
    row["edge_f"] = spectrum_flags(of["spectrum"], of["lo"], of["index"])
    for test in tests:
        try:
            if test == "isi":
                p = vantorel.significance(binned, 1000.0, lb, *BAND,
                                          surrogates=K, seed=seed, threads=1,
                                          **opts).p_value
            elif test.startswith("jitter"):
                j = int(test[6:])
                p = vantorel.significance(binned, 1000.0, lb, *BAND,
                                          surrogates=K, seed=seed, threads=1,
                                          kind="jitter", jitter=j,
                                          **opts).p_value
            elif test == "classic30k-isi":
                # Today's default for comparison: the stamps at 30 kHz as
                # given, isi-shuffle, no correction (costly: up to 100
                # trials only).
                if n > 100:
                    continue
                p = vantorel.significance(st, rate, length, *BAND,
                                          surrogates=K, seed=seed,
                                          threads=1, form="classic").p_value
            elif test[-2:] in ("-e", "-f"):
                rng = np.random.default_rng(seed + 98)
                lag0 = "mean" if test.endswith("-e") else "keep"
                observed = score_beyond(binned, lb, lag0)
                make = isi_shuffle if test.startswith("isi") else \
                    (lambda b, g: new_null(b, lb, *BAND, g))
                exceed = 0
                for _ in range(K):
                    sv = score_beyond(make(binned, rng), lb, lag0)
                    if np.isfinite(sv) and sv >= observed:
                        exceed += 1
                p = (1 + exceed) / (K + 1)
            else:
                rng = np.random.default_rng(seed + 99)
                exceed = 0
                for _ in range(K):
                    sb = new_null(binned, lb, *BAND, rng)
                    rs = vantorel.score(sb, 1000.0, lb, *BAND, **opts)
                    if rs.scored and rs.score >= r.score:
                        exceed += 1
                p = (1 + exceed) / (K + 1)
        except ValueError:
            p = float("nan")
        row[test] = p
    return row


TESTS = ("isi", "jitter125", "jitter10", "rbj", "isi-e", "rbj-e", "isi-f",
         "rbj-f", "classic30k-isi")


def surrogates(pool, quick, tests=TESTS):
    K = 39 if quick else 99
    n_null = 30 if quick else 200
    jobs = []
    for kind, params_fn in (
            ("poisson", lambda i: {}), ("gamma", lambda i: {}),
            ("bursting", lambda i: {}), ("drift", lambda i: {}),
            ("stim", lambda i: {}),
            ("slow12", lambda i: {"freq": 1.0 + (i % 11) / 10.0}),
            ("slow12sine", lambda i: {"freq": 1.0 + (i % 11) / 10.0})):
        for i in range(n_null):
            jobs.append((kind, params_fn(i), 30, 7000 + 1000 *
                         len(jobs) // n_null + i, tests, K))
    n_pow = 30 if quick else 100
    f_rng = np.random.default_rng(8)
    for trials in (30, 100):
        for i in range(n_pow if trials == 30 else n_pow // 2):
            jobs.append(("sine", {"freq": float(f_rng.uniform(6, 80)),
                                  "depth": 0.4}, trials, 9000 + trials * 10 + i,
                         tests, K))
    n_theta = 6 if quick else 20
    for i in range(n_theta):
        jobs.append(("sine", {"freq": 6.0 + 3.0 * i / max(1, n_theta - 1),
                              "depth": 0.8, "rate": 8.0, "theta": True},
                     600 if not quick else 200, 12000 + i, tests, K))
    # Longest first, so the pool's tail is short.
    order = sorted(range(len(jobs)), key=lambda k: -jobs[k][2])
    rows = [None] * len(jobs)
    done = 0
    for k, row in zip(order, pool.imap(surrogate_job,
                                       [jobs[k] for k in order])):
        rows[k] = row
        done += 1
        if done % 100 == 0:
            print(f"surrogates {done}/{len(jobs)}", flush=True)
    return {"K": K, "tests": tests, "rows": rows}


# --- The library's burst-jitter against the prototype -------------------------

def check_job(args):
    """One unit under the library's burst-jitter in the robust form and
    under the prototype's rbj-f (new_null, each surrogate scored in form
    (f)): both p-values, the observed scores and frequencies."""
    from vantorel import _core
    kind, params, n, seed, K = args
    trials_s = make_unit(kind, params, n, seed)
    rate = 30000.0
    length = int(math.floor(SECONDS * rate))
    st = stamps(trials_s, rate)
    binned, lb = bin_stamps(st, rate, 1000.0, length)
    lib = _core.significance([np.asarray(t, np.int64) for t in st], rate,
                             float(length), *BAND, K, seed, "burst-jitter", 0,
                             1, False, "robust", 0.001)
    # The same test under another seed: how far two runs of one test lie
    # apart by the surrogates' draws alone.
    again = _core.significance([np.asarray(t, np.int64) for t in st], rate,
                               float(length), *BAND, K, seed + 7919,
                               "burst-jitter", 0, 1, False, "robust", 0.001)

    def proto_score(trials):
        r = _core.score([np.asarray(t, np.int64) for t in trials], 1000.0,
                        float(lb), *BAND, 1, True, form="classic")
        if not (r["score"] >= 0):
            return float("nan"), float("nan")
        o = score_np(np.asarray(r["averaged"], np.float32), 1000.0, *BAND,
                     plateau="beyond")
        return o["score"], o["frequency"]

    observed, freq = proto_score(binned)
    rng = np.random.default_rng(seed + 98)
    exceed = 0
    for _ in range(K):
        sv, _ = proto_score(new_null(binned, lb, *BAND, rng))
        if np.isfinite(sv) and sv >= observed:
            exceed += 1
    return {"kind": kind, "params": params, "seed": seed,
            "p_lib": lib["p_value"], "p_proto": (1 + exceed) / (K + 1),
            "p_lib_other_seed": again["p_value"],
            "score_lib": lib["score"], "score_proto": observed,
            "frequency_lib": lib["frequency"], "frequency_proto": freq}


def check_burst_jitter(pool, K, n_null, seed_base=31000):
    """Calibration and power of the library's burst-jitter (robust form)
    next to the prototype's, on the same units: n_null units of each null
    cell (seeds from seed_base), n_null / 2 sine units of depth 0.4 (the
    first of part 4's power cell)."""
    n_pow = n_null // 2
    jobs = []
    for c, kind in enumerate(("poisson", "bursting", "gamma", "stim")):
        jobs += [(kind, {}, 30, seed_base + 1000 * c + i, K)
                 for i in range(n_null)]
    f_rng = np.random.default_rng(8)
    jobs += [("sine", {"freq": float(f_rng.uniform(6, 80)), "depth": 0.4},
              30, 9300 + i, K) for i in range(n_pow)]
    rows = pool.map(check_job, jobs, chunksize=1)
    cells = {}
    for kind in ("poisson", "bursting", "gamma", "stim", "sine"):
        rs = [r for r in rows if r["kind"] == kind]
        out = {"units": len(rs)}
        for side in ("lib", "proto"):
            if kind == "sine":
                hit = [r["p_" + side] <= 0.05 and abs(
                    r["frequency_" + side] - r["params"]["freq"]) <= 1.0
                    for r in rs]
            else:
                hit = [r["p_" + side] <= 0.05 for r in rs]
            k = int(sum(hit))
            out[side] = {"count": k, "wilson95": wilson(k, len(rs)),
                         "mean_p": float(np.mean([r["p_" + side]
                                                  for r in rs]))}
        a, b = out["lib"]["count"], out["proto"]["count"]
        pooled = (a + b) / (2 * len(rs))
        se = math.sqrt(max(pooled * (1 - pooled) * 2 / len(rs), 1e-12))
        out["z_difference"] = (a - b) / len(rs) / se
        pl = np.array([r["p_lib"] for r in rs])
        pp = np.array([r["p_proto"] for r in rs])
        out["p_correlation"] = float(np.corrcoef(pl, pp)[0, 1])
        out["p_mean_abs_difference"] = float(np.mean(np.abs(pl - pp)))
        po = np.array([r["p_lib_other_seed"] for r in rs])
        out["p_correlation_lib_lib"] = float(np.corrcoef(pl, po)[0, 1])
        out["p_mean_abs_difference_lib_lib"] = float(np.mean(np.abs(pl - po)))
        out["score_rel_diff_max"] = float(max(
            abs(r["score_lib"] - r["score_proto"]) / max(r["score_proto"],
                                                        1e-30) for r in rs))
        cells[kind] = out
    return {"K": K, "cells": cells, "rows": rows}


# --- Band-edge rules ------------------------------------------------------------

def spectrum_flags(s, lo, k):
    """The first-bin rule and the whole-spectrum rule: the largest local
    peak from bin 4 on (beyond the Blackman main lobe of the correlogram's
    mean level) lies below the band's first bin and exceeds the band
    peak."""
    peaks = [j for j in range(4, s.size - 1) if s[j] > s[j - 1]
             and s[j] >= s[j + 1]]
    top = max(peaks, key=lambda j: s[j]) if peaks else k
    return {"first_bin": bool(k == lo and s[1:lo].max() > s[lo]),
            "whole_spectrum": bool(top < lo and s[top] > s[k])}


def edge_flags(kind, params, n, seed):
    """Both band-edge rules in form (b) at 1 ms."""
    trials_s = make_unit(kind, params, n, seed)
    st = stamps(trials_s, 30000.0)
    binned, lb = bin_stamps(st, 30000.0, 1000.0, int(SECONDS * 30000))
    r = vantorel.score(binned, 1000.0, lb, *BAND, correction="overlap", form="classic")
    s = r.spectrum
    nbin = 2 * r.half_width + 1
    lo = int(np.rint(np.float32(nbin / 1000.0 * BAND[0])))
    hi = int(np.rint(np.float32(nbin / 1000.0 * BAND[1])))
    k = lo + int(np.argmax(s[lo:hi + 1]))
    return spectrum_flags(s, lo, k)


def edge_rules(pool, quick):
    n = 40 if quick else 200
    jobs = {
        "slow12": [("slow12", {"freq": 1.0 + (i % 11) / 10.0}, 30,
                    12000 + 6 * i) for i in range(n)],
        "slow12sine": [("slow12sine", {"freq": 1.0 + (i % 11) / 10.0}, 30,
                        13000 + 6 * i) for i in range(n)],
        "poisson": [("poisson", {}, 30, 7000 + 6 * i) for i in range(n)],
        "gamma": [("gamma", {}, 30, 8000 + 6 * i) for i in range(n)],
        "bursting": [("bursting", {}, 30, 9000 + 6 * i) for i in range(n)],
        "stim": [("stim", {}, 30, 11000 + 6 * i) for i in range(n)],
        "drift": [("drift", {}, 30, 10000 + 6 * i) for i in range(n)],
    }
    f_rng = np.random.default_rng(8)
    jobs["sine 0.4 30 trials"] = [
        ("sine", {"freq": float(f_rng.uniform(6, 80)), "depth": 0.4}, 30,
         9300 + i) for i in range(n // 2)]
    out = {}
    for cell, js in jobs.items():
        flags = pool.starmap(edge_flags, js)
        out[cell] = {rule: float(np.mean([f[rule] for f in flags]))
                     for rule in ("first_bin", "whole_spectrum")}
        out[cell]["either"] = float(np.mean([f["first_bin"] or
                                             f["whole_spectrum"]
                                             for f in flags]))
        out[cell]["n"] = len(js)
        out[cell]["by_seed"] = {str(j[3]): f for j, f in zip(js, flags)}
        print(f"edge {cell}: first bin {out[cell]['first_bin']:.3f}, whole "
              f"spectrum {out[cell]['whole_spectrum']:.3f}", flush=True)
    return out


# --- Summaries ----------------------------------------------------------------

def wilson(k, n, z=1.96):
    if n == 0:
        return (float("nan"), float("nan"))
    p = k / n
    d = 1 + z * z / n
    c = (p + z * z / (2 * n)) / d
    h = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / d
    return (c - h, c + h)


def summarize_surrogates(s):
    rows = s["rows"]
    out = {}
    for test in s["tests"]:
        cells = {}
        for row in rows:
            if row["kind"] == "sine":
                if row["params"].get("theta"):
                    cell = "theta 600 trials"
                else:
                    cell = f"sine 0.4 {row['trials']} trials"
            else:
                cell = row["kind"]
            cells.setdefault(cell, []).append(row)
        summary = {}
        pooled_k = pooled_n = pooled_called = pooled_verdict = 0
        for cell, rs in cells.items():
            p = np.array([r.get(test, np.nan) for r in rs], dtype=float)
            if np.isnan(p).all():
                continue
            pos = p <= 0.05
            if cell.startswith("sine") or cell.startswith("theta"):
                f = np.array([r["frequency"] for r in rs])
                target = np.array([r["params"]["freq"] for r in rs])
                found = pos & (np.abs(f - target) <= 1.0) & \
                    np.array([r["edge"] == "" for r in rs])
                k = int(found.sum())
            else:
                k = int(pos.sum())
                pooled_k += k
                pooled_n += len(rs)
            called = int((pos & np.array([r["edge"] == "" for r in rs])).sum())
            # The verdict `rhythmic` with both band-edge rules, each test
            # with the flags and frequency of the form it scores in.
            own = "f" if test.endswith("-f") else "b"
            clear = np.array([not (r[f"edge_{own}"]["first_bin"] or
                                   r[f"edge_{own}"]["whole_spectrum"])
                              for r in rs])
            verdict = pos & clear
            if cell.startswith("sine") or cell.startswith("theta"):
                fo = np.array([r["frequency_f" if own == "f" else "frequency"]
                               for r in rs])
                verdict &= np.abs(fo - target) <= 1.0
            else:
                pooled_called = pooled_called + called
                pooled_verdict += int(verdict.sum())
            if cell == "sine 0.4 30 trials":
                for lo_f, hi_f in ((6, 20), (20, 50), (50, 80)):
                    sel = (target >= lo_f) & (target < hi_f)
                    summary[f"{cell} {lo_f}-{hi_f} Hz"] = {
                        "n": int(sel.sum()), "positive": int(found[sel].sum()),
                        "share": float(found[sel].mean()),
                        "wilson95": wilson(int(found[sel].sum()),
                                           int(sel.sum()))}
            summary[cell] = {"n": len(rs), "positive": k,
                             "called_rhythmic_not_edge": called,
                             "rhythmic_verdict_both_edge_rules":
                                 int(verdict.sum()),
                             "share": k / len(rs), "wilson95": wilson(k, len(rs)),
                             "nan": int(np.isnan(p).sum())}
        summary["pooled nulls"] = {"n": pooled_n, "positive": pooled_k,
                                   "called_rhythmic_not_edge": pooled_called,
                                   "rhythmic_verdict_both_edge_rules":
                                       pooled_verdict,
                                   "share": pooled_k / max(pooled_n, 1),
                                   "wilson95": wilson(pooled_k, pooled_n)}
        out[test] = summary
    out["same_bins_1_20_30k"] = all(r["same_bins_1_20_30k"] for r in rows)
    return out


def auc(pos, neg):
    pos = np.asarray(pos, float)
    neg = np.asarray(neg, float)
    pos = pos[np.isfinite(pos)]
    neg = neg[np.isfinite(neg)]
    if pos.size == 0 or neg.size == 0:
        return float("nan")
    gt = (pos[:, None] > neg[None, :]).sum()
    eq = (pos[:, None] == neg[None, :]).sum()
    return float((gt + 0.5 * eq) / (pos.size * neg.size))


FORMS = ("classic", "a0.5", "a1", "a2", "b", "c", "d", "e", "f")


def summarize_population(rows):
    out = {}
    for form in FORMS:
        per = {}
        for rate in RATES:
            rk = f"{rate:g}"
            groups = {}
            for row in rows:
                kind = row["kind"]
                if kind == "sine":
                    kind = f"sine d{row['params']['depth']:g}"
                groups.setdefault(kind, []).append(row["rates"][rk][form])
            g_out = {}
            for kind, rs in groups.items():
                b = np.array([r["bounds_ms"] for r in rs])
                g_out[kind] = {
                    "bounds_ms_quartiles": np.nanpercentile(b, [0, 25, 50, 75,
                                                                100]).tolist(),
                    "share_bounds_below_5ms": float(np.mean(b < 5)),
                    "score_median": float(np.nanmedian([r["score"]
                                                        for r in rs])),
                    "share_lag0_remains": float(np.mean(
                        [r["remains"] > REMAINS_THRESHOLD for r in rs])),
                    "share_low_edge": float(np.mean([r["edge"] == "low"
                                                     for r in rs])),
                    "share_high_edge": float(np.mean([r["edge"] == "high"
                                                      for r in rs])),
                }
            per[rk] = g_out
        # Invariance: score ratio and frequency agreement, 30 kHz vs 1 kHz
        # and 24.4 kHz vs 1 kHz.
        inv = {}
        for other in ("30000", "24414.1", "20000"):
            ratios = []
            fsame = []
            for row in rows:
                a = row["rates"]["1000"][form]
                bkey = [k for k in row["rates"] if k.startswith(other[:5])][0]
                b = row["rates"][bkey][form]
                if np.isfinite(a["score"]) and np.isfinite(b["score"]) \
                        and a["score"] > 0:
                    ratios.append(b["score"] / a["score"])
                    fsame.append(abs(a["frequency"] - b["frequency"]) <= 1.0)
            ratios = np.array(ratios)
            inv[other] = {
                "score_ratio_quartiles": np.percentile(ratios, [5, 25, 50, 75,
                                                                95]).tolist(),
                "share_score_within_1pct": float(np.mean(
                    np.abs(ratios - 1) <= 0.01)),
                "share_same_frequency_1hz": float(np.mean(fsame))}
        per["invariance_vs_1k"] = inv
        out[form] = per
    # Confidence AUC (classic form).
    conf = {}
    for rate in ("1000", "30000"):
        null = [r["rates"][rate]["classic"]["confidence"] for r in rows
                if r["kind"] != "sine"]
        null_score = [r["rates"][rate]["classic"]["score"] for r in rows
                      if r["kind"] != "sine"]
        for label, sel in (("depth<=0.4", lambda d: d <= 0.4),
                           ("depth0.8", lambda d: d == 0.8)):
            rh = [r for r in rows if r["kind"] == "sine"
                  and sel(r["params"]["depth"])]
            conf[f"{rate}/{label}"] = {
                "auc_confidence": auc([r["rates"][rate]["classic"]
                                       ["confidence"] for r in rh], null),
                "auc_score": auc([r["rates"][rate]["classic"]["score"]
                                  for r in rh], null_score),
                "median_confidence_rhythmic": float(np.median(
                    [r["rates"][rate]["classic"]["confidence"] for r in rh])),
                "median_confidence_null": float(np.median(null))}
    out["confidence"] = conf
    return out


REMAINS_THRESHOLD = 3.0


# --- Figures ----------------------------------------------------------------

def figure(w=11, h=7.5):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    fig = Figure(figsize=(w, h), layout="constrained")
    FigureCanvasAgg(fig)
    return fig


def plot_cause(cause, path):
    fig = figure(12, 8)
    axes = fig.subplots(2, 4)
    for col, rate in enumerate(RATES):
        d = cause["poisson30"][f"{rate:g}"]
        ms = np.array(d["curve_ms"])
        ax = axes[0, col]
        ax.plot(ms, d["curve_scaled"], ".-", ms=3)
        ax.set_title(f"{rate / 1000:g} kHz: bounds {d['bounds_ms'][0]:.2f}.."
                     f"{d['bounds_ms'][1]:.2f} ms", fontsize=9)
        ax.set_xlabel("lag (ms)")
        if col == 0:
            ax.set_ylabel("strong copy - its lag-0 value\n(scaled units)")
        for b in d["bounds_ms"]:
            if abs(b) <= ms.max():
                ax.axvline(b, color="red", lw=0.8)
        ax2 = axes[1, col]
        mid = (ms[1:] + ms[:-1]) / 2
        ax2.plot(mid, d["slopes_scaled_near0"], ".-", ms=3, label="slope")
        ax2.plot(mid, d["slopes_without_lag0_near0"], "x", ms=3,
                 label="slope, lag-0 bin left out")
        ax2.axhline(TAN10, color="grey", ls=":", label="tan 10°")
        ax2.axhline(-TAN10, color="grey", ls=":")
        ax2.set_xlabel("lag (ms)")
        if col == 0:
            ax2.set_ylabel("slope per bin (scaled units)")
            ax2.legend(fontsize=7)
    fig.suptitle("Poisson neuron, 15 Hz, 30 trials of 3 s, band 4-100 Hz: the "
                 "strongly smoothed correlogram within 40 bins of lag 0")
    fig.savefig(path, dpi=100)


def plot_population(rows, path):
    fig = figure(12, 8)
    axes = fig.subplots(2, 3)
    for ax, form, title in zip(axes.ravel(),
                               ("classic", "a1", "b", "c", "d", "a0.5"),
                               ("classic (stamps as given)", "(a) 1 ms bins",
                                "(b) 1 ms bins + overlap correction",
                                "(c) = (b) + lag-0 bin left out",
                                f"(d) = (c) + {SPAN}-bin walk",
                                "(a) 0.5 ms bins")):
        for rate in RATES:
            b = np.array([r["rates"][f"{rate:g}"][form]["bounds_ms"]
                          for r in rows])
            b = np.clip(b[np.isfinite(b)], 0.01, 5000)
            ax.hist(np.log10(b), bins=np.linspace(-2, 3.7, 58),
                    histtype="step", label=f"{rate / 1000:g} kHz")
        ax.set_title(title, fontsize=9)
        ax.set_xlabel("log10 peak bound half-width (ms)")
        ax.legend(fontsize=7)
    fig.suptitle(f"central-peak bounds of {len(rows)} simulated neurons "
                 f"(rhythmic and not) at four stamp rates")
    fig.savefig(path, dpi=100)


def plot_invariance(rows, path):
    fig = figure(12, 4.5)
    axes = fig.subplots(1, 3)
    for ax, form in zip(axes, ("classic", "a1", "b")):
        a = np.array([r["rates"]["1000"][form]["score"] for r in rows])
        for rate, mk in (("30000", "o"), ("24414.1", "x")):
            key = [k for k in rows[0]["rates"] if k.startswith(rate[:5])][0]
            b = np.array([r["rates"][key][form]["score"] for r in rows])
            ax.loglog(a, b, mk, ms=4, mfc="none", label=f"{key} Hz")
        lim = [np.nanmin(a[a > 0]) / 2, np.nanmax(a) * 2]
        ax.plot(lim, lim, "k:", lw=0.8)
        ax.set_xlabel("score, stamps at 1 kHz")
        ax.set_ylabel("score, same spikes at the other rate")
        ax.set_title(form, fontsize=9)
        ax.legend(fontsize=7)
    fig.suptitle("the same spikes stamped at different rates")
    fig.savefig(path, dpi=100)


def plot_stability(st, path):
    fig = figure(12, 5)
    ax = fig.subplots(1, 1)
    keys = list(st)
    for i, key in enumerate(keys):
        d = st[key]
        v = np.array(list(d["dropped"].values())) / d["full"]
        ax.plot(np.full(v.size, i) + np.random.default_rng(i).uniform(
            -0.15, 0.15, v.size), v, "o", ms=3, mfc="none")
    ax.axhline(1.1, color="grey", ls=":")
    ax.axhline(0.9, color="grey", ls=":")
    ax.set_yscale("log")
    ax.set_xticks(range(len(keys)))
    ax.set_xticklabels([k.replace(": ", "\n") for k in keys], fontsize=6,
                       rotation=60)
    ax.set_ylabel("score with one trial dropped / full score")
    ax.set_title("40 Hz neurons, 400 trials: each point drops one trial "
                 "(forms at 30 kHz are the 30 kHz stamps binned)",
                 fontsize=10)
    fig.savefig(path, dpi=100)


def plot_warnings(rows, path):
    fig = figure(11, 4.5)
    axes = fig.subplots(1, 2)
    for ax, form in zip(axes, ("classic", "b")):
        knife, healthy = [], []
        for r in rows:
            for rate in RATES:
                d = r["rates"][f"{rate:g}"][form]
                if not np.isfinite(d["remains"]):
                    continue
                (knife if d["bounds_ms"] < 5 else healthy).append(
                    d["remains"])
        bins = np.linspace(-1, 3.5, 46)
        ax.hist(np.log10(np.clip(healthy, 0.1, 3000)), bins=bins,
                histtype="step", label=f"bounds >= 5 ms ({len(healthy)})")
        ax.hist(np.log10(np.clip(knife, 0.1, 3000)), bins=bins,
                histtype="step", label=f"bounds < 5 ms ({len(knife)})")
        ax.axvline(np.log10(REMAINS_THRESHOLD), color="grey", ls=":")
        ax.set_xlabel("log10 (plateau / median of the flattened beyond)")
        ax.set_title(form, fontsize=9)
        ax.legend(fontsize=7)
    fig.suptitle("what remains of the central peak after its removal, "
                 "all neurons and rates")
    fig.savefig(path, dpi=100)


def plot_surrogates(summary, path):
    fig = figure(12, 4.8)
    axes = fig.subplots(1, 2)
    tests = [t for t in summary if t != "same_bins_1_20_30k"]
    null_cells = ["poisson", "gamma", "bursting", "drift", "stim", "slow12",
                  "slow12sine", "pooled nulls"]
    pow_cells = ["sine 0.4 30 trials", "sine 0.4 100 trials",
                 "theta 600 trials"]
    for ax, cells, title, target in (
            (axes[0], null_cells, "share called rhythmic (p <= 0.05), "
             "neurons without an in-band rhythm", 0.05),
            (axes[1], pow_cells, "share found (p <= 0.05, frequency "
             "within 1 Hz, not on an edge)", None)):
        width = 0.8 / len(tests)
        for i, t in enumerate(tests):
            vals = [summary[t].get(c, {}).get("share", np.nan) for c in cells]
            lo = [summary[t].get(c, {}).get("wilson95", (np.nan,))[0]
                  for c in cells]
            hi = [summary[t].get(c, {}).get("wilson95", (0, np.nan))[1]
                  for c in cells]
            x = np.arange(len(cells)) + i * width
            ax.bar(x, vals, width, label=t)
            ax.errorbar(x, vals, yerr=[np.clip(np.array(vals) - np.array(lo),
                                               0, None),
                                       np.clip(np.array(hi) - np.array(vals),
                                               0, None)],
                        fmt="none", ecolor="k", lw=0.7)
        if target:
            ax.axhline(target, color="grey", ls=":")
        ax.set_xticks(np.arange(len(cells)) + 0.4 - width / 2)
        ax.set_xticklabels(cells, fontsize=7, rotation=20)
        ax.set_title(title, fontsize=9)
        ax.legend(fontsize=7)
    fig.suptitle("surrogate tests, 1 ms bins + overlap correction "
                 "(the same bins at 1, 20 and 30 kHz)")
    fig.savefig(path, dpi=100)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--workers", type=int, default=6)
    parser.add_argument("--out", type=Path,
                        default=Path(__file__).resolve().parent.parent /
                        "docs" / "figures")
    parser.add_argument("--skip-surrogates", action="store_true")
    parser.add_argument("--extra", action="store_true",
                        help="only the tests isi-f and rbj-f, into "
                        "one-answer-extra.json")
    parser.add_argument("--edge-only", action="store_true",
                        help="only the band-edge rules, into "
                        "one-answer-edge.json")
    parser.add_argument("--check-burst-jitter", action="store_true",
                        help="only the library's burst-jitter against the "
                        "prototype, into one-answer-check.json")
    parser.add_argument("--check-k", type=int, default=49,
                        help="surrogates per unit for --check-burst-jitter")
    parser.add_argument("--check-units", type=int, default=100,
                        help="units per null cell for --check-burst-jitter "
                        "(half as many sine units)")
    parser.add_argument("--check-seed", type=int, default=31000)
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    if args.check_burst_jitter:
        started = time.monotonic()
        with Pool(args.workers) as pool:
            check = check_burst_jitter(
                pool, 19 if args.quick else args.check_k,
                20 if args.quick else args.check_units, args.check_seed)
        check["runtime_s"] = time.monotonic() - started
        name = ("one-answer-check.json" if args.check_k == 49 and
                args.check_units == 100 and not args.quick else
                f"one-answer-check-k{args.check_k}-n{args.check_units}.json")
        (args.out / name).write_text(json.dumps(
            json_safe(check), indent=1))
        print(json.dumps(json_safe(check["cells"]), indent=1))
        return 0
    if args.extra:
        with Pool(args.workers) as pool:
            s = surrogates(pool, args.quick, tests=("isi-f", "rbj-f"))
        extra = summarize_surrogates(s)
        extra["K"] = s["K"]
        (args.out / "one-answer-extra.json").write_text(json.dumps(
            json_safe({"surrogates": extra, "surrogate_rows": s["rows"]}),
            indent=1))
        return 0
    if args.edge_only:
        with Pool(args.workers) as pool:
            edges = edge_rules(pool, args.quick)
        (args.out / "one-answer-edge.json").write_text(json.dumps(
            json_safe(edges), indent=1))
        return 0
    started = time.monotonic()
    summary = {"settings": {"band": BAND, "seconds": SECONDS,
                            "mean_rate": MEAN_RATE, "rates": RATES,
                            "span": SPAN, "quick": args.quick,
                            "remains_threshold": REMAINS_THRESHOLD}}
    cause = walk_cause(args.quick)
    summary["cause"] = cause
    plot_cause(cause, args.out / "one-answer-cause.png")
    with Pool(args.workers) as pool:
        units = population(args.quick)
        rows = pool.map(run_unit, units, chunksize=1)
        summary["population"] = summarize_population(rows)
        summary["population_rows"] = rows
        print(f"population done {time.monotonic() - started:.0f} s",
              flush=True)
        plot_population(rows, args.out / "one-answer-bounds.png")
        plot_invariance(rows, args.out / "one-answer-invariance.png")
        plot_warnings(rows, args.out / "one-answer-remains.png")
        summary["stability"] = stability(pool, args.quick)
        plot_stability(summary["stability"],
                       args.out / "one-answer-drop.png")
        print(f"stability done {time.monotonic() - started:.0f} s",
              flush=True)
        summary["edge_rules"] = edge_rules(pool, args.quick)
        if not args.skip_surrogates:
            s = surrogates(pool, args.quick)
            summary["surrogates"] = summarize_surrogates(s)
            summary["surrogate_rows"] = s["rows"]
            summary["surrogates"]["K"] = s["K"]
            plot_surrogates({k: v for k, v in summary["surrogates"].items()
                             if k != "K"},
                            args.out / "one-answer-surrogates.png")
    summary["runtime_s"] = time.monotonic() - started
    name = "one-answer-quick.json" if args.quick else "one-answer.json"
    (args.out / name).write_text(json.dumps(json_safe(summary), indent=1))
    print(f"done in {time.monotonic() - started:.0f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
