// The simulated Tessaro device, driven over real pseudo-terminals.

#include "PtyClient.h"
#include "sim/SimCommandLine.h"
#include "sim/TessaroSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

// Drives the simulated device over pseudo-terminals and checks its replies, transcript, hang-ups
// and behaviour under threads, then its option parser and the built program. Most tests make a
// Rig, send commands through its client, and compare what comes back with what the device's
// transcript recorded. Because the two sides run independently, tests wait for a command count, a
// marker line or a buffer size before they compare. The program tests start the executable itself,
// through a shell for short calls and through Child, which passes on the environment declared
// here, for a process that must be watched and stopped.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using simtest::PtyClient;
using Lines = std::vector<std::string>;

// Where the tool finds a keyword: the 1-based position of its first occurrence, 0 when absent.
std::size_t Position(const std::string& line, const std::string& key) {
    const auto at = line.find(key);
    return at == std::string::npos ? 0 : at + 1;
}
// A keyword counts at the very start or behind a prefix of two characters. In "> ?NOFILE" the "?"
// is at 3 and counts, while the first blank is at 2 and does not.
bool AtOneOrThree(const std::string& line, const std::string& key) {
    const auto p = Position(line, key);
    return p == 1 || p == 3;
}

// A scratch folder, removed with its contents.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp() writes the chosen name over the six X's, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/simtestXXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code does not throw, which matters in a destructor.
        std::filesystem::remove_all(path, ec);
    }
};

// A started device and a client on its slave side.
struct Rig {
    // Declared before `client`, so the client closes its port first and the device is destroyed
    // after it.
    sim::TessaroSim device;
    std::unique_ptr<PtyClient> client;

    explicit Rig(sim::SimOptions options = {}) : device(std::move(options)) {
        std::string error;
        started = device.Start(&error);
        EXPECT_TRUE(started) << error;
        // No client is made for a device that did not start, so tests check Ok() before they use
        // `client`.
        if (started) client = std::make_unique<PtyClient>(device.SlavePath());
    }
    bool Ok() const { return started && client && client->IsOpen(); }

    // Sends one command line and returns the lines that come back for it: a second, marked "VR"
    // follows it, and everything before the marked version line belongs to the command.
    std::optional<Lines> Exchange(const std::string& command, std::string_view end = "\r") {
        // Waits are counted from here, since the device may already have received commands. The
        // result is empty (nullopt) when the exchange failed, and an empty list when the command
        // got no answer; a silent update depends on that difference.
        const std::size_t before = device.CommandCount();
        // The command must have reached the device before the version text changes, or a tested
        // "VR" could itself be answered with the mark.
        if (!client->Send(command + "\r\n") || !device.WaitForCommands(before + 1, 5s)) return std::nullopt;
        const std::string version = device.Options().versionText;
        device.SetVersionText("#mark#");
        const bool sent = client->Send("VR\r\n") && device.WaitForCommands(before + 2, 5s);
        // Put back only after the marker "VR" has been received, and before the result is looked
        // at, so a failed exchange also leaves the device with its own text.
        device.SetVersionText(version);
        if (!sent) return std::nullopt;
        // Compares the end of the line because a prefix may stand before it, as in "> VR #mark#".
        auto lines = client->LinesUntil([](const std::string& l) { return l.ends_with("VR #mark#"); }, end);
        // With echo on, a tested "VR" brings "VR", "VR 2.10", "VR", "VR #mark#". The third line
        // belongs to the marker and is dropped, which leaves the first two.
        if (lines && device.Options().echo && !lines->empty() && lines->back() == "VR")
            lines->pop_back(); // the echo of the marked "VR"
        return lines;
    }

    bool started = false;
};

// --- the card -------------------------------------------------------------------------------

TEST(SimCard, NameFieldIsTwelveCharactersInFixedLayout) {
    struct Case {
        sim::CardFile file;
        std::string field;
    };
    // Eight characters of name, a dot and three of extension make twelve. Short parts are padded
    // with blanks, long ones are cut ("TOOLONGNAME" to "TOOLONGN", "KRVX" to "KRV"), and the case
    // of letters is kept.
    const Case cases[] = {
        {{"1808C", "KRV", ""}, "1808C   .KRV"},
        {{"A", "B", "1"}, "A       .B  "},
        {{"12345678", "krv", ""}, "12345678.krv"},
        {{"TOOLONGNAME", "KRVX", ""}, "TOOLONGN.KRV"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim::NameField(c.file), c.field);
}

TEST(SimCard, DefaultCardSplitsAroundTheReleaseName) {
    // The tool's rule: ".KRV" first found at character 9, and the field not below the release.
    const std::string release = "1808C   .KRV";
    Lines accepted, refused, other;
    for (const auto& f : sim::DefaultCard()) {
        const std::string field = sim::NameField(f);
        // Position() counts from 1, so 9 means eight characters of name come first. The search
        // respects case: "1900    .krv" gives 0 and lands in `other`.
        if (Position(field, ".KRV") != 9)
            other.push_back(field);
        else
            (field >= release ? accepted : refused).push_back(f.name);
    }
    // Fields are compared character by character, not as numbers. "A000" passes because 'A' sorts
    // after '1', "1808c" because 'c' sorts after 'C', and "1808C1" because '1' sorts after the
    // padding blank.
    EXPECT_EQ(accepted, (Lines{"1808C", "1808D", "1809", "2000", "A000", "1808C1", "1808c"}));
    EXPECT_EQ(refused, (Lines{"0999", "1808B"}));
    EXPECT_EQ(other, (Lines{"EVENTS  .LOG", "1900    .krv", "README  .TXT", "CONFIG  .CFG"}));
}

// --- commands and scenarios -------------------------------------------------------------------

enum class Verdict { None, Accepted, Refused };

// A blank at position 1 or 3 speaks for acceptance, a "?" there for refusal; "OK UPDATE" has its
// blank at 3. Lines that give both signs, or neither, yield None.
Verdict ToolVerdict(const Lines& lines) {
    bool accepted = false, refused = false;
    for (const auto& l : lines) {
        accepted = accepted || AtOneOrThree(l, " ");
        refused = refused || AtOneOrThree(l, "?");
    }
    return accepted && !refused ? Verdict::Accepted : refused && !accepted ? Verdict::Refused : Verdict::None;
}

struct ReplyCase {
    // Also becomes the end of the test's name, so it must be unique in the table and keep to the
    // characters GoogleTest allows there.
    const char* name;
    // May be empty, in which case the device answers with its default settings.
    std::function<void(sim::TessaroSim&)> scenario;
    std::string command;
    Lines reply;
    // Left empty for commands that are not updates, where no verdict is checked. That differs from
    // Verdict::None, which is checked and means that the reply decides nothing.
    std::optional<Verdict> verdict; // what the tool makes of an update reply
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the same namespace
// as ReplyCase. Failures then show the row's name instead of raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class SimReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(SimReplies, AnswerTheCommand) {
    const ReplyCase& c = GetParam();
    // A new device for each row, so settings made by one scenario cannot leak into the next.
    Rig rig;
    ASSERT_TRUE(rig.Ok());
    if (c.scenario) c.scenario(rig.device);
    const auto reply = rig.Exchange(c.command);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, c.reply);
    // Tests whether a verdict is given, not what it is; a row with Verdict::None enters here too.
    if (c.verdict) {
        EXPECT_EQ(ToolVerdict(*reply), *c.verdict);
    }
}

