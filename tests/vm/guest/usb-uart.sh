# Group usb-uart (udev runs): ttyS1 is a 16550 whose socket is bridged to a simulated device
# ("uart"); ttyUSB0 is an FTDI adapter (ftdi_sio) whose other end is a simulated device ("usb").
# The programs run as an ordinary user in dialout; root only reads the line settings back.
source "$(dirname "$0")/lib.sh"
TU=$BIN/tessaro-update

# 1. The port list, as the window's search makes it.
udevadm settle -t 10
ls -l /dev/serial/by-id/ >"$OUT/runs/by-id.ls" 2>&1 || true
ls -l /dev/ttyS1 /dev/ttyUSB0 >"$OUT/runs/nodes.ls" 2>&1 || true
run ports --dialout -- "$TU" ports --json

# 2. Get DIR and an update through each driver, the line settings read back while open.
for port in uart:/dev/ttyS1 usb:/dev/ttyUSB0; do
    sim=${port%%:*} dev=${port#*:}
    mark "$sim-dir"
    settings_while_open "$sim-dir" "$dev"
    run "$sim-dir" --dialout -- "$TU" dir --json "$dev"
    kill "$WATCHER" 2>/dev/null || true
    mark "$sim-update"
    run "$sim-update" --dialout -- "$TU" update --file 1808D --yes --json "$dev"
    mark "$sim-update-end"
done

# 3. The adapter pulled in the middle of a run, then plugged back. A sampler notes, every 50 ms,
# whether the device node is there and how much CPU time the program has used so far.
mark usb-pull
request pull-after usb VR
(
    run usb-pull --dialout -- "$TU" dir --json /dev/ttyUSB0
) &
runner=$!
sample_run usb-pull /dev/ttyUSB0
wait "$runner"
log "usb-pull: program ended"

request plug
if wait_node /dev/ttyUSB0 present 20; then
    udevadm settle -t 10
    log "usb re-plugged: $(ls /dev/ttyUSB* 2>&1)"
    mark usb-replug
    run usb-replug --dialout -- "$TU" dir --json /dev/ttyUSB0
else
    log "the adapter did not come back"
fi
