// Simulated Tessaro device on a pseudo-terminal.
//
// TessaroSim opens a pty pair, keeps the master side and offers the slave side as a path
// (SlavePath(), optionally a symlink, SimOptions::linkPath) that the tool opens as its serial
// port. One service thread per simulator reads the command lines that arrive on the master and
// answers them the way the device does:
//
//   received line              reply lines (each followed by the reply line end, CR by default)
//   ""  (empty line)           none
//   "VR"                       "VR " + versionText                     e.g. "VR 2.10"
//   "SD DIR"                   card ok:   "SD DIR " + NameField(file) [+ " " + sizeText] per file,
//                                         then "SD DIR ---"
//                              no card:   "SD DIR NOCARD?"
//                              card busy: "SD DIR CARDBUSY?"
//   "SD PST"                   "SD PST OK"
//   "SD UPD " + name field     UpdateAnswer::Accept: acceptText ("OK UPDATE", first blank at
//                                         character 3) when the field is exactly the NameField()
//                                         of a file on the card; "?NOFILE" when it is not,
//                                         "?NOCARD" / "?CARDBUSY" in those card states
//                              UpdateAnswer::Refuse: refuseText ("?REFUSED" unless told
//                                         otherwise; may be longer than a reply line)
//                              UpdateAnswer::Silent: none
//   a line longer than maxLineLength bytes: the rest up to its end is discarded, reply "?"
//   anything else              "?"
//
// Lines of its own (SimOptions::linesAfter): after a command line that is exactly
// LineAfter::command (the empty line too), the device also sends LineAfter::text, delayMs after
// the end of that command's line, outside the order of the replies and without the prefix; a
// device that speaks out of turn, e.g. "OK UPDATE" 350 ms after "SD PST".
//
// Every reply line gets SimOptions::prefix in front of it (none by default). Echoed command
// lines (echo on) are sent as received, without the prefix, before the reply.
//
// Received line ends: CR, LF, CR LF and LF CR each end one line (a CR directly followed by LF,
// or LF directly followed by CR, is one line end). Commands are matched exactly and
// case-sensitively; every byte other than CR and LF, NUL included, belongs to the line.
//
// Timing: the reply to a command is due replyDelay after the end of its line; replies keep the
// order of their commands. Echoes, raw bytes (SendRaw) and periodic garbage go out at once.
// Reception never waits for a delayed reply.
//
// Hang-up: when hangupAfterCommands (> 0) command lines have been received since the current
// pty was opened, the device closes the master at once, as when it is unplugged; the last of
// these commands is not answered, and bytes the tool has not read yet may be lost. The tool
// then sees end of file / POLLHUP. HangUp() does the same on request. Restart() opens a new pty
// (SlavePath() changes, linkPath is re-pointed atomically) and the device answers again.
//
// The simulator keeps a descriptor of its own slave side open (never read), so the master never
// sees a hang-up when the tool closes its port; what the device sends while the port is closed
// waits in the slave's input queue, which the tool empties when it opens the port.
//
// Transcript: every received byte with its time, every command line, every line sent with its
// time. Times are steady-clock microseconds since the first record (received byte or sent line)
// after Start() or ClearTranscript(). With SimOptions::transcriptPath the same records are
// appended to a text file as they happen, one per line:
//
//   EVT       0.000 start /dev/pts/3
//   RX        0.000 56 52 0D 0A            received bytes of one read, in hex
//   CMD       0.014 "VR"                   a command line (C-style escapes)
//   TX        0.031 "VR 2.10"              a reply line, without its line end
//   ECHO      ...   "VR"                   an echoed command line
//   RAW       ...   "\x00\xff#garbage#\r"  raw bytes sent (SendRaw, periodic garbage)
//
// with times in milliseconds since the file's first record.
//
// Threads: every public member function may be called from any thread. Start(), Stop(),
// HangUp() and Restart() are serialised among themselves. The destructor stops the device.

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

enum class CardState { Ok, NoCard, Busy };
enum class UpdateAnswer { Accept, Refuse, Silent };
enum class LineEnd { Cr, CrLf, LfCr };

// One file on the SD card. name: base name, at most 8 characters; ext: extension, at most 3
// characters (longer texts are cut); sizeText: shown after the name field when not empty.
struct CardFile {
    std::string name;
    std::string ext;
    std::string sizeText;
};

