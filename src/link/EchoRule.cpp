/*
 * Recognises a command sent back by encoding it again and cutting it to 256 bytes, because a
 * longer echo arrives as several pieces.
 */
#include "link/EchoRule.h"

#include "link/ReplyLineBuffer.h"
#include "platform/text/AnsiText.h"

#include <algorithm>

QString ReturnedLine(const QByteArray& sent) {
    return AnsiDecode(
        QByteArrayView(sent).first(std::min<qsizetype>(sent.size(), ReplyLineBuffer::kCapacity)));
}

bool IsEchoOfCommand(QStringView received, const QString& headCommand, bool headSent) {
    return headSent && received == ReturnedLine(AnsiEncode(headCommand));
}
