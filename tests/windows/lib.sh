# shellcheck shell=bash
# Sourced by the tests of the Windows programs under wine: a wine prefix of the test's own, COM
# ports mapped to simulated devices, a display, and readers of the simulator's transcript.
# The caller sets `work` (a temporary folder) before sourcing this and calls wine_cleanup on exit.

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
sim_pids=()
xvfb_pid=

wine_cleanup() {
    # Wine's server first: it floods its log when a pty goes away under it.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if [ -d "$WINEPREFIX" ]; then
        local dev ino dir
        read -r dev ino < <(stat -c '%D %i' "$WINEPREFIX") || true
        for dir in /tmp/wine-*/"server-$dev-$(printf '%x' "$ino")"; do
            [ -d "$dir" ] && rm -rf "$dir" && rmdir "$(dirname "$dir")" 2>/dev/null || true
        done
    fi
    local pid
    for pid in "${sim_pids[@]}" $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# A fresh prefix, with Tahoma (which wine lacks) drawn as DejaVu Sans.
wine_make_prefix() {
    wine wineboot -i >"$work/wineboot.log" 2>&1
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /t REG_SZ /d 'DejaVu Sans' /f >/dev/null
}

# The modem-line library a pty slave needs under wine (tests/wine/modem_lines_shim.c).
wine_build_shim() {
    gcc -std=c11 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$work/modem_lines_shim.so" \
        "$root/tests/wine/modem_lines_shim.c" -ldl
}

# start_sim NAME [sim options...]: a simulated device linked at $work/NAME, its transcript in
# $work/NAME.transcript.
start_sim() {
    local name=$1
    shift
    rm -f "$work/$name" "$work/$name.transcript"
    "$sim" --link "$work/$name" --transcript "$work/$name.transcript" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    sim_pids+=($!)
    local _
    for _ in $(seq 50); do [ -L "$work/$name" ] && return 0; sleep 0.1; done
    echo "the simulator $name did not start: $(cat "$work/$name.err")" >&2
    return 1
}

# map_ports N PATH [N PATH ...]: COMn of wine is PATH; a new wine session reads the table.
map_ports() {
    while [ $# -ge 2 ]; do
        wine reg add 'HKLM\Software\Wine\Ports' /v "COM$1" /t REG_SZ /d "$2" /f >/dev/null
        shift 2
    done
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

# A display of this test's own (no window manager), in DISPLAY.
start_display() {
    local n
    for n in $(seq 70 99); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
        xvfb_pid=$!
        local _
        for _ in $(seq 50); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            sleep 0.1
        done
        if kill -0 "$xvfb_pid" 2>/dev/null; then
            export DISPLAY=":$n"
            return 0
        fi
    done
    echo "no display could be started" >&2
    return 1
}

# The bytes the device received, as hex digits without blanks.
received_hex() {
    awk '$1 == "RX" { for (i = 3; i <= NF; ++i) printf "%s", $i }' "$1"
}

# The command lines the device received, one "TIME TEXT" a line (milliseconds).
received_commands() {
    awk '$1 == "CMD" { t = $2; $1 = ""; $2 = ""; sub(/^  /, ""); print t, $0 }' "$1"
}

hex_of() { printf '%b' "$1" | od -An -v -tx1 | tr -d ' \n' | tr 'a-f' 'A-F'; }

# check_gaps TRANSCRIPT NOMINAL...: each command's distance from the one before (the first is
# not checked) is at least its nominal milliseconds less 10, and at most 300 more (a busy
# machine holds the threads; the bound still tells a step that waited twice). "-" skips one,
# ">N" only bounds it from below.
check_gaps() {
    local transcript=$1
    shift
    received_commands "$transcript" | awk -v nominal="$*" '
        BEGIN { n = split(nominal, want, " ") }
        { at[NR] = $1 }
        END {
            bad = 0
            if (NR != n) { printf "expected %d commands, the device got %d\n", n, NR; exit 1 }
            for (i = 2; i <= NR; ++i) {
                gap = at[i] - at[i - 1]
                w = want[i]
                if (w == "-") continue
                if (w ~ /^>/) { lo = substr(w, 2) - 10; hi = 1e9 } else { lo = w - 10; hi = w + 300 }
                if (gap < lo || gap > hi) { printf "command %d came %.1f ms after the one before, not %s\n", i, gap, w; bad = 1 }
            }
            exit bad
        }'
}
