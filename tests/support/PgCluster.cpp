/*
 * Sets the server up in the constructor, where each step needs the one before it: find the
 * binaries, prepare the folder, run initdb, start, make the role and database, write the password
 * file. A failed step does not throw; it puts the reason in why_ and leaves ok_ false, so a test
 * asks Ok() before it uses the rest. The external programs go through Run(), which picks the user
 * they run as. Start(), Stop() and Reconfigure() keep to the same port_ and data_, so Url() and
 * PassFile() hold across restarts.
 */
#include "PgCluster.h"

#include "SpawnedProgram.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <pwd.h>
#include <unistd.h>

namespace {

// A port nobody listens on now: the system's choice for a listening socket, closed again.
int FreePort() {
    QTcpServer server;
    // Port 0 lets the system choose. If listening fails, the 0 returned is no port the server
    // accepts, and the failure shows up in Start().
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

} // namespace

PgCluster::PgCluster(bool durable) : durable_(durable) {
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The last folder with an initdb wins. entryList() sorts by name, so with 15 and 16 installed
    // bin_ points into 16.
    for (const QString& v : versions)
        if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(v)))
            bin_ = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
    if (bin_.isEmpty()) {
        why_ = QStringLiteral("PostgreSQL's server is not installed (Debian: the postgresql package)");
        return;
    }
    if (!dir_.isValid()) {
        why_ = QStringLiteral("no temporary folder");
        return;
    }
    root_ = ::geteuid() == 0;
    data_ = dir_.filePath(QStringLiteral("data"));
    if (root_) {
        // The server runs as nobody: it needs its folder (and the way to it) for its own.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            why_ = QStringLiteral("running as root, and there is no user nobody to run the server as");
            return;
        }
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                               QFile::ReadGroup | QFile::ExeGroup);
        if (::chown(dir_.path().toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            why_ = QStringLiteral("cannot give the cluster's folder to nobody");
            return;
        }
    }
    QFile pw(dir_.filePath(QStringLiteral("pw")));
    if (!pw.open(QIODevice::WriteOnly) || pw.write(Password().toUtf8() + '\n') < 0) {
        why_ = QStringLiteral("cannot write the password for initdb");
        return;
    }
    pw.close();
    pw.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QString output;
    // Authentication differs by route: trust on the Unix socket, so Sql() gets in as postgres
    // without a password, and scram-sha-256 over TCP, so a program that uses Url() must present
    // one.
    if (!Run(Bin(QStringLiteral("initdb")),
             {QStringLiteral("-D"), data_, QStringLiteral("-U"), QStringLiteral("postgres"),
              QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("--auth-host=scram-sha-256"),
              QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
             true, &output)) {
        why_ = QStringLiteral("initdb failed: ") + output;
        return;
    }
    QFile::remove(pw.fileName());
    // Nothing reserves the port, so it is picked right before the first start. Later starts reuse
    // port_, which the password file has written into it.
    port_ = FreePort();
    if (!Start()) return;
    // Two statements: a database is not made inside a transaction, which one -c of several would be.
    if (Sql(QStringLiteral("CREATE ROLE fleet LOGIN PASSWORD '%1'").arg(Password())).isNull() ||
        Sql(QStringLiteral("CREATE DATABASE fleet OWNER fleet")).isNull()) {
        // Start() has already set ok_ to true, so from here on a failure must clear it as well as
        // set why_.
        why_ = QStringLiteral("cannot make the role and the database");
        ok_ = false;
        return;
    }
    passFile_ = dir_.filePath(QStringLiteral("pgpass"));
    QFile pass(passFile_);
    if (!pass.open(QIODevice::WriteOnly) ||
        pass.write(QStringLiteral("127.0.0.1:%1:fleet:fleet:%2\n").arg(port_).arg(Password()).toUtf8()) < 0) {
        why_ = QStringLiteral("cannot write the password file");
        ok_ = false;
        return;
    }
    pass.close();
    // libpq ignores a password file that group or others can read.
    pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// The pid file is there while a server runs, so nothing is stopped after an early return of the
// constructor or after Stop(). Immediate mode skips the final checkpoint, which data about to be
// deleted does not need. The wait (-w) matters because dir_ is removed after this body, when the
// server should no longer be writing there.
PgCluster::~PgCluster() {
    if (!data_.isEmpty() && QFile::exists(data_ + QStringLiteral("/postmaster.pid")))
        Run(Bin(QStringLiteral("pg_ctl")),
            {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("immediate"),
             QStringLiteral("-w"), QStringLiteral("stop")},
            true);
}

QString PgCluster::Bin(const QString& name) const {
    return bin_ + u'/' + name;
}

bool PgCluster::Run(const QString& program, const QStringList& arguments, bool asServer,
                    QString* output) const {
    // In the cluster's folder: a user nobody may not reach the test's own.
    QStringList command =
        QStringList{QStringLiteral("env"), QStringLiteral("-C"), dir_.path(), program} + arguments;
    // setpriv goes in front, so env and the program both run as nobody: setpriv ... env -C FOLDER
    // initdb -D ... Without root, asServer changes nothing.
    if (root_ && asServer)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                              QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")} +
                  command;
    return RunSpawned(command, dir_.filePath(QStringLiteral("run.out")), output);
}

bool PgCluster::Start() {
    QString output;
    // Waits up to 60 seconds until the server accepts connections, so Sql() can follow directly.
    // The socket goes into dir_, where Sql() looks for it. The two-argument arg() fills %2 and %3
    // in one pass, so a percent sign in the path is not taken for a placeholder.
    ok_ = Run(Bin(QStringLiteral("pg_ctl")),
              {QStringLiteral("-D"), data_, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
               QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log")), QStringLiteral("-o"),
               QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=%3")
                   .arg(port_)
                   .arg(dir_.path(), durable_ ? QStringLiteral("on") : QStringLiteral("off")),
               QStringLiteral("start")},
              true, &output);
    if (!ok_) why_ = QStringLiteral("the server did not start: ") + output;
    return ok_;
}

bool PgCluster::GiveToServer(const QString& path) const {
    if (!root_) return true;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody && ::chown(path.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

bool PgCluster::Reconfigure(const QStringList& settings, const QStringList& hbaFirst) {
    const auto change = [](const QString& path, const QStringList& lines, bool first) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QByteArray was = f.readAll();
        f.close();
        const QByteArray added = lines.join(u'\n').toUtf8() + '\n';
        // Rewritten in place: the file keeps its owner (the server's) and mode.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        return f.write(first ? added + was : was + added) >= 0;
    };
    // The last value of a name counts in postgresql.conf, so appended settings override earlier
    // ones. They do not override what Start() gives on the command line: port, socket folder,
    // listen_addresses and fsync.
    if (!change(data_ + QStringLiteral("/postgresql.conf"), settings, false) ||
        !change(data_ + QStringLiteral("/pg_hba.conf"), hbaFirst, true)) {
        why_ = QStringLiteral("cannot change the server's configuration");
        return false;
    }
    return Stop() && Start();
}

bool PgCluster::Stop() {
    // Waits for the server to be gone, so that Start() finds the port and the data folder free.
    // Fast mode still writes a checkpoint, and the next start needs no recovery.
    return Run(Bin(QStringLiteral("pg_ctl")),
               {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("fast"),
                QStringLiteral("-w"), QStringLiteral("stop")},
               true);
}

QString PgCluster::Url() const {
    return QStringLiteral("postgresql://fleet@127.0.0.1:%1/fleet").arg(port_);
}

QString PgCluster::Sql(const QString& sql, const QString& database) const {
    QString output;
    // libpq takes a host that begins with a slash as a socket folder. -X keeps a personal psqlrc
    // from changing the output.
    if (!Run(Bin(QStringLiteral("psql")),
             {QStringLiteral("-h"), dir_.path(), QStringLiteral("-p"), QString::number(port_),
              QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"), database,
              QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
              QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql},
             true, &output))
        return {};
    const QString result = output.trimmed();
    return result.isNull() ? QStringLiteral("") : result; // succeeded with nothing to say: empty, not null
}
