/*
 * Reads a port's state from the kernel in two ways, both reporting failure through a bool and a
 * reason text. One opens a second descriptor and queries it with ioctl calls; the other opens no
 * port and parses the 8250 driver's text table, so the modem lines are seen undisturbed.
 */
#include "PortPairDriverView.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <sstream>
#include <unistd.h>

// The kernel's termios headers clash with the C library's, which declare ioctl() as well.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

bool ReadDriverView(const std::string& path, DriverView& view, std::string& why) {
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    termios2 t{};
    bool ok = ioctl(fd, TCGETS2, &t) == 0 && ioctl(fd, TIOCMGET, &view.modemLines) == 0;
    // The reason is taken before the next ioctl, which may fail in its turn and overwrite errno.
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

bool ReadUartModemLines(const std::string& path, int& lines, std::string& why) {
    const std::string prefix = "/dev/ttyS";
    if (path.rfind(prefix, 0) != 0) {
        why = path + " is not an 8250 port";
        return false;
    }
    // The colon ends the number, so port 1 looks for "1:" and does not match the line "10:".
    const std::string index = path.substr(prefix.size()) + ":";
    std::ifstream table("/proc/tty/driver/serial");
    std::string line;
    while (std::getline(table, line)) {
        if (line.rfind(index, 0) != 0) continue;
        // "2: uart:16550A port:000003E8 irq:4 tx:0 rx:0 RTS|CTS|DTR|DSR|CD"
        const auto last = line.find_last_of(' ');
        // A port with no line raised ends in another field, such as "rx:0", which matches no known
        // name and leaves `lines` at 0.
        std::istringstream names(line.substr(last + 1));
        std::string name;
        lines = 0;
        const struct {
            const char* name;
            int bit;
        } known[] = {{"RTS", TIOCM_RTS}, {"CTS", TIOCM_CTS}, {"DTR", TIOCM_DTR},
                     {"DSR", TIOCM_DSR}, {"CD", TIOCM_CD},   {"RI", TIOCM_RI}};
        while (std::getline(names, name, '|'))
            for (const auto& k : known)
                if (name == k.name) lines |= k.bit;
        return true;
    }
    why = "no line for " + path + " in /proc/tty/driver/serial";
    return false;
}
