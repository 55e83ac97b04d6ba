/*
 * Maps a device's result onto the program's exit status, and picks the more serious of two
 * statuses by comparing their numbers.
 */
#include "cli/ExitStatus.h"

#include <algorithm>

ExitStatus StatusOf(DeviceResult result) {
    switch (result) {
    case DeviceResult::Listed:
    case DeviceResult::Accepted:
    case DeviceResult::AlreadyUpdated:
        return ExitStatus::Ok;
    case DeviceResult::Refused:
        return ExitStatus::Refused;
    case DeviceResult::NotListed:
        return ExitStatus::NotListed;
    case DeviceResult::NoCard:
    case DeviceResult::CardBusy:
        return ExitStatus::NoCard;
    case DeviceResult::NoAnswer:
        return ExitStatus::NoAnswer;
    case DeviceResult::Lost:
        return ExitStatus::Lost;
    case DeviceResult::CannotOpen:
        return ExitStatus::CannotOpen;
    case DeviceResult::NotBack:
        return ExitStatus::NotBack;
    case DeviceResult::Held:
        return ExitStatus::Held;
    case DeviceResult::NotRecorded:
        // The device result NotRecorded becomes status 13; ExitStatus::NotRecorded, 12, is about
        // the results store.
        return ExitStatus::UpdateNotRecorded;
    case DeviceResult::Interrupted:
        return ExitStatus::Interrupted;
    }
    // Reached only by a value outside the cases; with no default label the compiler can warn about
    // an enumerator left out.
    return ExitStatus::Failure;
}

ExitStatus Worse(ExitStatus a, ExitStatus b) {
    return Code(a) >= Code(b) ? a : b;
}
