// What a quiet entry point reports to the host as Octave and MATLAB code
// expects: each warning with warning('vantorel:<id>', ...) and a mistake in
// the call with error('vantorel:<id>', ...). The host raises an error by
// unwinding (a C++ exception in Octave, a long jump in MATLAB), so the
// report is kept in plain storage and raised from mexFunction once the
// call's work has returned and every owner (trial sets, estimators, FFTW
// plans, threads) is gone. Needs the host's mex.h, so only the entry points
// include it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "mex.h"

namespace vantorel {

class HostReport {
 public:
  static constexpr int kMostWarnings = 16;
  static constexpr std::size_t kIdSize = 64;
  static constexpr std::size_t kTextSize = 1024;

  void clear() {
    errorId_[0] = '\0';
    errorText_[0] = '\0';
    warningCount_ = 0;
  }
  // The call's mistake; the first one stays.
  void fail(const char* id, const std::string& text) {
    if (failed()) return;
    copy(errorId_, kIdSize, id);
    copy(errorText_, kTextSize, text.c_str());
  }
  bool failed() const { return errorId_[0] != '\0'; }
  // Each warning text with its identifier (parallel lists).
  void warnAll(const std::vector<std::string>& ids,
               const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < ids.size() && i < texts.size(); ++i)
      warn(ids[i].c_str(), texts[i]);
  }
  void warn(const char* id, const std::string& text) {
    if (warningCount_ == kMostWarnings) return;
    copy(warningIds_[warningCount_], kIdSize, id);
    copy(warningTexts_[warningCount_], kTextSize, text.c_str());
    ++warningCount_;
  }

  // Raises the warnings, then the error. Call with nothing on the stack
  // that needs destroying: the error does not return.
  void raise() const {
    for (int i = 0; i < warningCount_; ++i)
      mexWarnMsgIdAndTxt(warningIds_[i], "%s", warningTexts_[i]);
    if (failed()) mexErrMsgIdAndTxt(errorId_, "%s", errorText_);
  }

 private:
  static void copy(char* to, std::size_t size, const char* from) {
    std::strncpy(to, from, size - 1);
    to[size - 1] = '\0';
  }
  char errorId_[kIdSize] = {};
  char errorText_[kTextSize] = {};
  int warningCount_ = 0;
  char warningIds_[kMostWarnings][kIdSize] = {};
  char warningTexts_[kMostWarnings][kTextSize] = {};
};

}  // namespace vantorel
