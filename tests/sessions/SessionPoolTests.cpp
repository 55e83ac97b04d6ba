// The session pool: real sessions on simulated devices behind pseudo-terminals, each on its own
// thread; how they end, how they are stopped, and where the serial layer's notes go.

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

#include "EventLoop.h"
#include "QtPrinters.h"
#include "sessions/SessionPool.h"
#include "sim/TessaroSim.h"

namespace {

// A failed start is recorded as a test failure, but the device is returned all the same and the
// test goes on. The caller owns it and keeps it alive while a session uses its path.
std::unique_ptr<sim::TessaroSim> StartDevice(sim::SimOptions options = {}) {
    auto device = std::make_unique<sim::TessaroSim>(std::move(options));
    std::string error;
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
}

QString PathOf(const sim::TessaroSim& device) {
    return QString::fromStdString(device.SlavePath());
}

// A pool, and what it handed on.
struct Pool {
    // `&pool` is both sender and context object, so the handler runs on the pool's own thread and
    // the maps need no lock. The connection also goes when the pool does, and with it the captured
    // `this`.
    Pool() {
        QObject::connect(&pool, &SessionPool::Finished, &pool, [this](SessionKey key, const DeviceReport& r) {
            EXPECT_EQ(key.caller, this);
            // Counted rather than flagged, so that a second ending for the same session shows up
            // as 2.
            ++endings[key.id];
            reports[key.id] = r;
        });
    }
    // Starts a session on `device`, shown as COM<number>; returns the id it was started under.
    int Start(int number, const sim::TessaroSim& device, SessionRequest request = {},
              SessionPool::TrafficObserver observer = {}) {
        // The serial number is derived from the port number, 3 giving "SN3", so a test can tell
        // which session a report belongs to.
        PortIdentity identity;
        identity.serialNumber = QStringLiteral("SN%1").arg(number);
        // Ids start at 1 and are not reused within a Pool. A refused start still uses one up, and
        // a later Ended() on it would run into its timeout.
        const int id = ++lastId;
        EXPECT_TRUE(pool.Start(Key(id), {number, PathOf(device), identity}, request, std::move(observer)));
        return id;
    }
    SessionKey Key(int id) const { return {this, id}; }
    // Looks the id up with count(), since `endings[id]` would create an entry and make the next
    // look succeed.
    bool Ended(int id, int timeoutMs = 15000) {
        return RunUntil([&] { return endings.count(id) > 0; }, timeoutMs);
    }

    // Declared before `pool`, whose callback appends to it: members are destroyed in reverse
    // order, so the list outlives the pool.
    QStringList unclaimed;
    SessionPool pool{[this](const QString& note) { unclaimed.append(note); }};
    std::map<int, int> endings; // how often each session's end was handed on
    std::map<int, DeviceReport> reports;
    int lastId = 0;
};

TEST(SessionPool, EachSessionEndsOnceWithItsOwnReportAndIdentity) {
    const auto a = StartDevice();
    const auto b = StartDevice();
    // Made after the devices and so destroyed before them; the pool never outlives the far ends of
    // its ports.
    Pool p;
    const int first = p.Start(3, *a);
    const int second = p.Start(7, *b);
    ASSERT_NE(first, second);
    EXPECT_EQ(p.pool.Running(), 2);
    EXPECT_FALSE(p.pool.Start(p.Key(first), {9, PathOf(*b), {}}, {})) << "a key still running is taken";
    // The refused start must not be counted as a running session.
    EXPECT_EQ(p.pool.Running(), 2);
    ASSERT_TRUE(p.Ended(first));
    ASSERT_TRUE(p.Ended(second));
    for (const auto& [id, number] : {std::pair{first, 3}, std::pair{second, 7}}) {
        const DeviceReport& r = p.reports[id];
        EXPECT_EQ(r.result, DeviceResult::Listed) << id;
        EXPECT_EQ(r.portNo, number);
        EXPECT_EQ(r.identity.serialNumber, QStringLiteral("SN%1").arg(number)) << "the identity given";
        EXPECT_EQ(r.version, "2.10");
        EXPECT_FALSE(p.pool.ProgressOf(p.Key(id))) << "an ended session has no step";
    }
    // Lets events run on past both endings, so that a repeated Finished would still arrive and be
    // counted below.
    RunFor(100);
    EXPECT_EQ(p.endings[first], 1);
    EXPECT_EQ(p.endings[second], 1);
    EXPECT_EQ(p.pool.Running(), 0);
}

TEST(SessionPool, AStoppedSessionClosesItsPortAndReportsItselfInterrupted) {
    sim::SimOptions slow;
    slow.replyDelayMs = 5000; // answers long after the stop
    const auto device = StartDevice(slow);
    const auto other = StartDevice();
    Pool p;
    const int stopped = p.Start(1, *device);
    const int left = p.Start(2, *other);
    // Stops the session only once the device has received a command, so it is caught with its port
    // open and waiting for a reply that is still seconds away.
    ASSERT_TRUE(RunUntil([&] { return !device->TranscriptSoFar().CommandTexts().empty(); }, 5000));
    p.pool.Stop(p.Key(stopped));
    ASSERT_TRUE(p.Ended(stopped, 5000));
    EXPECT_EQ(p.reports[stopped].result, DeviceResult::Interrupted);
    ASSERT_TRUE(p.Ended(left));
    EXPECT_EQ(p.reports[left].result, DeviceResult::Listed) << "stopping one stops no other";
    p.pool.Stop(p.Key(stopped)); // an ended session: nothing happens
    // Gives a wrongly repeated ending time to arrive before the count is checked.
    RunFor(50);
    EXPECT_EQ(p.endings[stopped], 1);
}

TEST(SessionPool, EveryLineOfTheTrafficComesBeforeTheEnd) {
    const auto device = StartDevice();
    Pool p;
    // Guards `sent`, which the observer fills on the session's thread while the test's own thread
    // reads it.
    std::mutex lock;
    QStringList sent;
    // -1 means that no ending was seen, which a count of 0 lines could not tell apart.
    qsizetype atEnd = -1;
    const int id = p.Start(4, *device, {}, [&](const TrafficLine& line) {
        EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread())
            << "on the session's thread";
        std::lock_guard guard(lock);
        if (line.kind == TrafficLine::Kind::Sent) sent.append(line.text);
    });
    // Takes the number of lines at the moment the end is handed on. If it equals the final size
    // checked below, no line came later.
    QObject::connect(&p.pool, &SessionPool::Finished, &p.pool, [&] {
        std::lock_guard guard(lock);
        atEnd = sent.size();
    });
    ASSERT_TRUE(p.Ended(id));
    std::lock_guard guard(lock);
    EXPECT_EQ(sent, (QStringList{"", "VR", "SD DIR", ""})) << "a directory run, as the window sends it";
    EXPECT_EQ(atEnd, sent.size());
}

