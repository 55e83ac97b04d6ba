/*
 * Maps a device's result to the name a script reads and to a process exit code. The exit code is
 * the base of the rest: Severity returns it as the rank and IsSuccess compares it with kExitOk, so
 * changing a code also changes which result wins and what counts as success.
 */
#include "cli/DeviceReport.h"

QString ResultName(DeviceResult result) {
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
    }
    // Reached only by a value that no case names; ExitCodeOf answers such a value with
    // kExitFailure.
    return QStringLiteral("unknown");
}

int ExitCodeOf(DeviceResult result) {
    switch (result) {
    case DeviceResult::Listed:
    case DeviceResult::Accepted:
    case DeviceResult::AlreadyUpdated:
        return kExitOk;
    case DeviceResult::Refused:
        return 3;
    case DeviceResult::NotListed:
        return 4;
    case DeviceResult::NoCard:
    case DeviceResult::CardBusy:
        // Both card results share this code, so only ResultName tells them apart.
        return 5;
    case DeviceResult::NoAnswer:
        return 6;
    case DeviceResult::Lost:
        return 7;
    case DeviceResult::CannotOpen:
        return 8;
    case DeviceResult::NotBack:
        return 10;
    case DeviceResult::Interrupted:
        return 130;
    }
    return kExitFailure;
}

// With one device refused (3) and another silent (6), the larger value 6 decides.
int Severity(DeviceResult result) {
    // The exit codes grow with seriousness: a run that was stopped outranks a device that could not
    // be reached, which outranks one that answered "no".
    return ExitCodeOf(result);
}

bool IsSuccess(DeviceResult result) {
    return ExitCodeOf(result) == kExitOk;
}
