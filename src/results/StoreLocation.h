#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

// Where the results go, as `--results` chooses: the default local file, a file named, a fleet's
// PostgreSQL server (the local file written first as its spool), or nowhere.
struct ResultsChoice {
    enum Kind { Default, File, Fleet, None };
    Kind kind = Default;
    QString file;             // the local store (its path is set for Default, File and Fleet)
    QString fleetUrl;         // the server's URL, without a password
    QString fleetDescription; // "postgresql://line@db.example/results", to name it in messages
};

// The default local store: $STATE_DIRECTORY/results.sqlite when systemd gives the service a state
// folder (the first of its list), else $XDG_STATE_HOME/tessaro-update/results.sqlite, else
// ~/.local/state/tessaro-update/results.sqlite; on Windows %LOCALAPPDATA%\tessaro-update\results.sqlite.
QString DefaultStorePath(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// Reads the value of `--results` (empty: the default): "none", a postgresql:// (or postgres://) URL,
// or a file path. A URL that carries a password is refused (every user sees a command line): the
// password belongs in ~/.pgpass, PGPASSFILE or the service's environment file. False with the reason
// for a wrong value.
bool ParseResultsChoice(const QString& value, ResultsChoice* choice, QString* error,
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The parts of a fleet's URL a connection needs.
struct FleetAddress {
    QString user;
    QString host; // a name, an address, or a folder of the server's socket ("/run/postgresql")
    int port = 5432;
    QString database;
    QString options; // further libpq options ("sslmode='verify-full';connect_timeout='5'")
    QString sslmode; // as given, or verify-full for a server over a network
    // Over a network (not a socket folder, not the loopback address) with a mode that does not verify
    // the server's certificate and name: why, to be said ("sslmode=require checks no certificate").
    QString unverified;
};
// postgresql://user@host:port/database?host=/socket/folder&sslmode=verify-full&sslrootcert=FILE
// [&sslcert=FILE&sslkey=FILE]; false with the reason. Over a network the link is TLS and verified
// unless the URL says otherwise: sslmode defaults to verify-full (the authority's certificate in
// sslrootcert, else ~/.postgresql/root.crt).
bool ParseFleetUrl(const QString& url, FleetAddress* address, QString* error);
// The URL as messages show it: without a password and without its options.
QString FleetUrlShown(const QString& url);
