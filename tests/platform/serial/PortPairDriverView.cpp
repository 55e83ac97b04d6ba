#include "PortPairDriverView.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <unistd.h>

// The kernel's termios headers clash with the C library's, which declare ioctl() as well.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

bool ReadDriverView(const std::string& path, DriverView& view, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    termios2 t{};
    bool ok = ioctl(fd, TCGETS2, &t) == 0 && ioctl(fd, TIOCMGET, &view.modemLines) == 0;
    if (!ok) why = path + ": " + std::strerror(errno);
    view.cflag = t.c_cflag;
    view.iflag = t.c_iflag;
    view.outputRate = t.c_ospeed;
    view.inputRate = t.c_ispeed;
    serial_struct info{};
    view.baudBase = ioctl(fd, TIOCGSERIAL, &info) == 0 ? info.baud_base : 0;
    ::close(fd);
    return ok;
}
