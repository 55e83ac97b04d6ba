#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

// The line settings the device expects; every run opens the port with them.
struct LineSettings {
    int bitRate = 115200;
    int stopBits = 2;
    int timeOutTransMs = 6000;
    int timeOutReceiveMs = 6000;
};
inline constexpr LineSettings kDeviceLine{};

// The timing of a run. Arming a run, and the end of each reply window, wait kRunArmInterval ms
// before the next send; after a send the sequencer waits kReplyWindowTicks periods of the
// command's option text for the reply.
inline constexpr int kRunArmInterval = 100;
inline constexpr int kReplyWindowTicks = 3;

// What ends every command line on the wire, sent right after the command's own bytes.
inline constexpr char kLineEnd[] = "\r\n";
inline constexpr int kLineEndSize = 2;

// One queued command: the line sent (an empty one is sent too) and its option text such as
// "[1](100)", whose period is one tick of the reply window.
struct RunCommand {
    QString command;
    QString option;
};

// A run: the commands worked off in order between opening and closing the port.
struct RunPlan {
    QList<RunCommand> commands;
    // The command whose answers decide the run: "SD UPD <name>" of an update run; empty when the
    // run is read line by line (Get DIR).
    QString replyCommand;
};

// Get DIR: an empty line, the version, the directory of the card, an empty line.
RunPlan DirRun();
// The update to the name field `nameField` ("1808D   .KRV"): the card is prepared, the update
// command sent, an empty line follows.
RunPlan UpdateRun(const QString& nameField);

// A queued line that holds the sequencer for its period instead of being sent.
bool IsPauseCommand(QStringView command);

// The bytes of a command line on the wire, without kLineEnd (ANSI code page).
QByteArray CommandBytes(const QString& command);

// From one send to the next when no reply ends the wait: the reply window and the arm interval.
inline constexpr int SendToNextSendMs(int period) {
    return kReplyWindowTicks * period + kRunArmInterval;
}
