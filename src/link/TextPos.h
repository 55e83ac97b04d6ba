#pragma once

#include <QStringView>

// 1-based position of the first occurrence of `sub` in `text`, matched case-sensitively;
// 0 when it does not occur.
inline qsizetype Pos(QStringView sub, QStringView text) {
    const qsizetype i = text.indexOf(sub, 0, Qt::CaseSensitive);
    return i < 0 ? 0 : i + 1;
}

// A reply keyword counts only where its first occurrence begins at position 1 or 3.
inline bool KeywordAt1Or3(QStringView keyword, QStringView line) {
    const qsizetype p = Pos(keyword, line);
    return p == 1 || p == 3;
}
