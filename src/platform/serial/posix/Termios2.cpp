/*
 * Reads and writes terminal settings through the kernel's termios2 record, which carries the bit
 * rate as a plain number. A save keeps that record as bytes, and a restore needs a save that
 * succeeded.
 */
#include "platform/serial/posix/Termios2.h"

#include <algorithm>
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace serial {

bool ApplyWithRate(int fd, const RawModes& modes, uint32_t rate) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_iflag = modes.iflag;
    t.c_oflag = modes.oflag;
    t.c_lflag = modes.lflag;
    // Both speed fields are emptied first, as a code left in would combine with BOTHER: on x86,
    // B38400 would make it B4000000.
    t.c_cflag = (modes.cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    // The C library's array can be longer than the kernel's.
    std::copy_n(modes.cc, std::min<int>(modes.ccCount, NCCS), t.c_cc);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool ReadRate(int fd, uint32_t& rate) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    rate = t.c_ospeed;
    return true;
}

void SaveSettings(int fd, SavedSettings& saved) {
    static_assert(sizeof(termios2) <= sizeof saved.bytes);
    termios2 t{};
    saved.valid = ioctl(fd, TCGETS2, &t) == 0;
    if (saved.valid) std::memcpy(saved.bytes, &t, sizeof t);
}

bool RestoreSettings(int fd, const SavedSettings& saved) {
    if (!saved.valid) {
        errno = EINVAL;
        return false;
    }
    termios2 t{};
    std::memcpy(&t, saved.bytes, sizeof t);
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace serial
