#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "station/StationCore.h"

// What the station prints. One JSON object per finished device: the object `update --json` gives, plus
// seq (the station's line number), host, station, run (where the line is recorded: station, run and seq
// name it across restarts), identity, identity_rule, usb_port and, with --verify, verify
// ("back", "not-back", "not-checked"), version_before and version_after.
// The station is named by `stationName`, else by the name its record carries, else by its host.
QJsonObject StationJson(const StationResult& result, const QString& hostName,
                        const QString& stationName = {});
// What became of a verification, as the JSON lines and the records name it: "back", "not-back",
// "not-checked"; empty when none was asked.
QString VerifyName(StationResult::Verify verify);
// The verification's part of it (verify, version_before, version_after), also for `update --verify`.
void AddVerifyJson(QJsonObject& object, const StationResult& result);
// The plain line's note of the version after the device came back: ` now="2.11"`, or nothing.
QString VerifyText(const StationResult& result);

// How the operator finds a device on the bench: "FTDI FT232R USB UART serial A600 (0403:6001) in USB
// port 1-1.2 at /dev/ttyUSB0"; a device without USB identity by its path.
QString DeviceName(const PortFacts& facts);

// Why a device is held: its last attempt (when, which record) was cut off as its update command went
// out, so nothing is sent until the operator, having checked it, says run it (--rerun-cut-off).
QString HeldMessage(const StationRecall& cutOff);

// One line per finished device for a reader that is not a program: "#12 accepted FTDI ... version ...".
// A failure says FAILED first, so that it stands out in a log.
QString StationLine(const StationResult& result);

// The live view's lines: one per device in progress (what, where, and how long unless `withTime` is
// false: a terminal that scrolls shows a line again each time it changes).
QStringList StationLiveLines(const QList<StationCore::Active>& running, double nowMs, bool withTime = true);
// The tally as one line of at most `columns` characters where it can be (0: no limit): the words in
// full, or a short form that keeps every figure on a narrow terminal.
QString TallyLine(const StationCore::Tally& tally, int inProgress, int columns = 0);

// The rule that names a unit, in one clause for the station's banner.
QString UnitRuleText(UnitRule rule);
