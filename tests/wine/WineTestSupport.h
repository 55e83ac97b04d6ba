#pragma once

// Shared by the two halves of the Win32 serial test: the half that drives the SerialDevice
// backend (no <windows.h>, whose macros clash with the serial constants) and the half that makes
// raw Win32 calls.

#include <cstdio>
#include <string>

namespace winetest {

struct Tally {
    int passed = 0;
    int failed = 0;
};

inline Tally& Counts() {
    static Tally tally;
    return tally;
}

inline bool Check(bool ok, const std::string& what) {
    if (ok) {
        ++Counts().passed;
        std::printf("  ok    %s\n", what.c_str());
    } else {
        ++Counts().failed;
        std::printf("  FAIL  %s\n", what.c_str());
    }
    std::fflush(stdout);
    return ok;
}

inline void Note(const std::string& text) {
    std::printf("  note  %s\n", text.c_str());
    std::fflush(stdout);
}

inline void Section(const std::string& title) {
    std::printf("\n%s\n", title.c_str());
    std::fflush(stdout);
}

// Raw Win32 half.
unsigned long LastSystemError();
// CPU time this process has used so far (user and kernel), in milliseconds.
double ProcessCpuMs();
void CheckDcbConversion();
void CheckPortSource(int portNo);
void CheckRegistryFailures();
// Opens the port itself (the backend must have closed it) and looks at the driver behaviours
// where wine and Windows are known to differ; either behaviour passes, each is named.
void ProbeDriverBehaviour(int portNo);

} // namespace winetest
