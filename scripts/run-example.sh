#!/bin/sh
# Installs what is missing, builds the Octave module and runs a bundled
# example in octave-cli: rhythmic_neuron (the default) or
# continuous_recording, from examples/.
set -eu
cd "$(dirname "$0")/.."
EXAMPLE=${1:-rhythmic_neuron}
if [ ! -f "examples/$EXAMPLE.m" ]; then
  echo "No example examples/$EXAMPLE.m; there are:" $(cd examples && ls *.m | sed 's/\.m$//') >&2
  exit 2
fi
./scripts/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 4 ] && JOBS=4

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$JOBS" --target vantorel_octave
echo
exec octave-cli --norc --no-history --quiet --eval \
  "addpath('$(pwd)/build/mex'); addpath('$(pwd)/examples'); $EXAMPLE"
