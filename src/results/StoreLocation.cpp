/*
 * Turns the text of --results into a choice of store, and a fleet URL into the parts and libpq
 * options of a connection. ParseResultsChoice sorts the value by its form and lets ParseFleetUrl
 * judge a URL, though it keeps only the text, which is parsed again when the link is made. Both
 * fill a local value and copy it out at the end, so a refused input leaves the caller's result
 * untouched and sets only the error.
 */
#include "results/StoreLocation.h"

#include <QDir>
#include <QUrlQuery>

#include "platform/process/UserFolders.h"

namespace {

const QString kFileName = QStringLiteral("results.sqlite");

bool IsFleetUrl(const QString& value) {
    return value.startsWith(QLatin1String("postgresql://")) || value.startsWith(QLatin1String("postgres://"));
}

// The options of the URL passed on to libpq as they are: the link's TLS, the station's certificate
// as its login, and the connection's own settings.
const QStringList kPassedOptions = {
    QStringLiteral("sslmode"),          QStringLiteral("sslrootcert"), QStringLiteral("sslcert"),
    QStringLiteral("sslkey"),           QStringLiteral("sslcrl"),      QStringLiteral("connect_timeout"),
    QStringLiteral("application_name"),
};

const QStringList kSslModes = {QStringLiteral("disable"),   QStringLiteral("allow"),
                               QStringLiteral("prefer"),    QStringLiteral("require"),
                               QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

// A server on this machine: a socket folder, or the loopback address. Anything else is reached over
// a network, where someone in between can listen and answer.
bool IsLocalHost(const QString& host) {
    return host.isEmpty() || host.startsWith(u'/') || host == QLatin1String("localhost") ||
           host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
}

// A value as libpq's connection string takes it: quoted, its quotes and backslashes escaped.
QString Quoted(QString value) {
    // Backslashes go first: done after the quotes, this would double the backslash just put before
    // each quote and end the value early. The text it's becomes 'it\'s'.
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + value + u'\'';
}

} // namespace

QString DefaultStorePath(const QProcessEnvironment& environment) {
    // systemd may give several folders, separated by colons: the first is the service's own.
    const QString state = environment.value(QStringLiteral("STATE_DIRECTORY")).section(u':', 0, 0);
    // "/var/lib/a:/var/lib/b" gives /var/lib/a/results.sqlite, with no subfolder. Unset or empty,
    // the variable leaves the choice to the user's state folder.
    if (!state.isEmpty()) return QDir(state).filePath(kFileName);
    return QDir(UserStateFolder(environment)).filePath(QStringLiteral("tessaro-update/") + kFileName);
}

bool ParseFleetUrl(const QString& text, FleetAddress* address, QString* error) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !IsFleetUrl(text)) {
        *error = QStringLiteral("not a PostgreSQL URL (postgresql://user@host/database)");
        return false;
    }
    if (!url.password().isEmpty()) {
        *error =
            QStringLiteral("the URL carries a password, which every user of this machine can read on the "
                           "command line: put it in ~/.pgpass (or the file PGPASSFILE names), or PGPASSWORD "
                           "in the service's environment file");
        return false;
    }
    FleetAddress a;
    a.user = url.userName();
    a.host = url.host();
    a.port = url.port(5432);
    // Drops the leading slash: "/results" names the database results. A path of "/" or none leaves
    // it empty, which is refused once the options are read.
    a.database = url.path().mid(1);
    QStringList options;
    bool timeoutGiven = false;
    const QUrlQuery query(url);
    // Fully decoded, so that host=%2Frun%2Fpostgresql arrives as /run/postgresql. An option's host
    // or port replaces the one before the path, which is how a socket folder can be named.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            a.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            // QUrl has checked only the port in the authority; this one is plain text, so words, 0
            // and 70000 are turned away here.
            a.port = value.toInt(&ok);
            if (!ok || a.port <= 0 || a.port > 65535) {
                *error = QStringLiteral("the URL's port is not a port number: %1").arg(value);
                return false;
            }
        } else if (key == QLatin1String("password") || key == QLatin1String("sslpassword")) {
            *error =
                QStringLiteral("the URL carries a password, which every user of this machine can read on "
                               "the command line: put it in ~/.pgpass or PGPASSFILE instead");
            return false;
        } else if (kPassedOptions.contains(key)) {
            // Compared exactly, so a misspelt mode is refused before any connection is tried.
            if (key == QLatin1String("sslmode") && !kSslModes.contains(value)) {
                *error = QStringLiteral("the URL's sslmode \"%1\" is none of %2")
                             .arg(value, kSslModes.join(QStringLiteral(", ")));
                return false;
            }
            // Qt hands the options to libpq with each ";" made a blank: a value cannot hold one.
            if (value.contains(u';')) {
                *error = QStringLiteral("the URL's %1 holds a \";\", which cannot be passed on").arg(key);
                return false;
            }
            if (key == QLatin1String("sslmode")) a.sslmode = value;
            if (key == QLatin1String("connect_timeout")) timeoutGiven = true;
            options.append(key + u'=' + Quoted(value));
        } else {
            *error = QStringLiteral("the URL's option \"%1\" is not one this program passes on (host, port, "
                                    "%2)")
                         .arg(key, kPassedOptions.join(QStringLiteral(", ")));
            return false;
        }
    }
    if (a.database.isEmpty()) {
        *error = QStringLiteral("the URL names no database (postgresql://user@host/database)");
        return false;
    }
    // Without this option libpq sets no limit of its own on how long a connection attempt may
    // take.
    if (!timeoutGiven) options.append(QStringLiteral("connect_timeout='5'"));
    // Decided after the loop, since a host option may have changed where the server is. For
    // db.example, no sslmode becomes verify-full, while sslmode=require is kept and noted in
    // unverified. A local host gets neither a default nor a note.
    if (!IsLocalHost(a.host)) {
        if (a.sslmode.isEmpty()) {
            a.sslmode = QStringLiteral("verify-full");
            options.append(QStringLiteral("sslmode='verify-full'"));
        } else if (a.sslmode == QLatin1String("verify-ca")) {
            a.unverified =
                QStringLiteral("sslmode=verify-ca checks the certificate, not that it is the host's");
        } else if (a.sslmode != QLatin1String("verify-full")) {
            a.unverified = QStringLiteral("sslmode=%1 checks no certificate").arg(a.sslmode);
        }
    }
    // For db.example with only sslrootcert=/etc/ca.crt given, this is
    // sslrootcert='/etc/ca.crt';connect_timeout='5';sslmode='verify-full'.
    a.options = options.join(u';');
    *address = a;
    return true;
}

