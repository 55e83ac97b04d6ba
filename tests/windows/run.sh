#!/usr/bin/env bash
# The Windows programs under wine, as a Windows user meets them.
#
#   bash tests/windows/run.sh WINDOWS_BUILD TESSARO_SIM [LINUX_BUILD]
#
# WINDOWS_BUILD is the build folder of the preset "windows", TESSARO_SIM the (Linux) simulated
# device, LINUX_BUILD a Linux build of the same sources (default build/release) for the wire
# comparison. Runs, in a wine prefix of its own:
#   1. every unit test program of the Windows build (GoogleTest), the GUI ones on Qt's offscreen
#      platform;
#   2. UpdateSupport.exe on the windows platform in a display of its own, COM5 mapped to a
#      simulated device: COM Search, Get DIR and Update driven with xdotool; the bytes and their
#      times at the device, and the steps' colours in a screenshot;
#   3. tessaro-update.exe update on COM5 and COM6 (two simulated devices) with --json;
# and checks that the devices received what the Linux programs send them.
#
# Exit status 0 only when every check passed. KEEP_WINE_TEST=1 keeps the work directory.
set -euo pipefail
{
SECONDS=0
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?the build folder of the preset windows}" && pwd)
sim=$(realpath "${2:?the simulated device tessaro-sim}")
linux_build=$(cd "${3:-$root/build/release}" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/windows-test.XXXXXX")
# shellcheck source=tests/windows/lib.sh
. "$here/lib.sh"
cleanup() {
    wine_cleanup
    if [ "${KEEP_WINE_TEST:-0}" = 1 ]; then echo "run.sh: work directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# The programs as they are installed: the same folder the installer and the zip hold.
cmake --install "$build" --prefix "$work/stage" >"$work/install.log"
stage=$work/stage
stage_win="Z:$(sed 's|/|\\|g' <<<"$stage")"

# Every library a program loads is in the folder or is the system's: a library left out shows as a
# program that wine cannot start at all.
for exe in "$stage"/*.exe; do
    while read -r dll; do
        [ -e "$stage/$dll" ] && continue
        case ${dll,,} in kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | \
            oleaut32.dll | msvcrt.dll | ws2_32.dll | comdlg32.dll | winmm.dll | imm32.dll | dwmapi.dll | \
            uxtheme.dll | version.dll | netapi32.dll | userenv.dll | mpr.dll | iphlpapi.dll | shlwapi.dll | \
            setupapi.dll | crypt32.dll | bcrypt.dll | d3d9.dll | d3d11.dll | dxgi.dll | wtsapi32.dll | \
            dnsapi.dll | secur32.dll | authz.dll | api-ms-win-*) continue ;; esac
        fail "$(basename "$exe") loads $dll, which the installation does not hold"
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

wine_make_prefix
wine_build_shim

# --- 1. the unit tests -------------------------------------------------------------------------
# They load Qt (QtTest too) and its offscreen platform from the Qt they were built with.
qt=$(sed -n 's/^UPDATESUPPORT_WINDOWS_QT:PATH=//p' "$build/CMakeCache.txt")
qt_win="Z:$(sed 's|/|\\|g' <<<"$qt")"
excluded=$(grep -Ev '^[[:space:]]*(#|$)' "$here/excluded.txt" | awk '{ print $1 }' | paste -sd:)
echo "run.sh: unit tests under wine (${SECONDS} s so far); not run here: ${excluded//:/, }"
mapfile -t test_programs < <(find "$build/tests" -name '*_tests.exe' | sort)
[ ${#test_programs[@]} -gt 0 ] || fail "no test programs in $build/tests"
for program in "${test_programs[@]}"; do
    name=$(basename "$program" .exe)
    set +e
    WINEPATH="$qt_win\\bin;$stage_win" WINEQT_PLUGIN_PATH="$qt_win\\plugins" WINEQT_QPA_PLATFORM=offscreen \
        timeout 600 wine "$program" --gtest_brief=1 --gtest_filter="-$excluded" >"$work/$name.log" 2>&1
    status=$?
    set -e
    summary=$(tr -d '\r' <"$work/$name.log" | grep -E '^\[  PASSED  \]|^\[  FAILED  \].*tests?, listed' | xargs)
    if [ "$status" -eq 0 ]; then
        pass "$name: $summary"
    else
        fail "$name (exit status $status): $summary"
        tr -d '\r' <"$work/$name.log" | grep -E -B5 '^\[  FAILED  \]' | head -n 40 >&2 || true
    fi
done

# --- 2. the window -----------------------------------------------------------------------------
start_display
echo "run.sh: display $DISPLAY"

# Starts PROGRAM (the rest: its arguments) and waits for its main window; the window's id in
# `window`, the process in `program_pid`.
start_window() {
    "$@" >"$work/window.out" 2>"$work/window.err" &
    program_pid=$!
    window=
    local _
    for _ in $(seq 150); do
        window=$(xdotool search --name '^Tessaro Update Support$' 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { fail "no main window appeared: $(tail -n 5 "$work/window.err")"; return 1; }
    xdotool windowmove "$window" 0 0
    sleep 1
}

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# Answers the message box titled TITLE with Return; false when none comes in time.
answer_box() {
    local box= _
    for _ in $(seq 100); do
        box=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1 || true)
        [ -n "$box" ] && break
        sleep 0.1
    done
    [ -n "$box" ] || return 1
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    sleep 0.3
    xdotool key --clearmodifiers Return
    sleep 0.3
}

# The colour pixels of the label in the rectangle WxH+X+Y of a screenshot: "green", "blue",
# "red", "black" or "none" (the most of those four among its text pixels).
label_colour() {
    convert "$1" -crop "$2" +repage -format %c histogram:info:- | awk '
        { c = tolower($3) }
        c == "#008000" { n["green"] += $1 }  c == "#0000ff" { n["blue"] += $1 }
        c == "#ff0000" { n["red"] += $1 }    c == "#000000" { n["black"] += $1 }
        END { best = "none"; for (k in n) if (n[k] > n[best]) best = k; print best }'
}

# One run of the window on COM5: Get DIR, then Update, answering its two boxes. LABEL names the
# run's files; the rest is the command that starts the program.
drive_window() {
    local label=$1
    shift
    start_sim "com5-$label" || return 1
    start_window "$@" || return 1
    # COM Search ran at start and chose the last port listed: COM5.
    click 150 106 # Get DIR
    sleep 6      # 0 + 400 + 400 + 3100 ms, and the listing
    import -window "$window" "$work/$label-dir.png"
    click 150 254 # Update
    answer_box Confirm || { fail "$label: no confirmation box came"; return 1; }
    sleep 3
    answer_box UpdateSupport || answer_box "Information" || true
    sleep 1
    import -window "$window" "$work/$label-update.png"
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
}

# Get DIR, then the update of the file the window chose (the newest on the device's card), and
# of the file --file named.
window_wire=$(hex_of '\r\nVR\r\nSD DIR\r\n\r\nSD PST\r\nSD UPD 1808c   .KRV\r\n\r\n')
expected_wire=$(hex_of '\r\nVR\r\nSD DIR\r\n\r\nSD PST\r\nSD UPD 1808D   .KRV\r\n\r\n')
check_window_run() {
    local label=$1 transcript="$work/com5-$1.transcript"
    [ -f "$transcript" ] || { fail "$label: the device kept no transcript"; return; }
    if [ "$(received_hex "$transcript")" = "$window_wire" ]; then
        pass "$label: the device received Get DIR and the update of 1808c, byte for byte"
    else
        fail "$label: the device received $(received_hex "$transcript"), not $window_wire"
    fi
    # The sequencer's schedule: 400 ms after a short window, 3100 after the listing's; the update
    # comes when the operator clicks.
    if gaps=$(check_gaps "$transcript" - 400 400 3100 - 400 400); then
        pass "$label: the commands came at the sequencer's times"
    else
        fail "$label: $gaps"
    fi
    local shot=$work/$label-dir.png
    [ "$(label_colour "$shot" 340x14+24+73)" = green ] && [ "$(label_colour "$shot" 150x14+24+137)" = green ] &&
        pass "$label: after Get DIR steps 2 and 3 are green" ||
        fail "$label: after Get DIR step 2 is $(label_colour "$shot" 340x14+24+73), step 3 $(label_colour "$shot" 150x14+24+137)"
    shot=$work/$label-update.png
    [ "$(label_colour "$shot" 140x14+24+201)" = green ] && pass "$label: after the update step 4 is green" ||
        fail "$label: after the update step 4 is $(label_colour "$shot" 140x14+24+201)"
}

echo "run.sh: UpdateSupport.exe on the windows platform (${SECONDS} s so far)"
start_sim com5-windows-probe
map_ports 5 "$work/com5-windows"
kill "${sim_pids[-1]}" 2>/dev/null || true
wait "${sim_pids[-1]}" 2>/dev/null || true
if drive_window windows env LD_PRELOAD="$work/modem_lines_shim.so" wine "$stage/UpdateSupport.exe"; then
    check_window_run windows
fi
if [ -x "$linux_build/src/app/UpdateSupport" ]; then
    echo "run.sh: the Linux UpdateSupport, for the comparison (${SECONDS} s so far)"
    if drive_window linux "$linux_build/src/app/UpdateSupport" --port "COM5=$work/com5-linux"; then
        check_window_run linux
        [ "$(received_hex "$work/com5-windows.transcript")" = "$(received_hex "$work/com5-linux.transcript")" ] &&
            pass "the device received the same bytes from both windows" ||
            fail "the Windows and the Linux window sent different bytes"
    fi
fi

# --- 3. the command line on two ports -----------------------------------------------------------
echo "run.sh: tessaro-update.exe update on COM5 and COM6 (${SECONDS} s so far)"
cli_update() {
    start_sim com5-cli
    start_sim com6-cli
    map_ports 5 "$work/com5-cli" 6 "$work/com6-cli"
    set +e
    LD_PRELOAD="$work/modem_lines_shim.so" WINEPATH="$stage_win" timeout 120 \
        wine "$stage/tessaro-update.exe" update --yes --json --file 1808D COM5 COM6 \
        >"$work/cli.json" 2>"$work/cli.err"
    status=$?
    set -e
}
cli_update
# Once in a few runs on a loaded machine the program under wine has written both results and its
# store, and then does not end. Not yet understood: said loudly, kept, and tried once more with new
# devices, so that a second hang still fails.
if [ "$status" -eq 124 ]; then
    echo "run.sh: WARNING: tessaro-update.exe did not end within 120 s after writing" \
        "$(tr -d '\r' <"$work/cli.json" | grep -c '"result"') results; trying once more" >&2
    mv "$work/cli.json" "$work/cli-hung.json"
    mv "$work/cli.err" "$work/cli-hung.err"
    cli_update
fi
tr -d '\r' <"$work/cli.json" >"$work/cli.json.txt"
[ "$status" -eq 0 ] && pass "tessaro-update.exe update: exit status 0" ||
    fail "tessaro-update.exe update: exit status $status: $(tr -d '\r' <"$work/cli.err" | tail -n 5)"
for n in 5 6; do
    grep -q "\"port\": *\"COM$n\"" "$work/cli.json.txt" &&
        grep "\"port\": *\"COM$n\"" "$work/cli.json.txt" | grep -q '"result": *"accepted"' &&
        pass "COM$n: JSON says accepted" || fail "COM$n: no accepted result in $(cat "$work/cli.json.txt")"
    transcript=$work/com$n-cli.transcript
    [ "$(received_hex "$transcript")" = "$expected_wire" ] && pass "COM$n: the device received Get DIR and the update" ||
        fail "COM$n: the device received $(received_hex "$transcript")"
    gaps=$(check_gaps "$transcript" - 400 400 3100 '>790' 400 400) && pass "COM$n: at the sequencer's times" ||
        fail "COM$n: $gaps"
done
if [ -x "$linux_build/src/cli/tessaro-update" ]; then
    start_sim com5-cli-linux
    "$linux_build/src/cli/tessaro-update" update --yes --json --file 1808D --results none \
        --port "COM5=$work/com5-cli-linux" COM5 >"$work/cli-linux.json" 2>"$work/cli-linux.err" || true
    [ "$(received_hex "$work/com5-cli.transcript")" = "$(received_hex "$work/com5-cli-linux.transcript")" ] &&
        pass "the device received the same bytes from both updaters" ||
        fail "the Windows and the Linux updater sent different bytes"
fi
# The results store: in the user's local application data folder, and history reads it.
set +e
WINEPATH="$stage_win" wine "$stage/tessaro-update.exe" history --json >"$work/history.json" 2>"$work/history.err"
status=$?
set -e
[ "$status" -eq 0 ] && [ "$(tr -d '\r' <"$work/history.json" | grep -c '"port"')" -ge 2 ] &&
    pass "history lists the two updates" || fail "history (exit status $status): $(tr -d '\r' <"$work/history.err" | tail -n 3)"
find "$WINEPREFIX/drive_c/users" -path '*AppData/Local/tessaro-update/results.sqlite' | grep -q . &&
    pass "the store is in the local application data folder" || fail "no store under AppData/Local/tessaro-update"

# What Windows lacks is refused, clearly.
for refused in "station --yes --latest" "dir --simulate 2"; do
    set +e
    # shellcheck disable=SC2086
    WINEPATH="$stage_win" wine "$stage/tessaro-update.exe" $refused >/dev/null 2>"$work/refused.err"
    status=$?
    set -e
    message=$(tr -d '\r' <"$work/refused.err" | head -n1)
    [ "$status" -ne 0 ] && grep -q -i 'windows' <<<"$message" && pass "\"$refused\" is refused: $message" ||
        fail "\"$refused\": exit status $status, \"$message\""
done

echo "run.sh: ${failures} failed (${SECONDS} s)"
[ "$failures" -eq 0 ]
exit
}
