#!/usr/bin/python3
"""The oscillation score as a numpy/scipy user would write it, timed beside
the project's vantorel.score on the same trials, in one run.

The peer follows the method step for step but the way array code does:
pair lags by broadcasting, Gaussian smoothing as an FFT convolution of the
mirrored signal with kernel spectra cached per width and length
(scipy.fft), the peak walk on slope arrays, numpy's Blackman window. It is
not exact (FFT convolution rounds differently from the direct sum), so
scores and frequencies are checked to agree to about 1e-4, not to the bit.

    PYTHONPATH=build/python /usr/bin/python3 bench/peer_pipeline.py [--repeat N] [--threads N]

Needs numpy and scipy. Not run by ctest.
"""

from __future__ import annotations

import argparse
import math
import platform
import time

import numpy as np
import scipy
import scipy.fft

import vantorel

# --- the peer pipeline ------------------------------------------------------

_kernels: dict = {}


def smooth(x: np.ndarray, sigma: np.float32) -> np.ndarray:
    """Unnormalised Gaussian of width sigma (samples), mirrored edges."""
    n = x.size
    h = int(np.rint(np.float32(3.0 * float(sigma))))
    ext = np.pad(x.astype(np.float64), h, mode="reflect")
    nfft = scipy.fft.next_fast_len(ext.size + 2 * h, real=True)
    key = (float(sigma), nfft)
    if key not in _kernels:
        j = np.arange(-h, h + 1, dtype=np.float64)
        s = float(sigma)
        w = (np.exp(-(j * j) / (2.0 * s * s)) *
             (1.0 / (math.sqrt(2.0 * math.pi) * s))).astype(np.float32)
        _kernels[key] = scipy.fft.rfft(w.astype(np.float64), nfft)
    full = scipy.fft.irfft(scipy.fft.rfft(ext, nfft) * _kernels[key], nfft)
    return full[2 * h:2 * h + n].astype(np.float32)


def peak_bounds(v: np.ndarray, centre: int, scale: np.float32):
    t = math.tan(10.0 * math.pi / 180.0)
    lt, rt = float(np.float32(t)), -t
    d = np.diff(v.astype(np.float64)) * float(scale)  # d[i] = (v[i+1]-v[i]) s
    n = v.size
    # Left: off the top while d <= T, down the flank while d > T (never d(0)).
    left = centre
    off = np.nonzero(d[1:left + 1][::-1] > lt)[0]
    left = left - off[0] if off.size else 0
    if left > 0:
        down = np.nonzero(~(d[1:left + 1][::-1] > lt))[0]
        left = left - down[0] if down.size else 0
    # Right, with e(i) = d[i-1]: off the top while e >= -T, then down.
    e = d[centre - 1:n - 2]  # e(centre) .. e(n-2)
    off = np.nonzero(~(e[:-1] >= rt))[0]
    right = centre + off[0] if off.size else n - 2
    if right < n - 2:
        down = np.nonzero(~(e[right - centre:-1] < rt))[0]
        right = right + down[0] if down.size else n - 2
    return left, right


def score_correlogram(c: np.ndarray, fs: float, fmin: float, fmax: float):
    n = c.size
    h = n // 2
    spm = float(np.float32(fs)) * 0.001
    light = smooth(c, np.float32(spm * min(134.0 / (fmax * 1.5), 2.0)))
    strong = smooth(c, np.float32(spm * (268.0 / (fmin * 1.5))))
    rng = float(strong.max()) - min(float(strong.min()), 0.0)
    if rng == 0.0 or math.isnan(rng):
        if c[h] == 0.0 or c[h] == -1.0e8 or math.isnan(c[h]):
            return -1.0, -1.0, None, None
        scale = np.float32(1.0)
    else:
        scale = np.float32(n / rng)
    left, right = peak_bounds(strong, h, scale)
    flat = light.copy()
    flat[left:right + 1] = np.float32((float(light[left]) + float(light[right])) * 0.5)
    windowed = (np.blackman(2 * h) * flat[:2 * h]).astype(np.float32)
    mags = (np.abs(scipy.fft.rfft(windowed.astype(np.float64))[:h]) / h).astype(np.float32)
    mean = np.float32(mags.astype(np.float64).sum() / float(np.float32(h)))
    lo = int(np.rint(np.float32(n / float(np.float32(fs)) * fmin)))
    hi = min(int(np.rint(np.float32(n / float(np.float32(fs)) * fmax))), h - 1)
    peak, index = 0.0, lo
    if 0 <= lo <= hi:
        index = lo + int(np.argmax(mags[lo:hi + 1]))
        peak = float(mags[index])
    if not mean > 0:
        return -1.0, -1.0, None, None
    return (float(np.float32(peak / float(mean))),
            float(np.float32(float(np.float32(fs)) * 0.5 * index / float(np.float32(h)))),
            flat, mags)


