#include "link/ReplyReaders.h"

#include "link/TextPos.h"

bool IsDirListingLine(QStringView line) {
    return KeywordAt1Or3(u"SD DIR", line);
}

DirReply ReadDirReply(QStringView line, bool pickupAll) {
    DirReply reply;
    if (KeywordAt1Or3(u"VR", line)) reply.version = line.mid(Pos(u"VR", line) + 1).trimmed().toString();
    if (!IsDirListingLine(line)) return reply;
    reply.listing = ClassifyDirLine(line);
    if (reply.listing == DirLineKind::Entry) {
        reply.field = NameFieldOf(line);
        reply.accepted = IsAcceptedUpdateFile(reply.field, pickupAll);
    }
    return reply;
}

DirReply DirRunReader::Read(QStringView line) {
    DirReply reply = ReadDirReply(line, pickupAll_);
    switch (reply.listing) {
    case DirLineKind::End:
        outcome_ = RunOutcome::Listed;
        break;
    case DirLineKind::NoCard:
        outcome_ = RunOutcome::NoCard;
        break;
    case DirLineKind::CardBusy:
        outcome_ = RunOutcome::CardBusy;
        break;
    case DirLineKind::Entry:
        if (reply.accepted) files_.append(reply.field);
        break;
    case DirLineKind::Other:
        break;
    }
    return reply;
}

UpdateReply ReadUpdateReply(QStringView line, bool updateAtHead) {
    if (!updateAtHead) return {};
    return {IsUpdateAcceptance(line), IsUpdateRefusal(line)};
}

UpdateReply UpdateRunReader::Read(QStringView line, bool updateAtHead) {
    const UpdateReply reply = ReadUpdateReply(line, updateAtHead);
    if (reply.accepted) outcome_ = RunOutcome::Accepted;
    if (reply.refused) outcome_ = RunOutcome::Refused;
    return reply;
}