// The path is what ties a note to one device. The tests call this after the hang-up, so
// SlavePath() must still give the path the session had opened.
QString DisconnectNote(const sim::TessaroSim& device) {
    return QStringLiteral("serial port %1: device disconnected").arg(PathOf(device));
}

// The serial layer's notes: into the report of the session whose opening they concern, whichever
// program runs it.
TEST(SessionPool, ANoteGoesToTheSessionWhoseOpeningItConcerns) {
    sim::SimOptions hangsUp;
    hangsUp.hangupAfterCommands = 1;
    const auto lost = StartDevice(hangsUp);
    const auto fine = StartDevice();
    Pool p;
    const int lostId = p.Start(5, *lost);
    const int fineId = p.Start(6, *fine);
    ASSERT_TRUE(p.Ended(lostId));
    ASSERT_TRUE(p.Ended(fineId));
    EXPECT_EQ(p.reports[lostId].result, DeviceResult::Lost);
    EXPECT_EQ(p.reports[lostId].notes, QStringList{DisconnectNote(*lost)});
    EXPECT_TRUE(p.reports[fineId].notes.isEmpty()) << p.reports[fineId].notes.join(u'|').toStdString();
    // An empty list shows that the note found its session and was not passed to the pool's
    // fallback callback.
    EXPECT_TRUE(p.unclaimed.isEmpty()) << p.unclaimed.join(u'|').toStdString();
}

// Pools are independent: two live at once, each session's notes land on its own report only, and
// once the first pool is gone the second's sessions still hear theirs.
TEST(SessionPool, EachSessionsNotesLandOnItsOwnReportWhileAnotherPoolComesAndGoes) {
    sim::SimOptions hangsUp;
    hangsUp.hangupAfterCommands = 1;
    const auto firstLost = StartDevice(hangsUp);
    const auto secondLost = StartDevice(hangsUp);
    const auto secondFine = StartDevice();
    const auto lostLater = StartDevice(hangsUp);
    // Held by pointer so that it can be destroyed in the middle of the test while `second` lives
    // on.
    auto first = std::make_unique<Pool>();
    Pool second; // made after the first
    // Both pools number from 1, so `a` and `b` are both 1 and their keys differ in `caller` alone.
    // A lookup by id only would mix the two sessions up.
    const int a = first->Start(1, *firstLost);
    const int b = second.Start(2, *secondLost);
    const int c = second.Start(3, *secondFine);
    ASSERT_TRUE(first->Ended(a));
    ASSERT_TRUE(second.Ended(b));
    ASSERT_TRUE(second.Ended(c));
    EXPECT_EQ(first->reports[a].notes, QStringList{DisconnectNote(*firstLost)});
    EXPECT_EQ(second.reports[b].notes, QStringList{DisconnectNote(*secondLost)});
    EXPECT_TRUE(second.reports[c].notes.isEmpty()) << second.reports[c].notes.join(u'|').toStdString();
    EXPECT_TRUE(first->unclaimed.isEmpty()) << first->unclaimed.join(u'|').toStdString();

    first.reset();
    // Started after the first pool's destruction, so its note arrives only if that destruction
    // left the second pool's hold on the notes intact.
    const int d = second.Start(4, *lostLater);
    ASSERT_TRUE(second.Ended(d));
    EXPECT_EQ(second.reports[d].result, DeviceResult::Lost);
    EXPECT_EQ(second.reports[d].notes, QStringList{DisconnectNote(*lostLater)})
        << "after the first pool went";
    EXPECT_TRUE(second.unclaimed.isEmpty()) << second.unclaimed.join(u'|').toStdString();
}

} // namespace
