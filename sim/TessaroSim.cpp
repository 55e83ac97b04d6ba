/*
 * Plays a serial device on the master side of a pseudo-terminal. One service thread polls the pty
 * and an eventfd, cuts incoming bytes into command lines, and passes answers through a queue
 * sorted by due time into an output buffer that drains as the kernel accepts it. Other threads
 * change options and flags under mu_ and write to the eventfd when the thread must notice at once.
 * Start, Stop, HangUp and Restart take control_ before mu_, and release mu_ before joining,
 * because the thread needs it to finish. The pty descriptors belong to the thread while it runs.
 */
#include "sim/TessaroSim.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Bytes waiting for the master beyond what the kernel takes; more are dropped.
constexpr std::size_t kOutLimit = 64 * 1024;
// Lines and raw blocks scheduled but not yet due; more are dropped.
constexpr std::size_t kPendingLimit = 4096;

// Cuts or fills to exactly width characters: with width 8, "1809" becomes "1809" plus four blanks,
// and a ten-character name loses its last two.
std::string Padded(const std::string& text, std::size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

// Keeps a transcript record on one line whatever bytes it holds: line ends, quotes, backslashes
// and non-printing bytes become escapes, so ESC appears as \x1b.
std::string Escaped(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string s = "\"";
    // Unsigned, so that bytes from 0x80 up index the hex table with 8 to 15 and not with a
    // negative number.
    for (unsigned char c : text) {
        switch (c) {
        case '\r':
            s += "\\r";
            break;
        case '\n':
            s += "\\n";
            break;
        case '\t':
            s += "\\t";
            break;
        case '"':
            s += "\\\"";
            break;
        case '\\':
            s += "\\\\";
            break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                s += static_cast<char>(c);
            } else {
                s += "\\x";
                s += hex[c >> 4];
                s += hex[c & 15];
            }
        }
    }
    s += '"';
    return s;
}

// Three bytes "VR" CR give "56 52 0D"; the blank goes before every byte but the first, so there is
// none at the end.
std::string HexBytes(const char* data, std::size_t size) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (i) s += ' ';
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// Raw mode turns off the terminal's own echo, line editing and CR/LF translation, so that both
// sides see exactly the bytes written. If the attributes cannot be read, the terminal is left as
// it is.
void SetRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
}

