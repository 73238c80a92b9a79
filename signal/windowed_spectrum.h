// Blackman-windowed magnitude spectrum through FFTW.
#pragma once

#include <memory>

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

// What windowedSpectrum needs for one transform length, made once and reused
// by every spectrum of that length: the window values, the two fftw_malloc'ed
// transform buffers and the plan made for them. Plans are made and destroyed
// under the lock that guards FFTW's planner; transforms run outside it. One
// workspace serves one thread at a time; it keeps what it made until it is
// prepared for another length, released or destroyed.
class SpectrumWorkspace {
 public:
  SpectrumWorkspace();
  ~SpectrumWorkspace();
  SpectrumWorkspace(const SpectrumWorkspace&) = delete;
  SpectrumWorkspace& operator=(const SpectrumWorkspace&) = delete;

  // Makes the window, buffers and plan for length n >= 1 unless they are
  // already there. Returns -1, holding nothing, when n < 1 or storage or a
  // plan cannot be obtained.
  Status prepare(int n);
  // Frees everything; the workspace can be prepared again.
  void release();
  // The prepared length, or 0.
  int length() const;

 private:
  friend Status windowedSpectrum(const float*, float*, int, SpectrumWorkspace&,
                                 double&);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// windowedSpectrum(signal, magnitudes, n) through a workspace, prepared here
// for n when it is not: the same bits, without recomputing the window or
// planning again for a length already prepared. Fails as the plain form does.
Status windowedSpectrum(const float* signal, float* magnitudes, int n,
                        SpectrumWorkspace& workspace);

// The same, also writing magnitudeSum: the sum of double(magnitudes[k]) over
// k = 0 .. n/2 - 1 in index order, formed beside the magnitudes, for a
// caller that takes their mean (0 when it fails).
Status windowedSpectrum(const float* signal, float* magnitudes, int n,
                        SpectrumWorkspace& workspace, double& magnitudeSum);

// Which form the workspace overload runs, for the whole process: kCached
// (the default) or kReference, which calls the plain windowedSpectrum on
// every spectrum. Both give the same bits; the switch lets tests and
// benchmarks compare them in one process.
enum class SpectrumPath { kCached, kReference };
Status setSpectrumPath(SpectrumPath path);
SpectrumPath spectrumPath();

}  // namespace vantorel
