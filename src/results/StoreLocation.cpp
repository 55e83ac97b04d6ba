#include "results/StoreLocation.h"

#include <QDir>
#include <QUrlQuery>

#include "platform/process/UserFolders.h"

namespace {

const QString kFileName = QStringLiteral("results.sqlite");

bool IsFleetUrl(const QString& value) {
    return value.startsWith(QLatin1String("postgresql://")) || value.startsWith(QLatin1String("postgres://"));
}

} // namespace

QString DefaultStorePath(const QProcessEnvironment& environment) {
    // systemd may give several folders, separated by colons: the first is the service's own.
    const QString state = environment.value(QStringLiteral("STATE_DIRECTORY")).section(u':', 0, 0);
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
    a.database = url.path().mid(1);
    QStringList options;
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            a.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            a.port = value.toInt(&ok);
            if (!ok || a.port <= 0 || a.port > 65535) {
                *error = QStringLiteral("the URL's port is not a port number: %1").arg(value);
                return false;
            }
        } else if (key == QLatin1String("password")) {
            *error =
                QStringLiteral("the URL carries a password, which every user of this machine can read on "
                               "the command line: put it in ~/.pgpass or PGPASSFILE instead");
            return false;
        } else if (key == QLatin1String("sslmode") || key == QLatin1String("connect_timeout") ||
                   key == QLatin1String("application_name") || key == QLatin1String("sslrootcert")) {
            options.append(key + u'=' + value);
        } else {
            *error = QStringLiteral("the URL's option \"%1\" is not one this program passes on (host, port, "
                                    "sslmode, sslrootcert, connect_timeout, application_name)")
                         .arg(key);
            return false;
        }
    }
    if (a.database.isEmpty()) {
        *error = QStringLiteral("the URL names no database (postgresql://user@host/database)");
        return false;
    }
    if (!options.join(u';').contains(QLatin1String("connect_timeout")))
        options.append(QStringLiteral("connect_timeout=5"));
    a.options = options.join(u';');
    *address = a;
    return true;
}

bool ParseResultsChoice(const QString& value, ResultsChoice* choice, QString* error,
                        const QProcessEnvironment& environment) {
    ResultsChoice c;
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
        c.file = DefaultStorePath(environment);
        c.fleetUrl = value;
        QUrl shown(value);
        shown.setQuery(QString());
        c.fleetDescription = shown.toString();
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
