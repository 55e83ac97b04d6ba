#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "link/ReplyForms.h"

// What a run came to, as its replies tell it.
enum class RunOutcome {
    NoAnswer, // no reply that decides the run
    Listed,   // Get DIR: the listing ended ("SD DIR ---")
    NoCard,   // Get DIR: "SD DIR NOCARD?"
    CardBusy, // Get DIR: "SD DIR CARDBUSY?"
    Accepted, // update: the device took the update command
    Refused,  // update: the device refused it
};

// What one reply line of a Get DIR run says.
struct DirReply {
    std::optional<QString> version;           // the text after "VR" of a version reply
    DirLineKind listing = DirLineKind::Other; // the listing form, for a line carrying "SD DIR"
    QString field;                            // an entry's name field
    bool accepted = false;                    // an entry that goes into the list of update files
};

// Whether the line belongs to the listing: "SD DIR" at position 1 or 3.
bool IsDirListingLine(QStringView line);

// Reads one reply line of a Get DIR run; `pickupAll` accepts every update file, not only those
// not below the release.
DirReply ReadDirReply(QStringView line, bool pickupAll);

// The replies of one Get DIR run: the last listing form that ends a listing decides the outcome,
// accepted entries are collected in the order listed.
class DirRunReader {
public:
    explicit DirRunReader(bool pickupAll = false) : pickupAll_(pickupAll) {}

    DirReply Read(QStringView line);
    RunOutcome Outcome() const { return outcome_; }
    const QStringList& Files() const { return files_; }

private:
    bool pickupAll_;
    RunOutcome outcome_ = RunOutcome::NoAnswer;
    QStringList files_;
};

// What one reply line says about the update command; both can hold for one line.
struct UpdateReply {
    bool accepted = false;
    bool refused = false;
};

// Whether the line is recognisably the answer to one of the device's commands other than the update
// command: it is that command's words, or begins with them and a blank ("SD PST OK" answers
// "SD PST", "VR 2.10" answers "VR"). A device that answers slowly sends such a line while the update
// command is already at the head; however late it comes, it never answers the update command.
bool IsAnswerToAnotherCommand(QStringView line);

// Reads one reply line of an update run. Only an answer while the update command is at the head
// of the queue (`updateAtHead`) counts, and never one that answers another command.
UpdateReply ReadUpdateReply(QStringView line, bool updateAtHead);

// Where an update run stands when a reply line arrives.
enum class UpdatePhase {
    Before, // the update command has not gone out yet (it may be the head, waiting for its send)
    AtHead, // it has gone out and its reply window is running
    After,  // its reply window has ended; the port is still open
};

// The replies of one update run. A line can answer the update command only once that command has
// gone out: one that came before it (however it reads) answers something else. A refusal decides
// for good: no line after it, in the window or later, turns it into an acceptance. An acceptance in
// the window decides unless a refusal comes; one after the window counts only where the window
// brought no answer, and is marked late: the device did answer, and a second update must not be
// invited. A doubt is never a pass.
class UpdateRunReader {
public:
    UpdateReply Read(QStringView line, UpdatePhase phase);
    RunOutcome Outcome() const;
    // Whether the answer that decides the outcome came after the reply window.
    bool Late() const;
    // The line that refused the update (the first one); empty when none did.
    QString RefusalLine() const { return refusal_ ? refusal_->line : QString(); }
    // An acceptance that the refusal outweighs, said as the device sent it; empty when none.
    QString OutweighedAcceptance() const;
    // The first line that would have read as the update's answer but came before the update command
    // had gone out; empty when none.
    QString EarlyAnswer() const { return early_; }

private:
    struct Answer {
        QString line;
        bool late = false;
    };
    std::optional<Answer> refusal_;
    std::optional<Answer> acceptance_;
    QString early_;
};
