#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined behaviour sanitizers) and runs
# each one for a while on a copy of its seed corpus.
#
#   bash fuzz/run.sh [seconds-per-target]      default 20
#
# Environment: FUZZ_BUILD_DIR   build folder (default fuzz/build); it also holds the working
#                               corpora, logs and any crash inputs under run/<target>/
#              FUZZ_JOBS        targets run at the same time (default: number of cores, at most 4)
#
# Prints the number of executions of every target; exits non-zero when a target crashes or finds a
# violated property.
set -euo pipefail
cd "$(dirname "$0")"

seconds=${1:-20}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [seconds-per-target]" >&2
    exit 2
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
packages=(clang-14 libclang-rt-14-dev cmake make qt6-base-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cores=$(nproc 2>/dev/null || echo 2)
build=${FUZZ_BUILD_DIR:-build}
jobs=${FUZZ_JOBS:-$((cores < 4 ? cores : 4))}
mkdir -p "$build"
build=$(cd "$build" && pwd)

echo "=== build ($build) ==="
if ! { cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 &&
    cmake --build "$build" -j"$cores"; } >"$build/build.log" 2>&1; then
    tail -n 60 "$build/build.log"
    echo "fuzz build failed" >&2
    exit 1
fi

targets=(fuzz_reply_lines fuzz_reply_forms fuzz_option_and_port_text fuzz_ansi_roundtrip)

# Longest input per target: a reply line needs room past the 256-byte buffer, the texts do not.
max_len() {
    case "$1" in
    fuzz_reply_lines) echo 800 ;;
    fuzz_ansi_roundtrip) echo 600 ;;
    *) echo 200 ;;
    esac
}

# A small quarantine keeps the allocator reusing warm memory: the inputs are small, and with the
# default 256 MB most of the time went into the kernel clearing fresh pages.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
    local target=$1 work="$build/run/$1"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp corpus/"$target"/* "$work/corpus/"
    local args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -max_len="$(max_len "$target")"
        -artifact_prefix="$work/artifacts/")
    [ -f "dict/$target.dict" ] && args+=(-dict="dict/$target.dict")
    local rc=0
    "$build/$target" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || rc=$?
    echo "$rc" >"$work/rc"
}

echo "=== fuzzing: ${#targets[@]} targets, ${seconds} s each, $jobs at a time ==="
pids=()
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    run_target "$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || true
done

status=0
total=0
for target in "${targets[@]}"; do
    work="$build/run/$target"
    rc=$(cat "$work/rc" 2>/dev/null || echo 1)
    execs=$(awk '/stat::number_of_executed_units:/ { print $2; exit }' "$work/log")
    execs=${execs:-0}
    total=$((total + execs))
    if [ "$rc" -ne 0 ]; then
        status=1
        echo "--- $target FAILED (exit $rc); log: $work/log"
        grep -E "property violated|ERROR:|runtime error|SUMMARY" "$work/log" | head -n 20 || true
        ls -1 "$work/artifacts" | sed 's/^/    input: /'
    fi
    printf '%-28s %12s executions  %s\n' "$target" "$execs" "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)"
done
printf '%-28s %12s executions\n' "total" "$total"
exit $status