// Must stand above kReplyCases, which copies it: objects at this level are initialised in the
// order they are written, and a later listing would be copied before it had any lines. An entry
// without a size, such as CONFIG, ends right after its name field.
const Lines kDefaultListing = {
    "SD DIR 1808C   .KRV 1048576", "SD DIR 0999    .KRV 917504",
    "SD DIR 1808B   .KRV 1040384", "SD DIR 1808D   .KRV 1050624",
    "SD DIR 1809    .KRV 1052672", "SD DIR EVENTS  .LOG 20480",
    "SD DIR 2000    .KRV 1060864", "SD DIR A000    .KRV 1064960",
    "SD DIR 1808C1  .KRV 1049600", "SD DIR 1900    .krv 1056768",
    "SD DIR README  .TXT 2048",    "SD DIR 1808c   .KRV 1051648",
    "SD DIR CONFIG  .CFG",         "SD DIR ---",
};

// The update rows show what the device itself checks: the exact twelve-character field has to be
// on the card. "1808D   .KRV" is accepted and "1808D.KRV" is not, while "0999    .KRV" is accepted
// although it sorts below the release, a comparison the device does not make.
const ReplyCase kReplyCases[] = {
    {"EmptyLine", {}, "", {}, {}},
    {"Version", {}, "VR", {"VR 2.10"}, {}},
    {"Listing", {}, "SD DIR", kDefaultListing, {}},
    {"Prepare", {}, "SD PST", {"SD PST OK"}, {}},
    {"UpdateOnCard", {}, "SD UPD 1808D   .KRV", {"OK UPDATE"}, Verdict::Accepted},
    {"UpdateBelowRelease", {}, "SD UPD 0999    .KRV", {"OK UPDATE"}, Verdict::Accepted},
    {"UpdateNotOnCard", {}, "SD UPD 1808E   .KRV", {"?NOFILE"}, Verdict::Refused},
    {"UpdateUnpaddedName", {}, "SD UPD 1808D.KRV", {"?NOFILE"}, Verdict::Refused},
    {"LowerCaseCommand", {}, "vr", {"?"}, {}},
    {"TrailingBlank", {}, "VR ", {"?"}, {}},
    {"UpdateWithoutName", {}, "SD UPD", {"?"}, {}},
    {"Unknown", {}, "HELLO", {"?"}, {}},
    {"NoCardListing",
     [](auto& d) { d.SetCardState(sim::CardState::NoCard); },
     "SD DIR",
     {"SD DIR NOCARD?"},
     {}},
    {"BusyListing",
     [](auto& d) { d.SetCardState(sim::CardState::Busy); },
     "SD DIR",
     {"SD DIR CARDBUSY?"},
     {}},
    {"NoCardUpdate",
     [](auto& d) { d.SetCardState(sim::CardState::NoCard); },
     "SD UPD 1808D   .KRV",
     {"?NOCARD"},
     Verdict::Refused},
    {"BusyUpdate",
     [](auto& d) { d.SetCardState(sim::CardState::Busy); },
     "SD UPD 1808D   .KRV",
     {"?CARDBUSY"},
     Verdict::Refused},
    {"RefuseUpdate",
     [](auto& d) { d.SetUpdateAnswer(sim::UpdateAnswer::Refuse); },
     "SD UPD 1808D   .KRV",
     {"?REFUSED"},
     Verdict::Refused},
    {"LongRefusal",
     [](auto& d) {
         // "?REFUSED" (8), 248 dots and "OK UPDATE" (9) make the 265 characters. The first blank
         // is at 259 and the "?" at 1, so the words of acceptance at the end do not change the
         // verdict.
         d.SetUpdateAnswer(sim::UpdateAnswer::Refuse);
         d.SetRefuseText(sim::LongRefusal(265));
     },
     "SD UPD 1808D   .KRV",
     {"?REFUSED" + std::string(248, '.') + "OK UPDATE"},
     Verdict::Refused},
    {"SilentUpdate",
     [](auto& d) { d.SetUpdateAnswer(sim::UpdateAnswer::Silent); },
     "SD UPD 1808D   .KRV",
     {},
     Verdict::None},
    {"OwnCard",
     [](auto& d) {
         // "LONGNAME" fills its eight places exactly and "K" is padded to three, so the line ends
         // in two blanks that belong to the name field; the empty size adds nothing after them.
         d.SetCard({{"X", "KRV", "5"}, {"LONGNAME", "K", ""}});
     },
     "SD DIR",
     {"SD DIR X       .KRV 5", "SD DIR LONGNAME.K  ", "SD DIR ---"},
     {}},
    {"OwnCardUpdate",
     [](auto& d) {
         d.SetCard({{"X", "KRV", "5"}});
     },
     "SD UPD X       .KRV",
     {"OK UPDATE"},
     Verdict::Accepted},
    {"EmptyCard", [](auto& d) { d.SetCard({}); }, "SD DIR", {"SD DIR ---"}, {}},
    {"Prefix",
     [](auto& d) {
         // The prefix goes before the closing "SD DIR ---" as well as before the entries.
         d.SetPrefix("> ");
         d.SetCard({{"X", "KRV", ""}});
     },
     "SD DIR",
     {"> SD DIR X       .KRV", "> SD DIR ---"},
     {}},
    {"PrefixedRefusal",
     [](auto& d) { d.SetPrefix("> "); },
     "SD UPD NOTHERE .KRV",
     {"> ?NOFILE"},
     Verdict::Refused},
    {"PrefixedAcceptance",
     [](auto& d) {
         // Prefix and text are simply joined to "#> UPDATING". That puts the blank at position 3,
         // where it reads as acceptance.
         d.SetPrefix("#>");
         d.SetAcceptText(" UPDATING");
     },
     "SD UPD 1808D   .KRV",
     {"#> UPDATING"},
     Verdict::Accepted},
    {"Echo", [](auto& d) { d.SetEcho(true); }, "VR", {"VR", "VR 2.10"}, {}},
    {"EchoOfEmptyLine", [](auto& d) { d.SetEcho(true); }, "", {""}, {}},
    {"VersionText", [](auto& d) { d.SetVersionText("3.0 beta"); }, "VR", {"VR 3.0 beta"}, {}},
};

