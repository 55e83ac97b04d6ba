#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial/SerialDevice.h"

// A serial device for tests: records every call with its arguments, answers from a script,
// and lets a test make data, breaks and line errors arrive, hold writes, or fail them.
class RecordingSerialDevice final : public serial::SerialDevice {
public:
    struct Call {
        std::string name;
        std::vector<long long> args;
    };

    RecordingSerialDevice();
    ~RecordingSerialDevice() override;

    // --- what happened ---
    std::vector<Call> Calls() const;
    std::vector<std::string> CallNames() const;
    std::vector<serial::Dcb> CommStates() const;    // every SetCommState argument
    std::vector<std::string> WrittenBlocks() const; // completed writes, one entry each
    std::string WrittenBytes() const;               // all completed writes joined
    bool IsClosed() const;

    // --- script ---
    // The named call returns false (or Failed) from now on, until cleared.
    void FailCall(const std::string& name, bool fail = true);
    // Writes stay pending until ReleaseWrites() (or a transmit purge / close ends them).
    void HoldWrites(bool hold);
    void ReleaseWrites();
    // A write completes with at most this many bytes and reports failure (a driver error).
    void FailWritesAfter(int bytes);
    // Written bytes stay in the output queue (ClearCommError's cbOutQue) until that many
    // further ClearCommError calls have seen them: the line is still busy after the write returned.
    void DrainOutputAfterQueries(int queries);
    void SetModemStatus(uint32_t status) { modemStatus_ = status; }
    // SetCommState refuses every record for which this returns false.
    void SetStateValidator(std::function<bool(const serial::Dcb&)> accept);

    // --- line events ---
    void InjectData(const std::string& bytes);
    void InjectBreak();
    void InjectLineErrors(uint32_t bits);
    // Errors and data that the next event wait finds together.
    void InjectLineErrorsAndData(uint32_t bits, const std::string& bytes);
    // Pending reads and event waits fail from now on, as when the device is unplugged.
    void HangUp();
    size_t InputLevel() const;

    bool SetupComm(uint32_t inQueue, uint32_t outQueue) override;
    bool PurgeComm(uint32_t flags) override;
    bool GetCommState(serial::Dcb& dcb) override;
    bool SetCommState(const serial::Dcb& dcb) override;
    bool GetCommTimeouts(serial::CommTimeouts& timeouts) override;
    bool SetCommTimeouts(const serial::CommTimeouts& timeouts) override;
    bool SetCommMask(uint32_t mask) override;
    serial::WaitStatus WaitCommEvent(uint32_t& mask, serial::SignalEvent& stop) override;
    // As a backend with its own queue does: past the handler's end it sleeps until something new
    // is injected, unless another message of the event is due.
    void ReadAheadUntil(serial::HandlerDone& done, bool moreToSend) override;
    bool ClearCommError(uint32_t& errors, serial::ComStat& stat) override;
    serial::IoResult ReadStart(uint8_t* buf, uint32_t size) override;
    serial::IoResult ReadPoll() override;
    serial::IoResult WriteStart(const uint8_t* buf, uint32_t size) override;
    serial::IoResult WriteWait() override;
    bool EscapeCommFunction(uint32_t function) override;
    bool GetCommModemStatus(uint32_t& status) override;
    bool SetCommBreak() override;
    bool ClearCommBreak() override;
    // A hang-up that an event wait met before the device was closed.
    bool Lost() const override;
    void Close() override;

private:
    void Record(std::string name, std::vector<long long> args = {});
    bool Fails(const std::string& name) const; // caller holds lock_
    void Wake();                               // caller holds lock_

    mutable std::mutex lock_;
    std::condition_variable changed_;
    // Woken whenever something changes that a wait looks at: an eventfd, on Windows an event.
#ifdef _WIN32
    void* wake_;
#else
    int wake_;
#endif
    std::vector<Call> calls_;
    std::vector<serial::Dcb> states_;
    std::map<std::string, bool> failing_;
    std::function<bool(const serial::Dcb&)> acceptState_;
    serial::Dcb dcb_;
    serial::CommTimeouts timeouts_;
    uint32_t mask_ = 0;
    std::deque<uint8_t> input_;
    uint64_t arrived_ = 0, announced_ = 0;
    uint32_t errors_ = 0;
    int breaks_ = 0;
    bool closed_ = false, hungUp_ = false, lost_ = false;
    bool holdWrites_ = false;
    uint64_t releaseGeneration_ = 0, txAbortGeneration_ = 0;
    int failWritesAfter_ = -1;
    int drainQueries_ = 0, outQueriesLeft_ = 0;
    uint32_t outQueue_ = 0;
    void Written(const std::string& data); // caller holds lock_
    std::vector<std::string> written_;
    std::atomic<uint32_t> modemStatus_{0};

    struct PendingWrite {
        bool active = false;
        std::string data;
        uint64_t releaseGeneration = 0, abortGeneration = 0;
    } write_;
    struct PendingRead {
        bool active = false;
        uint8_t* buf = nullptr;
        uint32_t size = 0, done = 0;
        std::chrono::steady_clock::time_point deadline;
    } read_;
};