// The card the device holds unless told otherwise, in this order (name field, size text):
//
//   "1808C   .KRV" 1048576        "1808C   .KRV" is the release name itself
//   "0999    .KRV" 917504
//   "1808B   .KRV" 1040384
//   "1808D   .KRV" 1050624
//   "1809    .KRV" 1052672
//   "EVENTS  .LOG" 20480
//   "2000    .KRV" 1060864
//   "A000    .KRV" 1064960
//   "1808C1  .KRV" 1049600
//   "1900    .krv" 1056768        lower-case extension
//   "README  .TXT" 2048
//   "1808c   .KRV" 1051648        lower-case base name
//   "CONFIG  .CFG"                (no size text)
//
// Name fields at or above "1808C   .KRV" with ".KRV" at character 9: 1808C, 1808D, 1809, 2000,
// A000, 1808C1, 1808c. Below it: 0999, 1808B. Never an update file: 1900.krv, the LOG, TXT and
// CFG files.
std::vector<CardFile> DefaultCard();

// The 12-character name field of a file: base name padded with blanks to 8 characters, ".",
// extension padded to 3 characters.
std::string NameField(const CardFile& file);

// The bytes of a line end.
std::string LineEndBytes(LineEnd lineEnd);

// Garbage sent by the periodic-garbage scenario unless told otherwise: binary bytes, no blank
// and no "?", ended by CR.
std::string DefaultGarbage();

// A refusal of `length` bytes (at least 17): "?REFUSED", dots, then "OK UPDATE". With 265 bytes the
// part after the first 256 is exactly "OK UPDATE", which by itself reads as an acceptance.
std::string LongRefusal(std::size_t length);

// A line the device sends of its own accord, some time after a given command line.
struct LineAfter {
    std::string command; // the command line it follows, exactly ("" is the empty line)
    int delayMs = 0;     // after the end of that command line
    std::string text;    // the line, without its line end
};

struct SimOptions {
    std::vector<CardFile> card = DefaultCard();
    CardState cardState = CardState::Ok;
    UpdateAnswer update = UpdateAnswer::Accept;
    int replyDelayMs = 0;          // before each reply
    bool echo = false;             // send each received command line back first
    LineEnd lineEnd = LineEnd::Cr; // of every line sent
    std::string prefix;            // in front of every reply line, e.g. "> "
    int hangupAfterCommands = 0;   // > 0: hang up when that many command lines have arrived
    int garbageEveryMs = 0;        // > 0: send `garbage` that often
    std::string garbage = DefaultGarbage();
    std::string versionText = "2.10";       // "VR" answers "VR " + versionText
    std::string versionReply;               // when not empty, "VR" answers this line instead
    std::string acceptText = "OK UPDATE";   // accepted update
    std::string refuseText = "?REFUSED";    // refused update (UpdateAnswer::Refuse)
    std::size_t maxLineLength = 512;        // longest command line kept; longer ones get "?"
    std::size_t transcriptLimit = 1u << 20; // per record kind kept in memory; the oldest half
                                            // is dropped when exceeded
    std::vector<LineAfter> linesAfter;      // lines sent of its own accord after given commands
    std::string linkPath;                   // symlink to the slave, replaced if it exists
    std::string transcriptPath;             // transcript file, appended to
    // Called on the service thread when the device hangs up (either way), just before it closes
    // the master. It must not call Stop(), HangUp() or Restart() of the same simulator.
    std::function<void()> onHangUp;
};

enum class SentKind { Reply, Echo, Raw };

struct ReceivedByte {
    std::uint8_t value = 0;
    std::chrono::microseconds at{};
};

struct ReceivedCommand {
    std::string text;               // without its line end; at most maxLineLength bytes
    bool overlong = false;          // the line was longer and its rest discarded
    std::chrono::microseconds at{}; // when its line end arrived
};

struct SentLine {
    std::string text; // as on the wire, prefix included, line end not included (Raw: all bytes)
    SentKind kind = SentKind::Reply;
    std::chrono::microseconds at{}; // when it was handed to the master
};

struct Transcript {
    std::vector<ReceivedByte> bytes;
    std::vector<ReceivedCommand> commands;
    std::vector<SentLine> sent;

    std::string ReceivedBytes() const;
    std::vector<std::string> CommandTexts() const;
    std::vector<std::string> SentTexts(SentKind kind) const;
};