// Names each test after its row, so a failure or a filter shows "Version" rather than an index.
INSTANTIATE_TEST_SUITE_P(Table, SimReplies, testing::ValuesIn(kReplyCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SimDelay, ReplyWaitsWhileReceptionGoesOn) {
    sim::SimOptions options;
    options.replyDelayMs = 150;
    Rig rig(options);
    ASSERT_TRUE(rig.Ok());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.client->Send("VR\r\nSD PST\r\n"));
    // Waits for both commands to be received before any reply is read; the transcript below then
    // shows whether the second came in while the first was still held back.
    ASSERT_TRUE(rig.device.WaitForCommands(2, 5s));
    const auto first = rig.client->Line();
    const auto arrived = std::chrono::steady_clock::now();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "VR 2.10");
    EXPECT_EQ(rig.client->Line(), "SD PST OK");
    // The lower bound is the actual check. The upper one is loose and just rules out a reply that
    // hangs.
    EXPECT_GE(arrived - sent, 150ms);
    EXPECT_LT(arrived - sent, 5s);

    const auto t = rig.device.TranscriptSoFar();
    ASSERT_EQ(t.commands.size(), 2u);
    ASSERT_EQ(t.sent.size(), 2u);
    EXPECT_LT(t.commands[1].at, t.sent[0].at); // the second command came in during the first delay
    // Measured on the device's own clock, so the time the bytes spend in the terminal does not
    // count.
    EXPECT_GE(t.sent[0].at - t.commands[0].at, 150ms);
}

// --- line ends --------------------------------------------------------------------------------

