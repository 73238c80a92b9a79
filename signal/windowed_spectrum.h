// Blackman-windowed magnitude spectrum through FFTW.
#pragma once

#include "signal/common.h"

namespace vantorel {

// Writes magnitudes[k], k = 0 .. n/2 - 1 (n/2 truncated), the magnitude of
// DFT term k of the signal tapered by the symmetric Blackman window
//
//   w(i) = 0.42 - 0.5 cos(2 pi i / (n - 1)) + 0.08 cos(4 pi i / (n - 1)),
//
// divided by the integer n/2 (for odd n too). Term k is the frequency k/n
// cycles per sample. Elements from n/2 on are never touched; `magnitudes`
// must not overlap `signal`.
//
// Returns -1 at once, writing nothing, when n < 1. Otherwise the first n/2
// outputs are cleared first, so a failure to obtain memory or an FFT plan
// returns -1 with them at 0.0. Returns 0 on success. NaN and infinity in the
// signal propagate into the magnitudes.
Status windowedSpectrum(const float* signal, float* magnitudes, int n);

// Magnitudes of an already windowed signal of n > 0 samples: writes
// magnitudes[0 .. n/2 - 1] = |DFT term k| / (n/2). Returns 0, or -1 when the
// transform buffers or the plan cannot be obtained (outputs then untouched).
Status magnitudeSpectrum(const float* signal, float* magnitudes, int n);

}  // namespace vantorel
