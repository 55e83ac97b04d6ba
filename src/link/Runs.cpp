/*
 * Builds the command lists of the two runs and encodes their lines.
 */
#include "link/Runs.h"

#include "platform/text/AnsiText.h"

namespace {
const QString kShortWindow = QStringLiteral("[1](100)");
// With three ticks and the arm interval, the next send comes after 3100 ms here, against 400 ms
// for the short window.
const QString kListingWindow = QStringLiteral("[1](1000)");
} // namespace

RunPlan DirRun() {
    RunPlan plan;
    plan.commands = {
        {QString(), kShortWindow},
        {QStringLiteral("VR"), kShortWindow},
        {QStringLiteral("SD DIR"), kListingWindow},
        {QString(), kShortWindow},
    };
    return plan;
}

RunPlan UpdateRun(const QString& nameField) {
    RunPlan plan;
    // Set before the list, which reuses it, so the queued line and the command whose answers
    // decide are identical.
    plan.replyCommand = QStringLiteral("SD UPD ") + nameField;
    plan.commands = {
        {QStringLiteral("SD PST"), kShortWindow},
        {plan.replyCommand, kShortWindow},
        {QString(), kShortWindow},
    };
    return plan;
}

bool IsPauseCommand(QStringView command) {
    return command.contains(u"wait", Qt::CaseSensitive);
}

QByteArray CommandBytes(const QString& command) {
    return AnsiEncode(command);
}
