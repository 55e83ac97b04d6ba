/*
 * Tells whether a standard stream is a terminal and how large standard output's window is, through
 * the console API on Windows and isatty() or an ioctl elsewhere. Nothing is cached, so a resize
 * shows in the next call.
 */
#include "platform/process/Terminal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
HANDLE HandleOf(StdStream stream) {
    switch (stream) {
    case StdStream::In:
        return ::GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::Out:
        return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::Err:
        break;
    }
    return ::GetStdHandle(STD_ERROR_HANDLE);
}
#else
int DescriptorOf(StdStream stream) {
    switch (stream) {
    case StdStream::In:
        return STDIN_FILENO;
    case StdStream::Out:
        return STDOUT_FILENO;
    case StdStream::Err:
        break;
    }
    return STDERR_FILENO;
}
#endif

} // namespace

bool IsTerminal(StdStream stream) {
#ifdef _WIN32
    // Only a console has a console mode; _isatty() would also take the NUL device and printers.
    DWORD mode = 0;
    const HANDLE handle = HandleOf(stream);
    // GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE on
    // failure; neither can be queried.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
#else
    return ::isatty(DescriptorOf(stream)) == 1;
#endif
}

TerminalSize StdoutTerminalSize() {
    TerminalSize size;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(HandleOf(StdStream::Out), &info)) {
        // The window's edges are inclusive, hence the + 1: Left 0 and Right 79 make 80 columns.
        size.columns = info.srWindow.Right - info.srWindow.Left + 1;
        size.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
#else
    winsize window{};
    // When this fails, as on a pipe, size keeps its zeros.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0) {
        size.columns = window.ws_col;
        size.rows = window.ws_row;
    }
#endif
    return size;
}
