#pragma once

// Checks for the fuzz targets: a violated property prints what failed and aborts, so libFuzzer
// records the input as a crash.

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__clang__)
#define FUZZ_FILE __FILE_NAME__
#else
#define FUZZ_FILE __FILE__
#endif

[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) FuzzFail(#cond, FUZZ_FILE, __LINE__);                                                   \
    } while (0)

// Printable form of a text for failure messages: ASCII as is, everything else as \uXXXX.
inline std::string FuzzShow(const QString& text) {
    std::string out;
    for (const QChar c : text) {
        const unsigned u = c.unicode();
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(static_cast<char>(u));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", u);
            out += buf;
        }
    }
    return out;
}
