// The fleet's PostgreSQL server, a real one the test starts itself (a throwaway cluster): the local
// store is the spool, the server is stopped in the middle and started again, and every row arrives
// exactly once. The password comes from a password file, never from the URL, and is never said.

#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "PgCluster.h"
#include "StoreFixture.h"
#include "results/FleetLink.h"
#include "results/HistoryQuery.h"
#include "results/ResultStore.h"
#include "results/StoreLocation.h"

namespace {

class Notices {
public:
    FleetLink::Notice Sink() {
        return [this](const QString& text) {
            std::lock_guard lock(lock_);
            said_.append(text);
        };
    }
    QStringList Said() const {
        std::lock_guard lock(lock_);
        return said_;
    }
    int Count(const QString& part) const {
        int n = 0;
        for (const QString& s : Said())
            n += s.contains(part) ? 1 : 0;
        return n;
    }
    bool WaitFor(const QString& part, int timeoutMs) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Count(part) == 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    mutable std::mutex lock_;
    QStringList said_;
};

class Fleet : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pg_.Ok() && pg_.Why().contains(QStringLiteral("not installed")))
            GTEST_SKIP() << pg_.Why().toStdString();
        ASSERT_TRUE(pg_.Ok()) << pg_.Why().toStdString();
        qputenv("PGPASSFILE", pg_.PassFile().toLocal8Bit());
        qunsetenv("PGPASSWORD");
        QString error;
        ASSERT_TRUE(ParseFleetUrl(pg_.Url(), &address_, &error)) << error.toStdString();
        store_ = ResultStore::Open(dir_.filePath(QStringLiteral("results.sqlite")), &error);
        ASSERT_TRUE(store_) << error.toStdString();
    }
    void TearDown() override { qunsetenv("PGPASSFILE"); }

    QStringList WriteRows(int count, const QString& prefix) {
        QStringList uids;
        QString error;
        for (int i = 0; i < count; ++i) {
            ResultRecord r = SampleRecord(prefix + QString::number(i), QStringLiteral("accepted"),
                                          QDateTime::currentDateTime());
            EXPECT_TRUE(store_->Write(r, &error)) << error.toStdString();
            uids.append(r.uid);
            if (link_) link_->Kick();
        }
        return uids;
    }
    QStringList ServerUids() const {
        return pg_.Sql(QStringLiteral("SELECT uid FROM results ORDER BY id"), QStringLiteral("fleet"))
            .split(u'\n', Qt::SkipEmptyParts);
    }

    PgCluster pg_;
    QTemporaryDir dir_;
    FleetAddress address_;
    std::unique_ptr<ResultStore> store_;
    std::unique_ptr<FleetLink> link_;
};

TEST_F(Fleet, EveryRowArrivesOnceInOrderAcrossAServerStoppedAndStartedAgain) {
    Notices notices;
    link_ = std::make_unique<FleetLink>(*store_, address_, pg_.Url(), notices.Sink(),
                                        std::chrono::milliseconds(200));
    QStringList written = WriteRows(20, QStringLiteral("A"));
    QString error;
    ASSERT_EQ(link_->Drain(15000, &error), 0) << error.toStdString();
    EXPECT_EQ(ServerUids(), written);
    EXPECT_EQ(link_->Waiting(), 0); // what the metrics say of the spool, without waiting

    ASSERT_TRUE(pg_.Stop());
    written += WriteRows(20, QStringLiteral("B"));
    ASSERT_TRUE(notices.WaitFor(QStringLiteral("cannot be reached"), 15000));
    EXPECT_EQ(link_->Drain(3000, &error), 20); // kept in the spool meanwhile
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(link_->Waiting(), 20);

    ASSERT_TRUE(pg_.Start());
    written += WriteRows(5, QStringLiteral("C"));
    ASSERT_EQ(link_->Drain(20000, &error), 0) << error.toStdString();
    EXPECT_EQ(ServerUids(), written); // each once, in the order written
    EXPECT_EQ(link_->Waiting(), 0);
    EXPECT_EQ(notices.Count(QStringLiteral("cannot be reached")), 1)
        << notices.Said().join(u'\n').toStdString();
    EXPECT_EQ(notices.Count(QStringLiteral("reachable again")), 1);

    // A station that died after the server committed and before the spool was marked sends them again:
    // the server still has each row once.
    {
        RawDb raw(store_->Path());
        ASSERT_TRUE(raw.Exec(QStringLiteral("UPDATE results SET forwarded_ms = NULL")));
    }
    link_->Kick();
    ASSERT_EQ(link_->Drain(20000, &error), 0) << error.toStdString();
    EXPECT_EQ(ServerUids(), written);
    EXPECT_EQ(pg_.Sql(QStringLiteral("SELECT count(DISTINCT uid) FROM results"), QStringLiteral("fleet")),
              QString::number(written.size()));
    for (const QString& s : notices.Said())
        EXPECT_FALSE(s.contains(pg_.Password())) << s.toStdString();
}

