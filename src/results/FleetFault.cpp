/*
 * Turns what Qt's PostgreSQL driver reports into a FleetFault, and a FleetFault into the sentence
 * an operator reads. Classifying tries the SQLSTATE table first, then the message phrases, then a
 * default that depends only on whether there was a code. Both tables are constant and nothing is
 * kept between calls. The kind chosen here also steers FleetLink, which waits far longer before
 * retrying a lasting fault than an outage.
 */
#include "results/FleetFault.h"

#include <QSqlError>

#include <initializer_list>

namespace {

// A row whose text can also occur inside a longer message has to stand below the row for that
// message. "could not translate host name "x" to address: Temporary failure in name resolution"
// holds two of the phrases, and is an Outage only because the temporary failure is listed first.
// Likewise a missing pg_hba.conf entry names the database, so it must be found before the row for
// "database "".
struct Sign {
    // Compared case-sensitively, anywhere in the message.
    const char* text; // part of libpq's or the server's message (English: libpq and servers in C locale)
    // With the link's default retry of 5 s, an Outage is tried again after 5 s or at a kick, a
    // Setting or Untrusted only after 60 s, kicks or not.
    FleetFault::Kind kind;
    // Completes a sentence about the server, so "it" and "its" mean the server. FleetLink::Down
    // compares this text and the kind, but not the detail, to tell a new fault from a repeated
    // one; wording that varied from try to try would be announced each time.
    const char* what;
};

// Read top down: the first that matches decides. Messages of a connection that could not be made
// carry no SQLSTATE, so these are how it is told.
const std::initializer_list<Sign> kSigns = {
    // The server's certificate: not the one the authority in sslrootcert signed, not for this host.
    {"certificate verify failed", FleetFault::Untrusted,
     "its certificate fails verification against the authority in sslrootcert"},
    {"does not match host name", FleetFault::Untrusted,
     "its certificate is not made out to the host name in the URL"},
    {"server does not support SSL", FleetFault::Untrusted, "it does not offer TLS, which the URL requires"},
    // Files the URL names (or libpq's defaults under ~/.postgresql).
    {"root certificate file", FleetFault::Setting,
     "the authority's certificate (sslrootcert) cannot be read"},
    {"private key file", FleetFault::Setting,
     "the station's private key (sslkey) cannot be used (it must be the owner's alone, mode 0600)"},
    {"certificate file", FleetFault::Setting, "the station's certificate (sslcert) cannot be read"},
    {"certificate present, but not private key", FleetFault::Setting,
     "the station's certificate has no private key (sslkey)"},
    // The login.
    {"password authentication failed", FleetFault::Setting,
     "it refused the login: wrong password (~/.pgpass, PGPASSFILE or PGPASSWORD)"},
    {"no password supplied", FleetFault::Setting,
     "it asks for a password and none is given (~/.pgpass, PGPASSFILE or PGPASSWORD)"},
    {"certificate authentication failed", FleetFault::Setting,
     "it refused the station's certificate as the login of this role (its common name must be the role)"},
    {"requires a valid client certificate", FleetFault::Setting,
     "it asks for the station's certificate (sslcert, sslkey) and none is given"},
    {"no pg_hba.conf entry", FleetFault::Setting,
     "it accepts no login of this role from this machine this way (pg_hba.conf)"},
    {"permission denied", FleetFault::Setting,
     "the role lacks the rights it needs (docs/results.md gives a station's grants)"},
    // The server or the way to it is away.
    {"Connection refused", FleetFault::Outage, "nothing answers on its port (the server is not running)"},
    {"timeout expired", FleetFault::Outage, "no answer within the connection's time-out"},
    {"closed the connection", FleetFault::Outage, "it closed the connection"},
    {"No route to host", FleetFault::Outage, "the network has no way to it now"},
    {"Network is unreachable", FleetFault::Outage, "the network has no way to it now"},
    // Names.
    {"Temporary failure in name resolution", FleetFault::Outage, "its host name cannot be looked up now"},
    {"could not translate host name", FleetFault::Setting, "its host name is not known"},
    {"database \"", FleetFault::Setting, "the database named in the URL does not exist on it"},
    {"role \"", FleetFault::Setting, "the role (user) named in the URL does not exist on it"},
    {"row-level security", FleetFault::Setting,
     "the role may not write these rows (its policy keys the rows on the role's name)"},
    {"newer than this program", FleetFault::Setting,
     "its schema is newer than this program: use a newer one"},
};

struct StateClass {
    // A longer code must precede its own class: 42501 (rights missing) would otherwise be taken by
    // "42" and reported as a wrong schema, and 28P01 by the plain "28".
    const char* prefix; // an SQLSTATE or its class
    FleetFault::Kind kind;
    const char* what;
};

// The server said it itself. What is about the connection or the server's state passes; what is
// about the statement comes back every time it is sent.
const std::initializer_list<StateClass> kStates = {
    {"08", FleetFault::Outage, "the connection to it failed"},
    {"53", FleetFault::Outage, "it is short of resources (connections, memory, disk)"},
    {"57", FleetFault::Outage, "it is shutting down, starting or cancelled the statement"},
    {"58", FleetFault::Outage, "it met a system error"},
    {"40", FleetFault::Outage, "it rolled the transaction back (a conflict with another)"},
    {"55P03", FleetFault::Outage, "a lock it needs is held by another"},
    {"3D000", FleetFault::Setting, "the database named in the URL does not exist on it"},
    {"28P01", FleetFault::Setting,
     "it refused the login: wrong password (~/.pgpass, PGPASSFILE or PGPASSWORD)"},
    {"28", FleetFault::Setting, "it refused the login"},
    {"42501", FleetFault::Setting,
     "the role lacks the rights it needs, or may not write these rows (docs/results.md gives a station's "
     "grants)"},
    {"42", FleetFault::Setting, "its schema is not the one this program writes"},
};

// The server's or libpq's words win over the driver's general text, since the phrases are looked
// for in them. Both may be empty; the classifier then supplies a detail.
QString OneLine(const QSqlError& error) {
    QString text = error.databaseText().simplified();
    const QString driver = error.driverText().simplified();
    if (text.isEmpty()) text = driver;
    return text;
}

} // namespace

