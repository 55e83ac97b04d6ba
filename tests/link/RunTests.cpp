// The two runs as data and the readers that turn their reply lines into outcomes.

#include <gtest/gtest.h>

#include "link/FileChoice.h"
#include "link/OptionText.h"
#include "link/ReplyReaders.h"
#include "link/Runs.h"

namespace {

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
    EXPECT_TRUE(plan.replyCommand.isEmpty());
}

TEST(Runs, UpdateQueuesThePreparationTheUpdateAndAnEmptyLine) {
    const RunPlan plan = UpdateRun(QStringLiteral("1808D   .KRV"));
    EXPECT_EQ(CommandsOf(plan),
              QStringList({"SD PST | [1](100)", "SD UPD 1808D   .KRV | [1](100)", " | [1](100)"}));
    EXPECT_EQ(plan.replyCommand, QStringLiteral("SD UPD 1808D   .KRV"));
}

TEST(Runs, TimingAndLineSettings) {
    EXPECT_EQ(kDeviceLine.bitRate, 115200);
    EXPECT_EQ(kDeviceLine.stopBits, 2);
    EXPECT_EQ(kDeviceLine.timeOutTransMs, 6000);
    EXPECT_EQ(kDeviceLine.timeOutReceiveMs, 6000);
    EXPECT_EQ(QByteArray(kLineEnd, kLineEndSize), QByteArray("\r\n"));
    // A listing command waits three periods of 1000 ms, then 100 ms to the next send.
    EXPECT_EQ(SendToNextSendMs(PeriodFromOptionText(DirRun().commands[2].option)), 3100);
    EXPECT_EQ(SendToNextSendMs(PeriodFromOptionText(DirRun().commands[0].option)), 400);
}

TEST(Runs, PausesAreNeverSent) {
    EXPECT_TRUE(IsPauseCommand(u"wait"));
    EXPECT_TRUE(IsPauseCommand(u"xwaitx"));
    EXPECT_FALSE(IsPauseCommand(u"WAIT"));
    EXPECT_FALSE(IsPauseCommand(u"SD DIR"));
    EXPECT_EQ(CommandBytes(QStringLiteral("SD UPD \u00e9")), QByteArray("SD UPD \xe9"));
}

TEST(DirRunReader, OutcomesOfReplyLines) {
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
        DirRunReader reader;
        for (const QString& line : c.lines)
            reader.Read(line);
        EXPECT_EQ(reader.Outcome(), c.outcome) << c.lines.join(u'|').toStdString();
        EXPECT_EQ(reader.Files(), c.files) << c.lines.join(u'|').toStdString();
    }
}

TEST(DirRunReader, PickupAllTakesFilesBelowTheRelease) {
    DirRunReader all(true);
    all.Read(u"SD DIR 1700    .KRV");
    EXPECT_EQ(all.Files(), QStringList({"1700    .KRV"}));
}

TEST(DirReply, VersionAndListingOfOneLine) {
    EXPECT_EQ(ReadDirReply(u"VR 1.2.3 ", false).version, QStringLiteral("1.2.3"));
    EXPECT_FALSE(ReadDirReply(u"SD DIR ---", false).version.has_value());
    // A line can carry both keywords.
    const DirReply both = ReadDirReply(u"VRSD DIR ---", false);
    EXPECT_TRUE(both.version.has_value());
    EXPECT_EQ(both.listing, DirLineKind::End);
    const DirReply entry = ReadDirReply(u"SD DIR 1808D   .KRV 1234", false);
    EXPECT_EQ(entry.listing, DirLineKind::Entry);
    EXPECT_EQ(entry.field, QStringLiteral("1808D   .KRV"));
    EXPECT_TRUE(entry.accepted);
}

TEST(UpdateRunReader, OnlyAnswersWhileTheUpdateIsAtTheHeadCount) {
    const struct {
        const char16_t* line;
        bool atHead;
        RunOutcome outcome;
    } cases[] = {
        {u"OK 1808D", true, RunOutcome::Accepted}, // first blank at position 3
        {u"SD UPD", true, RunOutcome::Accepted},   {u"? refused", true, RunOutcome::Refused},
        {u"SD UPD", false, RunOutcome::NoAnswer},  {u"x ?", true, RunOutcome::Refused},
        {u"?b c", true, RunOutcome::Refused}, // both forms: the refusal is read last
        {u"nothing", true, RunOutcome::NoAnswer},
    };
    for (const auto& c : cases) {
        UpdateRunReader reader;
        reader.Read(c.line, c.atHead);
        EXPECT_EQ(reader.Outcome(), c.outcome) << QString::fromUtf16(c.line).toStdString();
    }
}

TEST(FileChoice, NamedFileByFieldOrBaseName) {
    const QStringList fields = {"1808D   .KRV", "1900A   .KRV"};
    EXPECT_EQ(FindUpdateFile(fields, "1808D"), "1808D   .KRV");
    EXPECT_EQ(FindUpdateFile(fields, "1900A   .KRV"), "1900A   .KRV");
    EXPECT_EQ(FindUpdateFile(fields, "1808d"), "");
    EXPECT_EQ(FindUpdateFile(fields, ""), "");
}

} // namespace
