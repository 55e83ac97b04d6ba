# The groups of scenarios: for each, what the host starts and plugs into the guest
# (group_run_*), the bridges it connects once QEMU listens (group_bridges_*), and the checks of
# what the guest recorded (group_check_*). Sourced by run.sh.

# What tessaro-update sends for a Get DIR, and for an update to 1808D (the directory first).
DIR_BYTES=$(hex_of $'\r\nVR\r\nSD DIR\r\n\r\n')
UPDATE_BYTES=$(hex_of $'\r\nVR\r\nSD DIR\r\n\r\nSD PST\r\nSD UPD 1808D   .KRV\r\n\r\n')
# The update files of the simulated device's default card, as a Get DIR lists them.
DIR_FILES='["1808C   .KRV","1808D   .KRV","1809    .KRV","2000    .KRV","A000    .KRV","1808C1  .KRV","1808c   .KRV"]'

# The lines SIM sent between two marks, one per line.
sent_between() {
    local sim=$1 from=$2 to=$3 a b
    a=$(awk -v s="$sim" '$1 == s { print $2 }' "$OUT/marks/$from")
    if [ -n "$to" ]; then b=$(awk -v s="$sim" '$1 == s { print $2 }' "$OUT/marks/$to"); else b=$(stat -c %s "$OUT/$sim.log"); fi
    head -c "$b" "$OUT/$sim.log" | tail -c +"$((a + 1))" | sed -n 's/^TX *[0-9.]* "\(.*\)"$/\1/p'
}
same() { [ "$1" = "$2" ]; }
has() { grep -q -- "$2" <<<"$1"; }
# le A B: A <= B, as decimal numbers.
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
ge() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
duration() { awk '{ printf "%.2f", $2 - $1 }' "$OUT/runs/$1.time" 2>/dev/null || echo 999; }

# ---- usb-uart: the port list, Get DIR and update through both drivers, pull and plug ----

group_run_usb_uart() {
    start_sim uart
    start_sim usb
    boot usb-uart 1 \
        -chardev socket,id=s1,path="$OUT/uart.sock",server=on,wait=off -device isa-serial,chardev=s1,index=1 \
        -device qemu-xhci,id=xhci \
        -chardev serial,id=u1,path="$OUT/usb.pty" \
        -device usb-serial,id=us1,chardev=u1,bus=xhci.0,serial=TSR0001
}
group_bridges_usb_uart() {
    wait_for_path "$OUT/uart.sock" && bridge UNIX-CONNECT:"$OUT/uart.sock" "$OUT/uart.pty,raw,echo=0"
}

check_run() { # NAME SIM RESULT EXIT BYTES-HEX FROM-MARK TO-MARK
    local name=$1 sim=$2 result=$3 status=$4 bytes=$5 from=$6 to=$7
    check "$name" "exit $status, result $result" \
        same "$(rc_of "$name") $(json_of "$name" .result)" "$status \"$result\""
    check "$name" "the device received exactly what the program sends" \
        same "$(received_between "$sim" "$from" "$to")" "$bytes"
    check "$name" "the program read exactly the lines the device sent" \
        same "$(jq -r '.answers[].line' "$OUT/runs/$name.out" 2>/dev/null)" "$(sent_between "$sim" "$from" "$to")"
}

