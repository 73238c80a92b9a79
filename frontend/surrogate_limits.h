// The limits every front end puts on the surrogate test's settings, beyond
// what the core itself refuses. Header-only.
#pragma once

namespace vantorel {

// The most surrogates a call may ask for: each costs one run of the
// estimator, so a mistyped K stops here instead of running for days.
constexpr int kMaxSurrogateCount = 1000000;

// The most worker threads a call may ask for.
constexpr int kMaxThreadCount = 1024;

// The largest seed a floating value may give: above 2^53 - 1 not every
// whole number is a double, so a seed typed as one may not be the seed meant.
// Integer values give any uint64.
constexpr double kMaxFloatingSeed = 9007199254740991.0;  // 2^53 - 1

// The largest jitter J, in sampling units.
constexpr int kMaxJitter = 2147483647;

}  // namespace vantorel
