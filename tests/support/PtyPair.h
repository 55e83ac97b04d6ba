#pragma once

#include <string>

// A pseudo-terminal whose master side the test holds; the code under test opens the slave.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0; }
    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }

    // Writes all bytes to the master (the device side).
    bool Write(const std::string& bytes);
    // Reads from the master until `count` bytes came or `timeoutMs` passed.
    std::string Read(size_t count, int timeoutMs);
    // Closes the master, as when the device is unplugged.
    void CloseMaster();

private:
    int master_ = -1;
    std::string slavePath_;
};