group_check_usb_uart() {
    local ports=$OUT/runs/ports.out
    echo "--- 1. port list"
    check ports "exit 0, three ports: COM1 ttyS0, COM2 ttyS1 (16550), COM3 ttyUSB0 (FTDI)" \
        same "$(rc_of ports) $(jq -r '"\(.port)=\(.path)"' "$ports" 2>/dev/null | tr '\n' ' ')" \
        "0 COM1=/dev/ttyS0 COM2=/dev/ttyS1 COM3=/dev/ttyUSB0 "
    check ports "ttyUSB0's identity: QEMU / QEMU USB SERIAL / TSR0001 / 0403:6001 and its by-id name" \
        same "$(jq -r 'select(.path == "/dev/ttyUSB0") | .usb | "\(.manufacturer)|\(.product)|\(.serial)|\(.vid_pid)|\(.by_id)"' "$ports" 2>/dev/null)" \
        "QEMU|QEMU USB SERIAL|TSR0001|0403:6001|/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_TSR0001-if00-port0"
    check ports "udev gave the nodes to dialout (0660)" \
        same "$(awk '{ print $1, $4 }' "$OUT/runs/nodes.ls" | sort -u | tr '\n' ' ')" "crw-rw---- dialout "

    echo "--- 2. Get DIR and update through the 8250 (16550A, RTS/CTS) and ftdi_sio drivers"
    local sim
    for sim in uart usb; do
        check_run "$sim-dir" "$sim" listed 0 "$DIR_BYTES" "$sim-dir" "$sim-update"
        check "$sim-dir" "version 2.10 and the card's update files" \
            same "$(json_of "$sim-dir" '[.version, .files]')" "[\"2.10\",$DIR_FILES]"
        local stty
        stty=$(cat "$OUT/runs/$sim-dir.stty" 2>/dev/null) || stty=
        check "$sim-dir" "the driver held 115200 8N2 with RTS/CTS while the port was open" \
            eval 'has "$stty" "speed 115200 baud" && has "$stty" " cs8 " && has "$stty" "-parenb" && has "$stty" " cstopb " && has "$stty" " crtscts"'
        check_run "$sim-update" "$sim" accepted 0 "$UPDATE_BYTES" "$sim-update" "$sim-update-end"
        check "$sim-update" "the update named 1808D" same "$(json_of "$sim-update" .file)" '"1808D   .KRV"'
    done

    echo "--- 3. the adapter pulled during a run, then plugged back"
    check usb-pull "pulled after the device received VR" test -s "$OUT"/ctl/*.pulled
    check usb-pull "exit 7, result lost" same "$(rc_of usb-pull) $(json_of usb-pull .result)" '7 "lost"'
    check_pull usb-pull
    check_run usb-replug usb listed 0 "$DIR_BYTES" usb-replug ""
}
PULL_LIMIT=${VM_PULL_LIMIT:-3}

# check_pull NAME: the program run NAME, whose device went away under it, ended soon after, without
# spinning. From the first sample without the device node to the program's end; the CPU time it
# used from there to its last sample. (Its own clock starts after Qt's start-up, which a starved
# guest stretches, so the guest's clock is used.)
check_pull() {
    local name=$1 gone end cpu0 cpu1 t1 window
    gone=$(awk '$2 == 0 { print $1; exit }' "$OUT/runs/$name.samples" 2>/dev/null) || true
    end=$(awk '{ print $2 }' "$OUT/runs/$name.time" 2>/dev/null) || true
    cpu0=$(awk '$2 == 0 { print $3; exit }' "$OUT/runs/$name.samples" 2>/dev/null) || true
    read -r t1 _ cpu1 < <(tail -n1 "$OUT/runs/$name.samples" 2>/dev/null) || true
    window=$(awk -v a="${gone:-0}" -v b="${end:-999}" 'BEGIN { printf "%.2f", b - a }')
    check "$name" "ended ${window} s after the node went (a second; limit $PULL_LIMIT s for a starved emulator)" \
        eval '[ -n "$gone" ] && le "$window" "$PULL_LIMIT"'
    check "$name" "no CPU spin after the pull: $(( ${cpu1:-0} - ${cpu0:-0} )) ticks in $(awk -v a="${gone:-0}" -v b="${t1:-0}" 'BEGIN { printf "%.2f", b - a }') s" \
        eval '[ -n "$cpu0" ] && [ $(( (cpu1 - cpu0) )) -le $(awk -v a="$gone" -v b="$t1" "BEGIN { printf \"%d\", (b - a) * 70 + 5 }") ]'
}

# ---- stuck-pair: output held back on a 16550, and the port-pair tests on two 16550s ----

STUCK_LIMIT=${VM_STUCK_LIMIT:-10}

group_run_stuck_pair() {
    # A host terminal with no modem lines behind ttyS1 (QEMU copies its lines: CTS reads low);
    # whatever leaks out is kept.
    socat -u PTY,link="$OUT/stuck.pty",raw,echo=0 OPEN:"$OUT/stuck.bin",creat,trunc 2>>"$OUT/socat.log" &
    PIDS+=($!)
    wait_for_path "$OUT/stuck.pty"
    boot stuck-pair 0 \
        -chardev serial,id=s1,path="$OUT/stuck.pty" -device isa-serial,chardev=s1,index=1 \
        -chardev socket,id=s2,path="$OUT/pair-a.sock",server=on,wait=off -device isa-serial,chardev=s2,index=2 \
        -chardev socket,id=s3,path="$OUT/pair-b.sock",server=on,wait=off -device isa-serial,chardev=s3,index=3
}
group_bridges_stuck_pair() {
    wait_for_path "$OUT/pair-a.sock" && wait_for_path "$OUT/pair-b.sock" &&
        bridge UNIX-CONNECT:"$OUT/pair-a.sock" UNIX-CONNECT:"$OUT/pair-b.sock"
}

# gtest_counts FILE: "tests failures skipped" of a gtest XML report.
gtest_counts() {
    sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)" disabled="[0-9]*" errors="\([0-9]*\)".*/\1 \2 \3/p' "$1" 2>/dev/null
}

