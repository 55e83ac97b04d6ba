// A plain termios client of the simulated device: opens the slave side the way the tool opens a
// serial port and reads with poll() and a deadline.

#pragma once

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace simtest {

using namespace std::chrono_literals;

class PtyClient {
public:
    explicit PtyClient(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        termios t{};
        if (tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            cfsetispeed(&t, B115200);
            cfsetospeed(&t, B115200);
            t.c_cflag |= CS8 | CSTOPB | CRTSCTS | CLOCAL | CREAD;
            tcsetattr(fd_, TCSANOW, &t);
        }
        tcflush(fd_, TCIOFLUSH);
    }
    ~PtyClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    bool AtEnd() const { return end_; }
    std::string& Buffer() { return buffer_; }

    // Writes all bytes, waiting for room; false on error or after `timeout`.
    bool Send(std::string_view bytes, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd p{fd_, POLLOUT, 0};
            if (!WaitFor(p, deadline)) return false;
        }
        return true;
    }

    // Reads until `done(buffer())` holds, end of file, or the deadline.
    bool ReadUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(buffer_)) {
            if (end_) return false;
            pollfd p{fd_, POLLIN, 0};
            if (!WaitFor(p, deadline)) return false;
            ReadSome();
        }
        return true;
    }

    // Removes and returns the next line ended by `end`, reading as needed.
    std::optional<std::string> Line(std::string_view end = "\r", std::chrono::milliseconds timeout = 5s) {
        if (!ReadUntil([&](const std::string& b) { return b.find(end) != std::string::npos; }, timeout))
            return std::nullopt;
        const auto at = buffer_.find(end);
        std::string text = buffer_.substr(0, at);
        buffer_.erase(0, at + end.size());
        return text;
    }

    // Reads lines until one for which `last` holds; returns the lines before it.
    std::optional<std::vector<std::string>> LinesUntil(const std::function<bool(const std::string&)>& last,
                                                       std::string_view end = "\r") {
        std::vector<std::string> lines;
        for (;;) {
            auto l = Line(end);
            if (!l) return std::nullopt;
            if (last(*l)) return lines;
            lines.push_back(*l);
        }
    }

    // Reads (and keeps) data until the device side is gone: end of file, EIO or POLLHUP.
    bool WaitHangUp(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!end_) {
            pollfd p{fd_, POLLIN, 0};
            if (!WaitFor(p, deadline)) return false;
            if (p.revents & POLLHUP) end_ = true;
            ReadSome();
        }
        return true;
    }

    // Reads whatever arrives until nothing has come for `quiet`.
    void Drain(std::chrono::milliseconds quiet) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0 || end_) return;
            ReadSome();
        }
    }

private:
    bool WaitFor(pollfd& p, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    void ReadSome() {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
            buffer_.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            end_ = true;
    }

    int fd_ = -1;
    bool end_ = false;
    std::string buffer_;
};

} // namespace simtest
