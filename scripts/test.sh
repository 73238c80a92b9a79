#!/bin/sh
# Installs what is missing, then builds and runs every test: the plain build
# and the AddressSanitizer + UndefinedBehaviorSanitizer build.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# The optional Python packages' tests run in build/venv (from the package
# index, pinned); the build below registers them when it is there.
./scripts/make-test-venv.sh
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 4 ] && JOBS=4

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_SANITIZE=ON
cmake --build build-sanitize -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$JOBS"
# ThreadSanitizer build: the tests that score surrogates or one compute's
# trials on several threads, but for the three neuron tests (ten times
# slower here; run above).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_TSAN=ON
cmake --build build-tsan -j "$JOBS" --target significance_tests scoring_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$JOBS" \
  -R '^((SurrogateSignificance|ScoreSurrogates|TrialBootstrap|ThrowingHook)\.|ExactKinds\.SameSurrogateScoresOnAnyThreadCount|EstimatorEquivalence\.(SameBitsForAnyThreadCount|AverageOnly)|OscillationScoreEstimator\.ProgressHookStopsThreadedDenseTrials)' \
  -E 'Neuron'
# The libFuzzer targets (clang): a bounded run of each on its seed corpus.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVANTOREL_FUZZ=ON -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_OCTAVE=OFF -DVANTOREL_BUILD_PYTHON=OFF -DVANTOREL_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz -j "$JOBS"
# Two fuzzers at a time: each is a busy process for its whole bounded run.
ctest --test-dir build-fuzz --output-on-failure -j 2
echo "All tests passed."
