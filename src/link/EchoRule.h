#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// A device (or a converter in between) may send each command line back before it answers. Such a
// copy is not an answer: the copy of "SD UPD <name>" would read as an acceptance.

// The line a device that sends `sent` back would give us: at most the first 256 bytes of it (what a
// reply line holds), decoded through the ANSI code page.
QString ReturnedLine(const QByteArray& sent);

// Whether the received reply line is the command at the head of the queue sent back. Only a command
// that has gone out on the line can come back; `headSent` says whether it has.
bool IsEchoOfCommand(QStringView received, const QString& headCommand, bool headSent);
