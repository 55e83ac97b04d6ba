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

// Reads one reply line of an update run. Only an answer while the update command is at the head
// of the queue (`updateAtHead`) counts.
UpdateReply ReadUpdateReply(QStringView line, bool updateAtHead);

// The replies of one update run: every answer that counts overrides the one before.
class UpdateRunReader {
public:
    UpdateReply Read(QStringView line, bool updateAtHead);
    RunOutcome Outcome() const { return outcome_; }

private:
    RunOutcome outcome_ = RunOutcome::NoAnswer;
};