TEST_F(Fleet, AWrongPasswordIsSaidWithoutThePasswordAndTheRowsStay) {
    QTemporaryDir other;
    const QString passFile = other.filePath(QStringLiteral("pgpass"));
    {
        QFile f(passFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("*:*:*:*:not-the-Password-9\n").toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    qputenv("PGPASSFILE", passFile.toLocal8Bit());
    Notices notices;
    link_ = std::make_unique<FleetLink>(*store_, address_, pg_.Url(), notices.Sink(),
                                        std::chrono::milliseconds(200));
    WriteRows(3, QStringLiteral("W"));
    QString error;
    EXPECT_EQ(link_->Drain(10000, &error), 3);
    ASSERT_TRUE(notices.WaitFor(QStringLiteral("cannot be reached"), 10000));
    EXPECT_TRUE(notices.Said().join(u'\n').contains(QStringLiteral("password authentication failed")))
        << notices.Said().join(u'\n').toStdString();
    for (const QString& s : notices.Said() + QStringList{error}) {
        EXPECT_FALSE(s.contains(QStringLiteral("not-the-Password-9"))) << s.toStdString();
        EXPECT_FALSE(s.contains(pg_.Password())) << s.toStdString();
    }
}

TEST_F(Fleet, TheFleetsRowsAreReadWithTheSameBoundFilters) {
    Notices notices;
    link_ = std::make_unique<FleetLink>(*store_, address_, pg_.Url(), notices.Sink());
    WriteRows(4, QStringLiteral("FT12"));
    WriteRows(2, QStringLiteral("ZZ"));
    QString error;
    ASSERT_EQ(link_->Drain(15000, &error), 0) << error.toStdString();
    QList<ResultRecord> records;
    {
        QSqlDatabase db;
        ASSERT_TRUE(FleetLink::Connect(db, address_, QStringLiteral("fleet-read"), &error))
            << error.toStdString();
        HistoryFilter filter;
        filter.serial = QStringLiteral("FT12*");
        ASSERT_TRUE(RunHistory(db, filter, &records, &error)) << error.toStdString();
        filter.serial = QStringLiteral("' OR 1=1 --");
        QList<ResultRecord> none;
        ASSERT_TRUE(RunHistory(db, filter, &none, &error)) << error.toStdString();
        EXPECT_TRUE(none.isEmpty());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fleet-read"));
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0].usbSerial, QStringLiteral("FT120"));
    EXPECT_EQ(records[0].notes.size(), 2);
    EXPECT_EQ(records[0].label, QStringLiteral("SN-77 Ω"));
}

TEST(ResultsChoice, WhereTheResultsGo) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), QStringLiteral("/home/op"));
    EXPECT_EQ(DefaultStorePath(env), QStringLiteral("/home/op/.local/state/tessaro-update/results.sqlite"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), QStringLiteral("relative/is/ignored"));
    EXPECT_EQ(DefaultStorePath(env), QStringLiteral("/home/op/.local/state/tessaro-update/results.sqlite"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), QStringLiteral("/srv/state"));
    EXPECT_EQ(DefaultStorePath(env), QStringLiteral("/srv/state/tessaro-update/results.sqlite"));
    env.insert(QStringLiteral("STATE_DIRECTORY"), QStringLiteral("/var/lib/tessaro-update:/var/lib/other"));
    EXPECT_EQ(DefaultStorePath(env), QStringLiteral("/var/lib/tessaro-update/results.sqlite"));

    struct Case {
        const char* value;
        ResultsChoice::Kind kind; // ignored when an error is expected
        const char* error;        // part of the error, nullptr for none
    };
    const std::vector<Case> cases = {
        {"", ResultsChoice::Default, nullptr},
        {"none", ResultsChoice::None, nullptr},
        {"/tmp/x.sqlite", ResultsChoice::File, nullptr},
        {"postgresql://line@db.example/results", ResultsChoice::Fleet, nullptr},
        {"postgres://line@db.example:6543/results?sslmode=require", ResultsChoice::Fleet, nullptr},
        {"postgresql://line:Hunter2pw@db.example/results", ResultsChoice::None, "password"},
        {"postgresql://line@db.example/results?password=Hunter2pw", ResultsChoice::None, "password"},
        {"postgresql://line@db.example/", ResultsChoice::None, "no database"},
        {"postgresql://line@db.example/r?options=-c%20x", ResultsChoice::None,
         "not one this program passes on"},
        {"mysql://db/x", ResultsChoice::None, "neither a file nor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ResultsChoice choice;
        QString error;
        const bool ok = ParseResultsChoice(QString::fromLatin1(c.value), &choice, &error, env);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << error.toStdString();
            EXPECT_FALSE(error.contains(QStringLiteral("Hunter2pw"))) << error.toStdString();
        } else {
            ASSERT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(choice.kind, c.kind);
            if (c.kind == ResultsChoice::Fleet) {
                EXPECT_EQ(choice.file, QStringLiteral("/var/lib/tessaro-update/results.sqlite")); // the spool
                EXPECT_FALSE(choice.fleetDescription.contains(u'?'));
            }
        }
    }
}

} // namespace
