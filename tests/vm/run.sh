#!/usr/bin/env bash
# The serial scenarios against real kernel drivers: Debian's kernel under QEMU (TCG, one CPU, low
# priority) with the 8250 driver on emulated 16550 UARTs, ftdi_sio on emulated FTDI USB adapters
# (up to 33, behind emulated hubs) and cdc_acm on USB CDC-ACM devices that the guest makes itself
# (configfs gadgets on dummy_hcd's emulated controllers). The guest mounts the host's root
# read-only over 9p, so the freshly built programs and their Qt libraries run in it unchanged; a
# second, writable 9p share (one folder per group under <build>/vm-runs) hands the results back.
# The simulated devices run on the host, behind the emulated ports (those behind the gadgets, in
# the guest).
#
#   bash tests/vm/run.sh [GROUP...]      groups: usb-uart stuck-pair station cdc-acm storm
#                                        (default: all but storm, side by side; the storm of 33
#                                        adapters needs the machine to itself and runs when named)
#
# Environment: VM_BUILD_DIR (default build/default, relative to the checkout), CI=true (a machine
# without the emulator fails instead of skipping), VM_TIMEOUT (seconds per guest, default 360),
# VM_PARALLEL=0 (one guest after the other), VM_START_LIMIT (seconds for a guest to reach its
# scenarios before it is booted once more, default 150), VM_NICE (the guests' niceness, default 19;
# 0 on a machine busy with other work, where guests at the lowest priority hardly run).
# Prepares once, into <build>/vm-cache: the kernel package's files (apt-get download, dpkg-deb -x;
# not installed) and an initramfs with busybox and the modules the guest needs. The packages come
# from `bash scripts/setup.sh test`. Prints one line per check and closes with "N passed, N failed";
# the exit status is non-zero when any check failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd -P)
BUILD=$ROOT/${VM_BUILD_DIR:-build/default}
CACHE=$BUILD/vm-cache
RUNS=$BUILD/vm-runs
VM_TIMEOUT=${VM_TIMEOUT:-360}
TUPDATE=$BUILD/src/cli/tessaro-update
TSIM=$BUILD/sim/tessaro-sim
PAIRTESTS=$BUILD/tests/platform/serial/serial_pair_tests
ALL_GROUPS=(usb-uart stuck-pair station cdc-acm)

say() { printf 'vm: %s\n' "$*"; }

# ---- can the emulator run here? ----

missing=()
for tool in qemu-system-x86_64:qemu-system-x86 socat:socat depmod:kmod cpio:cpio jq:jq; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool#*:}")
done
dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q "install ok installed" ||
    missing+=(busybox-static)
