"""PNG figures of a result: the autocorrelograms and the spectrum."""

from __future__ import annotations

import numpy as np

from ._scoring import ScoreResult


def plot_result(result: ScoreResult, path, fmin: float, fmax: float,
                title: str = "") -> None:
    """Writes a PNG with three panels: the averaged autocorrelogram, its
    flattened form and the spectrum with the band shaded and the peak
    marked. Uses matplotlib's Agg canvas directly, so no display and no
    global backend setting is involved."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(8, 9), layout="constrained")
    FigureCanvasAgg(figure)
    averaged_axes, flattened_axes, spectrum_axes = figure.subplots(3, 1)
    lags_ms = result.lags * 1000.0
    m = result.half_width

    averaged_axes.plot(lags_ms, result.averaged, linewidth=0.8)
    # Lag 0 holds every spike paired with itself and would dwarf the rest.
    others = np.delete(result.averaged, m)
    if others.size and others.max() > 0:
        averaged_axes.set_ylim(0, others.max() * 1.1)
        averaged_axes.annotate("lag-0 bin clipped", (0.01, 0.92),
                               xycoords="axes fraction", fontsize=8)
    averaged_axes.set_title("averaged autocorrelogram")
    averaged_axes.set_xlabel("lag (ms)")
    averaged_axes.set_ylabel("pairs / s")

    flattened_axes.plot(lags_ms, result.flattened, linewidth=0.8,
                        color="tab:green")
    flattened_axes.set_title("smoothed, central peak removed")
    flattened_axes.set_xlabel("lag (ms)")
    flattened_axes.set_ylabel("pairs / s")

    frequencies = result.frequencies
    spectrum_axes.plot(frequencies, result.spectrum, linewidth=0.8,
                       color="tab:purple")
    spectrum_axes.axvspan(fmin, fmax, color="tab:orange", alpha=0.15,
                          label=f"band {fmin:g}-{fmax:g} Hz")
    if result.scored and m > 0:
        peak_bin = int(np.argmin(np.abs(frequencies - result.frequency)))
        spectrum_axes.axvline(result.frequency, color="tab:red",
                              linestyle="--", linewidth=0.8)
        spectrum_axes.plot([result.frequency], [result.spectrum[peak_bin]],
                           "v", color="tab:red",
                           label=f"peak {result.frequency:.2f} Hz")
    top = min(result.sampling_rate / 2.0, 2.0 * fmax)
    spectrum_axes.set_xlim(0, top)
    # Scaled to the band's surroundings: the lowest bins of a correlogram's
    # spectrum often stand far above the band.
    in_view = result.spectrum[(frequencies >= fmin / 2) & (frequencies <= top)]
    if in_view.size and in_view.max() > 0:
        spectrum_axes.set_ylim(0, in_view.max() * 1.15)
    spectrum_axes.set_title("spectrum of the flattened autocorrelogram")
    spectrum_axes.set_xlabel("frequency (Hz)")
    spectrum_axes.set_ylabel("magnitude")
    spectrum_axes.legend(loc="upper right", fontsize=8)

    status = (f"score {result.score:.3f}, confidence {result.confidence:.3f}, "
              f"{result.frequency:.2f} Hz" if result.scored
              else "the average could not be scored")
    figure.suptitle(f"{title}: {status}" if title else status)
    figure.savefig(path, format="png", dpi=100)
