#!/usr/bin/python3
"""The robust form as a numpy/scipy user would write it, timed beside the
project's vantorel.score and vantorel.significance on the same trials, in
one run.

The peer works on all trials at once: the stamps of every trial binned in
one exact integer division and counted by one np.bincount into a trials x
bins array, every trial's autocorrelogram from one batched real FFT of
those histograms (rounded back to whole counts), the overlap correction and
the sum in trial order as array operations, both smoothings as FFT
convolutions with cached kernel spectra (bench/peer_pipeline.py's smooth),
the central peak's walk on slope arrays, the plateau from the light copy
beyond the bounds, and the spectrum by a real FFT. Its isi-shuffle
surrogates permute every trial's intervals at once (one lexsort). No Python
loop runs over spikes; the per-trial scores (the confidence) loop over
trials.

It is not exact (FFT convolution rounds differently from the library's
direct sums), so the scores are compared to the library's by their
relative difference.

    PYTHONPATH=build/python /usr/bin/python3 bench/peer_robust.py [--repeat N]

Needs numpy and scipy. Not run by ctest.
"""

from __future__ import annotations

import argparse
import math
import platform
import sys
import time
from fractions import Fraction
from pathlib import Path

import numpy as np
import scipy
import scipy.fft

import vantorel

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_pipeline import half_width, peak_bounds, smooth  # noqa: E402

FMIN, FMAX = 4.0, 100.0
BIN_SECONDS = 0.001


# --- the peer pipeline ------------------------------------------------------