bool PointLink(const std::string& link, const std::string& target, std::string* error) {
    // Together with the process id this keeps the temporary names of several simulators apart,
    // within one process and between processes.
    static std::atomic<unsigned> counter{0};
    // A hidden name beside the link, renamed over it: a watcher of the folder (the station) sees the
    // link appear whole, and takes no notice of the hidden step.
    const size_t slash = link.rfind('/');
    // For "/tmp/dev" the slash is at 4 and the name at 5, which gives "/tmp/.dev.tmp" plus the
    // numbers. The temporary name has to be in the same folder, since rename does not work across
    // file systems.
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string tmp = link.substr(0, nameAt) + "." + link.substr(nameAt) + ".tmp" +
                            std::to_string(getpid()) + "." + std::to_string(counter++);
    ::unlink(tmp.c_str());
    // symlink fails when its name exists, whereas rename replaces an existing link in one step.
    if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
        // The message is built before the unlink below, which may change errno.
        if (error) *error = "cannot create link " + link + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string ReadLink(const std::string& link) {
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length. An
    // absent path or one that is not a link gives an empty string.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

std::vector<CardFile> DefaultCard() {
    return {
        {"1808C", "KRV", "1048576"}, {"0999", "KRV", "917504"},  {"1808B", "KRV", "1040384"},
        {"1808D", "KRV", "1050624"}, {"1809", "KRV", "1052672"}, {"EVENTS", "LOG", "20480"},
        {"2000", "KRV", "1060864"},  {"A000", "KRV", "1064960"}, {"1808C1", "KRV", "1049600"},
        {"1900", "krv", "1056768"},  {"README", "TXT", "2048"},  {"1808c", "KRV", "1051648"},
        {"CONFIG", "CFG", ""},
    };
}

std::string NameField(const CardFile& file) {
    return Padded(file.name, 8) + "." + Padded(file.ext, 3);
}

std::string LineEndBytes(LineEnd lineEnd) {
    switch (lineEnd) {
    case LineEnd::CrLf:
        return "\r\n";
    case LineEnd::LfCr:
        return "\n\r";
    case LineEnd::Cr:
        break;
    }
    return "\r";
}

std::string DefaultGarbage() {
    return std::string("\x00\x01\x1b\x7f\x80\xfe\xff#garbage#\r", 16);
}

std::string LongRefusal(std::size_t length) {
    const std::string head = "?REFUSED";
    const std::string tail = "OK UPDATE";
    const std::size_t fixed = head.size() + tail.size();
    // The fixed parts take 8 + 9 = 17 bytes, so a length of 265 gets 248 dots and the tail starts
    // at byte 256. The test keeps the unsigned subtraction from wrapping; a length below 17 still
    // gives 17 bytes.
    return head + std::string(length > fixed ? length - fixed : 0, '.') + tail;
}

// Joins the bytes still held in memory; the oldest are missing once LimitLocked has trimmed the
// record.
std::string Transcript::ReceivedBytes() const {
    std::string s;
    s.reserve(bytes.size());
    for (const auto& b : bytes)
        s += static_cast<char>(b.value);
    return s;
}

std::vector<std::string> Transcript::CommandTexts() const {
    std::vector<std::string> v;
    for (const auto& c : commands)
        v.push_back(c.text);
    return v;
}

std::vector<std::string> Transcript::SentTexts(SentKind kind) const {
    std::vector<std::string> v;
    for (const auto& s : sent)
        if (s.kind == kind) v.push_back(s.text);
    return v;
}

TessaroSim::TessaroSim(SimOptions options) : opt_(std::move(options)) {}

// The thread has to be joined before thread_ is destroyed, or the program would be terminated.
TessaroSim::~TessaroSim() {
    Stop();
}

bool TessaroSim::Start(std::string* error) {
    std::lock_guard control(control_);
    {
        std::lock_guard lock(mu_);
        // A device that hung up by itself leaves a finished thread that is not yet joined. That
        // counts as started too, since assigning to a joinable std::thread terminates the program;
        // Stop or Restart joins it.
        if (running_ || thread_.joinable()) {
            if (error) *error = "the device is already started";
            return false;
        }
        if (!opt_.transcriptPath.empty() && !file_) {
            file_ = std::fopen(opt_.transcriptPath.c_str(), "a");
            if (!file_) {
                if (error)
                    *error = "cannot open transcript " + opt_.transcriptPath + ": " + std::strerror(errno);
                return false;
            }
            // The file is appended to, but its times begin again at zero with the first record of
            // this run.
            fileOrigin_.reset();
        }
        // Non-blocking, so that neither a wake-up nor the draining loop in Restart can get stuck
        // on it.
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) {
            if (error) *error = std::string("eventfd: ") + std::strerror(errno);
            return false;
        }
        wakeFd_ = fd;
        transcript_ = {};
        origin_.reset();
        commandsSeen_ = 0;
        if (!OpenDeviceLocked(error)) {
            ::close(wakeFd_);
            // Stop and Restart take a negative wakeFd_ to mean not started, so a failed Start has
            // to put it back.
            wakeFd_ = -1;
            if (file_) std::fclose(file_);
            file_ = nullptr;
            return false;
        }
    }
    // Called after mu_ is released, because LaunchThread locks it again.
    LaunchThread();
    return true;
}

// Call with mu_ held and no service thread running, as it replaces the descriptors and buffers
// that the thread uses without a lock. On failure both descriptors are closed and set to -1.
bool TessaroSim::OpenDeviceLocked(std::string* error) {
    // Formats errno before closing anything, since close may overwrite it.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        if (keeper_ >= 0) ::close(keeper_);
        if (master_ >= 0) ::close(master_);
        keeper_ = master_ = -1;
        return false;
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return fail("posix_openpt");
    if (::grantpt(master_) != 0) return fail("grantpt");
    if (::unlockpt(master_) != 0) return fail("unlockpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
    // With a non-blocking master, a reader that does not empty its side makes FlushOut return
    // early instead of stopping reception.
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
    keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (keeper_ < 0) return fail(name);
    SetRaw(keeper_);
    SetRaw(master_);
    // Comes after every other step that can fail, so that an existing link is not moved to a pty
    // that could not be set up. PointLink writes its own message, hence no call of fail.
    if (!opt_.linkPath.empty() && !PointLink(opt_.linkPath, name, error)) {
        ::close(keeper_);
        ::close(master_);
        keeper_ = master_ = -1;
        return false;
    }
    slavePath_ = name;
    // Nothing carries over from an earlier pty: no half-received line, no unsent output, no
    // pending reply and no line end waiting for its partner.
    out_.clear();
    line_.clear();
    discarding_ = false;
    lastEnd_ = 0;
    commandsThisPty_ = 0;
    pending_.clear();
    hungUp_ = false;
    // JoinThread leaves this flag set; without the reset a thread started by Restart would end on
    // its first pass.
    stopRequested_ = false;
    hangupRequested_ = false;
    const auto now = Clock::now();
    lastReplyDue_ = now;
    nextGarbage_ = now + std::chrono::milliseconds(std::max(opt_.garbageEveryMs, 0));
    FileRecordLocked("EVT", now, "start " + slavePath_);
    return true;
}

// Can be called repeatedly: after a hang-up the thread has closed both descriptors already, and
// the -1 values make the later call from Stop or Restart do nothing.
void TessaroSim::CloseDevice() {
    if (keeper_ >= 0) ::close(keeper_);
    if (master_ >= 0) ::close(master_);
    keeper_ = master_ = -1;
}

void TessaroSim::LaunchThread() {
    {
        std::lock_guard lock(mu_);
        // Set before the thread exists. Set afterwards, it could overwrite the false that a very
        // early hang-up stores.
        running_ = true;
    }
    thread_ = std::thread([this] { Run(); });
}

// Call without mu_ held, since both Wake and the ending thread lock it. The flag comes before the
// wake-up, so the thread finds it when poll returns.
void TessaroSim::JoinThread() {
    {
        std::lock_guard lock(mu_);
        stopRequested_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
}

void TessaroSim::Stop() {
    std::lock_guard control(control_);
    {
        std::lock_guard lock(mu_);
        if (wakeFd_ < 0) return; // not started, or stopped already
    }
    JoinThread();
    CloseDevice();
    // Wake writes to the descriptor under the same lock, so it sees either an open descriptor or
    // -1.
    std::lock_guard lock(mu_);
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
    if (!slavePath_.empty()) {
        // The link is removed only while it names this pty; one that another simulator has since
        // re-pointed stays.
        if (!opt_.linkPath.empty() && ReadLink(opt_.linkPath) == slavePath_) ::unlink(opt_.linkPath.c_str());
        FileRecordLocked("EVT", Clock::now(), "stop");
    }
    running_ = false;
    pending_.clear();
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool TessaroSim::Restart(std::string* error) {
    std::lock_guard control(control_);
    // Also collects a thread that already ended through a hang-up. A running one leaves by the
    // stop flag, and so normally without the onHangUp callback.
    JoinThread();
    CloseDevice();
    {
        std::lock_guard lock(mu_);
        if (wakeFd_ < 0) {
            if (error) *error = "the device is not started";
            return false;
        }
        // After an earlier hang-up the record is in the file already and is not written twice.
        if (!hungUp_) FileRecordLocked("EVT", Clock::now(), "hangup");
        hungUp_ = true;
        running_ = false;
        std::uint64_t drain;
        // One read sets the eventfd counter to zero, and the next fails with EAGAIN, which ends
        // the loop.
        while (::read(wakeFd_, &drain, sizeof drain) > 0) {
        }
        // On failure wakeFd_ stays open and the device counts as hung up, so Restart can be tried
        // again and Stop still cleans up.
        if (!OpenDeviceLocked(error)) return false;
    }
    LaunchThread();
    return true;
}

// Leaves the closing to the service thread and joins it, so the pty is closed and onHangUp has
// returned when this returns.
void TessaroSim::HangUp() {
    std::lock_guard control(control_);
    {
        std::lock_guard lock(mu_);
        if (!running_) return;
        hangupRequested_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
}

bool TessaroSim::IsHungUp() const {
    std::lock_guard lock(mu_);
    return hungUp_;
}

bool TessaroSim::IsRunning() const {
    std::lock_guard lock(mu_);
    return running_;
}

// Keeps the last path after Stop or a hang-up, until a new pty is opened.
std::string TessaroSim::SlavePath() const {
    std::lock_guard lock(mu_);
    return slavePath_;
}

std::string TessaroSim::LinkPath() const {
    std::lock_guard lock(mu_);
    return opt_.linkPath;
}

// Like the other setters, this changes what later answers are built from; replies already in the
// queue keep the text and line end they were given.
void TessaroSim::SetCard(std::vector<CardFile> card) {
    std::lock_guard lock(mu_);
    opt_.card = std::move(card);
}

void TessaroSim::SetCardState(CardState state) {
    std::lock_guard lock(mu_);
    opt_.cardState = state;
}

void TessaroSim::SetUpdateAnswer(UpdateAnswer answer) {
    std::lock_guard lock(mu_);
    opt_.update = answer;
}

void TessaroSim::SetReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    // Negative delays count as zero.
    opt_.replyDelayMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
}

void TessaroSim::SetEcho(bool on) {
    std::lock_guard lock(mu_);
    opt_.echo = on;
}

void TessaroSim::SetLineEnd(LineEnd lineEnd) {
    std::lock_guard lock(mu_);
    opt_.lineEnd = lineEnd;
}

void TessaroSim::SetPrefix(std::string prefix) {
    std::lock_guard lock(mu_);
    opt_.prefix = std::move(prefix);
}

void TessaroSim::SetHangupAfterCommands(int commands) {
    std::lock_guard lock(mu_);
    opt_.hangupAfterCommands = commands;
}

// A period of zero or less turns the garbage off, and leaving out the bytes keeps the present
// ones. The period starts again from now.
void TessaroSim::SetGarbageEvery(std::chrono::milliseconds period, std::optional<std::string> garbage) {
    {
        std::lock_guard lock(mu_);
        opt_.garbageEveryMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(period.count(), 0));
        if (garbage) opt_.garbage = std::move(*garbage);
        nextGarbage_ = Clock::now() + std::chrono::milliseconds(opt_.garbageEveryMs);
    }
    // The thread may be asleep with a timeout worked out from the old period, or with none.
    Wake();
}

void TessaroSim::SetVersionText(std::string text) {
    std::lock_guard lock(mu_);
    opt_.versionText = std::move(text);
}

void TessaroSim::SetAcceptText(std::string text) {
    std::lock_guard lock(mu_);
    opt_.acceptText = std::move(text);
}

void TessaroSim::SetRefuseText(std::string text) {
    std::lock_guard lock(mu_);
    opt_.refuseText = std::move(text);
}

void TessaroSim::SetLinesAfter(std::vector<LineAfter> lines) {
    std::lock_guard lock(mu_);
    opt_.linesAfter = std::move(lines);
}

SimOptions TessaroSim::Options() const {
    std::lock_guard lock(mu_);
    return opt_;
}

void TessaroSim::SendRaw(std::string bytes) {
    {
        std::lock_guard lock(mu_);
        if (!running_) return;
        // The queue entry needs the bytes twice, for the wire and for the transcript, so they are
        // copied before being moved.
        std::string text = bytes;
        ScheduleLocked(Clock::now(), std::move(bytes), std::move(text), SentKind::Raw);
    }
    Wake();
}

Transcript TessaroSim::TranscriptSoFar() const {
    std::lock_guard lock(mu_);
    return transcript_;
}

// commandsThisPty_ is left alone, so clearing the transcript does not postpone a hang-up set by
// command count.
void TessaroSim::ClearTranscript() {
    std::lock_guard lock(mu_);
    transcript_ = {};
    origin_.reset();
    commandsSeen_ = 0;
}

std::size_t TessaroSim::CommandCount() const {
    std::lock_guard lock(mu_);
    return commandsSeen_;
}

// Waits on the counter and not on the stored commands, because LimitLocked may drop some of those.
// Returns false on timeout; a hang-up does not end the wait early.
bool TessaroSim::WaitForCommands(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return commandsSeen_ >= n; });
}

// The eventfd keeps its count until it is read, so a wake-up sent just before the thread enters
// poll is not lost. Locks mu_, so callers must not hold it.
void TessaroSim::Wake() {
    std::lock_guard lock(mu_);
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

std::chrono::microseconds TessaroSim::StampLocked(Clock::time_point t) {
    // The first record after a reset becomes time zero itself.
    if (!origin_) origin_ = t;
    return std::chrono::duration_cast<std::chrono::microseconds>(t - *origin_);
}

void TessaroSim::FileRecordLocked(const char* kind, Clock::time_point t, const std::string& payload) {
    if (!file_) return;
    // Separate from origin_, so that ClearTranscript does not disturb the times in the file.
    if (!fileOrigin_) fileOrigin_ = t;
    const double ms = std::chrono::duration<double, std::milli>(t - *fileOrigin_).count();
    std::fprintf(file_, "%-4s %11.3f %s\n", kind, ms, payload.c_str());
    // Flushed after each record, so that the file can be followed while the device runs.
    std::fflush(file_);
}

// Cuts down to the newest half at once, so that the costly erase at the front is rare. With a
// limit of 1048576, record 1048577 triggers the removal of 524289 and leaves 524288. The minimum
// of 2 means the newest record is kept.
template <typename T> void TessaroSim::LimitLocked(std::vector<T>& records) {
    const std::size_t limit = std::max<std::size_t>(opt_.transcriptLimit, 2);
    if (records.size() > limit)
        records.erase(records.begin(),
                      records.begin() + static_cast<std::ptrdiff_t>(records.size() - limit / 2));
}

void TessaroSim::ScheduleLocked(Clock::time_point due, std::string wire, std::string text, SentKind kind) {
    if (pending_.size() >= kPendingLimit) {
        FileRecordLocked("EVT", Clock::now(), "dropped " + Escaped(text));
        return;
    }
    // Usually due after everything pending: search from the back.
    auto at = pending_.end();
    while (at != pending_.begin() && std::prev(at)->due > due)
        --at;
    // Entries with the same due time stay in the order they were added: with 10, 20, 20, 30
    // pending, a new 20 goes between the second 20 and 30. Multi-line replies rely on this.
    pending_.insert(at, Pending{due, std::move(wire), std::move(text), kind});
}

// The queue is sorted, so the first entry not yet due ends the loop.
void TessaroSim::MoveDueLocked(Clock::time_point now) {
    while (!pending_.empty() && pending_.front().due <= now) {
        Pending& p = pending_.front();
        // An entry goes out whole or not at all, so a full buffer never leaves part of a line on
        // the wire.
        if (out_.size() + p.wire.size() <= kOutLimit) {
            out_ += p.wire;
            // Indexed by SentKind, so the order has to match Reply, Echo, Raw.
            static const char* const kinds[] = {"TX", "ECHO", "RAW"};
            FileRecordLocked(kinds[static_cast<int>(p.kind)], now, Escaped(p.text));
            // Moves the text out of the entry, so the file record has to be written before it.
            transcript_.sent.push_back(SentLine{std::move(p.text), p.kind, StampLocked(now)});
            LimitLocked(transcript_.sent);
        } else {
            FileRecordLocked("EVT", now, "dropped " + Escaped(p.text));
        }
        pending_.pop_front();
    }
}

// Runs on the service thread without mu_. A partial write removes what was taken and tries again;
// when the kernel is full the rest stays for the next POLLOUT.
void TessaroSim::FlushOut() {
    while (!out_.empty()) {
        const ssize_t n = ::write(master_, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            // Any other error gives up the output, since keeping it would make Run ask for POLLOUT
            // again and again.
            out_.clear();
            return;
        }
    }
}

// Runs on the service thread and must be called without mu_, which it locks itself.
void TessaroSim::HangUpNow() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mu_);
        hungUp_ = true;
        running_ = false;
        pending_.clear();
        out_.clear();
        FileRecordLocked("EVT", Clock::now(), "hangup");
        // Copied here and called after the lock is released, so that the callback may use members
        // that lock mu_, such as SlavePath.
        callback = opt_.onHangUp;
    }
    changed_.notify_all();
    // State and callback first, so that whoever sees the line go dead also sees them.
    if (callback) callback();
    CloseDevice();
}

