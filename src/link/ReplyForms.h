#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// How a reply line of the device reads during a Get DIR run.
enum class DirLineKind {
    Other,    // none of the listing forms
    End,      // "SD DIR ---": end of the listing
    NoCard,   // "SD DIR NOCARD?"
    CardBusy, // "SD DIR CARDBUSY?"
    Entry,    // "SD DIR " + name field
};

// The listing forms, tried in order; the first that matches decides. Only for lines that carry
// "SD DIR" at position 1 or 3.
DirLineKind ClassifyDirLine(QStringView line);

// The name field of an entry line: up to 12 characters after "SD DIR ".
QString NameFieldOf(QStringView entryLine);

// An update file has ".KRV" exactly at position 9 of its name field (first occurrence).
bool IsUpdateFile(QStringView nameField);

// The release rule: the field is not below "1808C   .KRV" in ordinal (unsigned code unit) order.
bool NotBelowRelease(QStringView nameField);

inline const QString kReleaseName = QStringLiteral("1808C   .KRV");

// Whether a listed name field goes into the list of update files: an update file not below the
// release, or any update file when every one is asked for (the "Pickup all .KRV files" box).
bool IsAcceptedUpdateFile(QStringView nameField, bool pickupAll);

// The latest of the accepted name fields by the release rule's own ordering (ordinal, code unit by
// code unit); empty when the list is empty. Of equal fields the first listed is taken.
QString LatestUpdateFile(const QStringList& acceptedFields);

// Update answers: accepted when the first blank is at position 1 or 3, refused when the first
// "?" is; both tests are independent.
bool IsUpdateAcceptance(QStringView line);
bool IsUpdateRefusal(QStringView line);