QString FleetUrlShown(const QString& text) {
    QUrl url(text);
    url.setPassword(QString());
    url.setQuery(QString());
    return url.toString(QUrl::RemovePassword | QUrl::RemoveQuery);
}

bool ParseResultsChoice(const QString& value, ResultsChoice* choice, QString* error,
                        const QProcessEnvironment& environment) {
    ResultsChoice c;
    // The order of the tests matters: fleet URLs are taken out before the "://" test, which
    // catches other schemes that would otherwise become file names. Since "none" is a word of its
    // own here, a file of that name has to be given as ./none.
    if (value.isEmpty()) {
        c.kind = ResultsChoice::Default;
        c.file = DefaultStorePath(environment);
    } else if (value == QLatin1String("none")) {
        c.kind = ResultsChoice::None;
    } else if (IsFleetUrl(value)) {
        FleetAddress address;
        if (!ParseFleetUrl(value, &address, error)) {
            *error = QStringLiteral("--results: ") + *error;
            return false;
        }
        c.kind = ResultsChoice::Fleet;
        // The fleet's rows go through the same local file as the default choice, so what one run
        // leaves there is found by the next.
        c.file = DefaultStorePath(environment);
        c.fleetUrl = value;
        c.fleetDescription = FleetUrlShown(value);
    } else if (value.contains(QLatin1String("://"))) {
        *error = QStringLiteral("--results: \"%1\" is neither a file nor a postgresql:// URL").arg(value);
        return false;
    } else {
        c.kind = ResultsChoice::File;
        c.file = value;
    }
    *choice = c;
    return true;
}
