/*
 * Turns reply lines into the outcome of a run. Each reader has a stateless function judge the
 * line, then folds the result into its own state, where a later deciding line replaces an earlier
 * one. A listing line is judged by its text alone, while an update answer also depends on where
 * the run stands.
 */
#include "link/ReplyReaders.h"

#include "link/Runs.h"
#include "link/TextPos.h"

bool IsDirListingLine(QStringView line) {
    return KeywordAt1Or3(u"SD DIR", line);
}

DirReply ReadDirReply(QStringView line, bool pickupAll) {
    DirReply reply;
    // Pos counts from 1, so adding 1 gives the index just past "VR": "VR 2.10" is cut at index 2
    // and trimmed to "2.10".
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

namespace {

// The words of every command the runs send, but the update command's.
QStringList OtherCommandWords() {
    QStringList words;
    // The empty name only shapes the update command, which the loop leaves out; "VR", "SD DIR" and
    // "SD PST" remain.
    const RunPlan update = UpdateRun(QString());
    for (const RunPlan& run : {DirRun(), update})
        for (const RunCommand& c : run.commands)
            if (!c.command.isEmpty() && c.command != update.replyCommand && !words.contains(c.command))
                words.append(c.command);
    return words;
}

} // namespace

bool IsAnswerToAnotherCommand(QStringView line) {
    static const QStringList words = OtherCommandWords();
    for (const QString& w : words)
        if (line.startsWith(w) && (line.size() == w.size() || line[w.size()] == u' ')) return true;
    return false;
}

UpdateReply ReadUpdateReply(QStringView line, bool updateAtHead) {
    if (!updateAtHead || IsAnswerToAnotherCommand(line)) return {};
    return {IsUpdateAcceptance(line), IsUpdateRefusal(line)};
}

UpdateReply UpdateRunReader::Read(QStringView line, UpdatePhase phase) {
    const UpdateReply reply = ReadUpdateReply(line, phase != UpdatePhase::Before);
    if (reply.accepted) outcome_ = RunOutcome::Accepted;
    if (reply.refused) outcome_ = RunOutcome::Refused;
    // A line that decides nothing leaves the mark of the last counted answer alone.
    if (reply.accepted || reply.refused) late_ = phase == UpdatePhase::After;
    return reply;
}
