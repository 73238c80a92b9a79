#!/bin/sh
# Installs the package from the source tree with pip into a fresh virtual
# environment outside the tree (seeing Debian's numpy, pytest, h5py: Debian
# has no PyPI here), builds a wheel, and checks that both work: the module
# imports and scores, the vantorel command runs, the wheel is tagged for
# this interpreter and platform. Run by CTest; PYTHON overrides
# /usr/bin/python3.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PYTHON=${PYTHON:-/usr/bin/python3}
unset PYTHONPATH
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-pip.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

"$PYTHON" -m venv --system-site-packages "$WORK/env"
VENV_PYTHON="$WORK/env/bin/python"
# --no-index: nothing is fetched; what the build needs is Debian's.
"$VENV_PYTHON" -m pip install --quiet --no-build-isolation --no-deps \
  --no-index "$ROOT/python"

cd "$WORK"  # away from the source tree, so only the installed copy imports
"$VENV_PYTHON" - <<'PY'
import numpy as np
import vantorel

location = vantorel.__file__
assert "/env/" in location, f"imported from {location}, not the venv"
rng = np.random.default_rng(1)
trials = [np.sort(rng.integers(0, 3000, 40)) for _ in range(5)]
result = vantorel.score(trials, 1000, 3000, 4, 100)
assert result.half_width == 2880 and result.averaged.shape == (5761,)
print(f"installed package scores: {result.score:.4f} from {location}")
PY
"$WORK/env/bin/vantorel" --help > /dev/null
# The installed package's version is the source tree's VERSION.
VERSION=$(head -n 1 "$ROOT/VERSION")
SAID=$("$WORK/env/bin/vantorel" --version)
[ "$SAID" = "vantorel $VERSION" ] \
  || { echo "vantorel --version says '$SAID', VERSION holds $VERSION" >&2; exit 1; }

"$VENV_PYTHON" -m pip wheel --quiet --no-build-isolation --no-deps \
  --no-index --wheel-dir "$WORK/wheels" "$ROOT/python"
TAG=$("$VENV_PYTHON" -c "import sys, sysconfig; \
print(f'cp{sys.version_info[0]}{sys.version_info[1]}-cp{sys.version_info[0]}{sys.version_info[1]}-' \
+ sysconfig.get_platform().replace('-', '_').replace('.', '_'))")
WHEEL=$(ls "$WORK/wheels")
case "$WHEEL" in
  vantorel-"$VERSION"-"$TAG".whl) echo "wheel: $WHEEL" ;;
  *) echo "wheel $WHEEL is not vantorel $VERSION tagged $TAG" >&2; exit 1 ;;
esac
"$VENV_PYTHON" -m zipfile -l "$WORK/wheels/$WHEEL" | grep -q "vantorel/_core\." \
  || { echo "wheel $WHEEL holds no compiled module" >&2; exit 1; }
"$VENV_PYTHON" -m zipfile -l "$WORK/wheels/$WHEEL" | grep -q "vantorel/readers/nwb.py" \
  || { echo "wheel $WHEEL lacks the readers" >&2; exit 1; }