group_check_stuck_pair() {
    echo "--- 4. output stuck on a 16550 (CTS low): the close returns at once"
    local name
    # The close is what follows the last command the program queued: normally well under a
    # second, 30 s when the driver's closing wait bites.
    local close
    for name in stuck-user stuck-user-again stuck-root; do
        check "$name" "opened, nothing answered: exit 6, result no-answer" \
            same "$(rc_of "$name") $(json_of "$name" .result)" '6 "no-answer"'
        close=$(json_of "$name" '(.elapsed_ms - .sent[-1].at_ms) / 1000 | . * 100 | round / 100')
        check "$name" "finished ${close:-?} s after its last command, close included (limit $STUCK_LIMIT s; the driver's closing wait is 30 s)" \
            eval '[ -n "$close" ] && le "$close" "$STUCK_LIMIT"'
        check "$name" "the whole run took $(duration "$name") s, less than the closing wait alone" \
            le "$(duration "$name")" 30
    done
    check plain-close "a plain write and close on the same port waits for the driver ($(duration plain-close) s, at least 20 s)" \
        eval '[ "$(rc_of plain-close)" = 0 ] && ge "$(duration plain-close)" 20'

    echo "--- 5. port-pair tests on two 16550s joined by a null-modem link"
    local counts
    for name in pair-root pair-user; do
        counts=$(gtest_counts "$OUT/runs/$name.xml")
        check "$name" "serial_pair_tests passed (tests failures errors: ${counts:-no report})" \
            eval '[ "$(rc_of "$name")" = 0 ] && [ -n "$counts" ] && [ "${counts#* }" = "0 0" ]'
        grep -h -e '^\[  FAILED' -e 'Failure$' -A4 "$OUT/runs/$name.out" 2>/dev/null | sed 's/^/    /' | head -n 40 || true
    done
    check pair-root "no test skipped as root" eval '! grep -q "^\[  SKIPPED" "$OUT/runs/pair-root.out"'
    check pair-user "ran as an ordinary user (the driver's settings were out of its reach)" \
        grep -q "need root" "$OUT/runs/pair-user.out"
}

# ---- station: tessaro-update station with FTDI adapters plugged and pulled at run time ----

group_run_station() {
    start_sim st1
    start_sim st2
    start_sim st3
    # The adapters are plugged by the guest's requests (usb-add), each with its own serial number.
    boot station 1 -device qemu-xhci,id=xhci \
        -chardev serial,id=c1,path="$OUT/st1.pty" \
        -chardev serial,id=c2,path="$OUT/st2.pty" \
        -chardev serial,id=c3,path="$OUT/st3.pty"
}
group_bridges_station() { :; }

# The station's line for a serial number and result, compact; empty when there is none.
station_line() {
    jq -c --arg s "$1" --arg r "$2" 'select(.usb.serial == $s and .result == $r)' "$OUT/runs/station.out" 2>/dev/null | head -n1
}

group_check_station() {
    echo "--- 6. the station: three adapters plugged at different times, one pulled mid-run, one plugged back"
    local out=$OUT/runs/station.out
    check station "stopped by SIGTERM with nothing unfinished: exit 0" same "$(rc_of station)" 0
    check station "four JSON lines, numbered 1 to 4" \
        same "$(jq -c '.seq' "$out" 2>/dev/null | tr '\n' ' ')" "1 2 3 4 "
    local first second third again
    first=$(station_line TSR1001 accepted)
    second=$(station_line TSR1002 accepted)
    third=$(station_line TSR1003 lost)
    again=$(station_line TSR1001 already-updated)
    check station "TSR1001 accepted 1808D, known by its serial number" \
        eval 'has "$first" "\"file\":\"1808D   .KRV\"" && has "$first" "\"identity\":\"serial:0403:6001:TSR1001\"" && has "$first" "\"identity_rule\":\"serial number\""'
    check station "TSR1001's line names its USB port" eval 'has "$first" "\"usb_port\":\"[0-9]"'
    check station "TSR1002, plugged later, accepted" test -n "$second"
    check station "TSR1003, pulled after VR, lost" test -n "$third"
    check station "TSR1001 plugged back: already-updated, and its device got one update only" \
        eval '[ -n "$again" ] && [ "$(grep -c "^CMD .*\"SD UPD 1808D   .KRV\"" "$OUT/st1.log")" = 1 ]'
    check station "the devices received exactly what an update sends" \
        eval 'same "$(received_between st1 station-start station-replug)" "$UPDATE_BYTES" && same "$(received_between st2 station-start station-replug)" "$UPDATE_BYTES"'
    check station "the station said its identity rule" \
        grep -q "a unit is known by its USB serial number" "$OUT/runs/station.err"
}

