// What every result name means, in one table: its verdict (what a tally, a line and the history make
// of it) and the exit status of tessaro-update. A name added without its meaning, or a meaning that
// drifts in one place, fails here.

#include <gtest/gtest.h>

#include <set>

#include "cli/ExitStatus.h"
#include "sessions/DeviceReport.h"

namespace {

// One table drives these tests: each row ties a result to the name, verdict, exit status and
// update flag expected of it. The first test checks the lookups row by row, by enumerator and by
// stored name, and the last feeds the same verdicts to a tally. Names without a row are checked
// apart, so a new row also changes the totals the tally test expects.
struct Meaning {
    DeviceResult result;
    const char* name;
    Verdict verdict;
    ExitStatus status;
    // Independent of the verdict: not-back is a failure, yet its device took the update, while
    // listed passes without one.
    bool tookUpdate;
};

const Meaning kEvery[] = {
    {DeviceResult::Listed, "listed", Verdict::Passed, ExitStatus::Ok, false},
    {DeviceResult::Accepted, "accepted", Verdict::Passed, ExitStatus::Ok, true},
    {DeviceResult::Refused, "refused", Verdict::Failed, ExitStatus::Refused, false},
    {DeviceResult::NotListed, "not-listed", Verdict::Failed, ExitStatus::NotListed, false},
    {DeviceResult::NoCard, "no-card", Verdict::Failed, ExitStatus::NoCard, false},
    {DeviceResult::CardBusy, "card-busy", Verdict::Failed, ExitStatus::NoCard, false},
    {DeviceResult::NoAnswer, "no-answer", Verdict::Failed, ExitStatus::NoAnswer, false},
    {DeviceResult::Lost, "lost", Verdict::Failed, ExitStatus::Lost, false},
    {DeviceResult::CannotOpen, "cannot-open", Verdict::Failed, ExitStatus::CannotOpen, false},
    {DeviceResult::Interrupted, "interrupted", Verdict::Stopped, ExitStatus::Interrupted, false},
    {DeviceResult::AlreadyUpdated, "already-updated", Verdict::DecidedNothing, ExitStatus::Ok, false},
    {DeviceResult::NotBack, "not-back", Verdict::Failed, ExitStatus::NotBack, true},
    {DeviceResult::Held, "held", Verdict::Failed, ExitStatus::Held, false},
};

TEST(ResultMeaning, EveryResultHasItsNameVerdictAndExitStatus) {
    std::set<QString> names;
    for (const Meaning& m : kEvery) {
        // Names the row in a failure message, since the expectations inside the loop are the same
        // for each.
        SCOPED_TRACE(m.name);
        EXPECT_EQ(ResultName(m.result), QString::fromLatin1(m.name));
        EXPECT_EQ(VerdictOf(m.result), m.verdict);
        EXPECT_EQ(VerdictOf(QString::fromLatin1(m.name)), m.verdict) << "by its name, as a record keeps it";
        EXPECT_EQ(StatusOf(m.result), m.status);
        EXPECT_EQ(TookUpdate(QString::fromLatin1(m.name)), m.tookUpdate);
        names.insert(ResultName(m.result));
    }
    // The set drops duplicates, so two of the 13 rows sharing a name would leave 12.
    EXPECT_EQ(names.size(), std::size(kEvery)) << "two results share a name";
    // The last enumerator: a result added after it is missing from the table above.
    EXPECT_EQ(static_cast<int>(DeviceResult::Held) + 1, static_cast<int>(std::size(kEvery)));
}

TEST(ResultMeaning, NamesOnlyARecordCarries) {
    EXPECT_EQ(VerdictOf(QStringView(kCutOffResult)), Verdict::Stopped) << "cut off: no verdict on the device";
    EXPECT_FALSE(TookUpdate(QStringView(kCutOffResult)));
    EXPECT_EQ(VerdictOf(QString()), Verdict::Failed) << "an attempt still open is no pass";
    // An unknown name counts as a failure, so it cannot pass for a success.
    EXPECT_EQ(VerdictOf(QStringLiteral("a-newer-result")), Verdict::Failed);
    EXPECT_EQ(VerdictOf(QStringLiteral("Accepted")), Verdict::Failed) << "names are exact";
}

TEST(ResultMeaning, ATallyCountsEachVerdictInItsOwnPlace) {
    VerdictTally tally;
    for (const Meaning& m : kEvery)
        tally.Count(m.verdict);
    // Cut-off has no row in the table, so it is added by name and joins interrupted under stopped.
    tally.Count(VerdictOf(QStringView(kCutOffResult)));
    EXPECT_EQ(tally.passed, 2);
    // The 13 rows split into 2 passed, 9 failed, 1 already updated and 1 stopped; cut-off makes
    // the second stopped.
    EXPECT_EQ(tally.failed, 9);
    EXPECT_EQ(tally.alreadyUpdated, 1);
    EXPECT_EQ(tally.stopped, 2);
}

} // namespace
