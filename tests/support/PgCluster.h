#pragma once

// A throwaway PostgreSQL server for tests and benchmarks: a cluster made with initdb in a temporary
// folder, served on a free port of the loopback address and on a socket in that folder, stopped and
// removed at the end. PostgreSQL refuses to run as root: then the server (and only the server) runs as
// `nobody`. A role `fleet` with a password is made for the program under test; the password goes into
// a password file of the cluster's folder (PGPASSFILE), never into a URL.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PgCluster {
public:
    // `durable`: the server syncs each commit to disk, as a production server does (tests run without).
    explicit PgCluster(bool durable = false);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Whether the server runs; else Why() says what failed (no PostgreSQL installed, ...).
    bool Ok() const { return ok_; }
    const QString& Why() const { return why_; }

    bool Stop();  // fast shutdown: every connection is cut
    bool Start(); // on the same port and folder
    // Adds `settings` to postgresql.conf and puts `hbaFirst` before the lines of pg_hba.conf (the first
    // that matches decides), then starts the server again.
    bool Reconfigure(const QStringList& settings, const QStringList& hbaFirst);
    // The cluster's own folder (for files the server reads, such as its certificate).
    QString Folder() const { return dir_.path(); }
    // Gives a file to the user the server runs as (nobody, when the test runs as root).
    bool GiveToServer(const QString& path) const;
    // "postgresql://fleet@127.0.0.1:PORT/fleet": no password in it.
    QString Url() const;
    int Port() const { return port_; }
    QString Password() const { return QStringLiteral("s3cret-Fleet-pw"); }
    // The password file to name in PGPASSFILE (mode 0600, owned by whoever runs the test).
    QString PassFile() const { return passFile_; }
    // Runs SQL as the superuser over the socket; the output of psql (unaligned, tuples only), or a null
    // string when it failed.
    QString Sql(const QString& sql, const QString& database = QStringLiteral("postgres")) const;

private:
    bool Run(const QString& program, const QStringList& arguments, bool asServer,
             QString* output = nullptr) const;
    QString Bin(const QString& name) const;

    QTemporaryDir dir_;
    QString bin_;
    QString data_;
    QString passFile_;
    int port_ = 0;
    bool root_ = false;
    bool durable_ = false;
    bool ok_ = false;
    QString why_;
};
