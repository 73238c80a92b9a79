#!/bin/sh
# Installs what is missing, builds the Octave module and runs a bundled
# example in octave-cli: rhythmic_neuron (the default) or
# continuous_recording, from examples/. "units" instead builds the Python
# package, writes a small Kilosort/phy folder of simulated units
# (examples/make_sorted_recording.py) and scores every unit in each
# standard band with the command line.
set -eu
cd "$(dirname "$0")/.."
EXAMPLE=${1:-rhythmic_neuron}
if [ "$EXAMPLE" != units ] && [ ! -f "examples/$EXAMPLE.m" ]; then
  echo "No example examples/$EXAMPLE.m; there are:" $(cd examples && ls *.m | sed 's/\.m$//') units >&2
  exit 2
fi
./scripts/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 4 ] && JOBS=4

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
if [ "$EXAMPLE" = units ]; then
  cmake --build build -j "$JOBS" --target vantorel_python
  FOLDER=build/example-recording
  /usr/bin/python3 examples/make_sorted_recording.py "$FOLDER"
  echo
  # The recording was written anew, so a table of an earlier example run
  # is replaced (--overwrite), not resumed.
  echo "vantorel units $FOLDER --surrogates 200 --csv $FOLDER/bands.csv --overwrite"
  PYTHONPATH="$(pwd)/build/python" exec /usr/bin/python3 -m vantorel units "$FOLDER" \
    --surrogates 200 --csv "$FOLDER/bands.csv" --overwrite
fi
cmake --build build -j "$JOBS" --target vantorel_octave_modules
echo
exec octave-cli --norc --no-history --quiet --eval \
  "addpath('$(pwd)/build/vantorel'); addpath('$(pwd)/examples'); $EXAMPLE"