# ---- cdc-acm: USB CDC-ACM devices (configfs gadgets on dummy_hcd) through the cdc_acm driver ----

group_run_cdc_acm() {
    # The simulated devices acm1..acm8 run here; each gadget's own terminal reaches its device
    # through the virtio serial port of the same name, bridged in the guest.
    local n args=(-device virtio-serial-pci,id=vser)
    for n in 1 2 3 4 5 6 7 8; do
        start_sim "acm$n"
        args+=(-chardev socket,id=g$n,path="$OUT/g$n.sock",server=on,wait=off
            -device virtserialport,bus=vser.0,chardev=g$n,name=acm$n)
    done
    GUEST_APPEND=usvm.udcs=8 GUEST_TIMEOUT_FACTOR=2 boot cdc-acm 1 "${args[@]}"
}
group_bridges_cdc_acm() {
    local n
    for n in 1 2 3 4 5 6 7 8; do
        wait_for_path "$OUT/g$n.sock" && bridge UNIX-CONNECT:"$OUT/g$n.sock" "$OUT/acm$n.pty,raw,echo=0" || return 1
    done
}

# each_received SIMS FROM TO BYTES-HEX: every one of SIMS received exactly BYTES between the marks.
each_received() {
    local sim
    for sim in $1; do same "$(received_between "$sim" "$2" "$3")" "$4" || return 1; done
}

# acm_identity N: what the port list says of gadget N: manufacturer|product|serial|VID:PID|by-id.
acm_identity() {
    echo "UpdateSupport rig|Tessaro ACM $1|TSRA000$1|1209:000$1|/dev/serial/by-id/usb-UpdateSupport_rig_Tessaro_ACM_$1_TSRA000$1-if00"
}