def half_width(fs: float, fmin: float) -> int:
    x = max(fs * 0.25, 3.0 * fs / fmin)
    return 1 << max(3, math.ceil(math.log2(x)))


def peer_score(trials, fs, trial_length, fmin, fmax):
    m = half_width(fs, fmin)
    scores, total, q = [], np.zeros(2 * m + 1, np.float32), 0
    for spikes in trials:
        s = np.sort(np.asarray(spikes, dtype=np.int64))
        if s.size == 0:
            scores.append(-1.0)
            continue
        lags = (s[None, :] - s[:, None]).ravel()
        c = np.bincount(lags[np.abs(lags) <= m] + m, minlength=2 * m + 1).astype(np.float32)
        if c[m] > 0:
            total += c
            q += 1
        scores.append(score_correlogram(c, fs, fmin, fmax)[0])
    valid = np.array([v if v >= 0 else 0.0 for v in scores])
    mean = valid.mean()
    confidence = 0.0
    if len(scores) > 1 and mean != 0:
        cv = math.sqrt(((valid - mean) ** 2).sum() / (len(scores) - 1)) / mean
        confidence = 1.0 / (cv + 1.0)
    if q > 0:
        total = (total.astype(np.float64) / (q * trial_length / fs)).astype(np.float32)
    score, frequency, _, _ = score_correlogram(total, fs, fmin, fmax)
    return score, confidence, frequency


# --- the comparison ---------------------------------------------------------


def rhythmic_trials(fs, trials, seconds=3.0, rhythm=10.0, seed=2026):
    """Trials of a neuron firing at `rhythm` Hz with a chance of 0.8 a cycle,
    spread by 0.08 cycles, plus 5 spikes/s of Poisson background."""
    rng = np.random.default_rng(seed)
    length = int(seconds * fs)
    out = []
    for _ in range(trials):
        period = 1.0 / rhythm
        centres = np.arange(rng.uniform(0, period), seconds, period)
        fired = centres[rng.uniform(size=centres.size) < 0.8]
        times = fired + 0.08 * period * rng.standard_normal(fired.size)
        times = np.concatenate([times, rng.uniform(0, seconds, rng.poisson(5 * seconds))])
        stamps = np.floor(times * fs)
        out.append(np.sort(stamps[(stamps >= 0) & (stamps < length)]).astype(np.int32))
    return out, length


def median_time(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return float(np.median(times)), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--threads", type=int, default=1,
                        help="threads of vantorel.score (the peer has one)")
    args = parser.parse_args()
    print(f"numpy {np.__version__}, scipy {scipy.__version__}, "
          f"Python {platform.python_version()}; median of {args.repeat}; "
          f"vantorel.score on {args.threads} thread(s)")
    print("| trial set | vantorel.score | numpy/scipy peer | peer / vantorel | "
          "score rel. diff | frequency diff |")
    print("|---|---|---|---|---|---|")
    worst = 0.0
    for fs, rhythm in ((1000.0, 10.0), (1000.0, 50.0), (30000.0, 10.0), (30000.0, 50.0)):
        trials, length = rhythmic_trials(fs, 50, rhythm=rhythm)
        ours_t, ours = median_time(
            lambda: vantorel.score(trials, fs, length, 4.0, 100.0,
                                   threads=args.threads, form="classic"),
            args.repeat)
        peer_t, peer = median_time(
            lambda: peer_score(trials, fs, length, 4.0, 100.0), args.repeat)
        rel = abs(peer[0] - ours.score) / abs(ours.score)
        freq = abs(peer[2] - ours.frequency)
        worst = max(worst, rel, freq / max(ours.frequency, 1.0))
        print(f"| {rhythm:g} Hz neuron, {fs / 1000:g} kHz, 50 trials | "
              f"{ours_t * 1e3:.2f} ms | {peer_t * 1e3:.2f} ms | {peer_t / ours_t:.1f}x | "
              f"{rel:.1e} | {freq:g} Hz |")
        if abs(peer[1] - ours.confidence) > 1e-4 * max(1.0, ours.confidence):
            print(f"  confidence differs: {peer[1]} vs {ours.confidence}")
            worst = max(worst, 1.0)
    print("agreement:", "within 1e-4" if worst <= 1e-4 else f"NOT within 1e-4 ({worst:.2e})")
    return 0 if worst <= 1e-4 else 1


if __name__ == "__main__":
    raise SystemExit(main())
