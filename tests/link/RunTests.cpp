// The two runs as data and the readers that turn their reply lines into outcomes.

#include <gtest/gtest.h>

#include "link/FileChoice.h"
#include "link/OptionText.h"
#include "link/ReplyReaders.h"
#include "link/Runs.h"

namespace {

// Checks the listing run and the update run as plain data, then feeds reply lines to the readers
// that judge them; no port, timer or device takes part. A plan is flattened to one string per
// command, such as "VR | [1](100)", so a single list comparison covers commands, options and
// order. The reader tests pass lines in order of arrival and then ask for the outcome. Update
// lines also carry a phase: before the update command went out, while it is at the head, or after
// its reply window. Readers keep state between lines, so the order of lines is part of what is
// tested.
QStringList CommandsOf(const RunPlan& plan) {
    QStringList out;
    for (const RunCommand& c : plan.commands)
        out << c.command + QStringLiteral(" | ") + c.option;
    return out;
}

TEST(Runs, GetDirQueuesTheVersionAndTheListingBetweenEmptyLines) {
    const RunPlan plan = DirRun();
    EXPECT_EQ(CommandsOf(plan),
              QStringList({" | [1](100)", "VR | [1](100)", "SD DIR | [1](1000)", " | [1](100)"}));
    // The listing run names no command whose reply decides it, unlike the update run, which names
    // its second command.
    EXPECT_TRUE(plan.replyCommand.isEmpty());
}

TEST(Runs, UpdateQueuesThePreparationTheUpdateAndAnEmptyLine) {
    const RunPlan plan = UpdateRun(QStringLiteral("1808D   .KRV"));
    EXPECT_EQ(CommandsOf(plan),
              QStringList({"SD PST | [1](100)", "SD UPD 1808D   .KRV | [1](100)", " | [1](100)"}));
    // The reply command equals the queued text to the character, including the blanks that pad
    // "1808D" to eight characters.
    EXPECT_EQ(plan.replyCommand, QStringLiteral("SD UPD 1808D   .KRV"));
}

TEST(Runs, TimingAndLineSettings) {
    EXPECT_EQ(kDeviceLine.bitRate, 115200);
    EXPECT_EQ(kDeviceLine.stopBits, 2);
    EXPECT_EQ(kDeviceLine.timeOutTransMs, 6000);
    EXPECT_EQ(kDeviceLine.timeOutReceiveMs, 6000);
    // The explicit size makes the comparison cover the number of bytes as well as their values.
    EXPECT_EQ(QByteArray(kLineEnd, kLineEndSize), QByteArray("\r\n"));
    // A listing command waits three periods of 1000 ms, then 100 ms to the next send.
    EXPECT_EQ(SendToNextSendMs(PeriodFromOptionText(DirRun().commands[2].option)), 3100);
    // The empty line has a period of 100 ms: 3 x 100 for its window plus 100 to the next send
    // gives 400.
    EXPECT_EQ(SendToNextSendMs(PeriodFromOptionText(DirRun().commands[0].option)), 400);
}

// A pause is recognised by a lower-case "wait" anywhere in the text, so a real command must not
// contain those letters.
TEST(Runs, PausesAreNeverSent) {
    EXPECT_TRUE(IsPauseCommand(u"wait"));
    EXPECT_TRUE(IsPauseCommand(u"xwaitx"));
    EXPECT_FALSE(IsPauseCommand(u"WAIT"));
    EXPECT_FALSE(IsPauseCommand(u"SD DIR"));
    // The character U+00E9 becomes the single byte 0xE9; a UTF-8 conversion would give two bytes
    // and fail here.
    EXPECT_EQ(CommandBytes(QStringLiteral("SD UPD \u00e9")), QByteArray("SD UPD \xe9"));
}

TEST(DirRunReader, OutcomesOfReplyLines) {
    // Entries alone do not complete a listing: without the closing "SD DIR ---" the file is kept,
    // yet the outcome stays NoAnswer. Positions count from 1, so "> SD DIR" has its keyword at 3
    // and is read, while ">>>SD DIR" has it at 4 and is passed over.
    const struct {
        QStringList lines;
        RunOutcome outcome;
        QStringList files;
    } cases[] = {
        {{}, RunOutcome::NoAnswer, {}},
        {{"VR 1.2", "SD DIR 1808D   .KRV", "SD DIR ---"}, RunOutcome::Listed, {"1808D   .KRV"}},
        {{"SD DIR 1808D   .KRV"}, RunOutcome::NoAnswer, {"1808D   .KRV"}},
        {{"SD DIR NOCARD?"}, RunOutcome::NoCard, {}},
        {{"> SD DIR CARDBUSY?"}, RunOutcome::CardBusy, {}},
        // Below the release, not an update file, not at position 1 or 3: not listed.
        {{"SD DIR 1700    .KRV", "SD DIR 1900    .TXT", ">>>SD DIR 1900    .KRV", "SD DIR ---"},
         RunOutcome::Listed,
         {}},
        // The last listing form decides.
        {{"SD DIR ---", "SD DIR NOCARD?"}, RunOutcome::NoCard, {}},
        {{"SD DIR CARDBUSY?", "SD DIR ---"}, RunOutcome::Listed, {}},
    };
    for (const auto& c : cases) {
        // A new reader for each case, since files and outcome build up over the lines read.
        DirRunReader reader;
        for (const QString& line : c.lines)
            reader.Read(line);
        EXPECT_EQ(reader.Outcome(), c.outcome) << c.lines.join(u'|').toStdString();
        EXPECT_EQ(reader.Files(), c.files) << c.lines.join(u'|').toStdString();
    }
}

// The same 1700 entry is dropped by a default reader in the table above; only the constructor's
// flag makes the difference.
TEST(DirRunReader, PickupAllTakesFilesBelowTheRelease) {
    DirRunReader all(true);
    all.Read(u"SD DIR 1700    .KRV");
    EXPECT_EQ(all.Files(), QStringList({"1700    .KRV"}));
}

TEST(DirReply, VersionAndListingOfOneLine) {
    // The blank after the number is not part of the version.
    EXPECT_EQ(ReadDirReply(u"VR 1.2.3 ", false).version, QStringLiteral("1.2.3"));
    EXPECT_FALSE(ReadDirReply(u"SD DIR ---", false).version.has_value());
    // A line can carry both keywords.
    const DirReply both = ReadDirReply(u"VRSD DIR ---", false);
    // "VR" fills positions 1 and 2, which puts "SD DIR" at position 3, one of the two places where
    // it is recognised. Only the presence of a version is checked here, not its text.
    EXPECT_TRUE(both.version.has_value());
    EXPECT_EQ(both.listing, DirLineKind::End);
    const DirReply entry = ReadDirReply(u"SD DIR 1808D   .KRV 1234", false);
    EXPECT_EQ(entry.listing, DirLineKind::Entry);
    // The field is the 12 characters of name, padding and extension; the "1234" behind it is left
    // out.
    EXPECT_EQ(entry.field, QStringLiteral("1808D   .KRV"));
    EXPECT_TRUE(entry.accepted);
}

TEST(UpdateRunReader, AnswersCountFromTheHeadOnAndLateOnesAreMarked) {
    using P = UpdatePhase;
    // Acceptance shows as a blank at position 3, but "SD PST OK" and "VR 2.10" have one there too,
    // so answers to other commands must be ruled out first. "x ?" has its blank at position 2 and
    // is refused through the question mark.
    const struct {
        const char16_t* line;
        UpdatePhase phase;
        RunOutcome outcome;
        bool late;
    } cases[] = {
        {u"OK 1808D", P::AtHead, RunOutcome::Accepted, false}, // first blank at position 3
        {u"SD UPD", P::AtHead, RunOutcome::Accepted, false},
        {u"? refused", P::AtHead, RunOutcome::Refused, false},
        {u"SD UPD", P::Before, RunOutcome::NoAnswer, false},
        {u"x ?", P::AtHead, RunOutcome::Refused, false},
        {u"?b c", P::AtHead, RunOutcome::Refused, false}, // both forms: the refusal is read last
        {u"nothing", P::AtHead, RunOutcome::NoAnswer, false},
        // A slow device's answer to "SD PST" while the update command is at the head, or later.
        {u"SD PST OK", P::AtHead, RunOutcome::NoAnswer, false},
        {u"SD PST OK", P::After, RunOutcome::NoAnswer, false},
        {u"VR 2.10", P::AtHead, RunOutcome::NoAnswer, false},
        // The update's own answer after its reply window, before the port closed.
        {u"OK UPDATE", P::After, RunOutcome::Accepted, true},
        {u"?REFUSED", P::After, RunOutcome::Refused, true},
    };
    for (const auto& c : cases) {
        UpdateRunReader reader;
        reader.Read(c.line, c.phase);
        EXPECT_EQ(reader.Outcome(), c.outcome) << QString::fromUtf16(c.line).toStdString();
        EXPECT_EQ(reader.Late(), c.late) << QString::fromUtf16(c.line).toStdString();
    }
}

TEST(UpdateRunReader, AnInTimeAnswerOverriddenByALateOneIsLate) {
    UpdateRunReader reader;
    reader.Read(u"OK UPDATE", UpdatePhase::AtHead);
    EXPECT_FALSE(reader.Late());
    // The late refusal replaces the acceptance, and the late mark follows the answer that now
    // decides.
    reader.Read(u"?REFUSED", UpdatePhase::After);
    EXPECT_EQ(reader.Outcome(), RunOutcome::Refused);
    EXPECT_TRUE(reader.Late());
    // A line that decides nothing must leave the mark as it was.
    reader.Read(u"nothing that decides", UpdatePhase::After);
    EXPECT_TRUE(reader.Late());
}

// A refusal decides for good, an answer in the window outweighs a late one, and a line before the
// update command went out answers nothing. Each case: lines in order with their phases.
TEST(UpdateRunReader, ARefusalIsNeverOverturnedAndNothingAnswersBeforeTheSend) {
    using P = UpdatePhase;
    struct Line {
        const char16_t* text;
        UpdatePhase phase;
    };
    const struct {
        const char* what;
        std::vector<Line> lines;
        RunOutcome outcome;
        bool late;
        // The acceptance that lost to a refusal, whichever of the two came first; empty when no
        // refusal overrode one. A second acceptance is not recorded here and does not make the
        // first one late.
        const char* outweighed;
        // A line that would have answered the update had it come after the send. "SD PST OK"
        // belongs to another command, so it is not kept even in the Before phase.
        const char* early;
    } cases[] = {
        {"refusal, acceptance in the window",
         {{u"?REFUSED", P::AtHead}, {u"OK UPDATE", P::AtHead}},
         RunOutcome::Refused,
         false,
         "OK UPDATE",
         ""},
        {"refusal, late acceptance",
         {{u"?REFUSED", P::AtHead}, {u"OK UPDATE", P::After}},
         RunOutcome::Refused,
         false,
         "OK UPDATE",
         ""},
        {"acceptance, late refusal",
         {{u"OK UPDATE", P::AtHead}, {u"?REFUSED", P::After}},
         RunOutcome::Refused,
         true,
         "OK UPDATE",
         ""},
        {"acceptance, then another",
         {{u"OK UPDATE", P::AtHead}, {u"OK DONE", P::After}},
         RunOutcome::Accepted,
         false,
         "",
         ""},
        {"late acceptance alone", {{u"OK UPDATE", P::After}}, RunOutcome::Accepted, true, "", ""},
        {"a line that reads both ways", {{u"?x y", P::AtHead}}, RunOutcome::Refused, false, "", ""},
        {"acceptance before the send",
         {{u"OK UPDATE", P::Before}},
         RunOutcome::NoAnswer,
         false,
         "",
         "OK UPDATE"},
        {"refusal before the send, acceptance after",
         {{u"?EARLY", P::Before}, {u"OK UPDATE", P::AtHead}},
         RunOutcome::Accepted,
         false,
         "",
         "?EARLY"},
        {"another command's answer before the send",
         {{u"SD PST OK", P::Before}},
         RunOutcome::NoAnswer,
         false,
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRunReader reader;
        for (const Line& l : c.lines)
            reader.Read(l.text, l.phase);
        EXPECT_EQ(reader.Outcome(), c.outcome);
        EXPECT_EQ(reader.Late(), c.late);
        EXPECT_EQ(reader.OutweighedAcceptance(), QString::fromLatin1(c.outweighed));
        EXPECT_EQ(reader.EarlyAnswer(), QString::fromLatin1(c.early));
    }
}

TEST(UpdateRunReader, AnswerToAnotherCommandIsThatCommandsWordsAndABlank) {
    // The command's words must start the line and be followed by a blank or the line's end: "SD
    // PST" counts, "SD PSTX 1" and " SD PST" do not. "SD UPD OK" is false because it answers the
    // update itself.
    const struct {
        const char16_t* line;
        bool other;
    } cases[] = {
        {u"SD PST OK", true},  {u"SD PST", true},   {u"VR 2.10", true},    {u"SD DIR ---", true},
        {u"SD PSTX 1", false}, {u"VRX 1", false},   {u"OK UPDATE", false}, {u"?REFUSED", false},
        {u"SD UPD OK", false}, {u" SD PST", false}, {u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAnswerToAnotherCommand(c.line), c.other) << QString::fromUtf16(c.line).toStdString();
}

TEST(FileChoice, NamedFileByFieldOrBaseName) {
    const QStringList fields = {"1808D   .KRV", "1900A   .KRV"};
    EXPECT_EQ(FindUpdateFile(fields, "1808D"), "1808D   .KRV");
    EXPECT_EQ(FindUpdateFile(fields, "1900A   .KRV"), "1900A   .KRV");
    // Letter case must match, and the empty name below finds nothing rather than the first file.
    EXPECT_EQ(FindUpdateFile(fields, "1808d"), "");
    EXPECT_EQ(FindUpdateFile(fields, ""), "");
}

} // namespace