group_check_cdc_acm() {
    local ports=$OUT/runs/ports.out
    echo "--- 7. CDC-ACM: the port list"
    check acm-ports "exit 0, two ports: COM1 ttyS0, COM2 ttyACM0 (cdc_acm; the gadget's own ttyGS0 is no port)" \
        same "$(rc_of ports) $(jq -r '"\(.port)=\(.path)"' "$ports" 2>/dev/null | tr '\n' ' ')" \
        "0 COM1=/dev/ttyS0 COM2=/dev/ttyACM0 "
    check acm-ports "ttyACM0's identity: $(acm_identity 1)" \
        same "$(jq -r 'select(.path == "/dev/ttyACM0") | .usb | "\(.manufacturer)|\(.product)|\(.serial)|\(.vid_pid)|\(.by_id)"' "$ports" 2>/dev/null)" \
        "$(acm_identity 1)"
    check acm-ports "udev gave the node to dialout (0660)" \
        same "$(awk '{ print $1, $4 }' "$OUT/runs/nodes.ls")" "crw-rw---- dialout"
    check acm-window "the window (offscreen, as a user in dialout) searched, selected and opened /dev/ttyACM0; SIGTERM ended it (exit 143)" \
        same "$(rc_of window) $(sort -u "$OUT/runs/window.fds" 2>/dev/null | tr '\n' ' ')" "143 /dev/ttyACM0 "

    echo "--- 8. CDC-ACM: Get DIR and update through cdc_acm"
    check_run acm-dir acm1 listed 0 "$DIR_BYTES" acm-dir acm-update
    check acm-dir "version 2.10 and the card's update files" \
        same "$(json_of acm-dir '[.version, .files]')" "[\"2.10\",$DIR_FILES]"
    local stty
    stty=$(cat "$OUT/runs/acm-dir.stty" 2>/dev/null) || stty=
    check acm-dir "the driver held 115200 8N2 with RTS/CTS while the port was open" \
        eval 'has "$stty" "speed 115200 baud" && has "$stty" " cs8 " && has "$stty" "-parenb" && has "$stty" " cstopb " && has "$stty" " crtscts"'
    check_run acm-update acm1 accepted 0 "$UPDATE_BYTES" acm-update acm-update-end
    check acm-update "the update named 1808D" same "$(json_of acm-update .file)" '"1808D   .KRV"'

    echo "--- 9. CDC-ACM: the device unplugged during a run, then plugged back"
    check acm-pull "unplugged after the device received VR" test -s "$OUT/runs/acm-pull.unplugged"
    check acm-pull "exit 7, result lost" same "$(rc_of acm-pull) $(json_of acm-pull .result)" '7 "lost"'
    check_pull acm-pull
    check_run acm-replug acm1 listed 0 "$DIR_BYTES" acm-replug station-start

    echo "--- 10. CDC-ACM: eight devices plugged at once into a running station, then plugged again"
    local out=$OUT/runs/station.out n lines idents want=
    check acm-station "stopped by SIGTERM with nothing unfinished: exit 0" same "$(rc_of station)" 0
    lines=$(jq -r 'select(.seq <= 8) | "\(.result) \(.identity)"' "$out" 2>/dev/null | sort | tr '\n' ' ') || true
    for n in 1 2 3 4 5 6 7 8; do want+="accepted serial:1209:000$n:TSRA000$n "; done
    check acm-station "the first eight lines: each device accepted once, by its own serial number" same "$lines" "$want"
    lines=$(jq -r 'select(.seq > 8) | "\(.result) \(.identity)"' "$out" 2>/dev/null | sort | tr '\n' ' ') || true
    check acm-station "plugged again, the next eight: each already-updated" same "$lines" "${want//accepted/already-updated}"
    check acm-station "each device received exactly what one update sends" \
        each_received "acm1 acm2 acm3 acm4 acm5 acm6 acm7 acm8" station-start station-replug "$UPDATE_BYTES"
    check acm-station "nothing was sent to a device plugged again" \
        each_received "acm1 acm2 acm3 acm4 acm5 acm6 acm7 acm8" station-replug "" ""
    idents=$(jq -r '"\(.path) \(.usb.serial)"' "$OUT/runs/ports-eight.out" 2>/dev/null | grep ttyACM | awk '{ print $2 }' | sort | tr '\n' ' ') || true
    check acm-ports "tessaro-update ports with eight plugged: eight ttyACM, each its own serial number" \
        same "$(rc_of ports-eight) $idents" "0 TSRA0001 TSRA0002 TSRA0003 TSRA0004 TSRA0005 TSRA0006 TSRA0007 TSRA0008 "
    check acm-ports "each of the eight names the USB port it is plugged into, each its own" \
        same "$(jq -r 'select(.path | startswith("/dev/ttyACM")) | .usb.usb_port | select(. != "")' "$OUT/runs/ports-eight.out" 2>/dev/null | sort -u | wc -l)" 8
}

# ---- storm: 32 FTDI adapters on four hubs plugged at once into a running station ----

group_run_storm() {
    local n args=() hub serial
    for n in $(seq 0 32); do start_sim "s$n"; done
    # Adapter n (1..32) goes to port ((n-1) % 8) + 1 of hub ((n-1) / 8) + 1; u5 has no serial number.
    : >"$OUT/storm.list"
    for n in $(seq 32); do
        hub=$(((n - 1) / 8 + 1))
        serial=$(printf 'TSRS%03d' "$n")
        [ "$n" != 5 ] || serial=-
        echo "u$n c$n $serial $hub.$(((n - 1) % 8 + 1))" >>"$OUT/storm.list"
    done
    # Every fourth is pulled during its run in the second storm.
    awk 'NR % 4 == 0' "$OUT/storm.list" >"$OUT/storm-pulled.list"
    awk 'NR % 4 != 0' "$OUT/storm.list" >"$OUT/storm-kept.list"
    for n in $(seq 0 32); do args+=(-chardev serial,id=c$n,path="$OUT/s$n.pty"); done
    for hub in 1 2 3 4; do args+=(-device usb-hub,bus=xhci.0,port=$hub,id=hub$hub); done
    GUEST_TIMEOUT_FACTOR=2 boot storm 1 -device qemu-xhci,id=xhci,p2=8,p3=4 "${args[@]}"
}
group_bridges_storm() { :; }

