#include "results/RunRecording.h"

#include <QCoreApplication>

#include "platform/text/EscapedText.h"
#include "platform/text/WallTime.h"
#include "results/StoreLocation.h"

namespace {

// How long a start waits for the fleet's server to answer: the connection's own time-out (5 s unless
// the URL says otherwise), and the TLS handshake and the login after it.
constexpr int kFirstContactMs = 8000;

// `say` on the thread of `anchor`, whichever thread has something to say; what is still on its way
// when the anchor goes is dropped with it.
std::function<void(const QString&)> OnThreadOf(QObject* anchor, const RunRecording::Say& say) {
    return [anchor, say](const QString& message) {
        QMetaObject::invokeMethod(
            anchor, [say, message] { say(message); }, Qt::QueuedConnection);
    };
}

} // namespace

std::unique_ptr<RunRecording> RunRecording::Open(const QString& results, const QString& station,
                                                 QString programVersion, Say say, QString* usageError) {
    ResultsChoice choice;
    if (!ParseResultsChoice(results, &choice, usageError)) return nullptr;
    if (!station.isEmpty())
        if (const QString fault = StationNameFault(station); !fault.isEmpty()) {
            *usageError = fault;
            return nullptr;
        }
    std::unique_ptr<RunRecording> r(new RunRecording());
    r->origin_ = NewRecordOrigin(station, programVersion);
    r->say_ = std::move(say);
    r->anchor_ = std::make_unique<QObject>();
    if (choice.kind == ResultsChoice::None) {
        r->log_ = std::make_unique<ResultLog>();
        return r;
    }
    QString error;
    ResultStore::Opening opening;
    std::unique_ptr<ResultStore> store = ResultStore::Open(choice.file, &error, &opening);
    if (!store) {
        r->say_(QStringLiteral("results are not recorded: %1").arg(error));
        r->log_ = std::make_unique<ResultLog>(error);
        return r;
    }
    if (!opening.keptAside.isEmpty())
        r->say_(QStringLiteral("the results store %1 was damaged: it was kept as %2, and a new one is begun "
                               "(what it remembered of updated devices is in the old file only)")
                    .arg(choice.file, opening.keptAside));
    for (const ResultRecord& cut : opening.cutOff)
        r->say_(QStringLiteral("an earlier attempt was cut off as its update command went out: %1 at %2, "
                               "file \"%3\", begun %4 by %5 (record %6); whether the device took the update "
                               "is not known")
                    .arg(EscapedText(cut.identity), EscapedText(cut.path), EscapedText(cut.file),
                         IsoTime(cut.started), EscapedText(cut.command), cut.uid));
    r->cutOff_ = opening.cutOff;
    r->log_ = std::make_unique<ResultLog>(std::move(store));
    // Said once, as it happens (each line that is not recorded carries its own note).
    r->log_->SetFirstFault([say = OnThreadOf(r->anchor_.get(), r->say_)](const QString& note) {
        say(note + QStringLiteral(" (each result not recorded says so in its notes)"));
    });
    if (choice.kind == ResultsChoice::Fleet) {
        FleetAddress address;
        ParseFleetUrl(choice.fleetUrl, &address, &error); // checked by ParseResultsChoice
        if (!address.unverified.isEmpty())
            r->say_(
                QStringLiteral("the link to the fleet's server %1 is not verified (%2): someone in between "
                               "could read and change the results; use sslmode=verify-full with "
                               "sslrootcert")
                    .arg(choice.fleetDescription, address.unverified));
        r->fleetDescription_ = choice.fleetDescription;
        r->fleet_ = std::make_unique<FleetLink>(*r->log_->Store(), address, choice.fleetDescription,
                                                OnThreadOf(r->anchor_.get(), r->say_));
        r->log_->SetWritten([fleet = r->fleet_.get()] { fleet->Kick(); });
        r->fleet_->Kick(); // what an earlier run left in the spool goes first
        // A setting to mend is said now and nothing runs: a shift of results that never reach the
        // fleet is found at its end otherwise. An outage is waited out, the rows kept.
        const FleetFault first = r->fleet_->FirstContact(kFirstContactMs);
        if (first.Lasting()) {
            *usageError = DescribeFleetFaultAtStart(first, choice.fleetDescription);
            return nullptr;
        }
    }
    return r;
}

std::unique_ptr<RunRecording> RunRecording::Unrecorded(const QString& fault, const QString& station,
                                                       QString programVersion) {
    std::unique_ptr<RunRecording> r(new RunRecording());
    r->origin_ = NewRecordOrigin(station, programVersion);
    r->anchor_ = std::make_unique<QObject>();
    r->log_ = std::make_unique<ResultLog>(fault);
    return r;
}

RunRecording::~RunRecording() {
    fleet_.reset(); // before the spool it reads
    log_.reset();
    anchor_.reset(); // after every thread that could say something through it
}

bool RunRecording::Finish(int fleetWaitMs) {
    if (fleet_) {
        QString error;
        const int left = fleet_->Drain(fleetWaitMs, &error);
        QCoreApplication::processEvents(); // the link's notices so far
        if (left > 0)
            say_(QStringLiteral("%1 not on the fleet's server %2 yet (%3): kept in the local store %4, they "
                                "go with the next run")
                     .arg(left == 1 ? QStringLiteral("1 result is")
                                    : QStringLiteral("%1 results are").arg(left))
                     .arg(fleetDescription_, error, log_->Store()->Path()));
    }
    QCoreApplication::processEvents(); // a fault said from another thread
    return !log_->Failed();
}
