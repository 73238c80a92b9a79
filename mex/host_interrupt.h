// Ctrl-C during a MEX call. The core asks a ProgressHook between trials and
// between surrogates; the entry points answer it from the host's interrupt
// state, and once every owner and worker of the call is gone hand the
// interrupt back to the host, which then reports it as its own.
//
// Octave: the MEX API has no interrupt query, but <octave/quit.h> exposes
// octave_signal_caught, which Octave's signal handler sets; octave_quit()
// processes the signal and throws Octave's interrupt exception when it was
// an interrupt. That exception is caught here, kept, and rethrown once the
// call's work is over. MATLAB: its undocumented utIsInterruptPending();
// the call then ends with an error (not tested here: no MATLAB).
// Needs the host's headers, so only the entry points include it.
#pragma once

#include <cstdint>
#include <exception>

#include "mex.h"

#if defined(VANTOREL_OCTAVE_MEX)
#include <octave/quit.h>
#elif defined(MATLAB_MEX_FILE)
extern "C" bool utIsInterruptPending(void);
#endif

namespace vantorel {

class HostInterrupt {
 public:
  // True once the user has interrupted the call. From the host's thread
  // only. Signals other than an interrupt are processed as Octave would.
  bool requested() {
    if (requested_) return true;
#if defined(VANTOREL_OCTAVE_MEX)
    if (octave_signal_caught) {
      try {
        octave_quit();
      } catch (...) {
        pending_ = std::current_exception();
        requested_ = true;
      }
    }
#elif defined(MATLAB_MEX_FILE)
    if (utIsInterruptPending()) requested_ = true;
#endif
    return requested_;
  }

  // An exception the host threw into the call's hook (its console calls
  // may throw Octave's interrupt): kept like an interrupt, so that the
  // call stops, its workers are joined, and handBack rethrows it.
  void hold(std::exception_ptr thrown) {
    if (!pending_) pending_ = thrown;
    requested_ = true;
  }

  // After the call's work: hands the interrupt back to the host.
  void handBack() {
    if (!requested_) return;
    if (pending_) std::rethrow_exception(pending_);
#if defined(MATLAB_MEX_FILE)
    mexErrMsgIdAndTxt("vantorel:interrupted", "Interrupted.");
#endif
  }

 private:
  bool requested_ = false;
  std::exception_ptr pending_;
};

// A ProgressHook answer that goes on until the user interrupts; context is
// a HostInterrupt.
inline bool untilInterrupted(void* context, std::int64_t, std::int64_t) {
  return !static_cast<HostInterrupt*>(context)->requested();
}

}  // namespace vantorel