# upd_count SIM FROM TO: how many update commands SIM's transcript shows between the marks.
upd_count() {
    local sim=$1 a b
    a=$(awk -v s="$sim" '$1 == s { print $2 }' "$OUT/marks/$2")
    if [ -n "$3" ]; then b=$(awk -v s="$sim" '$1 == s { print $2 }' "$OUT/marks/$3"); else b=$(stat -c %s "$OUT/$sim.log"); fi
    head -c "$b" "$OUT/$sim.log" | tail -c +"$((a + 1))" | grep -c '^CMD .*"SD UPD 1808D   .KRV"$'
}
# storm_sims LIST: the simulated devices behind the adapters LIST names.
storm_sims() { awk '{ print "s" substr($2, 2) }' "$OUT/$1" | tr '\n' ' '; }
# results RUN FROM TO: "result identity" of the station's lines FROM..TO, sorted, one a line.
results() {
    jq -r --argjson a "$2" --argjson b "$3" 'select(.seq >= $a and .seq <= $b) | "\(.result) \(.identity)"' \
        "$OUT/runs/$1.out" 2>/dev/null | sort
}
# identities LIST RESULT: what those lines should read for the adapters LIST names.
identities() {
    awk -v r="$2" '{ if ($3 == "-") { split($4, p, "."); print r " usb-port:1-" p[1] "." p[2] } else print r " serial:0403:6001:" $3 }' \
        "$OUT/$1" | sort
}
# each_upd SIMS FROM TO N: every one of SIMS was sent the update command N times between the marks.
each_upd() {
    local sim
    for sim in $1; do [ "$(upd_count "$sim" "$2" "$3")" = "$4" ] || return 1; done
}
# replug_expected: what station B's lines 41..64 should read: already-updated for each of the 24,
# but accepted for one that had failed (no-answer) in the storm, and for the adapter without a serial
# number: known only by its hub port, which names no unit, it is a new unit at every plug.
replug_expected() {
    local missed
    missed=$(results station-b 1 32 | awk '$1 == "no-answer" { print $2 }')
    identities storm-kept.list already-updated | while read -r r id; do
        if grep -qx -- "$id" <<<"$missed" || [[ $id == usb-port:* ]]; then echo "accepted $id"; else echo "$r $id"; fi
    done | sort
}
# already_sims: the simulated devices whose adapters got already-updated in lines 41..64.
already_sims() {
    local ids
    ids=$(results station-b 41 64 | awk '$1 == "already-updated" { print $2 }')
    awk '{ print ($3 == "-" ? "usb-port:1-" $4 : "serial:0403:6001:" $3), "s" substr($2, 2) }' "$OUT/storm-kept.list" |
        while read -r id sim; do grep -qx -- "$id" <<<"$ids" && echo "$sim"; done | tr '\n' ' '
}

# line_time RUN N: the guest's uptime when the station run RUN had reported N devices.
line_time() { awk -v n="$2" '$1 == n { print $2 }' "$OUT/runs/$1.lines" 2>/dev/null; }