TEST(SimLineEnds, EachReceivedLineEndEndsOneCommand) {
    struct Case {
        std::string input;
        Lines commands;
    };
    // CR, LF and either pair of the two end one command, whereas the same character twice ends
    // two. In the last row "\r\n" ends VR, "\r" ends SD PST, "\n\r" ends the second VR, and the
    // remaining "\n" ends an empty command.
    const Case cases[] = {
        {"VR\r\n", {"VR"}},     {"VR\r", {"VR"}},
        {"VR\n", {"VR"}},       {"VR\n\r", {"VR"}},
        {"VR\r\r", {"VR", ""}}, {"VR\n\n", {"VR", ""}},
        {"\r\n\r\n", {"", ""}}, {"VR\r\nSD PST\rVR\n\r\n", {"VR", "SD PST", "VR", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        // A fresh device for each input, so a line end left half finished by one case cannot pair
        // up with the start of the next.
        Rig rig;
        ASSERT_TRUE(rig.Ok());
        // With an empty card the closing listing is the single line "SD DIR ---", which the wait
        // below looks for.
        rig.device.SetCard({});
        ASSERT_TRUE(rig.client->Send(c.input));
        // A closing "SD DIR": every command before it has been parsed once it arrives, and its
        // end line "SD DIR ---" follows all their replies.
        ASSERT_TRUE(rig.client->Send("SD DIR\r\n"));
        ASSERT_TRUE(rig.device.WaitForCommands(c.commands.size() + 1, 5s));
        auto expected = c.commands;
        expected.push_back("SD DIR");
        EXPECT_EQ(rig.device.TranscriptSoFar().CommandTexts(), expected);
        // Empty commands bring no reply, so the number of version lines must match the number of
        // "VR" commands exactly.
        const auto versions = std::count(c.commands.begin(), c.commands.end(), "VR");
        const auto replies = rig.client->LinesUntil([](const std::string& l) { return l == "SD DIR ---"; });
        ASSERT_TRUE(replies.has_value());
        EXPECT_EQ(std::count(replies->begin(), replies->end(), "VR 2.10"), versions);
    }
}

TEST(SimLineEnds, RepliesEndAsConfigured) {
    const std::pair<sim::LineEnd, std::string> cases[] = {
        {sim::LineEnd::Cr, "\r"}, {sim::LineEnd::CrLf, "\r\n"}, {sim::LineEnd::LfCr, "\n\r"}};
    for (const auto& [lineEnd, bytes] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        sim::SimOptions options;
        options.lineEnd = lineEnd;
        options.echo = true;
        Rig rig(options);
        ASSERT_TRUE(rig.Ok());
        // Echo and reply both carry the configured end. For CrLf this is "VR\r\nVR 2.10\r\n".
        const std::string expected = "VR" + bytes + "VR 2.10" + bytes;
        ASSERT_TRUE(rig.client->Send("VR\r\n"));
        // Waits for the size and not the content, so a wrong line end shows up as a readable
        // difference in the comparison below instead of a timeout.
        ASSERT_TRUE(rig.client->ReadUntil([&](const std::string& b) { return b.size() >= expected.size(); }));
        // Settings act at run time: the next reply ends with CR alone and carries no echo.
        rig.device.SetLineEnd(sim::LineEnd::Cr);
        rig.device.SetEcho(false);
        ASSERT_TRUE(rig.client->Send("SD PST\r\n"));
        ASSERT_TRUE(rig.client->ReadUntil([](const std::string& b) { return b.ends_with("SD PST OK\r"); }));
        // The buffer was never cleared, so this one comparison covers the reply made before the
        // change of settings and the one made after it.
        EXPECT_EQ(rig.client->Buffer(), expected + "SD PST OK\r");
    }
}

// --- transcript -------------------------------------------------------------------------------

TEST(SimTranscript, RecordsBytesCommandsAndLinesWithTimes) {
    // Declared before the rig, so the folder is removed only after the device that writes into it
    // is gone.
    TempDir dir;
    sim::SimOptions options;
    options.transcriptPath = dir.path / "transcript.txt";
    Rig rig(options);
    ASSERT_TRUE(rig.Ok());
    ASSERT_TRUE(rig.client->Send("VR\r\n"));
    ASSERT_EQ(rig.client->Line(), "VR 2.10");
    // Makes a gap between the two commands that the recorded byte times have to show.
    std::this_thread::sleep_for(60ms);
    ASSERT_TRUE(rig.client->Send("SD PST\r\n"));
    ASSERT_EQ(rig.client->Line(), "SD PST OK");

    const auto t = rig.device.TranscriptSoFar();
    EXPECT_EQ(t.ReceivedBytes(), "VR\r\nSD PST\r\n");
    // Four bytes for "VR\r\n" and eight for "SD PST\r\n".
    ASSERT_EQ(t.bytes.size(), 12u);
    // Times count from the first byte received, which is therefore at zero.
    EXPECT_EQ(t.bytes.front().at, 0us);
    for (std::size_t i = 1; i < t.bytes.size(); ++i)
        EXPECT_LE(t.bytes[i - 1].at, t.bytes[i].at);
    // Byte 3 is the "\n" that ends the first command and byte 4 the "S" of the second. 20 ms is
    // well under the 60 ms slept, which leaves room for uneven scheduling.
    EXPECT_GE(t.bytes[4].at - t.bytes[3].at, 20ms); // the pause between the two commands
    EXPECT_LT(t.bytes.back().at, 5s);
    EXPECT_EQ(t.CommandTexts(), (Lines{"VR", "SD PST"}));
    // A command carries the time at which its last byte came in, not the time of its reply.
    EXPECT_EQ(t.commands[1].at, t.bytes.back().at);
    EXPECT_EQ(t.SentTexts(sim::SentKind::Reply), (Lines{"VR 2.10", "SD PST OK"}));
    ASSERT_EQ(t.sent.size(), 2u);
    EXPECT_GE(t.sent[0].at, t.commands[0].at);
    EXPECT_GE(t.sent[1].at, t.commands[1].at);

    // Clears the record in memory and the command count but not the file: the checks below still
    // find the earlier commands there.
    rig.device.ClearTranscript();
    EXPECT_EQ(rig.device.CommandCount(), 0u);
    EXPECT_TRUE(rig.device.TranscriptSoFar().bytes.empty());

    // The device has to stop before the file is read, since its "stop" record is among those
    // looked for.
    rig.device.Stop();
    std::ifstream file(options.transcriptPath);
    Lines records;
    for (std::string l; std::getline(file, l);)
        records.push_back(l);
    // Compares the kind at the start of a record and the text at its end; the time in between
    // differs from run to run.
    const auto has = [&](const std::string& kind, const std::string& tail) {
        return std::any_of(records.begin(), records.end(),
                           [&](const std::string& r) { return r.starts_with(kind) && r.ends_with(tail); });
    };
    EXPECT_TRUE(has("EVT", "start " + rig.device.SlavePath()));
    EXPECT_TRUE(has("RX", " 56 52 0D 0A"));
    EXPECT_TRUE(has("CMD", " \"VR\""));
    EXPECT_TRUE(has("TX", " \"VR 2.10\""));
    EXPECT_TRUE(has("CMD", " \"SD PST\""));
    EXPECT_TRUE(has("EVT", " stop"));
    double last = -1;
    // A record starts with its kind and a time, and the times may not go backwards. The "stop"
    // record was written after ClearTranscript(), so the file's clock must not have started again
    // there.
    for (const auto& r : records) {
        std::istringstream in(r);
        std::string kind;
        double ms = -1;
        in >> kind >> ms;
        EXPECT_GE(ms, last) << r;
        last = ms;
    }
}

// --- bad input --------------------------------------------------------------------------------

TEST(SimBadInput, OverlongLinesAndGarbageAreAnsweredAndBounded) {
    struct Case {
        std::string line;
        bool overlong;
        std::size_t kept;
    };
    // 512 characters are the most that is kept: 512 pass unmarked, while 513 and 100000 are marked
    // overlong and cut to 512. The last line is built with its length, 7, because it begins with a
    // NUL that would otherwise end it at once.
    const Case cases[] = {
        {std::string(512, 'A'), false, 512},
        {std::string(513, 'A'), true, 512},
        {std::string(100000, 'A'), true, 512},
        {std::string("\x00\xff\x1b[2J\x07", 7), false, 7},
    };
    Rig rig;
    ASSERT_TRUE(rig.Ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.size());
        // Sets the count back to zero, so that commands[0] below is the tested line and
        // commands[1] the marker "VR" that Exchange() adds.
        rig.device.ClearTranscript();
        const auto reply = rig.Exchange(c.line);
        ASSERT_TRUE(reply.has_value());
        // One "?" for the whole line: the part beyond the limit is swallowed and not taken as
        // further commands.
        EXPECT_EQ(*reply, Lines{"?"});
        const auto t = rig.device.TranscriptSoFar();
        ASSERT_EQ(t.commands.size(), 2u);
        EXPECT_EQ(t.commands[0].overlong, c.overlong);
        EXPECT_EQ(t.commands[0].text, c.line.substr(0, c.kept));
    }
}

TEST(SimBadInput, ToolThatDoesNotReadNeverBlocksTheDevice) {
    Rig rig;
    ASSERT_TRUE(rig.Ok());
    const auto burst = [](int commands) {
        std::string s;
        for (int i = 0; i < commands; ++i)
            s += "VR\r\n";
        return s;
    };
    // Twice as many replies as the kernel holds: the device keeps reading, keeps the surplus and
    // sends it as room appears; nothing is lost.
    constexpr int kSome = 5000;
    // The client reads nothing meanwhile. Send() waits for room, so it finishes only if the device
    // goes on taking input while its own replies pile up.
    ASSERT_TRUE(rig.client->Send(burst(kSome)));
    ASSERT_TRUE(rig.device.WaitForCommands(kSome, 10s));
    std::string expected;
    for (int i = 0; i < kSome; ++i)
        expected += "VR 2.10\r";
    ASSERT_TRUE(rig.client->ReadUntil([&](const std::string& b) { return b.size() >= expected.size(); }));
    // 5000 replies of 8 bytes, 40000 in all, have to match exactly, so a lost, doubled or broken
    // line would show.
    EXPECT_EQ(rig.client->Buffer(), expected);
    rig.client->Buffer().clear();

    // Far more than the device keeps: it drops the surplus and goes on answering.
    constexpr int kMany = 40000;
    ASSERT_TRUE(rig.client->Send(burst(kMany), 10s));
    // The count runs on from the first burst, so the target is 45000 and not 40000.
    ASSERT_TRUE(rig.device.WaitForCommands(kSome + kMany, 10s));
    // How many replies survive is not known beforehand, so this reads until nothing has come for
    // 300 ms instead of waiting for a size.
    rig.client->Drain(300ms);
    const std::string& got = rig.client->Buffer();
    std::size_t replies = 0;
    for (auto at = got.find("VR 2.10\r"); at != std::string::npos; at = got.find("VR 2.10\r", at + 1))
        ++replies;
    // "VR 2.10\r" has 8 bytes. If a reply had been cut in two when the surplus was dropped, the
    // total would no longer be a multiple that matches the count.
    EXPECT_EQ(got.size(), replies * 8); // whole lines only
    EXPECT_GT(replies, 0u);
    EXPECT_LT(replies, static_cast<std::size_t>(kMany));
    rig.client->Buffer().clear();
    const auto after = rig.Exchange("SD PST");
    ASSERT_TRUE(after.has_value());
    ASSERT_FALSE(after->empty());
    EXPECT_EQ(after->back(), "SD PST OK");
    // Only late replies of the burst may come before it.
    EXPECT_EQ(std::count(after->begin(), after->end(), "VR 2.10") + 1,
              static_cast<std::ptrdiff_t>(after->size()));
}

// --- device-made traffic ----------------------------------------------------------------------

// A device that speaks out of turn: its own line after a given command, at its own time, after
// the command's reply, whatever the replies' order; other commands bring nothing extra.
TEST(SimInjection, LinesAfterACommandFollowItAtTheirOwnTime) {
    sim::SimOptions options;
    options.update = sim::UpdateAnswer::Refuse;
    // An entry names a command, a delay in milliseconds and the line to send. The empty command in
    // the second entry stands for an empty line received.
    options.linesAfter = {{"SD PST", 150, "OK UPDATE"}, {"", 0, "late word"}};
    Rig rig(options);
    ASSERT_TRUE(rig.Ok());
    ASSERT_TRUE(rig.client->Send("SD PST\r\n"));
    ASSERT_TRUE(rig.client->ReadUntil([](const std::string& b) { return b.find("OK UPDATE\r") != b.npos; }));
    EXPECT_EQ(rig.client->Buffer(), "SD PST OK\rOK UPDATE\r");
    rig.client->Buffer().clear();
    const auto sent = rig.device.TranscriptSoFar().sent;
    ASSERT_EQ(sent.size(), 2u);
    // The delay runs from the command's own reply, not just from the command.
    EXPECT_GE(sent[1].at - sent[0].at, std::chrono::milliseconds(150));
    // An injected line is recorded as a reply, unlike the bytes of SendRaw().
    EXPECT_EQ(sent[1].kind, sim::SentKind::Reply);

    // Two commands in one go: the update is refused and brings no extra line, and the empty line
    // after it sets off "late word".
    ASSERT_TRUE(rig.client->Send("SD UPD 1808D   .KRV\r\n\r\n"));
    ASSERT_TRUE(rig.client->ReadUntil([](const std::string& b) { return b.find("late word\r") != b.npos; }));
    EXPECT_EQ(rig.client->Buffer(), "?REFUSED\rlate word\r");
}

TEST(SimInjection, RawBytesAndPeriodicGarbageReachTheTool) {
    Rig rig;
    ASSERT_TRUE(rig.Ok());
    // The explicit length keeps the NUL, so 302 bytes are sent: neither the NUL nor the missing
    // line end inside the long run may stop or split them.
    const std::string raw = std::string(300, 'X') + std::string("\x00\r", 2);
    rig.device.SendRaw(raw);
    ASSERT_TRUE(rig.client->ReadUntil([&](const std::string& b) { return b.size() >= raw.size(); }));
    EXPECT_EQ(rig.client->Buffer(), raw);
    rig.client->Buffer().clear();
    EXPECT_EQ(rig.device.TranscriptSoFar().SentTexts(sim::SentKind::Raw), Lines{raw});

    rig.device.SetGarbageEvery(20ms, std::string("#junk\r"));
    // "#junk\r" has 6 bytes, so this waits for three rounds.
    ASSERT_TRUE(rig.client->ReadUntil([](const std::string& b) { return b.size() >= 3 * 6; }));
    // An interval of zero switches the garbage off. More of it may already be on its way, so the
    // buffer is compared by its start alone, and junk lines are filtered out of the next reply.
    rig.device.SetGarbageEvery(0ms);
    EXPECT_TRUE(rig.client->Buffer().starts_with("#junk\r#junk\r#junk\r"));
    // The device still answers between the garbage.
    const auto reply = rig.Exchange("VR");
    ASSERT_TRUE(reply.has_value());
    Lines answers;
    std::copy_if(reply->begin(), reply->end(), std::back_inserter(answers),
                 [](const std::string& l) { return !l.ends_with("#junk"); });
    EXPECT_EQ(answers, Lines{"VR 2.10"});

    const auto sent = rig.device.TranscriptSoFar().sent;
    std::vector<std::chrono::microseconds> garbage;
    for (const auto& s : sent)
        if (s.kind == sim::SentKind::Raw && s.text == "#junk\r") garbage.push_back(s.at);
    ASSERT_GE(garbage.size(), 3u);
    // Allows 5 ms less than the interval set, as a late round may be followed by one that is on
    // time.
    for (std::size_t i = 1; i < garbage.size(); ++i)
        EXPECT_GE(garbage[i] - garbage[i - 1], 15ms);
}

// --- hang-up and restart ----------------------------------------------------------------------

TEST(SimHangUp, ToolSeesEndOfFileAndRestartGivesAWorkingDevice) {
    struct Case {
        const char* name;
        bool byCount; // hang up by command count, or through HangUp()
    };
    for (const Case& c : {Case{"AfterTwoCommands", true}, Case{"OnRequest", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        sim::SimOptions options;
        options.linkPath = dir.path / "tessaro";
        // Atomic because the callback may run on a thread other than the test's.
        std::atomic<int> hangUps{0};
        options.onHangUp = [&] { ++hangUps; };
        if (c.byCount) options.hangupAfterCommands = 2;
        Rig rig(options);
        ASSERT_TRUE(rig.Ok());
        // Kept from before the hang-up, to show that the link pointed at the line then in use.
        const std::string first = rig.device.SlavePath();
        EXPECT_EQ(std::filesystem::read_symlink(options.linkPath), first);

        ASSERT_TRUE(rig.client->Send("VR\r\n"));
        ASSERT_EQ(rig.client->Line(), "VR 2.10");
        // As the second command this reaches the limit of 2. The other case has no limit set and
        // ends the line by a direct call.
        if (c.byCount)
            ASSERT_TRUE(rig.client->Send("SD PST\r\n"));
        else
            rig.device.HangUp();
        ASSERT_TRUE(rig.client->WaitHangUp());
        // Line() has already taken "VR 2.10" out of the buffer, so anything left would be an
        // answer to the second command.
        EXPECT_EQ(rig.client->Buffer(), ""); // the command that ended the line got no answer
        EXPECT_TRUE(rig.device.IsHungUp());
        EXPECT_FALSE(rig.device.IsRunning());
        // Exactly one call, whichever way the line was ended.
        EXPECT_EQ(hangUps.load(), 1);
        EXPECT_EQ(rig.device.TranscriptSoFar().SentTexts(sim::SentKind::Reply), Lines{"VR 2.10"});

        std::string error;
        ASSERT_TRUE(rig.device.Restart(&error)) << error;
        EXPECT_FALSE(rig.device.IsHungUp());
        // The link has to follow the device to its new line, since a restart may give it another
        // slave path.
        EXPECT_EQ(std::filesystem::read_symlink(options.linkPath), rig.device.SlavePath());
        // Opens through the link, as a tool would that knows just the fixed name.
        PtyClient again(options.linkPath);
        ASSERT_TRUE(again.IsOpen());
        ASSERT_TRUE(again.Send("VR\r\n"));
        EXPECT_EQ(again.Line(), "VR 2.10");
        EXPECT_FALSE(rig.client->Send("VR\r\n")); // the old line stays dead
        if (c.byCount) {                          // the count starts again on the new line
            // "VR" above was the first command on the new line and this is the second, so the
            // limit of 2 is reached again and the callback runs a second time.
            ASSERT_TRUE(again.Send("SD PST\r\n"));
            EXPECT_TRUE(again.WaitHangUp());
            EXPECT_EQ(hangUps.load(), 2);
        }
        rig.device.Stop();
        EXPECT_FALSE(std::filesystem::is_symlink(options.linkPath)); // the device took its link away
    }
}

TEST(SimHangUp, RestartWhileConnectedEndsTheOldLine) {
    Rig rig;
    ASSERT_TRUE(rig.Ok());
    ASSERT_TRUE(rig.device.Restart());
    // No hang-up came before the restart, so the restart itself must end the line the client still
    // holds.
    EXPECT_TRUE(rig.client->WaitHangUp());
    // The path is asked for again after the restart; the earlier one belongs to the line that has
    // ended.
    PtyClient again(rig.device.SlavePath());
    ASSERT_TRUE(again.IsOpen());
    ASSERT_TRUE(again.Send("SD PST\r\n"));
    EXPECT_EQ(again.Line(), "SD PST OK");
}

TEST(SimHangUp, PortClosedByTheToolIsNoHangUp) {
    Rig rig;
    ASSERT_TRUE(rig.Ok());
    // On a pseudo-terminal the device side gets a read error while nobody has the slave open. The
    // device must not take that for the end of the line, or the second client below would find it
    // stopped.
    rig.client.reset();             // the tool closes its port
    rig.device.SendRaw("unread\r"); // and the device talks to nobody
    PtyClient again(rig.device.SlavePath());
    ASSERT_TRUE(again.IsOpen());
    ASSERT_TRUE(again.Send("VR\r\n"));
    // The unread line is flushed by the open, or arrives after it when it was sent later.
    const auto before = again.LinesUntil([](const std::string& l) { return l == "VR 2.10"; });
    ASSERT_TRUE(before.has_value());
    EXPECT_LE(before->size(), 1u);
    // Together with the limit of one line above, this allows nothing before the version but a
    // single "unread".
    EXPECT_EQ(std::count(before->begin(), before->end(), "unread"),
              static_cast<std::ptrdiff_t>(before->size()));
    EXPECT_FALSE(rig.device.IsHungUp());
    EXPECT_TRUE(rig.device.IsRunning());
}

// --- threads ----------------------------------------------------------------------------------

TEST(SimThreads, SettingsChangeWhileTrafficFlows) {
    Rig rig;
    ASSERT_TRUE(rig.Ok());
    std::atomic<bool> done{false};
    std::thread changer([&] {
        // The settings change at different rates, so they mix: at 0 echo and prefix are both on,
        // at 1 the card is busy and replies wait 1 ms, at 3 the prefix meets the busy card.
        for (int i = 0; !done; ++i) {
            rig.device.SetEcho(i % 2 == 0);
            rig.device.SetPrefix(i % 3 == 0 ? "> " : "");
            rig.device.SetCardState(i % 2 ? sim::CardState::Busy : sim::CardState::Ok);
            rig.device.SetReplyDelay(std::chrono::milliseconds(i % 2));
            (void)rig.device.TranscriptSoFar();
            std::this_thread::yield();
        }
    });
    constexpr int kCommands = 200;
    int versions = 0;
    for (int i = 0; i < kCommands; ++i) {
        ASSERT_TRUE(rig.client->Send("VR\r\n"));
        for (;;) { // echoes ("VR") may come first; every command gets exactly one version line
            const auto l = rig.client->Line();
            ASSERT_TRUE(l.has_value());
            // The prefix may or may not be on when the reply is made, so only the end of the line
            // is compared. Reading up to it keeps one command under way at a time.
            if (l->ends_with("VR 2.10")) break;
            EXPECT_EQ(*l, "VR");
        }
        ++versions;
    }
    // Must come before join(), as the thread loops until it sees the flag.
    done = true;
    changer.join();
    EXPECT_EQ(versions, kCommands);
    // Each round sent one command, so a command lost or taken twice while the settings changed
    // would show here.
    EXPECT_EQ(rig.device.CommandCount(), static_cast<std::size_t>(kCommands));
}

// --- the program ------------------------------------------------------------------------------

TEST(SimCommandLine, OptionsMapOntoTheSettings) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const sim::SimOptions&)> check;
    };
    // Options are tried both with the value as a separate argument and joined by "=". An empty
    // "--card=" gives an empty card, whereas the last row, without arguments, keeps the default
    // card.
    const Case cases[] = {
        {{"--delay", "50"}, [](const auto& o) { return o.replyDelayMs == 50; }},
        {{"--delay=7"}, [](const auto& o) { return o.replyDelayMs == 7; }},
        {{"--update", "silent"}, [](const auto& o) { return o.update == sim::UpdateAnswer::Silent; }},
        {{"--update=refuse"}, [](const auto& o) { return o.update == sim::UpdateAnswer::Refuse; }},
        {{"--line-end", "lfcr"}, [](const auto& o) { return o.lineEnd == sim::LineEnd::LfCr; }},
        {{"--line-end=crlf"}, [](const auto& o) { return o.lineEnd == sim::LineEnd::CrLf; }},
        {{"--no-card"}, [](const auto& o) { return o.cardState == sim::CardState::NoCard; }},
        {{"--card-busy"}, [](const auto& o) { return o.cardState == sim::CardState::Busy; }},
        {{"--echo", "--prefix", "> "}, [](const auto& o) { return o.echo && o.prefix == "> "; }},
        {{"--hangup-after", "3"}, [](const auto& o) { return o.hangupAfterCommands == 3; }},
        {{"--garbage-every", "100", "--garbage-hex", "00 ff 0d"},
         [](const auto& o) { return o.garbageEveryMs == 100 && o.garbage == std::string("\x00\xff\r", 3); }},
        {{"--card", "1808D.KRV:123,EVENTS.LOG"},
         [](const auto& o) {
             // Entries are separated by commas and the size follows a colon; without one the size
             // text stays empty.
             return o.card.size() == 2 && sim::NameField(o.card[0]) == "1808D   .KRV" &&
                    o.card[0].sizeText == "123" && sim::NameField(o.card[1]) == "EVENTS  .LOG" &&
                    o.card[1].sizeText.empty();
         }},
        {{"--card="}, [](const auto& o) { return o.card.empty(); }},
        {{"--link", "/x/y", "--transcript=/x/t"},
         [](const auto& o) { return o.linkPath == "/x/y" && o.transcriptPath == "/x/t"; }},
        {{"--version-text", "9.9", "--accept-text", " GO"},
         [](const auto& o) { return o.versionText == "9.9" && o.acceptText == " GO"; }},
        {{"--refuse-text", "?NO"},
         [](const auto& o) { return o.refuseText == "?NO" && o.update == sim::UpdateAnswer::Refuse; }},
        {{"--line-after", "SD PST:350:OK UPDATE", "--line-after=:0:x:y"},
         [](const auto& o) {
             // The first two colons separate command, delay and text, and later ones belong to the
             // text: ":0:x:y" gives an empty command, a delay of 0 and "x:y".
             return o.linesAfter.size() == 2 && o.linesAfter[0].command == "SD PST" &&
                    o.linesAfter[0].delayMs == 350 && o.linesAfter[0].text == "OK UPDATE" &&
                    o.linesAfter[1].command.empty() && o.linesAfter[1].delayMs == 0 &&
                    o.linesAfter[1].text == "x:y";
         }},
        {{"--long-refusal=265"},
         [](const auto& o) {
             // 256 characters come before the nine of "OK UPDATE". Asking for a refusal text also
             // switches the update answer to Refuse, without a separate "--update".
             return o.refuseText.size() == 265 && o.refuseText.substr(256) == "OK UPDATE" &&
                    o.update == sim::UpdateAnswer::Refuse;
         }},
        {{},
         [](const auto& o) {
             return o.card.size() == sim::DefaultCard().size() && !o.echo && o.prefix.empty();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parsed = sim::ParseCommandLine(c.args);
        EXPECT_EQ(parsed.error, "");
        EXPECT_FALSE(parsed.help);
        EXPECT_TRUE(c.check(parsed.options));
    }
    EXPECT_TRUE(sim::ParseCommandLine({"--help"}).help);
}

struct ProgramRun {
    // Stays -1 when the program could not be run or did not exit normally.
    int status = -1;
    std::string output;
};

ProgramRun RunProgram(const std::string& arguments) {
    ProgramRun run;
    // The path is quoted, so it may contain blanks, and the arguments are left for the shell to
    // split. Error output is joined to the normal output, so messages about bad options are caught
    // too.
    const std::string command = std::string("'") + TESSARO_SIM_EXE + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    // Reads to the end before pclose(); a program with more output than the pipe holds would
    // otherwise wait for a reader that never comes.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        run.output.append(buf, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(SimProgram, HelpAndBadOptions) {
    const ProgramRun version = RunProgram("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.output.starts_with("tessaro-sim ")) << version.output;
    EXPECT_EQ(std::count(version.output.begin(), version.output.end(), '\n'), 1);

    const ProgramRun help = RunProgram("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--link", "--transcript", "--card", "--no-card", "--card-busy", "--update",
                               "--delay", "--echo", "--line-end", "--prefix", "--hangup-after",
                               "--garbage-every", "--refuse-text", "--long-refusal", "--version"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;

    // Unknown names, missing, malformed or needless values, and a stray word are treated alike:
    // status 2 and a single line. For "--long-refusal", 16 is less than the 17 characters of
    // "?REFUSED" and "OK UPDATE" together.
    for (const char* bad : {"--bogus", "--delay x", "--delay", "--update=maybe", "--line-end lf", "--echo=1",
                            "--card TOOLONGNAME.KRV", "--garbage-hex 0", "--long-refusal 16", "extra"}) {
        SCOPED_TRACE(bad);
        const ProgramRun run = RunProgram(bad);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.output.starts_with("tessaro-sim: "));
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);
    }
}

// Starts the program with its output in a pipe; returns the first line it prints.
struct Child {
    // Above zero while the process still has to be waited for. ExitStatus() sets it back to -1
    // afterwards, so the destructor does not signal a number that may by then belong to another
    // process.
    pid_t pid = -1;
    FILE* out = nullptr;

    explicit Child(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child in this order: the pipe has to be copied to standard
        // output before its original ends are closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<std::string> all = {TESSARO_SIM_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // `argv` points into the strings of `all`, so it is filled after the last insertion; a
        // vector that grew later would leave the pointers dangling.
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn() returns an error number and may leave `pid` undefined on failure, hence
        // the reset.
        if (::posix_spawn(&pid, TESSARO_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent has closed its own copy of the write end, so reading meets end of file once
        // the child is gone instead of waiting for ever.
        out = ::fdopen(fds[0], "r");
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out) std::fclose(out);
    }
    // Waits until the program has printed a line or closed its output, and returns an empty string
    // in the latter case. A line beyond 511 characters comes back cut.
    std::string FirstLine() {
        char line[512] = {};
        if (!out || !std::fgets(line, sizeof line, out)) return {};
        std::string s = line;
        if (s.ends_with('\n')) s.pop_back();
        return s;
    }
    // The exit status, or -1 when it has not ended within `timeout`.
    int ExitStatus(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG returns 0 at once while the child is still running, which lets the loop keep
            // to its deadline.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // Death by a signal gives -1, the same value as a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
};

TEST(SimProgram, ServesUntilHangUpOrSignal) {
    for (const bool byHangUp : {true, false}) {
        SCOPED_TRACE(byHangUp ? "hang-up" : "SIGTERM");
        TempDir dir;
        const std::string link = dir.path / "tessaro";
        const std::string transcript = dir.path / "transcript.txt";
        std::vector<std::string> args = {"--link", link, "--transcript", transcript, "--prefix=> "};
        if (byHangUp) args.insert(args.end(), {"--hangup-after", "2"});
        Child child(args);
        ASSERT_GT(child.pid, 0);
        // The first line is the slave path. Waiting for it also makes sure that the device and its
        // link exist before the client opens them.
        const std::string slave = child.FirstLine();
        ASSERT_TRUE(slave.starts_with("/dev/pts/")) << slave;
        EXPECT_EQ(std::filesystem::read_symlink(link), slave);

        PtyClient client(link);
        ASSERT_TRUE(client.IsOpen());
        ASSERT_TRUE(client.Send("VR\r\n"));
        EXPECT_EQ(client.Line(), "> VR 2.10");
        if (byHangUp) {
            // The second command, after "VR", reaches the limit given by "--hangup-after 2".
            ASSERT_TRUE(client.Send("SD DIR\r\n"));
            EXPECT_TRUE(client.WaitHangUp());
        } else {
            ::kill(child.pid, SIGTERM);
        }
        // Status 0 in the SIGTERM case shows that the program catches the signal and ends in
        // order; a process killed by it would give -1.
        EXPECT_EQ(child.ExitStatus(), 0);
        EXPECT_FALSE(std::filesystem::is_symlink(link)); // removed when the program stops

        // Read only after the process has ended, when its last record is written. That record
        // tells the two ways of ending apart.
        std::ifstream file(transcript);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(" \"VR\"\n"), std::string::npos);
        EXPECT_NE(text.find(" \"> VR 2.10\"\n"), std::string::npos);
        EXPECT_NE(text.find(byHangUp ? " hangup\n" : " stop\n"), std::string::npos);
    }
}

} // namespace