FleetFault ClassifyFleetFault(const QString& sqlState, const QString& text) {
    FleetFault f;
    // Line breaks and runs of blanks become single blanks before the search, so a phrase that
    // libpq wrapped over two lines still matches.
    f.detail = text.simplified();
    if (f.detail.isEmpty()) f.detail = QStringLiteral("the driver gave no reason");
    // The code goes before the words because an SQLSTATE is the same in whatever language the
    // server writes its messages.
    if (!sqlState.isEmpty())
        for (const StateClass& s : kStates)
            if (sqlState.startsWith(QLatin1String(s.prefix))) {
                f.kind = s.kind;
                f.what = QString::fromUtf8(s.what);
                return f;
            }
    // Also reached with a code that no row above covers, so its message still gets a chance to be
    // recognised.
    for (const Sign& s : kSigns)
        if (f.detail.contains(QLatin1String(s.text))) {
            f.kind = s.kind;
            f.what = QString::fromUtf8(s.what);
            return f;
        }
    // Anything else the server said about a statement comes back when it is sent again.
    f.kind = sqlState.isEmpty() ? FleetFault::Outage : FleetFault::Setting;
    // For example, 22001 begins with none of the listed prefixes; if its message holds no known
    // phrase either, it ends as a Setting with "it refused a statement (SQLSTATE 22001)".
    f.what = sqlState.isEmpty() ? QStringLiteral("the connection failed")
                                : QStringLiteral("it refused a statement (SQLSTATE %1)").arg(sqlState);
    return f;
}

FleetFault ClassifyFleetFault(const QSqlError& error) {
    return ClassifyFleetFault(error.nativeErrorCode(), OneLine(error));
}

QString DescribeFleetFault(const FleetFault& f, const QString& server, const QString& spool) {
    switch (f.kind) {
    // No fault gives an empty string.
    case FleetFault::None:
        break;
    case FleetFault::Outage:
        // All values go into one arg() call, which fills the places in a single pass: a "%1"
        // inside the server's own words is left as it stands. Chained calls would replace it.
        return QStringLiteral(
                   "the fleet's server %1 cannot be reached: %2 (%3): results are kept in the local "
                   "store %4 and forwarded when it is back")
            .arg(server, f.what, f.detail, spool);
    case FleetFault::Setting:
        return QStringLiteral("the fleet's server %1 cannot be used: %2 (%3): a setting to mend (--results, "
                              "the files it names, or the server's roles and grants); results are kept in "
                              "the local store %4 and not forwarded until then")
            .arg(server, f.what, f.detail, spool);
    // Nothing is sent because FleetLink::Forward returns before reading any row when Connect
    // fails.
    case FleetFault::Untrusted:
        return QStringLiteral("the fleet's server %1 is not trusted: %2 (%3): either the URL names the wrong "
                              "authority or host, or someone is in between; nothing is sent to it, results "
                              "are kept in the local store %4")
            .arg(server, f.what, f.detail, spool);
    // Set by FleetLink::Forward, not by the classifiers. The path follows directly on the words
    // about the local store, so here %3 is the spool and %4 the detail, the reverse of the other
    // sentences.
    case FleetFault::Spool:
        return QStringLiteral("the results cannot be forwarded to the fleet's server %1: %2 %3 (%4); tried "
                              "again in a while")
            .arg(server, f.what, spool, f.detail);
    }
    return {};
}

// Expects a fault for which Lasting() holds: any kind but Untrusted is worded as a setting to
// mend.
QString DescribeFleetFaultAtStart(const FleetFault& f, const QString& server) {
    if (f.kind == FleetFault::Untrusted)
        return QStringLiteral("the fleet's server %1 is not trusted: %2 (%3): either the URL names the wrong "
                              "authority or host, or someone is in between")
            .arg(server, f.what, f.detail);
    return QStringLiteral("the fleet's server %1 cannot be used: %2 (%3): a setting to mend (--results, the "
                          "files it names, or the server's roles and grants)")
        .arg(server, f.what, f.detail);
}