group_check_storm() {
    local all kept pulled
    all=$(storm_sims storm.list)
    kept=$(storm_sims storm-kept.list)
    pulled=$(storm_sims storm-pulled.list)
    echo "--- 11. a storm of 32 adapters on four hubs into a running station"
    check storm "the one adapter alone first: accepted" \
        same "$(results station-a 1 1)" "accepted serial:0403:6001:TSRS000"
    check storm "then the 32 plugged at once: each accepted, known by its own identity, none lost" \
        same "$(results station-a 2 33)" "$(identities storm.list accepted)"
    check storm "32 different identities" \
        same "$(jq -r 'select(.seq > 1) | .identity' "$OUT/runs/station-a.out" 2>/dev/null | sort -u | wc -l)" 32
    check storm "each of the 32 devices received exactly what one update sends" \
        each_received "$all" storm-start storm-b "$UPDATE_BYTES"
    local solo storm before after
    solo=$(awk -v t="$(line_time station-a 1)" '{ printf "%.1f", t - $1 }' "$OUT/runs/solo.start" 2>/dev/null) || true
    storm=$(awk -v t="$(line_time station-a 33)" '{ printf "%.1f", t - $1 }' "$OUT/runs/storm.start" 2>/dev/null) || true
    read -r fds0 threads0 <"$OUT/runs/before.usage" || true
    read -r fds1 threads1 <"$OUT/runs/after.usage" || true
    check storm "storm to last line ${storm:-?} s, one alone ${solo:-?} s; the station's descriptors ${fds0:-?} before, ${fds1:-?} after; threads ${threads0:-?} before, ${threads1:-?} after" \
        eval '[ -n "$storm" ] && [ -n "$fds0" ] && [ "$fds1" = "$fds0" ] && [ "${threads1:-999}" -le "${threads0:-0}" ]'
    check storm "station A stopped by SIGTERM with nothing unfinished: exit 0" same "$(rc_of station-a)" 0

    echo "--- 12. slots by USB port on the hubs"
    check slot "each station line names the hub port its adapter is on (1-1.1 to 1-4.8)" \
        same "$(jq -r 'select(.seq > 1) | "\(.usb.serial) \(.usb_port)"' "$OUT/runs/station-a.out" 2>/dev/null | sort)" \
        "$(awk '{ split($4, p, "."); print ($3 == "-" ? "" : $3) " 1-" p[1] "." p[2] }' "$OUT/storm.list" | sort)"
    check slot "tessaro-update ports as a user in dialout: 33 ttyUSB, each its own serial number, one without" \
        same "$(rc_of storm-ports) $(jq -r 'select(.path | startswith("/dev/ttyUSB")) | .usb.serial' "$OUT/runs/storm-ports.out" 2>/dev/null | sort | tr '\n' ' ')" \
        "0 $( (echo TSRS000; awk '{ print ($3 == "-" ? "" : $3) }' "$OUT/storm.list") | sort | tr '\n' ' ')"
    check slot "usb-port=1-2.3 takes the one adapter on hub 2, port 3 (TSRS011), and the list names that port" \
        same "$(rc_of slot-rule) $(jq -r '"\(.usb.serial) \(.usb.usb_port)"' "$OUT/runs/slot-rule.out" 2>/dev/null | tr '\n' ' ')" "0 TSRS011 1-2.3 "
    check slot "usb-port=1-4.* takes the eight on hub 4 (TSRS025 to TSRS032)" \
        same "$(jq -r '.usb.serial' "$OUT/runs/slot-rule-hub.out" 2>/dev/null | sort | tr '\n' ' ')" \
        "TSRS025 TSRS026 TSRS027 TSRS028 TSRS029 TSRS030 TSRS031 TSRS032 "
    check slot "the adapter without a serial number is known by its hub port (identity usb-port:1-1.5, rule USB port)" \
        same "$(jq -c 'select(.usb_port == "1-1.5") | [.usb.serial, .identity, .identity_rule]' "$OUT/runs/station-a.out" 2>/dev/null)" \
        '["","usb-port:1-1.5","USB port"]'

    echo "--- 13. a second station: the storm again, eight pulled mid-run, then all plugged again"
    # The pulls make the guest's one CPU handle eight unplugs while the other 24 run: one of those
    # may answer outside a reply window (no-answer), fail, and be run again when plugged again.
    # What must hold whatever the timing: the pulled ones lost, nothing else lost, every device
    # updated in the end, and nothing sent again to a device once it has accepted.
    local missed
    missed=$(results station-b 1 32 | grep -c '^no-answer ') || true
    check storm-b "the 8 pulled after VR lost, having received no update command" \
        eval 'same "$(results station-b 1 32 | grep "^lost ")" "$(identities storm-pulled.list lost)" && each_upd "$pulled" storm-b storm-b-again 0'
    check storm-b "the other 24: none lost, each accepted or (starved guest) no-answer; $missed missed a reply window" \
        same "$(results station-b 1 32 | grep -v "^lost " | sed 's/^no-answer /accepted /' | sort)" "$(identities storm-kept.list accepted)"
    check storm-b "the 8 plugged again: run again, each accepted" \
        same "$(results station-b 33 40)" "$(identities storm-pulled.list accepted)"
    check storm-b "the 24 plugged again: already-updated, but for the $missed that failed and the one known by its place, which ran again and were accepted" \
        same "$(results station-b 41 64)" "$(replug_expected)"
    check storm-b "nothing was sent to those already updated when plugged again" \
        each_received "$(already_sims)" storm-b-replug "" ""
    check storm-b "station B stopped by SIGTERM with nothing unfinished: exit 0" same "$(rc_of station-b)" 0
}
