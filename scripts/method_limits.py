#!/usr/bin/python3
"""Measures how the oscillation score behaves as trials are added and as
trials shorten towards the correlogram window, on simulated neurons whose
rhythm is known, with and without the overlap correction; writes the
figures of docs/method-limits.md into docs/figures/.

    /usr/bin/python3 scripts/method_limits.py [--quick] [--out DIR]

Needs the package built (PYTHONPATH=build/python). --quick runs fewer
trial counts and surrogates, for a look in a minute or two.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

import numpy as np

import vantorel
from vantorel.report import json_safe


# --- Neurons -------------------------------------------------------------

def modulated(rng, fs, length, rate, frequency, depth, refractory_ms=0.0):
    """A Poisson neuron whose rate is rate * (1 + depth sin(2 pi f t + phase))
    (the phase random per trial), with a dead time after each spike."""
    t = np.arange(length) / fs
    phase = rng.uniform(0, 2 * np.pi)
    p = rate / fs * (1 + depth * np.sin(2 * np.pi * frequency * t + phase))
    spikes = np.flatnonzero(rng.random(length) < p)
    return _dead_time(spikes, refractory_ms * fs / 1000.0)


def bursting(rng, fs, length, burst_rate, spikes_per_burst, intra_ms):
    """Bursts at Poisson times, each of a few spikes intra_ms apart."""
    count = rng.poisson(burst_rate * length / fs)
    starts = np.sort(rng.uniform(0, length, count))
    offsets = np.arange(spikes_per_burst) * intra_ms * fs / 1000.0
    spikes = (starts[:, None] + offsets[None, :]).ravel()
    spikes = np.floor(spikes[spikes < length])
    return np.unique(spikes.astype(np.int64))


def _dead_time(spikes, samples):
    if samples <= 0 or spikes.size == 0:
        return spikes
    kept = [spikes[0]]
    for s in spikes[1:]:
        if s - kept[-1] >= samples:
            kept.append(s)
    return np.asarray(kept, dtype=np.int64)


NEURONS = {
    # name: (label, maker(rng, fs, length), rhythm in Hz or None)
    "modulated": ("30 Hz Poisson, rate modulated at 40 Hz (depth 0.8)",
                  lambda rng, fs, n: modulated(rng, fs, n, 30, 40, 0.8), 40.0),
    "unmodulated": ("30 Hz Poisson, 2 ms refractory, no rhythm",
                    lambda rng, fs, n: modulated(rng, fs, n, 30, 40, 0.0, 2.0),
                    None),
    "bursting": ("bursts of 3 spikes 4 ms apart at 5 Hz, no rhythm",
                 lambda rng, fs, n: bursting(rng, fs, n, 5.0, 3, 4.0), None),
}


def trials_of(neuron, fs, length, count, seed):
    rng = np.random.default_rng(seed)
    make = NEURONS[neuron][1]
    return [make(rng, fs, length) for _ in range(count)]


def supports_correction() -> bool:
    try:
        vantorel.score([[]], 1000, 3000, 4, 100, correction="overlap", form="classic")
    except TypeError:
        return False
    return True


def measure(neuron, fs, length, counts, band, corrected, seed):
    rows = []
    for count in counts:
        trials = trials_of(neuron, fs, length, count, seed + count)
        options = {"correction": "overlap"} if corrected else \
            {"form": "classic"}
        r = vantorel.score(trials, fs, length, *band, **options)
        rows.append({"trials": count, "score": r.score,
                     "frequency": r.frequency,
                     "flattened_fraction": r.flattened_fraction,
                     "warnings": r.warnings})
    return rows


def significance(neuron, fs, length, count, band, corrected, surrogates,
                 seed):
    trials = trials_of(neuron, fs, length, count, seed + count)
    options = {"correction": "overlap"} if corrected else \
        {"form": "classic"}
    try:
        test = vantorel.significance(trials, fs, length, *band,
                                     surrogates=surrogates, seed=seed,
                                     **options)
    except ValueError:
        return float("nan")
    return test.p_value


# --- Figures -------------------------------------------------------------

def figure():
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    fig = Figure(figsize=(11, 7.5), layout="constrained")
    FigureCanvasAgg(fig)
    return fig


def plot_against_trials(results, fs, length, band, path):
    fig = figure()
    fig.set_size_inches(11, 10)
    axes = fig.subplots(3, 3)
    for column, neuron in enumerate(NEURONS):
        for form, style in (("plain", "-o"), ("corrected", "--s")):
            rows = results.get((neuron, form))
            if not rows:
                continue
            counts = [r["trials"] for r in rows]
            axes[0, column].plot(counts, [r["score"] for r in rows], style,
                                 label=form)
            axes[1, column].plot(counts,
                                 [100 * r["flattened_fraction"] for r in rows],
                                 style, label=form)
            axes[2, column].plot(counts, [r["frequency"] for r in rows],
                                 style, label=form)
        axes[0, column].set_title(NEURONS[neuron][0], fontsize=8)
        axes[0, column].set_xscale("log")
        axes[0, column].set_yscale("log")
        axes[0, column].set_ylabel("score")
        axes[1, column].set_xscale("log")
        axes[1, column].set_ylim(0, 105)
        axes[1, column].set_ylabel("window flattened (%)")
        axes[2, column].set_xscale("log")
        axes[2, column].set_ylim(0, band[1])
        axes[2, column].set_ylabel("frequency (Hz)")
        axes[2, column].set_xlabel("trials")
        rhythm = NEURONS[neuron][2]
        if rhythm is not None:
            axes[2, column].axhline(rhythm, color="grey", linewidth=0.8,
                                    linestyle=":")
        axes[0, column].legend(fontsize=8)
    fig.suptitle(f"score and flattened window against the trial count: "
                 f"{fs / 1000:g} kHz, trials of {length / fs:g} s, band "
                 f"{band[0]:g}-{band[1]:g} Hz")
    fig.savefig(path, dpi=100)


def plot_against_length(rows_by_form, fs, counts, band, half_width, path):
    fig = figure()
    axes = fig.subplots(1, 2)
    for form, style in (("plain", "-o"), ("corrected", "--s")):
        rows = rows_by_form.get(form)
        if not rows:
            continue
        ratio = [r["length"] / half_width for r in rows]
        axes[0].plot(ratio, [r["score"] for r in rows], style, label=form)
        axes[1].plot(ratio, [100 * r["flattened_fraction"] for r in rows],
                     style, label=form)
    axes[0].set_yscale("log")
    axes[0].set_ylabel("score")
    axes[1].set_ylabel("window flattened (%)")
    axes[1].set_ylim(0, 105)
    for axis in axes:
        axis.set_xscale("log")
        axis.set_xlabel("trial length / window half-width M")
        axis.legend(fontsize=8)
    fig.suptitle(f"{NEURONS['modulated'][0]}: {counts} trials at "
                 f"{fs / 1000:g} kHz, band {band[0]:g}-{band[1]:g} Hz, "
                 f"M = {half_width}")
    fig.savefig(path, dpi=100)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--out", type=Path,
                        default=Path(__file__).resolve().parent.parent /
                        "docs" / "figures")
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    corrected = supports_correction()
    forms = ("plain", "corrected") if corrected else ("plain",)
    counts = [10, 50, 200] if args.quick else [10, 20, 50, 100, 200, 400,
                                               800, 1200]
    summary = {}
    started = time.monotonic()
    for fs, seconds, band in ((30000, 3.0, (5, 100)), (1000, 3.0, (4, 100))):
        length = int(fs * seconds)
        results = {}
        for neuron in NEURONS:
            for form in forms:
                results[(neuron, form)] = measure(
                    neuron, fs, length, counts, band, form == "corrected", 7)
                print(f"{fs} Hz {neuron:12s} {form:9s} " + " ".join(
                    f"{r['trials']}:{r['score']:.3g}@{r['frequency']:.1f}"
                    for r in results[(neuron, form)]), flush=True)
        plot_against_trials(results, fs, length, band,
                            args.out / f"trials-{fs // 1000}khz.png")
        summary[f"{fs}"] = {f"{n}/{f}": rows for (n, f), rows in
                            results.items()}
    # Trial length from 1.2 M to 10 M, at 1 kHz (M = 1024).
    fs, band, count = 1000, (4, 100), 100 if args.quick else 300
    half_width = vantorel.half_width(fs, *band)
    by_length = {}
    for form in forms:
        rows = []
        for ratio in (1.2, 2, 3, 5, 10):
            length = int(round(ratio * half_width))
            trials = trials_of("modulated", fs, length, count, 3)
            options = {"correction": "overlap"} if form == "corrected" \
                else {"form": "classic"}
            r = vantorel.score(trials, fs, length, *band, **options)
            rows.append({"length": length, "score": r.score,
                         "frequency": r.frequency,
                         "flattened_fraction": r.flattened_fraction})
        by_length[form] = rows
        print(f"length {form:9s} " + " ".join(
            f"{r['length']}:{r['score']:.3g}@{r['frequency']:.1f}"
            for r in rows), flush=True)
    plot_against_length(by_length, fs, count, band, half_width,
                        args.out / "length-1khz.png")
    summary["length"] = by_length

    # Surrogate p-values, plain and corrected, at 1 kHz with 3 s trials.
    surrogates = 39 if args.quick else 199
    p_values = {}
    counts_p = [20, 100] if args.quick else [20, 100, 600]
    for neuron in NEURONS:
        for form in forms:
            p_values[f"{neuron}/{form}"] = {
                n: significance(neuron, 1000, 3000, n, (4, 100),
                                form == "corrected", surrogates, 11)
                for n in counts_p}
            print(f"p {neuron:12s} {form:9s} " + " ".join(
                f"{n}:{p:.3f}" for n, p in p_values[f'{neuron}/{form}'].items()),
                flush=True)
    summary["p_values"] = {"surrogates": surrogates, **p_values}

    (args.out / "method-limits.json").write_text(json.dumps(
        json_safe(summary), indent=1))
    print(f"done in {time.monotonic() - started:.0f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
