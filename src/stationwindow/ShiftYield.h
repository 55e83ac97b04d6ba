#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

#include "results/ResultRecord.h"

// The shift's yield and its passes and failures per hour, counted from the shift's records: the one
// place that says what they mean (Definitions() says it in words, for the window's tooltip).
//   unit        the record's label, else its USB serial number; a record with neither is a unit of
//               its own
//   decisive    an attempt that sent the update command or failed trying (accepted, refused,
//               no-answer, lost, cannot-open, not-back, ...); already-updated, held, listed,
//               interrupted, cut-off and not-recorded decide nothing
//   passes      an accepted attempt (verified: accepted and back); every other decisive one fails
//   first-pass  a unit whose first decisive attempt of the shift passed; final: one that passed at any
class ShiftYield {
public:
    // The decisive attempts that started in one hour.
    struct Hour {
        QDateTime start; // the hour's beginning, local time
        int passed = 0;
        int failed = 0;
        bool operator==(const Hour&) const = default;
    };

    // The hours a window shows at most: the last of a long shift.
    static constexpr int kHoursShown = 12;

    static QString UnitOf(const ResultRecord& record);
    static bool Decides(const ResultRecord& record);
    static bool Passes(const ResultRecord& record);
    // The definitions above, for someone reading the window.
    static QString Definitions();
    // The beginning of the hour `at` is in.
    static QDateTime HourOf(const QDateTime& at);

    void Clear();
    // One record of the shift, in any order.
    void Count(const ResultRecord& record);

    // The units that had a decisive attempt, those of them that passed at their first one, and those
    // that passed at any.
    int Units() const { return static_cast<int>(units_.size()); }
    int FirstPass() const;
    int FinalPass() const;
    // In per cent, to one decimal; none without units.
    std::optional<double> FirstPassYield() const;
    std::optional<double> FinalYield() const;
    // Every hour from `from`'s to `to`'s (the last kHoursShown at most), oldest first, those without a
    // decisive attempt too.
    QList<Hour> Hours(const QDateTime& from, const QDateTime& to) const;

private:
    struct Unit {
        QDateTime firstStarted;
        QString firstUid; // orders attempts that started in the same millisecond
        bool firstPassed = false;
        bool everPassed = false;
    };

    QHash<QString, Unit> units_;
    QMap<QDateTime, Hour> hours_;
};