class TessaroSim {
public:
    explicit TessaroSim(SimOptions options = {});
    ~TessaroSim();
    TessaroSim(const TessaroSim&) = delete;
    TessaroSim& operator=(const TessaroSim&) = delete;

    // Opens the pty, the link and the transcript file and starts the service thread. False with
    // a message when something fails, or when it is already started.
    bool Start(std::string* error = nullptr);
    // Stops the service thread and closes the master; removes the link if it still points to
    // this device. Does nothing when not started.
    void Stop();
    // Started and answering: false before Start(), after Stop() and after a hang-up.
    bool IsRunning() const;

    std::string SlavePath() const; // empty before Start()
    std::string LinkPath() const;

    // Scenario settings; they act on the next command line, line or garbage period.
    void SetCard(std::vector<CardFile> card);
    void SetCardState(CardState state);
    void SetUpdateAnswer(UpdateAnswer answer);
    void SetReplyDelay(std::chrono::milliseconds delay);
    void SetEcho(bool on);
    void SetLineEnd(LineEnd lineEnd);
    void SetPrefix(std::string prefix);
    void SetHangupAfterCommands(int commands); // counts from the opening of the current pty
    void SetGarbageEvery(std::chrono::milliseconds period, std::optional<std::string> garbage = {});
    void SetVersionText(std::string text);
    void SetAcceptText(std::string text);
    void SetRefuseText(std::string text);
    void SetLinesAfter(std::vector<LineAfter> lines);
    SimOptions Options() const;

    // Sends bytes to the tool now, unchanged. Does nothing while the device is not running.
    void SendRaw(std::string bytes);

    // Closes the master as an unplugged device does, and returns when it is closed.
    void HangUp();
    bool IsHungUp() const;
    // Opens a new pty and answers there (after a hang-up, or instead of the current pty, which
    // is then closed as by HangUp()). The transcript goes on; the hang-up count starts again.
    // False with a message when the device was not started or the new pty cannot be set up.
    bool Restart(std::string* error = nullptr);

    Transcript TranscriptSoFar() const;
    void ClearTranscript();
    // Number of command lines received since Start() or ClearTranscript().
    std::size_t CommandCount() const;
    // Waits until at least n command lines have arrived since Start() or ClearTranscript().
    bool WaitForCommands(std::size_t n, std::chrono::milliseconds timeout);

private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        Clock::time_point due;
        std::string wire;
        std::string text;
        SentKind kind;
    };

    bool OpenDeviceLocked(std::string* error);
    void CloseDevice();
    void LaunchThread();
    void JoinThread();
    void Wake();
    void Run();
    bool HandleInput(const char* data, std::size_t size); // false: hung up
    bool HandleCommand(const std::string& text, bool overlong, Clock::time_point now);
    std::vector<std::string> RepliesLocked(const std::string& text, bool overlong) const;
    void ScheduleLocked(Clock::time_point due, std::string wire, std::string text, SentKind kind);
    void MoveDueLocked(Clock::time_point now);
    void FlushOut();
    void HangUpNow();
    std::chrono::microseconds StampLocked(Clock::time_point t);
    void FileRecordLocked(const char* kind, Clock::time_point t, const std::string& payload);
    template <typename T> void LimitLocked(std::vector<T>& records);

    std::mutex control_; // serialises Start/Stop/HangUp/Restart

    mutable std::mutex mu_; // guards everything below up to the thread-owned part
    std::condition_variable changed_;
    SimOptions opt_;
    Transcript transcript_;
    std::optional<Clock::time_point> origin_;
    std::size_t commandsSeen_ = 0;
    std::deque<Pending> pending_;
    Clock::time_point lastReplyDue_{};
    Clock::time_point nextGarbage_{};
    bool stopRequested_ = false;
    bool hangupRequested_ = false;
    bool hungUp_ = false;
    bool running_ = false;
    std::string slavePath_;
    std::FILE* file_ = nullptr;
    std::optional<Clock::time_point> fileOrigin_;

    // Owned by the service thread while it runs, by the controlling call otherwise.
    int master_ = -1;
    int keeper_ = -1;
    int wakeFd_ = -1; // also written to by Wake() under mu_
    std::string out_;
    std::string line_;
    bool discarding_ = false;
    char lastEnd_ = 0;
    int commandsThisPty_ = 0;
    std::thread thread_;
};

} // namespace sim
