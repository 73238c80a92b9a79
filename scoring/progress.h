// A caller's hook into a long computation: told how far the work has come,
// it answers whether to go on. Front ends use it to stop on the user's
// interrupt and to show progress.
#pragma once

#include <cstdint>

namespace vantorel {

// report(context, done, total) is called between units of work (the
// estimator's trials, the surrogate test's surrogates), always on the
// thread that called the computation, with done of total units finished;
// it returns false to stop the computation, which then ends with its own
// "stopped" status, every worker joined and every array released. A report
// that throws stops the computation too: every worker is halted and joined
// before the exception leaves the call. No hook (report null) never stops.
struct ProgressHook {
  bool (*report)(void* context, std::int64_t done, std::int64_t total) =
      nullptr;
  void* context = nullptr;

  bool goOn(std::int64_t done, std::int64_t total) const {
    return report == nullptr || report(context, done, total);
  }
};

}  // namespace vantorel
