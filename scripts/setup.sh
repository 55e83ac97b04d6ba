#!/usr/bin/env bash
# Installs what the build needs (Debian/Ubuntu), builds, and then either starts the tool or runs
# the tests.
#
#   bash scripts/setup.sh run    install what the program needs, build it alone (preset release,
#                                no tests, no benchmarks), start UpdateSupport (with the simulated
#                                device when no --port is given; extra arguments go to the program)
#   bash scripts/setup.sh test   install that, the test libraries and the emulator for the
#                                real-driver scenarios, build everything (preset default), run
#                                the whole test suite, then the scenarios (tests/vm/run.sh)
#   bash scripts/setup.sh windows
#                                the Windows programs: install the cross compiler and wine, cross-
#                                build Qt from Debian's sources once (kept in ~/.cache/updatesupport),
#                                build with the preset windows, run the tests under wine, and leave
#                                the installer and a zip in build/windows
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-run}
shift || true

# shellcheck source=lib/packages.sh
. scripts/lib/packages.sh

case "$mode" in
run) preset=release ;;
test) preset=default ;;
windows) exec bash scripts/windows/build.sh "$@" ;;
*)
    echo "usage: bash scripts/setup.sh run|test|windows" >&2
    exit 2
    ;;
esac

# Qt SQL's SQLite driver: the results store. Its PostgreSQL driver: a fleet's shared server. Qt
# Charts: the station window's chart of the shift (its CMake files ask for Qt OpenGL's, which the
# package does not bring).
packages=(cmake make g++ pkg-config qt6-base-dev libudev-dev libqt6sql6-sqlite libqt6sql6-psql
          qt6-charts-dev libqt6opengl6-dev)
# bash-completion: the helpers the completion scripts use, for their tests.
[ "$mode" = test ] && packages+=(libgtest-dev libgmock-dev qt6-serialport-dev bash-completion)
# The fleet's tests start a PostgreSQL server of their own (initdb, pg_ctl; setpriv as root, which
# PostgreSQL refuses to run as).
[ "$mode" = test ] && packages+=(postgresql util-linux)
# A Prometheus server that the metrics' test starts to scrape a station; a JUnit parser that reads
# the history's JUnit export back.
[ "$mode" = test ] && packages+=(prometheus python3-junitparser)
# The real-driver scenarios: the emulator, the bridges, busybox and kmod for the guest's
# initramfs, udev inside the guest, jq for the checks. (The guest's kernel is fetched by the
# scenarios into the build folder, not installed.)
[ "$mode" = test ] && packages+=(qemu-system-x86 socat busybox-static kmod cpio udev jq)
install_missing_packages "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$jobs"

case "$mode" in
run)
    if [ $# -eq 0 ]; then set -- --simulate; fi
    exec build/release/src/app/UpdateSupport "$@"
    ;;
test)
    # The tests mostly wait for the simulated device and for timers, not for the processor:
    # twice as many at once as there are cores halves the wait and keeps the cores busy.
    ctest --preset default -j"$((jobs * 2))"
    bash tests/vm/run.sh
    ;;
esac
