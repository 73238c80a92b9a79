/*
 * Looks kinds up by walking kSurrogateKinds and carries a maker from its row to finished
 * surrogates. A maker starts without models, prepare forms them once, forWorker hands them on by
 * shared pointer, and make passes them with the maker's own scratch to the row's function.
 */
#include "scoring/surrogate_kinds.h"

#include <cstring>
#include <new>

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
  // With kMinJitter at 1, kJitter refuses 0 and -3, while a kind without a jitter accepts both.
  return !info->needsJitter || jitter >= kMinJitter;
}

bool takesTrialLength(SurrogateKind kind, int trialLength) {
  const SurrogateKindInfo* info = surrogateKindInfo(kind);
  // Only the upper limit is checked, so 0 or a negative length passes here; surrogateSignificance
  // refuses those beforehand in validTrials.
  return info != nullptr && trialLength <= info->maxTrialLength;
}

const char* surrogateKindList(char* buffer, std::size_t capacity) {
  return quotedNameList(
      sizeof kSurrogateKinds / sizeof kSurrogateKinds[0],
      [](std::size_t i) { return kSurrogateKinds[i].name; }, buffer,
      capacity);
}

std::unique_ptr<SurrogateMaker> SurrogateKindInfo::newMaker() const {
  return std::unique_ptr<SurrogateMaker>(new (std::nothrow)
                                             SurrogateMaker(*this));
}

SurrogatePrepareError SurrogateMaker::prepare(const SurrogateSetup& setup) {
  // Dropped first, so that after a failed prepare make returns kFailure instead of drawing from an
  // earlier setup.
  models_.reset();
  std::shared_ptr<SurrogateModels> models;
  try {
    models = std::make_shared<SurrogateModels>();
  } catch (const std::bad_alloc&) {
    return SurrogatePrepareError::kOutOfMemory;
  }
  models->setup = setup;
  const SurrogatePrepareError error = info_->prepare(setup, *models);
  // Published only once complete, and const from here on, which lets the workers read it without a
  // lock.
  if (error == SurrogatePrepareError::kNone) models_ = std::move(models);
  return error;
}

std::unique_ptr<SurrogateMaker> SurrogateMaker::forWorker() const {
  std::unique_ptr<SurrogateMaker> copy(new (std::nothrow)
                                           SurrogateMaker(*info_));
  // Shares the models but not scratch_, which starts empty in the copy. The models outlive this
  // maker if need be, but the trials behind setup.sorted are borrowed and must outlast every copy.
  if (copy != nullptr) copy->models_ = models_;
  return copy;
}

Status SurrogateMaker::make(std::uint64_t seed, std::uint64_t index,
                            TrialSet& out) {
  if (models_ == nullptr || models_->setup.sorted == nullptr) return kFailure;
  return info_->make(*models_, scratch_, seed, index, out);
}

bool SurrogateMaker::canDiffer(const TrialSet& sorted, int trialLength) const {
  return info_->canDiffer(sorted, trialLength);
}

}  // namespace vantorel