if [ ${#missing[@]} -gt 0 ]; then
    if [ "${CI:-}" = true ]; then
        say "FAILED: the real-driver scenarios cannot run, missing ${missing[*]} (bash scripts/setup.sh test installs them)"
        exit 1
    fi
    say "skipped: the real-driver scenarios need ${missing[*]} (bash scripts/setup.sh test installs them)"
    exit 0
fi
for f in "$TUPDATE" "$TSIM" "$PAIRTESTS"; do
    [ -x "$f" ] || { say "FAILED: $f is not built (cmake --build --preset default)"; exit 1; }
done
case $ROOT$BUILD in *[[:space:]]*)
    say "FAILED: the checkout path must not contain blanks (it goes on the guest's kernel command line)"
    exit 1 ;;
esac

# ---- the kernel and the initramfs, prepared once ----

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt_download() { # as root, apt's download sandbox user could not write into the build folder
    if [ "$(id -u)" -eq 0 ]; then apt-get -qq -o APT::Sandbox::User=root download "$@"; else apt-get -qq download "$@"; fi
}

prepare_kernel() {
    local dir=$CACHE/kernel
    [ -s "$dir/version" ] && return
    say "fetching Debian's kernel package (once, into $(realpath --relative-to="$ROOT" "$CACHE"))"
    rm -rf "$dir.tmp"
    mkdir -p "$dir.tmp"
    (
        cd "$dir.tmp"
        apt_download linux-image-amd64 2>/dev/null || {
            "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
            apt_download linux-image-amd64
        }
        local image
        image=$(dpkg-deb -f linux-image-amd64_*.deb Depends | grep -o 'linux-image-[0-9][^ ,]*' | head -n1)
        [ -n "$image" ] || { echo "no kernel image named in linux-image-amd64's dependencies" >&2; exit 1; }
        apt_download "$image"
        rm -f linux-image-amd64_*.deb
        mv "$image"_*.deb kernel.deb
    )
    local tree=$dir.tmp/tree kver
    dpkg-deb -x "$dir.tmp/kernel.deb" "$tree"
    kver=$(ls "$tree/lib/modules")
    cp "$tree/boot/vmlinuz-$kver" "$dir.tmp/vmlinuz"
    rm -rf "$tree"
    echo "$kver" >"$dir.tmp/version"
    rm -rf "$dir"
    mv "$dir.tmp" "$dir"
}

# The initramfs: busybox, the modules for the 9p shares and the USB adapter, and the init script.
# The USB gadget modules (an emulated device controller with its host, configfs gadgets with the
# ACM function, the host's cdc_acm driver, and virtio serial ports that lead the gadgets' far ends
# out to the host) are there too, loaded only for a guest that asks
# for emulated controllers (usvm.udcs=N). Rebuilt when the init script or a module list changes.
INIT_MODULES=(virtio_pci 9pnet_virtio 9p xhci_pci ftdi_sio)
GADGET_MODULES=(dummy_hcd libcomposite usb_f_acm cdc_acm virtio_console)
prepare_initramfs() {
    local kver key
    kver=$(cat "$CACHE/kernel/version")
    key=$( (echo "$kver ${INIT_MODULES[*]} / ${GADGET_MODULES[*]}"; cat tests/vm/guest/init) | sha256sum | cut -c1-16)
    INITRD=$CACHE/initramfs-$key.cpio.gz
    [ -s "$INITRD" ] && return
    say "building the guest's initramfs (once)"
    local work=$CACHE/initramfs.tmp
    rm -rf "$work"
    mkdir -p "$work"/{tree,modules}
    dpkg-deb -x "$CACHE/kernel/kernel.deb" "$work/tree"
    depmod -b "$work/tree" "$kver"
    local img=$work/image
    mkdir -p "$img"/{bin,dev,proc,sys,newroot,modules}
    cp /bin/busybox "$img/bin/busybox"
    ln -s busybox "$img/bin/sh"
    : >"$img/modules/order"
    add_modules "$work/tree" "$kver" "$img/modules" order "${INIT_MODULES[@]}"
    add_modules "$work/tree" "$kver" "$img/modules" gadget-order "${GADGET_MODULES[@]}"
    install -m 755 tests/vm/guest/init "$img/init"
    (cd "$img" && find . | cpio -o -H newc --quiet | gzip -1) >"$INITRD.tmp"
    mv "$INITRD.tmp" "$INITRD"
    rm -rf "$work"
}

# add_modules TREE KVER DIR LIST MODULE...: copies the modules and what they depend on into DIR,
# and appends those not already in an earlier list to DIR/LIST, in loading order.
add_modules() {
    local tree=$1 kver=$2 dir=$3 list=$4 m f
    shift 4
    touch "$dir/$list"
    for m in "$@"; do
        while read -r _ f _; do
            f=$(basename "$f")
            [ -e "$dir/$f" ] && continue
            cp "$(find "$tree/lib/modules/$kver" -name "$f" | head -n1)" "$dir/"
            echo "$f" >>"$dir/$list"
        done < <(modprobe -d "$tree" -S "$kver" --show-depends "$m" | grep '^insmod ')
    done
}

mkdir -p "$CACHE" "$RUNS"
prepare_kernel
prepare_initramfs
KERNEL=$CACHE/kernel/vmlinuz

# ---- host side of a guest: simulated devices, bridges, QMP, requests from the guest ----

PIDS=()
QEMU_PID=
PASSED=0
FAILED=0
cleanup() {
    local p _ alive
    [ -n "$QEMU_PID" ] && kill "$QEMU_PID" 2>/dev/null
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    # A helper that has not ended two seconds after its TERM (seen once: the request server, after
    # its guest had powered off) is killed, so that the wait below cannot wait for ever.
    for _ in $(seq 20); do
        alive=0
        for p in "${PIDS[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    # Only this shell's own children: a number of one that ended may belong to another process now.
    for p in "${PIDS[@]}"; do
        [ "$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null)" = "$BASHPID" ] && kill -KILL "$p" 2>/dev/null
    done
    wait 2>/dev/null || true
}

# start_sim NAME [OPTIONS]: a simulated device on a pty linked at $OUT/NAME.pty, transcript
# $OUT/NAME.log.
start_sim() {
    local name=$1
    shift
    "$TSIM" --link "$OUT/$name.pty" --transcript "$OUT/$name.log" "$@" >"$OUT/$name.sim.out" 2>&1 &
    PIDS+=($!)
    wait_for_path "$OUT/$name.pty"
}

# wait_for_path PATH: up to a minute (QEMU at low priority starts slowly on a busy machine).
wait_for_path() {
    local i
    for i in $(seq 600); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    say "FAILED: $1 did not appear"
    return 1
}

# bridge A B: socat between two addresses, started once both exist.
bridge() {
    socat -b 4096 "$1" "$2" 2>>"$OUT/socat.log" &
    PIDS+=($!)
}

# qmp COMMAND-JSON...: runs the commands on the guest's QMP socket, prints the answers.
qmp() {
    {
        echo '{"execute":"qmp_capabilities"}'
        local c
        for c in "$@"; do echo "$c"; done
        sleep 0.5
    } | socat -t 2 - UNIX-CONNECT:"$OUT/qmp.sock"
}

USB_ADD='{"execute":"device_add","arguments":{"driver":"usb-serial","id":"us1","chardev":"u1","bus":"xhci.0","serial":"TSR0001"}}'
USB_DEL='{"execute":"device_del","arguments":{"id":"us1"}}'

# Requests from the guest are files ctl/NNN.req ("VERB ARGS"); the host answers each with
# ctl/NNN.done. Verbs: mark NAME (note where each transcript stands, in marks/NAME), pull-after
# SIM TEXT (pull the USB adapter once SIM's transcript shows a command line TEXT after this
# point; answered at once, the pull is noted in ctl/NNN.pulled), plug (plug the adapter back);
# for groups with several adapters: usb-add ID CHARDEV SERIAL (plug an FTDI adapter with that
# serial number, its far end the chardev; "-" for none; PORT, such as 2.5, puts it on that port of
# a hub), usb-del ID... (pull them, in one burst), usb-del-after ID SIM TEXT (pull it once SIM's
# transcript shows a command line TEXT after this point; answered at once), usb-add-list FILE
# (plug the adapters FILE lists, one "ID CHARDEV SERIAL PORT" a line, in one burst; the host's
# time before and after goes to ctl/NNN.time), note-after SIM TEXT (as pull-after, but only notes
# the moment in ctl/NNN.pulled, for the guest to act on).
serve_requests() {
    local seen=" " req n verb args
    trap 'kill $(jobs -p) 2>/dev/null; exit 0' TERM
    mkdir -p "$OUT/ctl" "$OUT/marks"
    while :; do
        for req in "$OUT"/ctl/*.req; do
            [ -e "$req" ] || continue
            n=$(basename "$req" .req)
            case $seen in *" $n "*) continue ;; esac
            seen="$seen$n "
            read -r verb args <"$OUT/ctl/$n.arg" || true
            case $verb in
            mark)
                for f in "$OUT"/*.log; do echo "$(basename "$f" .log) $(stat -c %s "$f")"; done >"$OUT/marks/$args"
                ;;
            pull-after)
                pull_after "$OUT/ctl/$n" $args &
                PIDS+=($!)
                ;;
            plug) qmp "$USB_ADD" >"$OUT/ctl/$n.qmp" 2>&1 ;;
            usb-add) qmp "$(usb_add_json $args)" >"$OUT/ctl/$n.qmp" 2>&1 ;;
            usb-add-list)
                local adds=() line
                while read -r line; do adds+=("$(usb_add_json $line)"); done <"$args"
                date +%s.%N >"$OUT/ctl/$n.time"
                qmp "${adds[@]}" >"$OUT/ctl/$n.qmp" 2>&1
                date +%s.%N >>"$OUT/ctl/$n.time"
                ;;
            usb-del)
                local dels=() id
                for id in $args; do dels+=("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"$id\"}}"); done
                qmp "${dels[@]}" >"$OUT/ctl/$n.qmp" 2>&1
                ;;
            note-after)
                USB_DEL= pull_after "$OUT/ctl/$n" $args &
                PIDS+=($!)
                ;;
            usb-del-after)
                set -- $args
                USB_DEL="{\"execute\":\"device_del\",\"arguments\":{\"id\":\"$1\"}}" pull_after "$OUT/ctl/$n" "$2" "$3" &
                PIDS+=($!)
                ;;
            *) echo "unknown request $verb" >"$OUT/ctl/$n.qmp" ;;
            esac
            touch "$OUT/ctl/$n.done"
        done
        sleep 0.05
    done
}

# usb_add_json ID CHARDEV SERIAL [PORT]: the QMP command that plugs an FTDI adapter.
usb_add_json() {
    local serial=$3 port=
    [ "$serial" != - ] || serial=
    [ -z "${4:-}" ] || port=",\"port\":\"$4\""
    printf '{"execute":"device_add","arguments":{"driver":"usb-serial","id":"%s","chardev":"%s","bus":"xhci.0","serial":"%s"%s}}' \
        "$1" "$2" "$serial" "$port"
}

pull_after() {
    local stem=$1 sim=$2 text=$3 log from
    log=$OUT/$sim.log
    from=$(($(stat -c %s "$log") + 1))
    local deadline=$((SECONDS + 300))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if tail -c +"$from" "$log" | grep -q "^CMD .* \"$text\"$"; then
            [ -z "$USB_DEL" ] || qmp "$USB_DEL" >"$stem.qmp" 2>&1
            date +%s.%N >"$stem.pulled"
            return
        fi
        sleep 0.05
    done
}

# boot GROUP UDEV QEMU-ARGS...: boots the guest for GROUP, which runs tests/vm/guest/GROUP.sh;
# returns when it has powered off (or was killed at VM_TIMEOUT, times GUEST_TIMEOUT_FACTOR for a
# long group). GUEST_APPEND adds to the kernel's command line (usvm.udcs=N: that many emulated USB
# device controllers). A guest that never
# reached its scenarios (a kernel that stopped early on a loaded machine) is booted once more.
boot() {
    local group=$1 udev=$2
    shift 2
    local start=$SECONDS attempt
    serve_requests >>"$OUT/host.log" 2>&1 &
    local server=$!
    PIDS+=($server)
    for attempt in 1 2; do
        boot_once "$group" "$udev" "$@"
        [ ! -e "$OUT/guest.log" ] && [ ! -e "$OUT/timed-out" ] && [ "$attempt" = 1 ] || break
        say "$group: the guest never started (see console.log.1), booting it once more"
        mv "$OUT/console.log" "$OUT/console.log.1" 2>/dev/null || true
        rm -f "$OUT/qmp.sock"
    done
    kill "$server" 2>/dev/null || true
    say "$group: guest ran $((SECONDS - start)) s"
}

# boot_once GROUP UDEV QEMU-ARGS...: one boot of the guest, up to VM_TIMEOUT. (no_timer_check:
# a starved emulator can miss the kernel's timer check at boot, which then panics.)
boot_once() {
    local group=$1 udev=$2
    shift 2
    timeout -k 5 "$((VM_TIMEOUT * ${GUEST_TIMEOUT_FACTOR:-1}))" nice -n "${VM_NICE:-19}" qemu-system-x86_64 \
        -machine pc,accel=tcg -cpu max -smp 1 -m 768 -nodefaults -no-user-config -display none -no-reboot \
        -kernel "$KERNEL" -initrd "$INITRD" \
        -append "console=ttyS0 rdinit=/init panic=-1 quiet loglevel=4 no_timer_check usvm.out=$OUT usvm.boot=$ROOT/tests/vm/guest/boot.sh usvm.group=$group usvm.udev=$udev usvm.build=$BUILD ${GUEST_APPEND:-}" \
        -chardev file,id=con,path="$OUT/console.log" -device isa-serial,chardev=con,index=0 \
        -fsdev local,id=hostroot,path=/,readonly=on,security_model=none,multidevs=remap \
        -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
        -fsdev local,id=out,path="$OUT",security_model=none,multidevs=remap \
        -device virtio-9p-pci,fsdev=out,mount_tag=out \
        -qmp unix:"$OUT/qmp.sock",server=on,wait=off \
        "$@" >>"$OUT/qemu.log" 2>&1 &
    QEMU_PID=$!
    PIDS+=($QEMU_PID)
    # A kernel that has not reached boot.sh after VM_START_LIMIT s is stuck: stop it, to boot again.
    (
        deadline=$((SECONDS + ${VM_START_LIMIT:-150}))
        while [ "$SECONDS" -lt "$deadline" ]; do
            [ -e "$OUT/guest.log" ] && exit 0
            sleep 1
        done
        echo "not started after ${VM_START_LIMIT:-150} s" >"$OUT/never-started"
        kill "$QEMU_PID" 2>/dev/null
    ) &
    PIDS+=($!)
    if ! { wait_for_path "$OUT/qmp.sock" && group_bridges_"${group//-/_}"; }; then
        fail "$group: the emulated ports could not be connected"
        kill "$QEMU_PID" 2>/dev/null || true
    fi
    local status=0
    wait "$QEMU_PID" || status=$?
    QEMU_PID=
    [ "$status" -ne 124 ] || echo "$((VM_TIMEOUT * ${GUEST_TIMEOUT_FACTOR:-1})) s" >"$OUT/timed-out"
}

# ---- checks ----

pass() { PASSED=$((PASSED + 1)); printf 'PASS %s\n' "$*"; }
fail() { FAILED=$((FAILED + 1)); printf 'FAIL %s\n' "$*"; }
# check NAME DETAIL COMMAND...: passes when COMMAND succeeds.
check() {
    local name=$1 detail=$2
    shift 2
    if "$@" >/dev/null 2>&1; then pass "$name: $detail"; else fail "$name: $detail"; fi
}

# The guest's record of one program run: $OUT/runs/NAME.{rc,out,err,time}.
rc_of() { cat "$OUT/runs/$1.rc" 2>/dev/null || echo none; }
json_of() { jq -c "$2" "$OUT/runs/$1.out" 2>/dev/null | head -n1; }
# The bytes SIM received between two marks (or from a mark to the end), as one hex string.
received_between() {
    local sim=$1 from=$2 to=${3:-} a b
    a=$(awk -v s="$sim" '$1 == s { print $2 }' "$OUT/marks/$from")
    if [ -n "$to" ]; then b=$(awk -v s="$sim" '$1 == s { print $2 }' "$OUT/marks/$to"); else b=$(stat -c %s "$OUT/$sim.log"); fi
    head -c "$b" "$OUT/$sim.log" | tail -c +"$((a + 1))" | awk '$1 == "RX" { for (i = 3; i <= NF; i++) printf "%s", $i }'
}
hex_of() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F; }

source tests/vm/groups.sh

# run_group GROUP: boots the group's guest and checks what it did; the counts go to
# <runs>/GROUP.counts. Runs in a subshell of its own, so groups can run side by side.
run_group() {
    local group=$1
    trap cleanup EXIT
    trap 'exit 1' INT TERM
    OUT=$RUNS/$group
    rm -rf "$OUT"
    mkdir -p "$OUT/runs"
    group_run_"${group//-/_}"
    if [ -e "$OUT/timed-out" ]; then fail "$group: the guest did not finish in time ($(cat "$OUT/timed-out"))"; fi
    [ -s "$OUT/guest.done" ] || fail "$group: the guest did not finish its scenarios (see $(realpath --relative-to="$ROOT" "$OUT")/guest.log)"
    group_check_"${group//-/_}"
    echo "$PASSED $FAILED" >"$RUNS/$group.counts"
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=("${ALL_GROUPS[@]}")
for group in "${groups[@]}"; do
    declare -F group_run_"${group//-/_}" >/dev/null || { say "unknown group $group"; exit 2; }
    rm -f "$RUNS/$group.counts" "$RUNS/$group.report"
done
total_start=$SECONDS
# One guest per group, side by side (each on one emulated CPU, at low priority); VM_PARALLEL=0
# runs them one after the other.
if [ "${VM_PARALLEL:-1}" = 1 ]; then
    runners=()
    trap 'kill "${runners[@]}" 2>/dev/null; exit 1' INT TERM
    for group in "${groups[@]}"; do
        (run_group "$group") >"$RUNS/$group.report" 2>&1 &
        runners+=($!)
    done
    for p in "${runners[@]}"; do wait "$p" || true; done
    for group in "${groups[@]}"; do cat "$RUNS/$group.report"; done
else
    for group in "${groups[@]}"; do (run_group "$group") || true; done
fi
for group in "${groups[@]}"; do
    if [ -s "$RUNS/$group.counts" ]; then
        read -r p f <"$RUNS/$group.counts"
        PASSED=$((PASSED + p))
        FAILED=$((FAILED + f))
    else
        fail "$group: the group's run broke off (see above)"
    fi
done
say "the guests took $((SECONDS - total_start)) s"
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
