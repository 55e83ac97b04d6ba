#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/ports/PortIdentity.h"

// How one device's run ended. `Listed` is the success of a directory run, `Accepted` that of an
// update; `Interrupted` is a run stopped by the operator (Ctrl-C) before it was done.
enum class DeviceResult {
    Listed,
    Accepted,
    Refused,
    NotListed,
    NoCard,
    CardBusy,
    NoAnswer,
    Lost,
    CannotOpen,
    Interrupted,
};

// The name a script reads: "accepted", "no-card", ...
QString ResultName(DeviceResult result);
// The exit status the result stands for; 0 for success.
int ExitCodeOf(DeviceResult result);
// Of several devices the most serious result decides the exit status.
int Severity(DeviceResult result);
bool IsSuccess(DeviceResult result);

// Exit statuses besides the results' own.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1; // nothing was run: the confirmation was declined, a simulated
                                       // device could not start, no port was found
inline constexpr int kExitUsage = 2;
// The results could not be written to standard output (a full disk, a closed pipe): whatever the
// devices did, the caller has not been told, so this outranks every result.
inline constexpr int kExitOutput = 9;

// A command line as it went out, with when it went out and when the sequencer's timing says it
// should have (both in milliseconds since the device's session began).
struct SentCommand {
    QString command;
    double atMs = 0;
    double nominalMs = 0;
};

// A reply line as it arrived (commands the device sent back are not listed).
struct ReceivedAnswer {
    QString line;
    double atMs = 0;
};

struct DeviceReport {
    int portNo = 0;
    QString path;
    PortIdentity identity;
    QString version;   // what the device's "VR" answer says after the keyword
    QStringList files; // the accepted update files, as listed
    QString file;      // the file chosen for the update
    DeviceResult result = DeviceResult::NoAnswer;
    QString message; // why it failed, or where it was stopped
    double elapsedMs = 0;
    QList<SentCommand> sent;
    QList<ReceivedAnswer> answers;
    QStringList notes; // what the serial layer said about this device (another program on it, a loss)
};
