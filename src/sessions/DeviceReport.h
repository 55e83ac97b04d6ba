#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "platform/ports/PortIdentity.h"

// How one device's run ended. `Listed` is the success of a directory run, `Accepted` that of an
// update; `Interrupted` is a run stopped by the operator (Ctrl-C) before it was done. The station adds
// `AlreadyUpdated` (a device it updated before came back; nothing was sent), `NotBack` (a device
// that accepted the update did not answer again in time) and `Held` (the last attempt at the device
// was cut off as its update command went out: nothing is sent until the operator says so) and
// `NotRecorded` (the attempt could not be recorded before its update command, which was therefore
// never sent: the device is as it came).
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
    AlreadyUpdated,
    NotBack,
    Held,
    NotRecorded,
};

// The name a script reads: "accepted", "no-card", ...
QString ResultName(DeviceResult result);

// The result of an attempt that was open (its update command on its way) when its program ended: a
// record's result, found when the store is opened again, never a session's.
inline constexpr char16_t kCutOffResult[] = u"cut-off";

// What a result says of the device, wherever it is counted or shown: it passed (listed, or accepted
// the update), it failed, the station decided nothing about it (updated before: nothing was sent), or
// its run was stopped before it decided (by the operator, or its program ended: cut off).
enum class Verdict { Passed, Failed, DecidedNothing, Stopped };

Verdict VerdictOf(DeviceResult result);
// The verdict of a result as records name it, "cut-off" too. A name this program does not know (a
// newer one's) or none (an attempt still open) is no pass: failed.
Verdict VerdictOf(QStringView resultName);
// Whether a result says the device took its update: it accepted it (and came back, or not).
bool TookUpdate(QStringView resultName);

// Whether an attempt with this result decides a unit's yield: it sent the update command or failed
// trying (accepted, refused, no-answer, lost, cannot-open, not-back, ...). Listed, already-updated,
// held, not-recorded, interrupted and cut-off decide nothing, nor does a name this program does not know.
bool DecidesYield(QStringView resultName);
// The names of the results that decide the yield, and of those among them that pass (accepted): the
// lists the store's yield views are made from.
QStringList YieldDecidingResults();
QStringList YieldPassingResults();

// The devices counted by their verdicts, as a station's tally shows them.
struct VerdictTally {
    int passed = 0;
    int failed = 0;
    int alreadyUpdated = 0; // decided nothing: updated before, nothing was sent
    int stopped = 0;        // stopped before it decided (Ctrl-C, the service stopped, cut off): no verdict
    // Decided nothing either, but because its attempt could not be recorded: said apart, never counted
    // as updated before.
    int notRecorded = 0;

    void Count(Verdict verdict);
    // A result's verdict, a record's result name's too (not-recorded apart).
    void Count(DeviceResult result);
    void Count(QStringView resultName);
};

// The device a session runs, whole, as it is given when the session is made: the number it is shown
// with (COM<n>; 0: none), the path its session opens and what the system knows of it. Its report is
// born with all of it; whatever else is to be known of a device from its start belongs here too.
struct SessionDevice {
    int portNo = 0;
    QString path;
    PortIdentity identity;
    // What the operator scanned for the unit (its label), when a station knows it from the start: the
    // record opened before the update command then names the unit, as its last line does.
    QString label{};
};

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
    QStringList notes;       // what the serial layer said about this device (another program on it, a loss)
    QString label;           // what the operator bound to this unit (a scanned barcode), if anything
    int attempt = 1;         // which try at this device this was (a retry counts up)
    bool updateSent = false; // the update command went out: from then on the device may be updating
    QString attemptId;   // the key of this attempt's record (unique); empty for a line with no run of its own
    QDateTime startedAt; // wall-clock time the session began and ended
    QDateTime endedAt;
};

// The report of a run on `device` before anything is known of the run: the device, and no result yet.
DeviceReport ReportOf(const SessionDevice& device);

// Whether a failed run may be tried again by itself: it failed before the update command was sent,
// in a way another try may mend (the port could not be opened, no answer to VR or SD DIR, the card
// busy). Once the update command went out, never: the device may be updating.
bool MayRetry(const DeviceReport& report);
