#!/bin/sh
# Makes build/venv: a virtual environment of /usr/bin/python3 that sees
# Debian's packages (--system-site-packages: numpy 1.24, scipy, pandas,
# pytest) and holds the optional packages of python/requirements-extras.txt
# (pynwb, SpikeInterface, pynapple), for the tests of files and objects
# those packages make. Made anew when the requirements change. Debian's
# numpy, scipy and pandas are kept: pip is held to their versions, and
# anything pip adds that the file does not pin fails the step.
set -eu
cd "$(dirname "$0")/.."
VENV=build/venv
REQUIREMENTS=python/requirements-extras.txt
STAMP=$VENV/requirements-installed.txt

if [ ! -x "$VENV/bin/python" ] || ! cmp -s "$REQUIREMENTS" "$STAMP"; then
  rm -rf "$VENV"
  mkdir -p build
  /usr/bin/python3 -m venv --system-site-packages "$VENV"
  CONSTRAINTS=$VENV/debian-constraints.txt
  /usr/bin/python3 - > "$CONSTRAINTS" <<'PY'
import numpy, pandas, scipy
for module in (numpy, scipy, pandas):
    print(f"{module.__name__}=={module.__version__}")
PY
  "$VENV/bin/python" -m pip install --quiet --disable-pip-version-check \
    -r "$REQUIREMENTS" -c "$CONSTRAINTS"
  # Everything installed into the venv itself is one of the pinned ones.
  SITE=$("$VENV/bin/python" -c "import sysconfig; print(sysconfig.get_paths()['purelib'])")
  "$VENV/bin/python" -m pip list --disable-pip-version-check --path "$SITE" \
    --format=freeze | grep -v -i -E '^(pip|setuptools)==' | sort -f \
    > "$VENV/installed.txt"
  grep -v -E '^\s*(#|$)' "$REQUIREMENTS" | sort -f > "$VENV/pinned.txt"
  if ! diff -i "$VENV/pinned.txt" "$VENV/installed.txt"; then
    echo "make-test-venv: pip installed other packages than" \
         "$REQUIREMENTS pins (diff above: < pinned, > installed)" >&2
    exit 1
  fi
  cp "$REQUIREMENTS" "$STAMP"
fi
"$VENV/bin/python" - <<'PY'
import numpy
assert numpy.__file__.startswith("/usr/lib/python3/"), \
    f"the venv's numpy is {numpy.__file__}, not Debian's"
import pynapple, pynwb, spikeinterface
print(f"build/venv: pynwb {pynwb.__version__}, spikeinterface "
      f"{spikeinterface.__version__}, pynapple {pynapple.__version__}, "
      f"numpy {numpy.__version__} (Debian's)")
PY
