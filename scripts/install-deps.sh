#!/bin/sh
# Installs the Debian packages that the build, the tests and the examples use,
# when any of them is missing. Needs root (or sudo) on Debian 12.
set -eu

PACKAGES="build-essential cmake pkg-config libfftw3-dev libgtest-dev libbenchmark-dev \
octave liboctave-dev valgrind gnuplot-nox fonts-freefont-otf ghostscript \
python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-tqdm \
python3-matplotlib python3-h5py python3-distributed python3-cryptography python3-psutil python3-setuptools python3-wheel python3-pip python3-venv \
python3-pandas chromium chromium-driver python3-selenium \
clang libclang-rt-14-dev"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
