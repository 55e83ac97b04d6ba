#!/usr/bin/env bash
# The Windows programs, from a fresh machine (bash scripts/setup.sh windows runs this): installs
# the cross compiler, wine and the packaging tools, makes Qt for Windows (scripts/windows/qt.sh,
# cached), builds with the preset "windows", runs the tests under wine (tests/windows/run.sh),
# packs the installer and the zip into build/windows (scripts/windows/pack.sh) and tests the
# installer under wine (tests/windows/installer.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS=0
step() { echo "=== windows: $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s) ==="; }

# shellcheck source=scripts/lib/packages.sh
. scripts/lib/packages.sh

step "install"
packages=(
    # The cross compiler, posix thread model (std::thread and std::mutex need winpthreads).
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
    # Qt's host tools (moc, rcc, uic) of the version built for Windows; the build of Qt and of
    # SQLite's amalgamation (tclsh); GoogleTest's sources (/usr/src/googletest).
    cmake ninja-build g++ make pkg-config qt6-base-dev qt6-base-dev-tools tcl googletest patch xz-utils
    # The simulated device the tests under wine talk to (a Linux program).
    libudev-dev
    # Running and driving the programs: wine, a display of its own, clicks and screenshots.
    wine wine64 xvfb xauth xdotool imagemagick fonts-dejavu-core
    # The installer and the zip.
    nsis zip unzip
)
install_missing_packages "${packages[@]}"

step "Qt for Windows"
UPDATESUPPORT_WINDOWS_QT=$(bash scripts/windows/qt.sh)
export UPDATESUPPORT_WINDOWS_QT

jobs=$(nproc 2>/dev/null || echo 2)
step "build (preset windows)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"

# The simulated device the tests talk to, and the Linux programs whose bytes on the wire the
# Windows ones must equal.
step "the simulated device and the Linux programs (preset release)"
cmake --preset release >/dev/null
cmake --build --preset release --target tessaro-sim UpdateSupport tessaro-update -j"$jobs"

step "tests under wine"
bash tests/windows/run.sh build/windows-build build/release/sim/tessaro-sim build/release

step "installer and zip"
bash scripts/windows/pack.sh build/windows-build build/windows

step "the installer under wine"
bash tests/windows/installer.sh build/windows

step "done: $(find build/windows -maxdepth 1 -type f \( -name '*.exe' -o -name '*.zip' \) -printf '%f ')"
