/*
 * Maps a device's result to its script name and sorts results into successes and failures that may
 * be retried. The functions keep no state and depend only on their argument.
 */
#include "sessions/DeviceReport.h"

QString ResultName(DeviceResult result) {
    // There is no default case, so a compiler that checks enum switches can point out a result
    // added without a name. The return after the switch serves values outside the enum.
    switch (result) {
    case DeviceResult::Listed:
        return QStringLiteral("listed");
    case DeviceResult::Accepted:
        return QStringLiteral("accepted");
    case DeviceResult::Refused:
        return QStringLiteral("refused");
    case DeviceResult::NotListed:
        return QStringLiteral("not-listed");
    case DeviceResult::NoCard:
        return QStringLiteral("no-card");
    case DeviceResult::CardBusy:
        return QStringLiteral("card-busy");
    case DeviceResult::NoAnswer:
        return QStringLiteral("no-answer");
    case DeviceResult::Lost:
        return QStringLiteral("lost");
    case DeviceResult::CannotOpen:
        return QStringLiteral("cannot-open");
    case DeviceResult::Interrupted:
        return QStringLiteral("interrupted");
    case DeviceResult::AlreadyUpdated:
        return QStringLiteral("already-updated");
    case DeviceResult::NotBack:
        return QStringLiteral("not-back");
    case DeviceResult::Held:
        return QStringLiteral("held");
    }
    return QStringLiteral("unknown");
}

bool IsSuccess(DeviceResult result) {
    return result == DeviceResult::Listed || result == DeviceResult::Accepted ||
           result == DeviceResult::AlreadyUpdated;
}

bool MayRetry(const DeviceReport& report) {
    // Tested before the result because NoAnswer can arise on either side of the update command:
    // silence during the listing may be retried, silence after the command may not.
    if (report.updateSent) return false;
    return report.result == DeviceResult::CannotOpen || report.result == DeviceResult::NoAnswer ||
           report.result == DeviceResult::CardBusy;
}
