# Group cdc-acm (udev runs, 8 emulated USB controllers): USB CDC-ACM devices through the cdc_acm
# driver, each a configfs gadget (its own VID:PID, serial number and product) whose far end is a
# simulated device acm1..acm8 on the host. The programs run as an ordinary user in dialout.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/gadget.sh"
TU=$BIN/tessaro-update

for n in 1 2 3 4 5 6 7 8; do
    make_gadget "acm$n" 1209 "000$n" "TSRA000$n" "Tessaro ACM $n"
    serve_gadget "acm$n"
done

# 1. One device: the port list, with the gadget's identity and its by-id name; the window's.
plug acm1 dummy_udc.0
wait_node /dev/ttyACM0 present 30
udevadm settle -t 10
ls -l /dev/serial/by-id/ >"$OUT/runs/by-id.ls" 2>&1 || true
ls -l /dev/ttyACM0 >"$OUT/runs/nodes.ls" 2>&1 || true
run ports --dialout -- "$TU" ports --json

# The window's search, offscreen, as an ordinary user in dialout: with --terminal it opens the
# port the search selected (the last listed, ttyACM0), which shows in its open descriptors.
install -m 755 "$BUILD/src/app/UpdateSupport" "$BIN/"
(
    run window --dialout --env QT_QPA_PLATFORM=offscreen -- "$BIN/UpdateSupport" --terminal
) &
runner=$!
: >"$OUT/runs/window.fds"
for ((i = 0; i < 1200; i++)); do
    if pid=$(find_pid UpdateSupport); then
        ls -l /proc/"$pid"/fd 2>/dev/null | grep -o '/dev/tty[A-Z]*[0-9]*' >"$OUT/runs/window.fds"
        [ -s "$OUT/runs/window.fds" ] && break
    fi
    nap 0.05
done
pid=$(find_pid UpdateSupport) && kill -TERM "$pid"
wait "$runner"

# 2. Get DIR and an update through cdc_acm, the line settings read back while open.
mark acm-dir
settings_while_open acm-dir /dev/ttyACM0
run acm-dir --dialout -- "$TU" dir --json /dev/ttyACM0
kill "$WATCHER" 2>/dev/null || true
mark acm-update
run acm-update --dialout -- "$TU" update --file 1808D --yes --json /dev/ttyACM0
mark acm-update-end

# 3. The device unplugged (its gadget unbound) once it has received VR, then plugged back.
mark acm-pull
# The host watches the device's transcript (a loop of programs here would see it too late) and
# notes the moment; the guest waits for the note with the shell's own tests, ahead of the program
# for the guest's one CPU.
request note-after acm1 VR
note=$OUT/ctl/$(printf '%03d' "$REQUESTS").pulled
(
    renice -n -10 -p "$BASHPID" >/dev/null
    for ((i = 0; i < 2400; i++)); do
        if [ -e "$note" ]; then
            unplug acm1
            now >"$OUT/runs/acm-pull.unplugged"
            exit 0
        fi
        nap 0.025
    done
) &
puller=$!
(
    run acm-pull --dialout -- "$TU" dir --json /dev/ttyACM0
) &
runner=$!
sample_run acm-pull /dev/ttyACM0
wait "$runner"
wait "$puller"
plug acm1 dummy_udc.0
if wait_node /dev/ttyACM0 present 30; then
    udevadm settle -t 10
    mark acm-replug
    run acm-replug --dialout -- "$TU" dir --json /dev/ttyACM0
else
    log "the device did not come back"
fi
unplug acm1
wait_node /dev/ttyACM0 absent 30

# 4. A running station, and eight devices plugged at once: each updated once. Then all eight
# pulled and plugged again: each already updated.
mark station-start
start_station station
runner=$STATION
for n in 1 2 3 4 5 6 7 8; do plug "acm$n" "dummy_udc.$((n - 1))"; done
log "eight devices plugged"
wait_lines station 8 240
udevadm settle -t 10
run ports-eight --dialout -- "$TU" ports --json
mark station-replug
for n in 1 2 3 4 5 6 7 8; do unplug "acm$n"; done
for n in 1 2 3 4 5 6 7 8; do wait_node "/dev/ttyACM$((n - 1))" absent 30; done
for n in 1 2 3 4 5 6 7 8; do plug "acm$n" "dummy_udc.$((n - 1))"; done
wait_lines station 16 120
nap 1
pid=$(find_pid tessaro-update) && kill -TERM "$pid"
wait "$runner"
log "station ended: $(cat "$OUT/runs/station.rc")"
