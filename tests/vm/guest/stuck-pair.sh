# Group stuck-pair (no udev): ttyS1 is a 16550 behind a host terminal without modem lines, so it
# reads CTS low and output with RTS/CTS never leaves; ttyS2 and ttyS3 are two 16550s joined by
# a null-modem link through the host.
source "$(dirname "$0")/lib.sh"
TU=$BIN/tessaro-update
# No udev here: give the ports to dialout as its rules would.
for n in 1 2 3; do
    chgrp dialout /dev/ttyS$n
    chmod 0660 /dev/ttyS$n
done

# 4. Output stuck: tessaro-update's close returns at once, as an ordinary user (who cannot shorten
# the driver's closing wait) and then as root; the next opening works. A plain program that
# writes and closes waits out the driver's closing wait (in the background, beside the pair tests).
run stuck-user --dialout -- "$TU" dir --json /dev/ttyS1
run stuck-user-again --dialout -- "$TU" dir --json /dev/ttyS1
(
    run plain-close --dialout -- bash -c \
        'stty -F /dev/ttyS1 115200 cs8 cstopb -parenb crtscts clocal && exec 3>/dev/ttyS1 && printf "VR\r\n" >&3 && exec 3>&-'
) &
plain=$!

# 5. The serial device's port-pair tests on the two 16550s: everything as root (which may look at
# the driver beside the open port), the opening rules again as an ordinary user in dialout.
pair=(--env SERIAL_PAIR_A=/dev/ttyS2 --env SERIAL_PAIR_B=/dev/ttyS3)
run pair-root "${pair[@]}" -- "$BIN/serial_pair_tests" --gtest_output=xml:/tmp/pair-root.xml
run pair-user --dialout "${pair[@]}" -- "$BIN/serial_pair_tests" \
    --gtest_filter='PortPair.SecondOpener*:PortPair.CloseAndReopenCycle:Rates/*:Frames/*' \
    --gtest_output=xml:/tmp/pair-user.xml
cp /tmp/pair-*.xml "$OUT/runs/" 2>/dev/null || true

wait "$plain"
run stuck-root -- "$TU" dir --json /dev/ttyS1

