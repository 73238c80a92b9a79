// Significance of the oscillation score against surrogate spike trains.
//
// The oscillation score alone does not say whether a neuron oscillates: bursts
// and refractoriness leave structure in the autocorrelogram too, and the
// score's scale depends on the sampling rate and the spike counts. The test
// scores the neuron, then scores K surrogate versions of its trials that keep
// what is not rhythm (see spike_surrogates.h) and reports where the real
// score falls among them.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "scoring/oscillation_score_estimator.h"
#include "scoring/spike_surrogates.h"
#include "scoring/surrogate_kinds.h"
#include "scoring/verdict.h"
#include "signal/common.h"

namespace vantorel {

constexpr int kDefaultSurrogateCount = 1000;
constexpr std::uint64_t kDefaultSurrogateSeed = 1;

// The sequential rule (Besag and Clifford, Biometrika 78:301, 1991), as every
// front end runs it unless told not to: the test stops at the first
// surrogate index l at which h of surrogates 0 .. l - 1 have scored at least
// as high as the trials, since p can then no longer come out small.
//
// h = 10: a stopped test has p = h / l >= h / K, so with K = 1000 every p
// below 0.01 is exactly the fixed test's; the larger p that could still end
// at q <= 0.05 are taken care of by the runs over units, which draw on to K
// every stopped test at or below the largest p with q <= 0.05 once the
// run's q-values are known, and by the one-unit entries, which draw on to K
// every stopped test whose p is at or below kOneTestDrawOnLimit. A unit
// without rhythm drew 17 surrogates on average on a simulated 400-unit
// recording (docs/performance.md).
constexpr bool kSequentialByDefault = true;
constexpr int kDefaultSequentialExceedances = 10;
// A test on its own is a run of one, whose q is its p: a stopped test that
// could be positive (p <= the verdict's alpha) draws on to K, so that its
// verdict is decided by the fixed test's p.
constexpr double kOneTestDrawOnLimit = kVerdictAlpha;

// The trials' own results, for a caller that has scored them already in
// the test's form and options (a run over units scores each unit, with its
// interval, before testing it): the test then takes them rather than
// scoring the trials again.
struct ObservedScore {
  float score = kUnsetValue;
  float confidence = 0.0f;
  float frequency = kUnsetValue;
  BandEdge bandEdge = BandEdge::kNone;
  double bandEdgeHz = std::numeric_limits<double>::quiet_NaN();
};

struct SignificanceSettings {
  // K, the number of surrogates; at least 1.
  int surrogateCount = kDefaultSurrogateCount;
  // Surrogate k is drawn from its own generator, seeded from (seed, k).
  std::uint64_t seed = kDefaultSurrogateSeed;
  SurrogateKind kind = SurrogateKind::kIsiShuffle;
  // J in samples, for a kind that needs a jitter (at least kMinJitter
  // there; ignored otherwise).
  int jitter = 0;
  // Workers, the calling thread included. 0 picks every core this process
  // may run on (availableCores: its affinity mask and cgroup CPU quota, not
  // the machine's count); never more than K are used. The results do not
  // depend on it.
  int threadCount = 0;
  // The sequential rule: surrogates are drawn in index order (the workers
  // may run ahead; their scores past the stop are discarded) and the test
  // stops at the first l < K at which sequentialExceedances (h, at least 1)
  // of surrogates 0 .. l - 1 have scored at least the trials' score; its p is
  // then h / l. A test that reaches K draws all K and is the fixed test, to
  // the bit. Off (the default here; the front ends start from
  // kSequentialByDefault): all K, always.
  bool sequential = false;
  int sequentialExceedances = kDefaultSequentialExceedances;
  // With the sequential rule: a test stopped at l whose p = h / l is at or
  // below this goes on drawing surrogates l .. K - 1 and is then the fixed
  // test, to the bit (stoppedEarly false, K used). 0 (the default, as for a
  // run over units, which draws on by q) never does; the one-unit entries
  // take kOneTestDrawOnLimit. Not negative, not NaN.
  double drawOnAtOrBelow = 0.0;
  // Scores the neuron and every surrogate with the estimator's overlap
  // correction (EstimatorOptions::overlapCorrection).
  bool overlapCorrection = false;
  // How the neuron's and every surrogate's flattened stretch is filled
  // (EstimatorOptions::plateau).
  PlateauRule plateau = PlateauRule::kBoundBins;
  // How the neuron's and every surrogate's M follows (EstimatorOptions::
  // window).
  WindowRule window = WindowRule::kBand;
  // The trials' results as the estimator gave them with these settings'
  // options, or null to score the trials here. Given, only the settings
  // are checked (kObservedRefused as the estimator would refuse them) and
  // a score below 0 is kObservedUnscorable; the test is otherwise the same
  // to the bit.
  const ObservedScore* observed = nullptr;
  // Asked on the calling thread during the test: between the observed
  // score's trials (with 0 of K surrogates done), then as the surrogates
  // start and about every 20 ms while they run (with those finished of K).
  // With a hook the calling thread only watches, and threadCount workers
  // of their own score the surrogates (it works itself only when no thread
  // can be started). When it answers no, the test ends with kStopped.
  ProgressHook progress;
};

enum class SignificanceError {
  kNone = 0,
  // trialCount or trialLength <= 0, a null array, a negative count, or a
  // null train with a positive count.
  kInvalidTrials,
  // K < 1, threadCount < 0, an unknown kind, J below kMinJitter for a
  // kind that needs a jitter, the sequential rule with h < 1, or a
  // drawOnAtOrBelow that is negative or NaN.
  kInvalidSettings,
  // The estimator refused the trials: the band (Fmin > 0, Fmax <= fs / 2,
  // Fmin < Fmax), a trial shorter than its lag window, or a window too wide
  // (a lack of storage inside the estimator shows the same way).
  kObservedRefused,
  // The estimator ran but could not score the average (for instance no
  // trial has spikes), so there is no score to test.
  kObservedUnscorable,
  // Storage for the test's own arrays could not be obtained.
  kOutOfMemory,
  // A surrogate's compute returned -1: with the band and trial length that
  // the observed compute accepted, only a lack of storage does that.
  kSurrogateFailed,
  // The progress hook asked to stop.
  kStopped,
  // burst-jitter was asked for trials longer than kMaxBurstJitterTrialLength.
  kTrialTooLongForKind,
};

// A fixed one-line message for each error, without a trailing newline.
const char* significanceMessage(SignificanceError error);

// Why a test that ran cannot tell, so that its p (and z) are NaN.
enum class UntestableReason {
  kNone = 0,  // tested: p and z as documented
  // No trial can be changed by the kind, so every surrogate equals the
  // trials (isi-shuffle: no trial has two intervals that differ; jitter: no
  // spike has a window of more than one stamp to move in).
  kSurrogatesEqualTrials,
  // No surrogate's average could be scored.
  kNoScorableSurrogate,
  // Every scorable surrogate (two or more) scored the same value, bit for
  // bit.
  kSurrogatesAllAlike,
};

// A fixed one-line text for each reason, without a trailing newline; "" for
// kNone.
const char* untestableMessage(UntestableReason reason);

// Whether some trial of `sorted` (each sorted by time) can come out of the
// kind's surrogate changed: isi-shuffle needs a trial with two intervals
// that differ; jitter and burst-jitter a spike whose window (jitterWindow)
// holds more than one stamp (a burst-jitter group as wide as its window
// stays; the surrogates then score alike). False for a kind not in the
// table.
bool surrogatesCanDiffer(const TrialSet& sorted, SurrogateKind kind,
                         int trialLength);

struct SignificanceResult {
  SignificanceError error = SignificanceError::kNone;
  // The estimator's results on the trials, each sorted by time.
  float score = kUnsetValue;
  float confidence = 0.0f;
  float frequency = kUnsetValue;  // Hz, as the estimator gives it (not clamped)
  // The observed average's band edge and the frequency beyond it (NaN for
  // none), from the estimator's diagnostics, for the verdict.
  BandEdge bandEdge = BandEdge::kNone;
  double bandEdgeHz = std::numeric_limits<double>::quiet_NaN();
  // Over the scorable surrogates (score >= 0), n of them: the mean and the
  // sample standard deviation sqrt(sum (s - mean)^2 / (n - 1)). The mean is
  // NaN when n = 0 and the deviation when n < 2.
  double surrogateMean = std::numeric_limits<double>::quiet_NaN();
  double surrogateSd = std::numeric_limits<double>::quiet_NaN();
  // (score - mean) / sd. When sd is 0: +inf or -inf by the sign of
  // score - mean, NaN when they are equal; NaN when sd is NaN.
  double z = std::numeric_limits<double>::quiet_NaN();
  // (1 + exceedances) / (K + 1) when all K surrogates were drawn: never 0,
  // 1 / (K + 1) at the smallest. h / l when the sequential rule stopped the
  // test at l < K (stoppedEarly): at least h / K.
  //
  // Besag and Clifford take h / l also when the h-th exceedance is the K-th
  // surrogate; here that test drew all K and takes the fixed test's
  // (1 + h) / (K + 1), which is larger, so p is still a valid p-value (never
  // below theirs) and every test that draws K surrogates has the fixed
  // test's p. NaN, like z, when the test cannot tell (untestable says why).
  double pValue = std::numeric_limits<double>::quiet_NaN();
  // l, the surrogates drawn and summarised: K unless stoppedEarly.
  int surrogatesUsed = 0;
  // The sequential rule stopped the test before K: h surrogates among the
  // first l scored at least the trials' score.
  bool stoppedEarly = false;
  // kNone when tested; otherwise why p and z are NaN. Exceedances, mean and
  // deviation are computed all the same.
  UntestableReason untestable = UntestableReason::kNone;
  // #{k < l : surrogateScores[k] >= score} (h when stoppedEarly). A
  // surrogate whose average could not be scored (-1) has no oscillation to
  // show and never counts.
  int exceedances = 0;
  // Why the estimator refused the trials, for kObservedRefused.
  EstimatorFailure observedFailure;
  // Surrogates that scored -1; left out of the mean and deviation.
  int unscorable = 0;
  int threadsUsed = 0;
  // The l scores drawn, surrogate k at index k.
  std::vector<float> surrogateScores;
};

// Runs the surrogate test on trialCount trials (trains[i] holds counts[i]
// time stamps in sampling units, null for a trial without spikes) of
// trialLength samples at samplingRate Hz, band [Fmin, Fmax] Hz, as
// OscillationScoreEstimator::compute takes them. The trials are copied and
// each copy sorted; the caller's arrays are only read.
//
// Scores the sorted trials with the estimator, then the K surrogates (or,
// with settings.sequential, those up to the stop), spread over
// settings.threadCount workers (one estimator each). Bit-identical results
// for a given seed whatever the thread count or scheduling: the sequential
// rule counts exceedances in surrogate index order, however the workers
// finish.
//
// Returns 0 with `result` filled, or -1 with result.error saying why (and
// result.observedFailure, for kObservedRefused, the estimator's reason) and
// every other field at its default (nothing of an earlier result survives).
// No exception leaves the function. When a worker thread cannot be started
// the test goes on with the workers it has (result.threadsUsed).
Status surrogateSignificance(const int* const* trains, const int* counts,
                             int trialCount, int trialLength,
                             float samplingRate, float Fmin, float Fmax,
                             const SignificanceSettings& settings,
                             SignificanceResult& result);

// Fills surrogateMean, surrogateSd, z, pValue, exceedances, unscorable,
// surrogatesUsed and untestable of `result` from its score, surrogateScores
// (l = their count, at least 1) and stoppedEarly, as documented on
// SignificanceResult: p = (1 + exceedances) / (l + 1), or exceedances / l
// when stoppedEarly; p and z are NaN, with the reason, when no surrogate is
// scorable or when two or more are and all scored the same bits. Sums run
// in surrogate order.
void summariseSurrogateScores(SignificanceResult& result);

// The surrogate half of the test on trials already packed and sorted (see
// copySortedTrials): writes the score of surrogate k, k = 0 .. K - 1, to
// scores[k] (room for K values, from settings.surrogateCount); burst-jitter's
// model is formed here, once. Returns kNone, kTrialTooLongForKind,
// kStopped (settings.progress asked to stop), kInvalidSettings, kInvalidTrials (trialLength <= 0, scores null, or no
// trials) or kSurrogateFailed (also when the estimator refuses the band or
// trial length, which this function does not check first); threadsUsed
// receives the number of workers that ran. Exposed for benchmarks and front ends that time the
// surrogates apart from the observed score. Draws all K whatever
// settings.sequential says: it has no score to compare with.
SignificanceError scoreSurrogates(const TrialSet& sorted, int trialLength,
                                  float samplingRate, float Fmin, float Fmax,
                                  const SignificanceSettings& settings,
                                  float* scores, int& threadsUsed);

// As above, with settings.sequential applied against the trials' score
// `observed`: surrogatesUsed receives l, the scores written (scores[k] for
// k < l; what lies beyond is unspecified), which is K unless the rule
// stopped the test and h / l is above settings.drawOnAtOrBelow (at or below
// it, surrogates l .. K - 1 are drawn too). A failure of a surrogate past
// the stop is no failure of the test (with one worker it would not have
// been drawn).
SignificanceError scoreSurrogates(const TrialSet& sorted, int trialLength,
                                  float samplingRate, float Fmin, float Fmax,
                                  const SignificanceSettings& settings,
                                  float observed, float* scores,
                                  int& threadsUsed, int& surrogatesUsed);

}  // namespace vantorel
