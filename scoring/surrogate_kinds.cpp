#include "scoring/surrogate_kinds.h"

#include <cstring>

#include "scoring/name_list.h"

namespace vantorel {

const SurrogateKindInfo* surrogateKindInfo(SurrogateKind kind) {
  for (const SurrogateKindInfo& info : kSurrogateKinds)
    if (info.kind == kind) return &info;
  return nullptr;
}

const char* surrogateKindName(SurrogateKind kind) {
  const SurrogateKindInfo* info = surrogateKindInfo(kind);
  return info != nullptr ? info->name : "unknown";
}

Status parseSurrogateKind(const char* name, SurrogateKind& kind) {
  if (name == nullptr) return kFailure;
  for (const SurrogateKindInfo& info : kSurrogateKinds) {
    if (std::strcmp(name, info.name) == 0) {
      kind = info.kind;
      return kSuccess;
    }
  }
  return kFailure;
}

bool surrogateKindNeedsJitter(SurrogateKind kind) {
  const SurrogateKindInfo* info = surrogateKindInfo(kind);
  return info != nullptr && info->needsJitter;
}

bool isAcceptedJitter(SurrogateKind kind, int jitter) {
  const SurrogateKindInfo* info = surrogateKindInfo(kind);
  if (info == nullptr) return false;
  return !info->needsJitter || jitter >= kMinJitter;
}

bool takesTrialLength(SurrogateKind kind, int trialLength) {
  const SurrogateKindInfo* info = surrogateKindInfo(kind);
  return info != nullptr && trialLength <= info->maxTrialLength;
}

const char* surrogateKindList(char* buffer, std::size_t capacity) {
  return quotedNameList(
      sizeof kSurrogateKinds / sizeof kSurrogateKinds[0],
      [](std::size_t i) { return kSurrogateKinds[i].name; }, buffer,
      capacity);
}


}  // namespace vantorel
