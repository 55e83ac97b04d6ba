#!/usr/bin/env bash
# The Win32 serial backend under wine, against the simulated Tessaro device.
#
#   bash tests/wine/run.sh [path/to/tessaro-sim]
#
# Installs what it lacks (mingw-w64 cross compiler, wine, gcc), cross-builds the Qt-free test
# program (the backend, SignalEvent and the registry reader, statically linked), makes a fresh
# wine prefix in a temporary directory, maps COM5 to the simulator's pty (and COM9 to nothing),
# and runs the program headless with the modem-line library preloaded. Without an argument the
# simulator of build/default is used, or one is built in a temporary directory.
#
# Exit status 0 only when every check passed. KEEP_WINE_TEST=1 keeps the work directory.
set -euo pipefail
SECONDS=0
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sim=${1:-}
port=5
missing=9

jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=scripts/lib/packages.sh
. "$root/scripts/lib/packages.sh"

# --- tools -------------------------------------------------------------------------------------
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
{ [ -x /usr/lib/wine/wine64 ] && command -v wine >/dev/null && command -v wineserver >/dev/null; } ||
    need+=(wine64 wine)
command -v gcc >/dev/null || need+=(gcc)
if [ -z "$sim" ] && [ ! -x "$root/build/default/sim/tessaro-sim" ]; then
    need+=(cmake make g++ qt6-base-dev) # those not installed yet
fi
install_missing_packages --with-recommends "${need[@]}" >/dev/null
cxx=x86_64-w64-mingw32-g++-posix # winpthreads: std::thread, std::mutex and friends

work=$(mktemp -d "${TMPDIR:-/tmp}/wine-serial.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
sim_pid=
cleanup() {
    # Wine's server first: it floods its log when the pty goes away under it.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    # Its socket directory is named after the prefix's device and inode.
    if [ -d "$WINEPREFIX" ]; then
        local dev ino
        read -r dev ino < <(stat -c '%D %i' "$WINEPREFIX") || true
        for dir in /tmp/wine-*/"server-$dev-$(printf '%x' "$ino")"; do
            [ -d "$dir" ] && rm -rf "$dir" && rmdir "$(dirname "$dir")" 2>/dev/null || true
        done
    fi
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    if [ "${KEEP_WINE_TEST:-0}" = 1 ]; then echo "run.sh: work directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# --- simulator ---------------------------------------------------------------------------------
if [ -z "$sim" ]; then
    if [ -x "$root/build/default/sim/tessaro-sim" ]; then
        sim="$root/build/default/sim/tessaro-sim"
    else
        echo "run.sh: building tessaro-sim"
        cmake -S "$root" -B "$work/sim-build" -DUPDATESUPPORT_BUILD_TESTS=OFF -DUPDATESUPPORT_BUILD_BENCH=OFF \
            >/dev/null
        cmake --build "$work/sim-build" --target tessaro-sim -j"$jobs" >/dev/null
        sim="$work/sim-build/sim/tessaro-sim"
    fi
fi
[ -x "$sim" ] || { echo "run.sh: no simulator at $sim" >&2; exit 1; }

# --- builds ------------------------------------------------------------------------------------
gcc -std=c11 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$work/modem_lines_shim.so" "$here/modem_lines_shim.c" -ldl

sources=(
    "$here/SerialDeviceWineTests.cpp"
    "$here/NativeProbes.cpp"
    "$root/src/platform/serial/SerialDevice.cpp"
    "$root/src/platform/serial/win32/SignalEvent_win32.cpp"
    "$root/src/platform/serial/win32/Win32Dcb.cpp"
    "$root/src/platform/serial/win32/Win32SerialDevice.cpp"
    "$root/src/platform/ports/win32/SerialCommRegistry.cpp"
)
echo "run.sh: cross-building the test program"
objects=()
pids=()
for src in "${sources[@]}"; do
    obj="$work/$(basename "$src" .cpp).o"
    objects+=("$obj")
    "$cxx" -std=c++20 -O1 -Wall -Wextra -Werror -I"$root/src" -I"$here" -c "$src" -o "$obj" &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
done
for pid in "${pids[@]}"; do wait "$pid"; done
"$cxx" -static -o "$work/SerialDeviceWineTest.exe" "${objects[@]}" -ladvapi32

# --- wine prefix, simulator, port mapping ------------------------------------------------------
echo "run.sh: making the wine prefix (${SECONDS} s so far)"
wine wineboot -i >"$work/wineboot.log" 2>&1

# A version text of this run, so that the replies the test expects come from this simulator.
version="$((RANDOM % 9 + 1)).$((RANDOM % 90 + 10))w"
"$sim" --link "$work/com$port" --transcript "$work/transcript.txt" --version-text "$version" \
    >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do [ -L "$work/com$port" ] && break; sleep 0.1; done
[ -L "$work/com$port" ] || { echo "run.sh: the simulator did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
echo "run.sh: simulator on $(head -n1 "$work/sim.out"), linked as $work/com$port"

wine reg add 'HKLM\Software\Wine\Ports' /v "COM$port" /t REG_SZ /d "$work/com$port" /f >/dev/null
# Wine reads the port table when its session starts: start a new one.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
serialcomm=
for _ in 1 2 3 4 5; do
    serialcomm=$(wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' || true)
    grep -Eq "REG_SZ[[:space:]]+COM$port\$" <<<"$serialcomm" && break
    sleep 0.5
done
if grep -Eq "REG_SZ[[:space:]]+COM$port\$" <<<"$serialcomm"; then
    echo "run.sh: wine lists COM$port in SERIALCOMM itself:" \
        "$(grep -E "COM$port\$" <<<"$serialcomm" | sed -E 's/^[[:space:]]+//; s/[[:space:]]+/ /g')"
else
    echo "run.sh: wine does not list COM$port in SERIALCOMM; registering \\Device\\WineTestSerial = COM$port"
    wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\WineTestSerial' /t REG_SZ /d "COM$port" /f \
        >/dev/null
fi

# Wine gives every serial device of this machine a COM number: the missing port must be one it
# did not hand out.
for candidate in "$missing" 99 199 250; do
    if [ ! -e "$WINEPREFIX/dosdevices/com$candidate" ] && ! grep -Eq "COM$candidate\$" <<<"$serialcomm"; then
        missing=$candidate
        break
    fi
done
echo "run.sh: COM$missing has no device"

# --- the test ----------------------------------------------------------------------------------
echo "run.sh: running the test program (${SECONDS} s so far)"
set +e
LD_PRELOAD="$work/modem_lines_shim.so" timeout 150 wine "$work/SerialDeviceWineTest.exe" \
    --port "$port" --missing "$missing" --transcript "Z:$work/transcript.txt" --version "$version" \
    2>"$work/test.err" |
    tr -d '\r' | tee "$work/test.log"
status=${PIPESTATUS[0]}
set -e
last=$(tail -n1 "$work/test.log")
if [ "$status" -ne 0 ] || ! grep -Eq '^[0-9]+ passed, 0 failed$' <<<"$last"; then
    echo "run.sh: FAILED (exit status $status)" >&2
    [ -s "$work/test.err" ] && tail -n 20 "$work/test.err" >&2
    exit 1
fi
echo "run.sh: wine serial test passed (${SECONDS} s)"
