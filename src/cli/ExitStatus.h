#pragma once

#include "sessions/DeviceReport.h"

// The exit statuses of tessaro-update, one table for every command. With several devices the most
// serious wins; the numbers grow with seriousness.
//
//   0    every device succeeded (listed, or accepted the update)
//   1    nothing was run (confirmation declined, no port found, simulated device could not start)
//   2    usage error
//   3    refused: the device refused the update
//   4    not-listed: the file is not in the device's list
//   5    no-card or card-busy
//   6    no-answer
//   7    lost: the device went away during the run
//   8    cannot-open: the port could not be opened
//   9    the results could not be written to standard output (outranks the rest)
//   10   not-back: accepted the update, then did not answer again in time (--verify)
//   11   held: the last attempt at the device was cut off as its update command went out; nothing was
//        sent (--rerun-cut-off runs it)
//   12   the results could not be written to the results store (each line has a note saying so)
//   13   not-recorded: the station could not record the attempt, so it sent no update command
//   130  interrupted (Ctrl-C, SIGTERM, SIGHUP): the devices left unfinished are reported
// The station ends with 0 when stopped with no device unfinished, else 130; 13 when a device was
// not-recorded (and none was left unfinished).
enum class ExitStatus : int {
    Ok = 0,
    Failure = 1,
    Usage = 2,
    Refused = 3,
    NotListed = 4,
    NoCard = 5,
    NoAnswer = 6,
    Lost = 7,
    CannotOpen = 8,
    Output = 9,
    NotBack = 10,
    Held = 11,
    NotRecorded = 12,
    UpdateNotRecorded = 13,
    Interrupted = 130,
};

// The status a device's result stands for; Ok for a success.
ExitStatus StatusOf(DeviceResult result);
// The more serious of two statuses. Output is not ranked here: it replaces whatever the devices did.
ExitStatus Worse(ExitStatus a, ExitStatus b);
// The number the program ends with.
inline int Code(ExitStatus status) {
    return static_cast<int>(status);
}
