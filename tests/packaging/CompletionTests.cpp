// tessaro-update's bash completion, run by bash as the Tab key runs it: the line is split into words
// as bash splits it ("=" and ":" are word breaks of their own), the completion function fills
// COMPREPLY, and each reply replaces only the last of bash's words. What the test checks is the line
// the operator would see after each reply.

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Bash's words of a line being completed at its end, with the default word breaks: blanks separate,
// and a run of "=" or ":" is a word of its own.
QStringList BashWords(const QString& line) {
    const auto isBreak = [](QChar c) { return c == u'=' || c == u':'; };
    QStringList words{QString()};
    for (const QChar c : line) {
        QString& last = words.last();
        if (c == u' ') {
            if (!last.isEmpty()) words.append(QString());
        } else if (!last.isEmpty() && isBreak(c) != isBreak(last.back())) {
            words.append(QString(c));
        } else {
            last += c;
        }
    }
    return words;
}

// The lines the completion offers for `line`: each reply put in place of bash's last word.
QStringList Completed(const QString& line) {
    const QStringList words = BashWords(line);
    static const char* driver = R"(
        . "$BASH_COMPLETION" || exit 3
        . "$SCRIPT" || exit 3
        COMP_LINE=$1
        COMP_POINT=${#COMP_LINE}
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _tessaro_update tessaro-update "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
        printf '%s\n' "${COMPREPLY[@]}"
    )";
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BASH_COMPLETION", BASH_COMPLETION);
    env.insert("SCRIPT", QStringLiteral(COMPLETION_SCRIPTS "/tessaro-update"));
    bash.setProcessEnvironment(env);
    bash.start("bash", QStringList{"--norc", "--noprofile", "-c", driver, "bash", line} + words);
    EXPECT_TRUE(bash.waitForFinished(20000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    const QString head = line.left(line.size() - words.last().size());
    QStringList lines;
    for (const QString& reply : QString::fromLocal8Bit(bash.readAllStandardOutput()).split(u'\n'))
        if (!reply.isEmpty()) lines.append(head + reply);
    lines.sort();
    return lines;
}

class Completion : public testing::Test {
protected:
    void SetUp() override {
        if (!QFile::exists(BASH_COMPLETION))
            GTEST_SKIP() << "bash-completion is not installed (" << BASH_COMPLETION << ")";
    }
};

TEST_F(Completion, BashSplitsAtBreaksAsExpected) {
    EXPECT_EQ(BashWords("tessaro-update station --match name=tt"),
              (QStringList{"tessaro-update", "station", "--match", "name", "=", "tt"}));
    EXPECT_EQ(BashWords("a --ports-from dir:/tm"), (QStringList{"a", "--ports-from", "dir", ":", "/tm"}));
    EXPECT_EQ(BashWords("a b "), (QStringList{"a", "b", ""}));
}

TEST_F(Completion, MatchValuesAndWatchedFoldersAreCompletedWhole) {
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    ASSERT_TRUE(QDir(top.path()).mkdir("serial-ports"));
    QFile file(top.filePath("serial-notes"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString t = top.path();

    struct Case {
        QString line;
        QStringList expected; // the lines offered, sorted
    };
    const QString s = QStringLiteral("tessaro-update station ");
    const QList<Case> cases{
        {s + "--match na", {s + "--match name=ttyACM*", s + "--match name=ttyUSB*"}},
        {s + "--match name=tt", {s + "--match name=ttyACM*", s + "--match name=ttyUSB*"}},
        {s + "--match name=ttyU", {s + "--match name=ttyUSB*"}},
        {s + "--match=name=ttyA", {s + "--match=name=ttyACM*"}},
        {s + "--match se", {s + "--match serial="}},
        {s + "--ev", {s + "--events"}},
        {s + "--rec", {s + "--record"}},
        {s + "--ports-from di", {s + "--ports-from dir", s + "--ports-from dir:"}},
        {s + "--ports-from dir:/tm", {s + "--ports-from dir:/tmp"}},
        {s + "--ports-from dir:" + t + "/ser", {s + "--ports-from dir:" + t + "/serial-ports"}},
        {s + "--ports-from=dir:" + t + "/ser", {s + "--ports-from=dir:" + t + "/serial-ports"}},
        {"tessaro-update update --port COM3=" + t + "/serial-n",
         {"tessaro-update update --port COM3=" + t + "/serial-notes"}},
        {s + "--rer", {s + "--rerun-cut-off"}},
        {"tessaro-update hist", {"tessaro-update history"}},
        {"tessaro-update history --se", {"tessaro-update history --serial"}},
        {"tessaro-update history --c", {"tessaro-update history --csv"}},
        {"tessaro-update history --result no-",
         {"tessaro-update history --result no-answer", "tessaro-update history --result no-card"}},
        {"tessaro-update dir --results no", {"tessaro-update dir --results none"}},
        {"tessaro-update dir --results " + t + "/serial-n",
         {"tessaro-update dir --results " + t + "/serial-notes"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Completed(c.line), c.expected) << c.line.toStdString();
}

} // namespace
