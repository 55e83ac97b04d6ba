#include "cli/Recording.h"

#include <QCoreApplication>
#include <QSysInfo>

#include "cli/Console.h"
#include "platform/text/EscapedText.h"
#include "results/StoreLocation.h"

QString Recording::ProgramVersion() {
    return QStringLiteral("tessaro-update " TESSARO_UPDATE_VERSION);
}

std::unique_ptr<Recording> Recording::Open(const CliOptions& options, ExitStatus* status) {
    ResultsChoice choice;
    QString error;
    if (!ParseResultsChoice(options.results, &choice, &error)) {
        console::Error(error);
        *status = ExitStatus::Usage;
        return nullptr;
    }
    std::unique_ptr<Recording> r(new Recording());
    r->host_ = QSysInfo::machineHostName();
    if (choice.kind == ResultsChoice::None) {
        r->log_ = std::make_unique<ResultLog>();
        return r;
    }
    ResultStore::Opening opening;
    std::unique_ptr<ResultStore> store = ResultStore::Open(choice.file, &error, &opening);
    if (!store) {
        console::Error(QStringLiteral("results are not recorded: %1").arg(error));
        r->log_ = std::make_unique<ResultLog>(error);
        return r;
    }
    if (!opening.keptAside.isEmpty())
        console::Error(
            QStringLiteral("the results store %1 was damaged: it was kept as %2, and a new one is begun "
                           "(what it remembered of updated devices is in the old file only)")
                .arg(choice.file, opening.keptAside));
    for (const ResultRecord& cut : opening.cutOff)
        console::Error(
            QStringLiteral("an earlier attempt was cut off as its update command went out: %1 at %2, "
                           "file \"%3\", begun %4 by %5 (record %6); whether the device took the update "
                           "is not known")
                .arg(EscapedText(cut.identity), EscapedText(cut.path), EscapedText(cut.file),
                     IsoTime(cut.started), EscapedText(cut.command), cut.uid));
    r->log_ = std::make_unique<ResultLog>(std::move(store));
    // Said once, as it happens (each line that is not recorded carries its own note).
    r->log_->SetFirstFault([](const QString& note) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [note] {
                console::Error(note + QStringLiteral(" (each result not recorded says so in its notes)"));
            },
            Qt::QueuedConnection);
    });
    if (choice.kind == ResultsChoice::Fleet) {
        FleetAddress address;
        ParseFleetUrl(choice.fleetUrl, &address, &error); // checked by ParseResultsChoice
        r->fleetDescription_ = choice.fleetDescription;
        r->fleet_ = std::make_unique<FleetLink>(
            *r->log_->Store(), address, choice.fleetDescription, [](const QString& notice) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [notice] { console::Error(notice); }, Qt::QueuedConnection);
            });
        r->log_->SetWritten([fleet = r->fleet_.get()] { fleet->Kick(); });
        r->fleet_->Kick(); // what an earlier run left in the spool goes first
    }
    return r;
}

Recording::~Recording() {
    fleet_.reset(); // before the spool it reads
}

ExitStatus Recording::Finish(ExitStatus status) {
    if (fleet_) {
        QString error;
        const int left = fleet_->Drain(10000, &error);
        QCoreApplication::processEvents(); // the link's notices so far
        if (left > 0)
            console::Error(
                QStringLiteral(
                    "%1 not on the fleet's server %2 yet (%3): kept in the local store %4, they go "
                    "with the next run")
                    .arg(left == 1 ? QStringLiteral("1 result is")
                                   : QStringLiteral("%1 results are").arg(left))
                    .arg(fleetDescription_, error, log_->Store()->Path()));
    }
    QCoreApplication::processEvents(); // a fault said from another thread
    return log_->Failed() ? Worse(status, ExitStatus::NotRecorded) : status;
}
