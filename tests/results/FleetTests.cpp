// The fleet's PostgreSQL server, a real one the test starts itself (a throwaway cluster): the local
// store is the spool, the server is stopped in the middle and started again, and every row arrives
// exactly once. The password comes from a password file, never from the URL, and is never said.

#include <QFile>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "PgCluster.h"
#include "StoreFixture.h"
#include "TestAuthority.h"
#include "results/FleetFault.h"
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
    // A wrong password is a setting to mend, not an outage to wait out.
    ASSERT_TRUE(notices.WaitFor(QStringLiteral("cannot be used"), 10000));
    EXPECT_TRUE(notices.Said().join(u'\n').contains(QStringLiteral("password authentication failed")))
        << notices.Said().join(u'\n').toStdString();
    EXPECT_EQ(notices.Count(QStringLiteral("cannot be reached")), 0)
        << notices.Said().join(u'\n').toStdString();
    EXPECT_EQ(link_->FirstContact(0).kind, FleetFault::Setting);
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
        FleetFault fault;
        ASSERT_TRUE(FleetLink::Connect(db, address_, QStringLiteral("fleet-read"), &fault))
            << fault.detail.toStdString();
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

// The fleet's server over TLS on the loopback address, with authorities the test makes: the server's
// certificate is for 127.0.0.1, and a station logs in with a certificate of its own whose common name
// is its role (cert in pg_hba.conf). The roles are those of docs/fleet-roles.sql, run as it is.
class TlsFleet : public Fleet {
protected:
    void SetUp() override {
        Fleet::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The schema is made by its owner, over the socket, before the roles are given rights in it.
        {
            QSqlDatabase db;
            FleetFault fault;
            ASSERT_TRUE(FleetLink::Connect(db, address_, QStringLiteral("owner"), &fault)) << Said(fault);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("owner"));
        QFile roles(QStringLiteral(FLEET_ROLES_SQL));
        ASSERT_TRUE(roles.open(QIODevice::ReadOnly));
        const QByteArray sql = roles.readAll();
        // The page shows the file whole: what it says is what is tested.
        QFile page(QStringLiteral(RESULTS_PAGE));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        ASSERT_TRUE(page.readAll().contains(sql)) << "docs/results.md does not show fleet-roles.sql as it is";
        ASSERT_FALSE(pg_.Sql(QString::fromUtf8(sql), QStringLiteral("fleet")).isNull());
        for (const char* role : {"CREATE ROLE \"line-3\" LOGIN IN ROLE tessaro_station",
                                 "CREATE ROLE \"qe-anna\" LOGIN IN ROLE tessaro_quality"})
            ASSERT_FALSE(pg_.Sql(QString::fromUtf8(role)).isNull()) << role;

        ASSERT_TRUE(ca_.Ok()) << ca_.Why().toStdString();
        ASSERT_TRUE(other_.Ok()) << other_.Why().toStdString();
        const TestAuthority::Issued server =
            ca_.Issue(QStringLiteral("server"), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1"));
        ASSERT_FALSE(server.key.isEmpty()) << ca_.Why().toStdString();
        ASSERT_TRUE(pg_.GiveToServer(server.key));
        station_ = ca_.Issue(QStringLiteral("line-3"), QStringLiteral("line-3"));
        quality_ = ca_.Issue(QStringLiteral("qe-anna"), QStringLiteral("qe-anna"));
        ASSERT_FALSE(station_.key.isEmpty() || quality_.key.isEmpty()) << ca_.Why().toStdString();
        ASSERT_TRUE(pg_.Reconfigure({QStringLiteral("ssl = on"),
                                     QStringLiteral("ssl_cert_file = '%1'").arg(server.certificate),
                                     QStringLiteral("ssl_key_file = '%1'").arg(server.key),
                                     QStringLiteral("ssl_ca_file = '%1'").arg(ca_.Certificate())},
                                    {QStringLiteral("hostssl fleet fleet 127.0.0.1/32 scram-sha-256"),
                                     QStringLiteral("hostssl fleet all 127.0.0.1/32 cert"),
                                     QStringLiteral("host fleet all 127.0.0.1/32 reject")}))
            << pg_.Why().toStdString();
    }

    static std::string Said(const FleetFault& f) {
        return (f.what + QStringLiteral(": ") + f.detail).toStdString();
    }

    // The URL of role `user` with the certificate `login`, trusting `authority`.
    QString Url(const QString& user, const TestAuthority::Issued& login,
                const TestAuthority& authority) const {
        return QStringLiteral(
                   "postgresql://%1@127.0.0.1:%2/fleet?sslmode=verify-full&sslrootcert=%3&sslcert=%4"
                   "&sslkey=%5")
            .arg(user)
            .arg(pg_.Port())
            .arg(authority.Certificate(), login.certificate, login.key);
    }
    FleetAddress Address(const QString& url) const {
        FleetAddress a;
        QString error;
        EXPECT_TRUE(ParseFleetUrl(url, &a, &error)) << error.toStdString();
        return a;
    }
    // A statement run as `user` over TLS: the error it met (none when it ran), and the rows it changed.
    QSqlError RunAs(const QString& user, const TestAuthority::Issued& login, const QString& sql,
                    int* changed = nullptr) {
        QSqlError error;
        {
            QSqlDatabase db;
            FleetFault fault;
            EXPECT_TRUE(
                FleetLink::Connect(db, Address(Url(user, login, ca_)), QStringLiteral("as-role"), &fault))
                << Said(fault);
            QSqlQuery q(db);
            if (!q.exec(sql)) error = q.lastError();
            if (changed) *changed = q.numRowsAffected();
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("as-role"));
        return error;
    }

    // In the cluster's folder: the server reads its certificate from there, as whichever user it runs.
    TestAuthority ca_{pg_.Folder() + QStringLiteral("/ca"), QStringLiteral("Fleet test authority")};
    TestAuthority other_{dir_.filePath(QStringLiteral("other")), QStringLiteral("Another authority")};
    TestAuthority::Issued station_, quality_;
};

TEST_F(TlsFleet, AStationsRowsArriveOverVerifiedTlsWithItsCertificateAsItsLogin) {
    Notices notices;
    link_ = std::make_unique<FleetLink>(*store_, Address(Url(QStringLiteral("line-3"), station_, ca_)),
                                        QStringLiteral("the TLS server"), notices.Sink(),
                                        std::chrono::milliseconds(200));
    EXPECT_EQ(link_->FirstContact(15000).kind, FleetFault::None) << notices.Said().join(u'\n').toStdString();
    // An update accepted, then its verification's end: the row is completed on the server, not doubled.
    ResultRecord r =
        SampleRecord(QStringLiteral("TLS1"), QStringLiteral("accepted"), QDateTime::currentDateTime());
    r.verify = QStringLiteral("not-checked");
    QString error;
    ASSERT_TRUE(store_->Write(r, &error)) << error.toStdString();
    ASSERT_EQ(link_->Drain(15000, &error), 0) << error.toStdString();
    r.verify = QStringLiteral("back");
    ASSERT_TRUE(store_->Write(r, &error)) << error.toStdString();
    ASSERT_EQ(link_->Drain(15000, &error), 0) << error.toStdString();
    EXPECT_EQ(pg_.Sql(QStringLiteral("SELECT uid, verify FROM results"), QStringLiteral("fleet")),
              r.uid + QStringLiteral("|back"));
    // It went over TLS, logged in by the certificate.
    EXPECT_EQ(pg_.Sql(QStringLiteral("SELECT count(*) FROM pg_stat_ssl s JOIN pg_stat_activity a USING (pid)"
                                     " WHERE s.ssl AND a.usename = 'line-3' AND s.client_dn = '/CN=line-3'")),
              QStringLiteral("1"));
    EXPECT_EQ(notices.Count(QStringLiteral("cannot")), 0) << notices.Said().join(u'\n').toStdString();
}

TEST_F(TlsFleet, AServerCertificateOfAnotherAuthorityIsRefusedAndSaidAsSuch) {
    Notices notices;
    link_ = std::make_unique<FleetLink>(*store_, Address(Url(QStringLiteral("line-3"), station_, other_)),
                                        QStringLiteral("the TLS server"), notices.Sink(),
                                        std::chrono::milliseconds(200));
    const FleetFault first = link_->FirstContact(15000);
    EXPECT_EQ(first.kind, FleetFault::Untrusted) << Said(first);
    EXPECT_TRUE(first.Lasting());
    WriteRows(2, QStringLiteral("X"));
    QString error;
    EXPECT_EQ(link_->Drain(5000, &error), 2); // kept, not sent
    ASSERT_TRUE(notices.WaitFor(QStringLiteral("is not trusted"), 5000));
    const QString said = notices.Said().join(u'\n');
    EXPECT_TRUE(said.contains(QStringLiteral("certificate verify failed"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("someone is in between"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("cannot be reached"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("forwarded when it is back"))) << said.toStdString();
    EXPECT_EQ(pg_.Sql(QStringLiteral("SELECT count(*) FROM results"), QStringLiteral("fleet")),
              QStringLiteral("0"));
}

TEST_F(TlsFleet, AStationRoleWritesItsOwnRowsAndCannotDeleteOrTouchAnothersRows) {
    // Another station's row, already on the server.
    ASSERT_FALSE(
        pg_.Sql(QStringLiteral(
                    "INSERT INTO results (uid, command, started_at, started_ms, host, station,"
                    " identity, identity_rule, path, result, message) VALUES ('other-1', 'station',"
                    " 'x', 1, 'vm', 'line-4', 'path:/dev/x', 'path', '/dev/x', 'accepted', 'theirs')"),
                QStringLiteral("fleet"))
            .isNull());
    const QString station = QStringLiteral("line-3");
    int changed = -1;
    EXPECT_EQ(RunAs(station, station_, QStringLiteral("SELECT count(*) FROM results")).type(),
              QSqlError::NoError);
    // No DELETE at all, of its own rows or another's.
    const QSqlError del = RunAs(station, station_, QStringLiteral("DELETE FROM results"));
    EXPECT_EQ(del.nativeErrorCode(), QStringLiteral("42501")) << del.text().toStdString();
    EXPECT_EQ(ClassifyFleetFault(del).kind, FleetFault::Setting);
    EXPECT_EQ(RunAs(station, station_, QStringLiteral("TRUNCATE results")).nativeErrorCode(),
              QStringLiteral("42501"));
    // Another station's row is not there for it: not changed, and not taken over under its own name.
    EXPECT_EQ(RunAs(station, station_,
                    QStringLiteral("UPDATE results SET message = 'mine' WHERE uid = 'other-1'"), &changed)
                  .type(),
              QSqlError::NoError);
    EXPECT_EQ(changed, 0);
    const QSqlError takeOver = RunAs(
        station, station_,
        QStringLiteral(
            "INSERT INTO results (uid, command, started_at, started_ms, host, station, identity,"
            " identity_rule, path) VALUES ('other-1', 'station', 'x', 1, 'vm', 'line-3', 'i', 'path', 'p')"
            " ON CONFLICT (uid) DO UPDATE SET message = 'mine'"));
    EXPECT_NE(takeOver.type(), QSqlError::NoError);
    EXPECT_EQ(pg_.Sql(QStringLiteral("SELECT station || ' ' || message FROM results WHERE uid = 'other-1'"),
                      QStringLiteral("fleet")),
              QStringLiteral("line-4 theirs"));

    // Its own rows go in through the link; a row under another station's name is refused, said as a
    // setting, and kept in the spool.
    Notices notices;
    link_ = std::make_unique<FleetLink>(*store_, Address(Url(station, station_, ca_)),
                                        QStringLiteral("the TLS server"), notices.Sink(),
                                        std::chrono::milliseconds(200));
    WriteRows(3, QStringLiteral("OWN"));
    QString error;
    ASSERT_EQ(link_->Drain(15000, &error), 0) << error.toStdString();
    ResultRecord foreign =
        SampleRecord(QStringLiteral("F1"), QStringLiteral("accepted"), QDateTime::currentDateTime());
    // Another station on the same machine: the host is no station's key.
    foreign.station = QStringLiteral("line-4");
    ASSERT_TRUE(store_->Write(foreign, &error));
    EXPECT_EQ(link_->Drain(15000, &error), 1);
    ASSERT_TRUE(notices.WaitFor(QStringLiteral("cannot be used"), 5000))
        << notices.Said().join(u'\n').toStdString();
    EXPECT_TRUE(notices.Said().join(u'\n').contains(QStringLiteral("row-level security")))
        << notices.Said().join(u'\n').toStdString();
    EXPECT_EQ(
        pg_.Sql(QStringLiteral("SELECT station, count(*) FROM results GROUP BY station ORDER BY station"),
                QStringLiteral("fleet")),
        QStringLiteral("line-3|3\nline-4|1"));

    // The quality engineer reads every station's rows and writes none.
    const QString quality = QStringLiteral("qe-anna");
    {
        QSqlDatabase db;
        FleetFault fault;
        ASSERT_TRUE(
            FleetLink::Connect(db, Address(Url(quality, quality_, ca_)), QStringLiteral("qe"), &fault))
            << Said(fault);
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM results")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 4);
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("qe"));
    for (const char* sql :
         {"UPDATE results SET message = 'x'", "DELETE FROM results",
          "INSERT INTO results (uid, command, started_at, started_ms, host, identity, identity_rule,"
          " path) VALUES ('q', 'station', 'x', 1, 'qe-anna', 'i', 'path', 'p')"})
        EXPECT_EQ(RunAs(quality, quality_, QString::fromUtf8(sql)).nativeErrorCode(), QStringLiteral("42501"))
            << sql;
    // A reader's role is no station's login: the link says so before it sends a row.
    FleetFault fault;
    QSqlDatabase db;
    EXPECT_FALSE(FleetLink::Connect(db, Address(Url(quality, quality_, ca_)), QStringLiteral("qe-write"),
                                    &fault, true));
    EXPECT_EQ(fault.kind, FleetFault::Setting);
    EXPECT_TRUE(fault.detail.contains(QStringLiteral("lacks INSERT, UPDATE"))) << Said(fault);
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("qe-write"));
}

TEST_F(TlsFleet, AStationsRoleDoesNotTakeTheSchemaForwardAndSaysWhoDoes) {
    ASSERT_FALSE(
        pg_.Sql(QStringLiteral("UPDATE schema_version SET version = 1"), QStringLiteral("fleet")).isNull());
    QSqlDatabase db;
    FleetFault fault;
    EXPECT_FALSE(FleetLink::Connect(db, Address(Url(QStringLiteral("line-3"), station_, ca_)),
                                    QStringLiteral("old"), &fault, true));
    EXPECT_EQ(fault.kind, FleetFault::Setting);
    EXPECT_TRUE(fault.what.contains(QStringLiteral("version 1, older than this program's"))) << Said(fault);
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    EXPECT_EQ(pg_.Sql(QStringLiteral("SELECT version FROM schema_version"), QStringLiteral("fleet")),
              QStringLiteral("1")); // left as it was
}

// What a failure means, as libpq 15 and a server in the C locale say it.
TEST(FleetFaults, EachFailureIsToldByItsCodeOrItsWords) {
    struct Case {
        const char* state;
        const char* text;
        FleetFault::Kind kind;
        const char* what; // part of it
    };
    const std::vector<Case> cases = {
        {"",
         "connection to server at \"10.0.0.9\", port 5432 failed: Connection refused\n\tIs the server "
         "running?",
         FleetFault::Outage, "nothing answers"},
        {"", "connection to server at \"10.0.0.9\", port 5432 failed: timeout expired", FleetFault::Outage,
         "time-out"},
        {"", "server closed the connection unexpectedly", FleetFault::Outage, "closed the connection"},
        {"", "could not translate host name \"db.lne\" to address: Temporary failure in name resolution",
         FleetFault::Outage, "cannot be looked up now"},
        {"", "could not translate host name \"db.lne\" to address: Name or service not known",
         FleetFault::Setting, "host name is not known"},
        {"", "connection to server at \"db\", port 5432 failed: FATAL:  database \"flet\" does not exist",
         FleetFault::Setting, "database named in the URL does not exist"},
        {"", "FATAL:  role \"line-9\" does not exist", FleetFault::Setting, "role (user) named in the URL"},
        {"", "FATAL:  password authentication failed for user \"line-3\"", FleetFault::Setting,
         "wrong password"},
        {"", "FATAL:  permission denied for database \"fleet\"", FleetFault::Setting, "lacks the rights"},
        {"", "FATAL:  no pg_hba.conf entry for host \"10.1.1.1\", user \"x\", database \"fleet\", SSL off",
         FleetFault::Setting, "pg_hba.conf"},
        {"", "FATAL:  certificate authentication failed for user \"line-3\"", FleetFault::Setting,
         "common name must be the role"},
        {"", "SSL error: certificate verify failed", FleetFault::Untrusted, "fails verification"},
        {"", "server certificate for \"db.example\" does not match host name \"10.0.0.9\"",
         FleetFault::Untrusted, "not made out to the host name"},
        {"", "server does not support SSL, but SSL was required", FleetFault::Untrusted,
         "does not offer TLS"},
        {"", "private key file \"/etc/k\" has group or world access; file must have permissions u=rw (0600)",
         FleetFault::Setting, "private key"},
        {"", "could not open certificate file \"/etc/st.crt\": No such file or directory",
         FleetFault::Setting, "certificate (sslcert)"},
        {"", "its schema is version 9, newer than this program's 2: use a newer program", FleetFault::Setting,
         "newer"},
        {"", "", FleetFault::Outage, "connection failed"},
        {"57P01", "FATAL:  terminating connection due to administrator command", FleetFault::Outage,
         "shutting down"},
        {"53300", "FATAL:  sorry, too many clients already", FleetFault::Outage, "short of resources"},
        {"08006", "server closed the connection", FleetFault::Outage, "connection to it failed"},
        {"40001", "could not serialize access", FleetFault::Outage, "rolled the transaction back"},
        {"42501", "ERROR:  new row violates row-level security policy for table \"results\"",
         FleetFault::Setting, "may not write these rows"},
        {"3D000", "database \"x\" does not exist", FleetFault::Setting, "database named"},
        {"42703", "column \"station\" does not exist", FleetFault::Setting, "schema is not the one"},
        {"22001", "value too long", FleetFault::Setting, "refused a statement (SQLSTATE 22001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FleetFault f = ClassifyFleetFault(QString::fromLatin1(c.state), QString::fromUtf8(c.text));
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_TRUE(f.what.contains(QString::fromUtf8(c.what))) << f.what.toStdString();
        EXPECT_FALSE(f.detail.isEmpty());
        EXPECT_FALSE(f.detail.contains(u'\n'));
        const QString said = DescribeFleetFault(f, QStringLiteral("postgresql://line-3@db/fleet"),
                                                QStringLiteral("/var/lib/tessaro-update/results.sqlite"));
        EXPECT_EQ(said.contains(QStringLiteral("forwarded when it is back")), c.kind == FleetFault::Outage)
            << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("()")));
    }
}

TEST(FleetUrl, OverANetworkTheLinkIsVerifiedTlsAndAStationLogsInWithItsCertificate) {
    struct Case {
        const char* url;
        const char* options;    // what libpq is given
        const char* unverified; // part of the warning, "" for none
    };
    const std::vector<Case> cases = {
        // A socket folder, the loopback address: no network in between.
        {"postgresql://line-3@localhost/fleet", "connect_timeout='5'", ""},
        {"postgresql://line-3@127.0.0.1:6543/fleet", "connect_timeout='5'", ""},
        {"postgresql://line-3@x/fleet?host=/run/postgresql", "connect_timeout='5'", ""},
        // Over a network: verified unless the URL says otherwise, and then said.
        {"postgresql://line-3@db.example/fleet", "connect_timeout='5';sslmode='verify-full'", ""},
        {"postgresql://line-3@db.example/fleet?sslmode=verify-full&sslrootcert=/etc/tessaro/ca.crt"
         "&sslcert=/etc/tessaro/line-3.crt&sslkey=/etc/tessaro/line-3.key",
         "sslmode='verify-full';sslrootcert='/etc/tessaro/ca.crt';sslcert='/etc/tessaro/line-3.crt';"
         "sslkey='/etc/tessaro/line-3.key';connect_timeout='5'",
         ""},
        {"postgresql://line-3@db.example/fleet?sslmode=require", "sslmode='require';connect_timeout='5'",
         "checks no certificate"},
        {"postgresql://line-3@db.example/fleet?sslmode=verify-ca&connect_timeout=2",
         "sslmode='verify-ca';connect_timeout='2'", "not that it is the host's"},
        // A path with a blank and a quote reaches libpq whole.
        {"postgresql://line-3@db.example/fleet?sslrootcert=/etc/my%20ca's.crt",
         "sslrootcert='/etc/my ca\\'s.crt';connect_timeout='5';sslmode='verify-full'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        FleetAddress a;
        QString error;
        ASSERT_TRUE(ParseFleetUrl(QString::fromUtf8(c.url), &a, &error)) << error.toStdString();
        EXPECT_EQ(a.options, QString::fromUtf8(c.options));
        EXPECT_EQ(a.unverified.isEmpty(), !*c.unverified) << a.unverified.toStdString();
        EXPECT_TRUE(a.unverified.contains(QString::fromUtf8(c.unverified)));
    }
    for (const char* wrong :
         {"postgresql://l@db/f?sslmode=bogus", "postgresql://l@db/f?sslpassword=Hunter2pw",
          "postgresql://l@db/f?sslkey=/a;b"}) {
        FleetAddress a;
        QString error;
        EXPECT_FALSE(ParseFleetUrl(QString::fromUtf8(wrong), &a, &error)) << wrong;
        EXPECT_FALSE(error.contains(QStringLiteral("Hunter2pw")));
    }
    // Messages name the server without a password and without its options.
    EXPECT_EQ(FleetUrlShown(QStringLiteral("postgresql://line-3:Hunter2pw@db.example:6543/fleet?sslkey=/k")),
              QStringLiteral("postgresql://line-3@db.example:6543/fleet"));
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
        {"postgresql://line@db.example/results?sslmode=verify-full&sslrootcert=/etc/ca.crt&sslcert=/etc/l.crt"
         "&sslkey=/etc/l.key",
         ResultsChoice::Fleet, nullptr},
        {"postgresql://line@db.example/results?sslmode=bogus", ResultsChoice::None, "is none of"},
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
