# Group station (udev runs): tessaro-update station as an ordinary user in dialout, ports from udev.
# FTDI adapters (ftdi_sio) with serial numbers TSR1001..TSR1003 are plugged at different times, their
# far ends simulated devices st1..st3; TSR1003 is pulled in the middle of its run; TSR1001 is pulled
# after its update and plugged back.
source "$(dirname "$0")/lib.sh"
TU=$BIN/tessaro-update


mark station-start
start_station station
runner=$STATION
log "station: $(cat "$OUT/runs/station.err" 2>/dev/null)"

request usb-add us1 c1 TSR1001
wait_lines station 1 120
request usb-add us2 c2 TSR1002
nap 1
request usb-del-after us3 st3 VR
request usb-add us3 c3 TSR1003
wait_lines station 3 120

request usb-del us1
nap 2
mark station-replug
request usb-add us1 c1 TSR1001
wait_lines station 4 60
nap 1

pid=$(find_pid tessaro-update) && kill -TERM "$pid"
wait "$runner"
log "station ended: $(cat "$OUT/runs/station.rc")"
