# USB CDC-ACM devices made in the guest itself (bash, sourced after lib.sh): each is a configfs
# gadget with the ACM function, plugged into one of dummy_hcd's emulated controllers, where the
# host side's cdc_acm driver makes a ttyACM of it. The gadget's own end is a ttyGS terminal,
# bridged to a virtio serial port of the same name, behind which the host runs a simulated device
# (run there, not in the busy guest, it answers as fast as a device does). The gadget serial layer
# has at most 8 of them.

GADGETS=/sys/kernel/config/usb_gadget
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config

# make_gadget NAME VID PID SERIAL PRODUCT: a gadget with one ACM function, not yet plugged in.
make_gadget() {
    local g=$GADGETS/$1
    mkdir -p "$g/strings/0x409" "$g/configs/c.1/strings/0x409" "$g/functions/acm.$1"
    echo "0x$2" >"$g/idVendor"
    echo "0x$3" >"$g/idProduct"
    echo "$4" >"$g/strings/0x409/serialnumber"
    echo "UpdateSupport rig" >"$g/strings/0x409/manufacturer"
    echo "$5" >"$g/strings/0x409/product"
    echo ACM >"$g/configs/c.1/strings/0x409/configuration"
    ln -s "$g/functions/acm.$1" "$g/configs/c.1/"
}

# gadget_tty NAME: the gadget side's terminal, /dev/ttyGS<n>.
gadget_tty() { echo "/dev/ttyGS$(cat "$GADGETS/$1/functions/acm.$1/port_num")"; }

# plug NAME UDC / unplug NAME: bind the gadget to a controller (dummy_udc.<n>), or take it off.
plug() { echo "$2" >"$GADGETS/$1/UDC"; }
unplug() { echo "" >"$GADGETS/$1/UDC"; }

# serve_gadget NAME: bridges the gadget's terminal to the virtio serial port NAME. The gadget
# serial layer hangs its terminal up when the gadget is unplugged, so the bridge is made again
# whenever it ends.
serve_gadget() {
    local tty vport p
    tty=$(gadget_tty "$1")
    for p in /sys/class/virtio-ports/*; do
        [ "$(cat "$p/name" 2>/dev/null)" = "$1" ] && vport=/dev/${p##*/}
    done
    [ -n "$vport" ] || { log "no virtio serial port named $1"; return 1; }
    (
        while :; do
            socat -b 4096 "$tty,raw,echo=0" "$vport" 2>>"$OUT/socat.log"
            nap 0.2
        done
    ) &
}
