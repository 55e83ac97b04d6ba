# Group storm (udev runs): 32 FTDI adapters behind four 8-port hubs (hub h on the controller's port
# h, adapter n on hub port ((n-1) % 8) + 1), plugged in one burst into a running station; adapter
# u0 alone on the controller's port 5 first, for comparison. Adapter n has serial number TSRS<nnn>
# except u5, which has none and is known by its hub port. The far ends are simulated devices
# s0..s32 on the host; the host wrote the lists of adapters (storm*.list).
source "$(dirname "$0")/lib.sh"
TU=$BIN/tessaro-update

stop_station() {
    local pid
    pid=$(find_pid tessaro-update) && kill -TERM "$pid"
    wait "$STATION"
    log "$1 ended: $(cat "$OUT/runs/$1.rc")"
}
# usage NAME: the station's open descriptors and threads, into runs/NAME.usage.
usage() {
    local pid fds threads
    pid=$(find_pid tessaro-update) || return
    fds=$(ls /proc/"$pid"/fd | wc -l)
    threads=$(awk '$1 == "Threads:" { print $2 }' /proc/"$pid"/status)
    echo "$fds $threads" >"$OUT/runs/$1.usage"
}
# wait_usb N SECONDS: until there are N ttyUSB nodes.
wait_usb() {
    local i nodes
    for ((i = 0; i < $2 * 20; i++)); do
        nodes=(/dev/ttyUSB*)
        [ -e "${nodes[0]}" ] || nodes=()
        [ ${#nodes[@]} -eq "$1" ] && return 0
        nap 0.5
    done
    log "${#nodes[@]} ttyUSB nodes, not $1"
    return 1
}

# 1. Station A: one adapter alone, then the storm of 32.
mark storm-start
start_station station-a
now >"$OUT/runs/solo.start"
request usb-add u0 c0 TSRS000 5
wait_lines station-a 1 120
nap 2
usage before
now >"$OUT/runs/storm.start"
request usb-add-list "$OUT/storm.list"
wait_lines station-a 33 600
nap 2
usage after

# 2. Slots by USB port: the port list and a usb-port= rule on the hubs' port numbers.
udevadm settle -t 30
run storm-ports --dialout -- "$TU" ports --json
run slot-rule --dialout -- "$TU" ports --json --match usb-port=1-2.3
run slot-rule-hub --dialout -- "$TU" ports --json --match usb-port=1-4.*
stop_station station-a

# 3. Station B, which knows none of them: all 32 pulled, then plugged in one burst again, eight of
# them pulled once they have received VR (lost); those eight plugged again (run again), then the
# other 24 pulled and plugged again (already updated).
request usb-del $(awk '{ print $1 }' "$OUT/storm.list")
wait_usb 1 120
mark storm-b
start_station station-b
while read -r id chardev _; do
    request usb-del-after "$id" "s${chardev#c}" VR
done <"$OUT/storm-pulled.list"
request usb-add-list "$OUT/storm.list"
wait_lines station-b 32 600
wait_usb 25 120
mark storm-b-again
request usb-add-list "$OUT/storm-pulled.list"
wait_lines station-b 40 300
request usb-del $(awk '{ print $1 }' "$OUT/storm-kept.list")
wait_usb 9 120
mark storm-b-replug
request usb-add-list "$OUT/storm-kept.list"
wait_lines station-b 64 300
nap 1
stop_station station-b
