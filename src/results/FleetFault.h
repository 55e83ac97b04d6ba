#pragma once

#include <QString>

class QSqlError;

// What a failure to reach or to use the fleet's server means, decided here and nowhere else: by the
// server's SQLSTATE where it sent one, by libpq's message otherwise (a connection that could not be
// made carries no code). An outage passes and is waited out; a setting to mend or a server that is
// not trusted stays until someone acts, and waiting for it would hide it.
struct FleetFault {
    enum Kind {
        None,
        Outage,    // the server or the network is away, the server is starting or full
        Setting,   // unknown host, no such database or role, a login refused, rights missing, a file
                   // named in the URL that cannot be used, a schema this program cannot use
        Untrusted, // the server's certificate fails verification: the wrong authority, or someone in between
        Spool,     // the local store, which the rows are forwarded from, cannot be read or marked
    };
    Kind kind = None;
    QString what;   // what it is, in words ("its host name is not known")
    QString detail; // the driver's or server's own words, one line, never empty

    // Whether it stays until someone mends it (a setting, a server not trusted).
    bool Lasting() const { return kind == Setting || kind == Untrusted; }
};

// `sqlState` is empty when the server sent none; `text` is what the driver said.
FleetFault ClassifyFleetFault(const QString& sqlState, const QString& text);
FleetFault ClassifyFleetFault(const QSqlError& error);

// The sentence an operator reads: what it is, what it means for the results kept in `spool`, and what
// to do. `server` names the server without its password.
QString DescribeFleetFault(const FleetFault& fault, const QString& server, const QString& spool);
// The same for a program that is starting, which stops for it (a lasting fault).
QString DescribeFleetFaultAtStart(const FleetFault& fault, const QString& server);
