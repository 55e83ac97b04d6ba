# Helpers for the scenario scripts in the guest (bash, sourced). Each program run leaves
# $OUT/runs/NAME.out (standard output), .err, .rc (exit status) and .time (start and end, guest
# uptime in seconds); the host checks them after the guest has powered off.

DIALOUT_GID=$(getent group dialout | cut -d: -f3)
# Copies of the programs in tmpfs: the checkout may sit where an ordinary user cannot reach it
# (a clone under /root), the Qt libraries in the system folders can be reached by anybody.
BIN=/run/bin
mkdir -p "$BIN"
for p in src/cli/tessaro-update tests/platform/serial/serial_pair_tests; do
    install -m 755 "$BUILD/$p" "$BIN/"
done

# nap SECONDS: a sleep without starting a program (each one costs in an emulated guest).
mkfifo /run/nap.fifo
exec 9<>/run/nap.fifo
nap() { read -r -t "$1" -u 9 _ || true; }

now() { local up _; read -r up _ </proc/uptime; echo "$up"; }
log() { echo "[$(now)] $*"; }

# run NAME [--dialout] [--env VAR=VALUE]... -- COMMAND...: runs COMMAND as root, or with --dialout
# as an ordinary user (nobody) whose only group is dialout.
run() {
    local name=$1 who=()
    shift
    # Each run keeps its results in a store of its own: the scenarios' runs stand for separate
    # stations, and one run's record must not make another take a device for already updated.
    mkdir -p -m 1777 /tmp/state
    local envs=(HOME=/tmp "XDG_STATE_HOME=/tmp/state/$name")
    while [ "$1" != -- ]; do
        case $1 in
        --dialout) who=(setpriv --reuid=65534 --regid="$DIALOUT_GID" --groups="$DIALOUT_GID") ;;
        --env) envs+=("$2"); shift ;;
        esac
        shift
    done
    shift
    log "run $name: $*"
    local start rc=0
    start=$(now)
    "${who[@]}" env "${envs[@]}" "$@" >"$OUT/runs/$name.out" 2>"$OUT/runs/$name.err" </dev/null || rc=$?
    echo "$start $(now)" >"$OUT/runs/$name.time"
    echo "$rc" >"$OUT/runs/$name.rc"
    log "run $name: exit $rc"
}

# request VERB ARGS...: asks the host (see serve_requests in run.sh) and waits for its answer.
REQUESTS=0
request() {
    REQUESTS=$((REQUESTS + 1))
    local n
    n=$(printf '%03d' "$REQUESTS")
    echo "$*" >"$OUT/ctl/$n.arg"
    : >"$OUT/ctl/$n.req"
    local i
    for ((i = 0; i < 600; i++)); do
        [ -e "$OUT/ctl/$n.done" ] && return 0
        nap 0.05
    done
    log "the host did not answer request $n ($*)"
    return 1
}
mkdir -p "$OUT/ctl"
mark() { request mark "$1"; }

# wait_node PATH present|absent SECONDS
wait_node() {
    local i
    for ((i = 0; i < $3 * 20; i++)); do
        if [ "$2" = present ]; then [ -e "$1" ] && return 0; else [ -e "$1" ] || return 0; fi
        nap 0.05
    done
    return 1
}

# settings_while_open NAME PORT: in the background, reads the port's line settings (as root, which
# the exclusive mode lets through) until they show what the program set (115200 bit/s with RTS/CTS)
# while the program has the port open; the reading lands in runs/NAME.stty. Stop it with
# `kill $WATCHER` when the program has ended.
settings_while_open() {
    (
        while :; do
            s=$(stty -F "$2" -a 2>/dev/null) || true
            case $s in *"speed 115200 "*" crtscts"*)
                echo "$s" >"$OUT/runs/$1.stty"
                exit 0 ;;
            esac
            nap 0.1
        done
    ) &
    WATCHER=$!
}

# find_pid NAME: the process id of a running program of that name (no procps needed).
find_pid() {
    local f comm
    for f in /proc/[0-9]*/comm; do
        read -r comm <"$f" 2>/dev/null || continue
        if [ "$comm" = "$1" ]; then f=${f#/proc/}; echo "${f%/comm}"; return 0; fi
    done
    return 1
}

# sample_run NAME NODE: while the program run NAME (started in the background) lasts, notes every
# 50 ms in runs/NAME.samples the guest's uptime, whether NODE is there (1 or 0) and the CPU time
# (clock ticks) the program has used so far.
sample_run() {
    local pid= i up stat node
    for ((i = 0; i < 200; i++)); do
        pid=$(find_pid tessaro-update) && break
        nap 0.05
    done
    : >"$OUT/runs/$1.samples"
    while [ -n "$pid" ] && [ -e /proc/$pid ]; do
        read -r up _ </proc/uptime
        read -r stat </proc/$pid/stat 2>/dev/null || break
        set -- "$1" "$2" ${stat##*) }
        node=0
        [ -e "$2" ] && node=1
        echo "$up $node $((${14} + ${15}))" >>"$OUT/runs/$1.samples"
        nap 0.05
    done
}

# station_lines RUN: how many devices the station run RUN has reported.
station_lines() {
    local c
    c=$(grep -c '"result"' "$OUT/runs/$1.out" 2>/dev/null)
    echo "${c:-0}"
}
# wait_lines RUN N SECONDS: until the station run RUN has reported N devices; notes the time.
wait_lines() {
    local i
    for ((i = 0; i < $3 * 20; i++)); do
        if [ "$(station_lines "$1")" -ge "$2" ]; then
            echo "$2 $(now)" >>"$OUT/runs/$1.lines"
            return 0
        fi
        nap 0.05
    done
    log "$1 gave $(station_lines "$1") lines, not $2"
    return 1
}

# start_station RUN: a station (update to 1808D, ports from udev) as a dialout user in the background
# ($STATION), once it says it is watching.
start_station() {
    (
        run "$1" --dialout -- "$TU" station --file 1808D --yes --json --ports-from udev
    ) &
    STATION=$!
    local i
    for ((i = 0; i < 400; i++)); do
        grep -q watching "$OUT/runs/$1.err" 2>/dev/null && break
        nap 0.05
    done
}
