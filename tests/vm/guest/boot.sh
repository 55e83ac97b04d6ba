#!/bin/sh
# Second stage in the guest, PID 1 in the host's (read-only) root: writable places in tmpfs,
# udev when the group asks for it, then the group's scenarios (GROUP.sh beside this file), with
# their output in the results folder. Powers the guest off at the end.
for a in $(cat /proc/cmdline); do
    case $a in
    usvm.out=*) OUT=${a#usvm.out=} ;;
    usvm.group=*) GROUP=${a#usvm.group=} ;;
    usvm.udev=*) UDEV=${a#usvm.udev=} ;;
    usvm.build=*) BUILD=${a#usvm.build=} ;;
    esac
done
export OUT GROUP BUILD PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
mkdir -p /dev/pts /dev/shm
mount -t devpts -o mode=620,ptmxmode=666 devpts /dev/pts
# The checkout (with the results share mounted inside it) may itself lie below one of these, a
# clone under /root or /tmp: carry it over onto the fresh tmpfs instead of hiding it.
top=$(cd "$(dirname "$0")/../../.." && pwd)
for d in /run /tmp /var/tmp /root /dev/shm; do
    case "$top/" in
    "$d"/*)
        mkdir -p /dev/.checkout
        mount --rbind "$top" /dev/.checkout
        mount -t tmpfs tmpfs "$d"
        mkdir -p "$top"
        mount --move /dev/.checkout "$top"
        ;;
    *) mount -t tmpfs tmpfs "$d" ;;
    esac
done
chmod 1777 /tmp /var/tmp /dev/shm
ln -sf /proc/self/fd /dev/fd
exec >"$OUT/guest.log" 2>&1
echo "boot.sh at uptime $(cut -d' ' -f1 /proc/uptime) s"
if [ "$UDEV" = 1 ]; then
    mkdir -p /run/udev
    /lib/systemd/systemd-udevd --daemon
    # Only the serial ports and the USB devices: what the scenarios look at.
    udevadm trigger --action=add --subsystem-match=tty --subsystem-match=usb --subsystem-match=usb-serial
    udevadm settle -t 30
    echo "udev settled at uptime $(cut -d' ' -f1 /proc/uptime) s"
fi
cd "$OUT"
bash "$(dirname "$0")/$GROUP.sh"
echo "$?" >"$OUT/guest.done"
dmesg >"$OUT/dmesg.log" 2>&1
echo "done at uptime $(cut -d' ' -f1 /proc/uptime) s"
sync
/bin/busybox poweroff -f
