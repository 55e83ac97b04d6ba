/*
 * Establishes who a run's records come from: checks a station name, falls back to the host name
 * and makes a new run id.
 */
#include "results/RecordOrigin.h"

#include <QSysInfo>
#include <QUuid>

#include "platform/text/EscapedText.h"

// Returns the first fault found. Blanks inside a name are accepted. The length is counted in UTF-8
// bytes, so 32 letters of two bytes each make 64 and are refused.
QString StationNameFault(const QString& name) {
    if (name.trimmed().isEmpty()) return QStringLiteral("--station needs a name");
    if (name.trimmed() != name)
        return QStringLiteral("--station \"%1\": a name begins and ends with no blank")
            .arg(EscapedText(name));
    for (const QChar c : name)
        if (!c.isPrint())
            return QStringLiteral("--station \"%1\": a name holds no control characters")
                .arg(EscapedText(name));
    if (name.toUtf8().size() > kMostStationNameBytes)
        return QStringLiteral("--station: a name is at most %1 bytes long (a fleet's server names its "
                              "login role so)")
            .arg(kMostStationNameBytes);
    return {};
}

QString StationNameOr(const QString& given) {
    return given.isEmpty() ? QSysInfo::machineHostName() : given;
}

QString NewRunId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Does not check the station name; StationNameFault does that separately. With an empty station,
// host and station are the same.
RecordOrigin NewRecordOrigin(const QString& station, const QString& programVersion) {
    RecordOrigin o;
    o.host = QSysInfo::machineHostName();
    o.station = StationNameOr(station);
    o.runId = NewRunId();
    o.programVersion = programVersion;
    return o;
}
