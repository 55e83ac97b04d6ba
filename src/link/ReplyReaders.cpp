/*
 * Reads the device's reply lines and works out what a run came to. ReadDirReply and
 * ReadUpdateReply judge a single line; the two reader classes pass each line through them and keep
 * what decides the run. Lines must come in the order received: a later end of a listing replaces
 * an earlier one, while an update keeps its first refusal and its first acceptance.
 */
#include "link/ReplyReaders.h"

#include "link/Runs.h"
#include "link/TextPos.h"

bool IsDirListingLine(QStringView line) {
    return KeywordAt1Or3(u"SD DIR", line);
}

DirReply ReadDirReply(QStringView line, bool pickupAll) {
    DirReply reply;
    // Pos counts from 1, so Pos + 1 is the 0-based index just past the two letters: "VR 2.10"
    // gives mid(2), trimmed to "2.10".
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
    const RunPlan update = UpdateRun(QString());
    // Empty commands must stay out: every line starts with an empty word, so a line with a blank
    // in front would pass for another command's answer.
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
    // "SD PST OK" has its first blank at position 3 and would read as an acceptance, so answers to
    // other commands are sorted out before the forms are tested.
    if (!updateAtHead || IsAnswerToAnotherCommand(line)) return {};
    return {IsUpdateAcceptance(line), IsUpdateRefusal(line)};
}

UpdateReply UpdateRunReader::Read(QStringView line, UpdatePhase phase) {
    if (phase == UpdatePhase::Before) {
        const UpdateReply would = ReadUpdateReply(line, true);
        if ((would.accepted || would.refused) && early_.isNull()) early_ = line.toString();
        return {};
    }
    const UpdateReply reply = ReadUpdateReply(line, true);
    const Answer answer{line.toString(), phase == UpdatePhase::After};
    if (reply.refused && !refusal_) refusal_ = answer;
    // A line that reads both ways is a refusal, nothing more.
    if (reply.accepted && !reply.refused && !acceptance_) acceptance_ = answer;
    return reply;
}

RunOutcome UpdateRunReader::Outcome() const {
    if (refusal_) return RunOutcome::Refused;
    if (acceptance_) return RunOutcome::Accepted;
    return RunOutcome::NoAnswer;
}

// Follows the order of Outcome: a refusal after the window makes the result late even when the
// acceptance it outweighs came in time.
bool UpdateRunReader::Late() const {
    if (refusal_) return refusal_->late;
    return acceptance_ && acceptance_->late;
}

QString UpdateRunReader::OutweighedAcceptance() const {
    return refusal_ && acceptance_ ? acceptance_->line : QString();
}