class Binned:
    """Every trial's stamps in bins of BIN_SECONDS, as one trials x bins
    histogram, with the binned rate and the trial length in bins."""

    def __init__(self, trials, fs, length):
        w = Fraction(float(fs) * BIN_SECONDS)  # samples a bin, exact
        self.rate = float(np.float32(float(fs) / float(w)))
        self.length = -((-length * w.denominator) // w.numerator)  # ceil
        self.count = len(trials)
        sizes = np.fromiter((len(t) for t in trials), np.int64, self.count)
        stamps = np.concatenate([np.asarray(t, np.int64) for t in trials]) \
            if self.count else np.zeros(0, np.int64)
        self.trial = np.repeat(np.arange(self.count), sizes)
        self.sizes = sizes
        # The largest q with q w <= s, in integers.
        self.bins = (stamps * w.denominator) // w.numerator

    def histograms(self, bins=None):
        b = self.bins if bins is None else bins
        flat = np.bincount(self.trial * self.length + b,
                           minlength=self.count * self.length)
        return flat.reshape(self.count, self.length).astype(np.float64)


def correlograms(hist, m):
    """Each row's autocorrelogram at lags -m .. m, whole counts."""
    nfft = scipy.fft.next_fast_len(hist.shape[1] + m + 1, real=True)
    spectra = scipy.fft.rfft(hist, nfft, axis=1)
    lags = scipy.fft.irfft(spectra.real ** 2 + spectra.imag ** 2, nfft,
                           axis=1)[:, :m + 1]
    lags = np.rint(lags)
    return np.concatenate([lags[:, :0:-1], lags], axis=1)


def overlap_factors(m, length):
    lag = np.abs(np.arange(-m, m + 1, dtype=np.float64))
    return np.where(lag < length, length / np.maximum(length - lag, 1.0), 0.0)


def average(counts, m, length, rate):
    """The qualifying trials' corrected correlograms summed in trial order
    in single precision, as pairs per second; the corrected trials too."""
    corrected = (counts * overlap_factors(m, length)).astype(np.float32)
    rows = corrected[counts[:, m] > 0]
    q = rows.shape[0]
    total = np.add.reduce(rows, axis=0, dtype=np.float32) if q else \
        np.zeros(2 * m + 1, np.float32)
    if q:
        total = (total.astype(np.float64) / (q * length / rate)).astype(np.float32)
    return total, corrected


def score_robust(c, fs, fmin=FMIN, fmax=FMAX):
    """The scorer with the plateau beyond the bounds: the mean of the light
    copy over round(sigma_strong) bins on each side of the flattened
    stretch. Returns (score, frequency), -1 for an unscorable input."""
    n = c.size
    h = n // 2
    spm = float(np.float32(fs)) * 0.001
    light = smooth(c, np.float32(spm * min(134.0 / (fmax * 1.5), 2.0)))
    sigma_strong = np.float32(spm * (268.0 / (fmin * 1.5)))
    strong = smooth(c, sigma_strong)
    rng = float(strong.max()) - min(float(strong.min()), 0.0)
    if rng == 0.0 or math.isnan(rng) or not c[h] > 0:
        return -1.0, -1.0
    left, right = peak_bounds(strong, h, np.float32(n / rng))
    w = max(1, int(np.rint(float(sigma_strong))))
    side = np.concatenate([light[max(0, left - w):left],
                           light[right + 1:right + 1 + w]]).astype(np.float64)
    level = np.float32(side.mean()) if side.size else light[left]
    flat = light.copy()
    flat[left:right + 1] = level
    windowed = (np.blackman(2 * h) * flat[:2 * h]).astype(np.float32)
    mags = (np.abs(scipy.fft.rfft(windowed.astype(np.float64))[:h]) / h).astype(np.float32)
    mean = np.float32(mags.astype(np.float64).sum() / float(np.float32(h)))
    binsperhz = n / float(np.float32(fs))
    lo = int(np.rint(np.float32(binsperhz * fmin)))
    hi = min(int(np.rint(np.float32(binsperhz * fmax))), h - 1)
    if not mean > 0 or lo > hi:
        return -1.0, -1.0
    index = lo + int(np.argmax(mags[lo:hi + 1]))
    return (float(np.float32(float(mags[index]) / float(mean))),
            float(np.float32(float(np.float32(fs)) * 0.5 * index / float(np.float32(h)))))


def peer_score(binned: Binned, full=True):
    """The robust score of the binned trials; with `full` every trial is
    scored too and the confidence formed, as vantorel.score does."""
    m = half_width(binned.rate, FMIN)
    counts = correlograms(binned.histograms(), m)
    total, corrected = average(counts, m, binned.length, binned.rate)
    confidence = 0.0
    if full:
        scores = np.array([score_robust(row, binned.rate)[0] if row[m] > 0 else -1.0
                           for row in corrected])
        valid = np.where(scores >= 0, scores, 0.0)
        mean = valid.mean()
        if scores.size > 1 and mean != 0:
            cv = math.sqrt(((valid - mean) ** 2).sum() / (scores.size - 1)) / mean
            confidence = 1.0 / (cv + 1.0)
    score, frequency = score_robust(total, binned.rate)
    return score, confidence, frequency


def isi_shuffled(binned: Binned, rng):
    """Every trial's first spike kept and its intervals in a random order,
    all trials at once."""
    b = binned.bins
    starts = np.concatenate([[0], np.cumsum(binned.sizes)[:-1]])
    gaps = np.diff(b, prepend=0)
    first = np.zeros(b.size, bool)
    first[starts[binned.sizes > 0]] = True
    # The intervals of each trial, permuted within it.
    inner = np.flatnonzero(~first)
    order = np.lexsort((rng.random(inner.size), binned.trial[inner]))
    gaps[inner] = gaps[inner][order]
    gaps[first] = b[first]
    # Cumulative sums restarted at each trial's first spike.
    total = np.cumsum(gaps)
    offset = np.repeat(total[starts] - b[starts], binned.sizes) \
        if b.size else total
    return total - offset


def peer_surrogates(binned: Binned, k, seed=1):
    rng = np.random.default_rng(seed)
    m = half_width(binned.rate, FMIN)
    out = np.empty(k)
    for i in range(k):
        counts = correlograms(binned.histograms(isi_shuffled(binned, rng)), m)
        out[i] = score_robust(average(counts, m, binned.length, binned.rate)[0],
                              binned.rate)[0]
    return out


# --- the comparison ---------------------------------------------------------


def sine_unit(fs, trials=20, seconds=3.0, rate=8.2, rhythm=40.0, depth=0.8, seed=4):
    """Trials of a neuron firing at `rate` spikes/s modulated at `rhythm` Hz
    (stamps at fs, each trial from 0)."""
    rng = np.random.default_rng(seed)
    length = int(round(seconds * fs))
    out = []
    t = np.arange(length) / fs
    p = rate / fs * (1.0 + depth * np.sin(2 * np.pi * rhythm * t))
    for _ in range(trials):
        out.append(np.flatnonzero(rng.random(length) < p).astype(np.int32))
    return out, length


def best_time(call, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return float(np.median(times)), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--surrogates", type=int, default=200)
    args = parser.parse_args()
    print(f"numpy {np.__version__}, scipy {scipy.__version__}, "
          f"Python {platform.python_version()}; median of {args.repeat}, one thread")
    print("| unit | what | vantorel | numpy/scipy peer | peer / vantorel | "
          "score rel. diff | frequency diff |")
    print("|---|---|---|---|---|---|---|")
    worst = 0.0
    k = args.surrogates
    for fs, rate, trials in ((30000.0, 8.2, 20), (30000.0, 20.0, 20), (30000.0, 20.0, 100)):
        unit, length = sine_unit(fs, trials=trials, rate=rate)
        spikes = sum(len(t) for t in unit)
        name = f"{trials} trials, {spikes} spikes, {fs / 1000:g} kHz"
        ours_t, ours = best_time(
            lambda: vantorel.score(unit, fs, length, FMIN, FMAX, form="robust", threads=1),
            args.repeat)
        peer_t, peer = best_time(lambda: peer_score(Binned(unit, fs, length)), args.repeat)
        rel = abs(peer[0] - ours.score) / abs(ours.score)
        freq = abs(peer[2] - ours.frequency)
        conf = abs(peer[1] - ours.confidence)
        worst = max(worst, rel)
        print(f"| {name} | score | {ours_t * 1e3:.2f} ms | {peer_t * 1e3:.2f} ms | "
              f"{peer_t / ours_t:.1f}x | {rel:.1e} | {freq:g} Hz |")
        if conf > 1e-3:
            print(f"  confidence differs by {conf:.1e}: {peer[1]} vs {ours.confidence}")
        # Surrogates: the library's test less its own score, per surrogate.
        test_t, _ = best_time(
            lambda: vantorel.significance(unit, fs, length, FMIN, FMAX, surrogates=k,
                                          kind="isi-shuffle", form="robust", threads=1),
            max(1, args.repeat // 2))
        ours_s = max(test_t - ours_t, 1e-9) / k
        peer_s, _ = best_time(lambda: peer_surrogates(Binned(unit, fs, length), k),
                              max(1, args.repeat // 2))
        peer_s /= k
        print(f"| {name} | one isi-shuffle surrogate (of {k}) | {ours_s * 1e6:.1f} us | "
              f"{peer_s * 1e6:.1f} us | {peer_s / ours_s:.1f}x | | |")
    print("agreement:", f"scores within {worst:.1e} (relative)")
    return 0 if worst <= 1e-3 else 1


if __name__ == "__main__":
    raise SystemExit(main())