void TessaroSim::Run() {
    char buf[4096];
    for (;;) {
        // Without pending lines or garbage there is no deadline, and poll sleeps until input or a
        // wake-up.
        int timeout = -1;
        {
            std::lock_guard lock(mu_);
            if (stopRequested_) break;
            if (hangupRequested_) {
                hangupRequested_ = false;
                break;
            }
            const auto now = Clock::now();
            if (opt_.garbageEveryMs > 0 && now >= nextGarbage_) {
                ScheduleLocked(now, opt_.garbage, opt_.garbage, SentKind::Raw);
                // Counted from now and not from the missed time, so a late thread sends one block
                // and does not catch up with several.
                nextGarbage_ = now + std::chrono::milliseconds(opt_.garbageEveryMs);
            }
            MoveDueLocked(now);
            auto next = Clock::time_point::max();
            if (!pending_.empty()) next = pending_.front().due;
            if (opt_.garbageEveryMs > 0) next = std::min(next, nextGarbage_);
            if (next != Clock::time_point::max()) {
                // Rounded up: 0.4 ms rounded down would be a timeout of 0, and the loop would spin
                // until the entry is due.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
                timeout = static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
            }
        }
        FlushOut();
        // POLLOUT is asked for only while output waits, because a writable pty would otherwise
        // make poll return at once every time.
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                         {wakeFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            // Resets the counter; left unread, it would keep poll from sleeping.
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        // Input comes before the hang-up test below, so bytes that arrived before the peer
        // vanished are still handled.
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                if (!HandleInput(buf, static_cast<std::size_t>(n))) return;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            HangUpNow();
            return;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Only when the slave side is gone for good (our own descriptor of it keeps it open
            // otherwise): there is no peer left, and polling on would spin.
            HangUpNow();
            return;
        }
    }
    // Stop or requested hang-up: the controlling call closes the pty after the join, except for
    // a hang-up, which has to be visible at once.
    bool hangup;
    {
        std::lock_guard lock(mu_);
        // A stop wins over a hang-up requested at the same time. A failed poll also ends up here
        // and is treated as a hang-up.
        hangup = !stopRequested_;
    }
    if (hangup) HangUpNow();
}

// Holds mu_ for the whole block, so a setter takes effect between two reads and not between two
// commands of one read.
bool TessaroSim::HandleInput(const char* data, std::size_t size) {
    const auto now = Clock::now();
    bool alive = true;
    {
        std::lock_guard lock(mu_);
        FileRecordLocked("RX", now, HexBytes(data, size));
        const auto at = StampLocked(now);
        for (std::size_t i = 0; i < size; ++i)
            transcript_.bytes.push_back(ReceivedByte{static_cast<std::uint8_t>(data[i]), at});
        LimitLocked(transcript_.bytes);
        // After the command that triggers a hang-up, the rest of the block is in the transcript
        // but is not run.
        for (std::size_t i = 0; i < size && alive; ++i) {
            const char c = data[i];
            if (c == '\r' || c == '\n') {
                const char partner = c == '\r' ? '\n' : '\r';
                // For CR LF the CR ends the line and the LF is swallowed; clearing lastEnd_ makes
                // a second LF end an empty line. CR CR is two line ends. The field outlives the
                // call, so a pair split over two reads still counts as one.
                if (lastEnd_ == partner) {
                    lastEnd_ = 0;
                    continue;
                }
                lastEnd_ = c;
                const std::string text = std::move(line_);
                const bool overlong = discarding_;
                line_.clear();
                discarding_ = false;
                alive = HandleCommand(text, overlong, now);
            } else {
                lastEnd_ = 0;
                if (discarding_) continue;
                // With a limit of 512, a line of exactly 512 bytes is normal; the 513th byte marks
                // it over-long, and it is answered when its line end arrives.
                if (line_.size() >= opt_.maxLineLength) {
                    discarding_ = true;
                    continue;
                }
                line_ += c;
            }
        }
    }
    changed_.notify_all();
    // Has to wait until mu_ is released, as HangUpNow locks it.
    if (!alive) HangUpNow();
    return alive;
}

// Call with mu_ held. False tells HandleInput to hang up.
bool TessaroSim::HandleCommand(const std::string& text, bool overlong, Clock::time_point now) {
    FileRecordLocked("CMD", now, Escaped(text) + (overlong ? " (over-long, rest discarded)" : ""));
    transcript_.commands.push_back(ReceivedCommand{text, overlong, StampLocked(now)});
    LimitLocked(transcript_.commands);
    ++commandsSeen_;
    ++commandsThisPty_;
    // Tested after recording and counting, so WaitForCommands also sees the last command, which
    // gets neither echo nor reply.
    if (opt_.hangupAfterCommands > 0 && commandsThisPty_ >= opt_.hangupAfterCommands) return false;

    const std::string end = LineEndBytes(opt_.lineEnd);
    if (opt_.echo) ScheduleLocked(now, text + end, text, SentKind::Echo);
    // Never earlier than the previous reply: if a command at 0 ms has a 500 ms delay and the delay
    // is then set to 0, a command at 100 ms is still answered at 500 ms, after the first.
    auto due = std::max(now + std::chrono::milliseconds(std::max(opt_.replyDelayMs, 0)), lastReplyDue_);
    for (const std::string& reply : RepliesLocked(text, overlong)) {
        const std::string line = opt_.prefix + reply;
        ScheduleLocked(due, line + end, line, SentKind::Reply);
        lastReplyDue_ = due;
    }
    // These lines leave lastReplyDue_ alone, so a long delay here does not hold back later
    // replies.
    for (const LineAfter& after : opt_.linesAfter)
        if (!overlong && after.command == text)
            ScheduleLocked(now + std::chrono::milliseconds(std::max(after.delayMs, 0)), after.text + end,
                           after.text, SentKind::Reply);
    return true;
}

std::vector<std::string> TessaroSim::RepliesLocked(const std::string& text, bool overlong) const {
    // Tested first, because the kept part of a cut line could otherwise match a command.
    if (overlong) return {"?"};
    if (text.empty()) return {};
    if (text == "VR") return {opt_.versionReply.empty() ? "VR " + opt_.versionText : opt_.versionReply};
    if (text == "SD PST") return {"SD PST OK"};
    if (text == "SD DIR") {
        switch (opt_.cardState) {
        case CardState::NoCard:
            return {"SD DIR NOCARD?"};
        case CardState::Busy:
            return {"SD DIR CARDBUSY?"};
        case CardState::Ok:
            break;
        }
        std::vector<std::string> lines;
        for (const CardFile& f : opt_.card)
            lines.push_back("SD DIR " + NameField(f) + (f.sizeText.empty() ? "" : " " + f.sizeText));
        lines.push_back("SD DIR ---");
        return lines;
    }
    static const std::string upd = "SD UPD ";
    // The blank belongs to the prefix, so "SD UPD" alone falls through to "?".
    if (text.compare(0, upd.size(), upd) == 0) {
        // The update setting comes before the card state: Silent and Refuse apply even with no
        // card.
        switch (opt_.update) {
        case UpdateAnswer::Silent:
            return {};
        case UpdateAnswer::Refuse:
            return {opt_.refuseText};
        case UpdateAnswer::Accept:
            break;
        }
        if (opt_.cardState == CardState::NoCard) return {"?NOCARD"};
        if (opt_.cardState == CardState::Busy) return {"?CARDBUSY"};
        const std::string field = text.substr(upd.size());
        // Compares the full padded field, case included: "1808C   .KRV" is found on the default
        // card, while "1808C.KRV" gets "?NOFILE".
        const bool onCard = std::any_of(opt_.card.begin(), opt_.card.end(),
                                        [&](const CardFile& f) { return NameField(f) == field; });
        return {onCard ? opt_.acceptText : std::string("?NOFILE")};
    }
    return {"?"};
}

} // namespace sim
