// The text rules of the device link and the workflows: option texts, reply forms,
// and reply line assembly.

#include <gtest/gtest.h>

#include "link/EchoRule.h"
#include "link/OptionText.h"
#include "link/ReplyForms.h"
#include "link/ReplyLineBuffer.h"

namespace {

// An option text that can't be read and a number that is too small end differently. A missing or
// reversed parenthesis, empty or non-numeric content, a blank after the digits or a number too
// large for an integer gives the default 1000, while a readable 0 or -5 is raised to 1. A leading
// blank is accepted and "$" marks hexadecimal, so "($10)" gives 16.
TEST(OptionText, PeriodIsTheIntegerBetweenTheFirstParentheses) {
    const struct {
        const char16_t* text;
        int period;
    } cases[] = {
        {u"[1](100)", 100},  {u"[1](1000)", 1000}, {u"(250)", 250},    {u"[1]", 1000},
        {u"[1](abc)", 1000}, {u"[1])100(", 1000},  {u"[1](100", 1000}, {u"[1]100)", 1000},
        {u"()", 1000},       {u"( 42)", 42},       {u"(42 )", 1000},   {u"(0)", 1},
        {u"(-5)", 1},        {u"($10)", 16},       {u"(1)(2)", 1},     {u"(99999999999)", 1000},
        {u"(1e3)", 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeriodFromOptionText(c.text), c.period) << QString::fromUtf16(c.text).toStdString();
}

// Positions count from one, so "> SD DIR ---" has the keyword at 3 and is read, while one ">"
// without a blank puts it at 2 and is not. Case matters and a blank must follow the keyword: "SD
// DIR" alone and "SD DIRX" are Other. The end, no-card and busy forms have to be tried before
// Entry, which would otherwise take their text for a file name.
TEST(ReplyForms, ListingFormsAreTriedInOrderAtPositionOneOrThree) {
    const struct {
        const char16_t* line;
        DirLineKind kind;
    } cases[] = {
        {u"SD DIR ---", DirLineKind::End},
        {u"> SD DIR ---", DirLineKind::End},
        {u">SD DIR ---", DirLineKind::Other},   // position 2
        {u">>>SD DIR ---", DirLineKind::Other}, // position 4
        {u"SD DIR NOCARD?", DirLineKind::NoCard},
        {u"SD DIR CARDBUSY?", DirLineKind::CardBusy},
        {u"SD DIR 1808C   .KRV 1234", DirLineKind::Entry},
        {u"  SD DIR 1808C   .KRV", DirLineKind::Entry},
        {u"SD DIR", DirLineKind::Other},
        {u"sd dir ---", DirLineKind::Other},
        {u"SD DIRX", DirLineKind::Other},
        // Only the first occurrence counts.
        {u"xSD DIR SD DIR ---", DirLineKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyDirLine(c.line), c.kind) << QString::fromUtf16(c.line).toStdString();
}

// The field is eight characters of name, a dot and three of extension. A line that ends early
// gives what is there, unpadded: the last case returns 11 characters.
TEST(ReplyForms, NameFieldIsTwelveCharactersAfterTheKeyword) {
    EXPECT_EQ(NameFieldOf(u"SD DIR 1808D   .KRV 1048576"), QStringLiteral("1808D   .KRV"));
    EXPECT_EQ(NameFieldOf(u"> SD DIR 1808D   .KRV"), QStringLiteral("1808D   .KRV"));
    EXPECT_EQ(NameFieldOf(u"SD DIR 1808D   .KR"), QStringLiteral("1808D   .KR"));
}

// The two checks are independent: "1808D   .krv" is not below the release yet is no update file,
// and "1808B   .KRV" is the reverse. Fields compare character by character with the release 1808C,
// so "1808B" falls below at its fifth character, and "1808C1" is above because "1" sorts after the
// padding blank.
TEST(ReplyForms, UpdateFilesAndTheReleaseRule) {
    const struct {
        const char16_t* field;
        bool updateFile;
        bool notBelow;
    } cases[] = {
        {u"1808C   .KRV", true, true},  {u"1808B   .KRV", true, false}, {u"0999    .KRV", true, false},
        {u"1808D   .KRV", true, true},  {u"1809    .KRV", true, true},  {u"2000    .KRV", true, true},
        {u"A000    .KRV", true, true},  {u"1808C1  .KRV", true, true},  {u"1808c   .KRV", true, true},
        {u"1808D   .krv", false, true}, {u"1808D   .LOG", false, true}, {u".KRV    .KRV", false, false},
        {u"1808D   .KR", false, true},
    };
    for (const auto& c : cases) {
        const QString field = QString::fromUtf16(c.field);
        EXPECT_EQ(IsUpdateFile(field), c.updateFile) << field.toStdString();
        EXPECT_EQ(NotBelowRelease(field), c.notBelow) << field.toStdString();
    }
    // Ordinal order: a code unit above 0x7FFF still sorts above ASCII.
    EXPECT_TRUE(NotBelowRelease(QString(QChar(0xE000)) + QStringLiteral("808C   .KRV")));
}

// The words themselves don't count, just where the first blank or question mark stands: position 1
// or 3 matches, 2 or 4 does not. "OK UPDATE" has its blank at 3 and "O K" at 2. The answers don't
// exclude each other: "?x y" has "?" at 1 and a blank at 3, so it is both.
TEST(ReplyForms, UpdateAnswersLookAtTheFirstBlankAndTheFirstQuestionMark) {
    const struct {
        const char16_t* line;
        bool accepted;
        bool refused;
    } cases[] = {
        {u"OK UPDATE", true, false},   {u"?NOFILE", false, true}, {u"?", false, true},
        {u"?x y", true, true},         {u"? x", false, true},     {u"O K", false, false},
        {u"OKK UPDATE", false, false}, {u" x", true, false},      {u"ab?", false, true},
        {u"a?", false, false},         {u"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUpdateAcceptance(c.line), c.accepted) << QString::fromUtf16(c.line).toStdString();
        EXPECT_EQ(IsUpdateRefusal(c.line), c.refused) << QString::fromUtf16(c.line).toStdString();
    }
}

struct Pieces {
    std::vector<QByteArray> replies;  // read as reply lines
    std::vector<QByteArray> overflow; // the rest of overlong lines: shown only
    std::vector<QByteArray> all;      // every piece in the order handed on
};

// Feeds the chunks byte by byte; the callback runs inside Add whenever a piece is complete. The
// buffer belongs to the caller, so an unfinished line carries over to the next chunk and the next
// call, while the returned pieces are those of this call alone.
Pieces Assemble(const std::vector<QByteArray>& chunks, ReplyLineBuffer& buffer) {
    Pieces p;
    for (const auto& chunk : chunks)
        for (char c : chunk)
            buffer.Add(static_cast<uint8_t>(c), [&](const QByteArray& piece, LinePart part) {
                (part == LinePart::Reply ? p.replies : p.overflow).push_back(piece);
                p.all.push_back(piece);
            });
    return p;
}

// CR ends a line, LF is dropped wherever it stands, and 256 bytes is the longest reply. A line of
// 600 bytes gives a reply of 256, then overflow pieces of 256 and 88. A line of exactly 256 leaves
// no empty overflow piece behind, although a lone CR does give an empty reply.
TEST(ReplyLineBuffer, FramingTable) {
    const QByteArray l256(256, 'x');
    const QByteArray l300(300, 'y');
    const QByteArray l600(600, 'z');
    // An overlong refusal whose rest alone would read as an acceptance.
    const QByteArray refusal = "?" + QByteArray(255, '-') + "OK UPDATE";
    const struct {
        const char* what;
        // A chunk with a NUL inside needs its length spelled out, or QByteArray would stop at the
        // NUL.
        std::vector<QByteArray> chunks;
        std::vector<QByteArray> replies;
        std::vector<QByteArray> overflow;
        // Bytes still waiting for their CR after the last chunk.
        int leftOver;
    } cases[] = {
        {"CR LF and CR", {"AB\r\nCD\r"}, {"AB", "CD"}, {}, 0},
        {"LF inside a line vanishes", {"A\nB\r"}, {"AB"}, {}, 0},
        {"LF CR ends a line", {"AB\n\r"}, {"AB"}, {}, 0},
        {"lone CR is an empty line", {"\r"}, {""}, {}, 0},
        {"split over arrivals", {"SD D", "IR -", "--\r"}, {"SD DIR ---"}, {}, 0},
        {"NUL belongs to the line", {QByteArray("a\0b\r", 4)}, {QByteArray("a\0b", 3)}, {}, 0},
        {"exactly 256 bytes", {l256 + "\r"}, {l256}, {}, 0},
        {"only the first 256 bytes are a reply", {l300 + "\r"}, {l300.left(256)}, {l300.mid(256)}, 0},
        {"the rest comes in pieces of 256",
         {l600 + "\r"},
         {l600.left(256)},
         {l600.mid(256, 256), l600.mid(512)},
         0},
        {"the rest of a refusal is no answer", {refusal + "\r"}, {refusal.left(256)}, {"OK UPDATE"}, 0},
        {"the next line is a reply again", {l300 + "\rAB\r"}, {l300.left(256), "AB"}, {l300.mid(256)}, 0},
        {"unfinished line stays", {"partial"}, {}, {}, 7},
    };
    for (const auto& c : cases) {
        // A new buffer for each case, so that an unfinished line can't run into the next one.
        ReplyLineBuffer buffer;
        const Pieces got = Assemble(c.chunks, buffer);
        EXPECT_EQ(got.replies, c.replies) << c.what;
        EXPECT_EQ(got.overflow, c.overflow) << c.what;
        EXPECT_EQ(buffer.Len, c.leftOver) << c.what;
    }
}

TEST(ReplyLineBuffer, ClearStartsANewLineAfterAnOverlongOne) {
    ReplyLineBuffer buffer;
    Assemble({QByteArray(300, 'y')}, buffer);
    // Without this the 44 bytes past the first 256 would still be waiting, and "?NOFILE" would be
    // joined to them and handed on as overflow instead of as a reply.
    buffer.Clear(); // the port is opened anew
    EXPECT_EQ(Assemble({"?NOFILE\r"}, buffer).replies, std::vector<QByteArray>{"?NOFILE"});
}

TEST(ReplyLineBuffer, BufferIsEmptiedOnlyAfterTheLineWasHandled) {
    ReplyLineBuffer buffer;
    // -1 can't be a length, so it would show that the handler never ran.
    int lenSeenInHandler = -1;
    for (char c : QByteArray("VR 2\r"))
        buffer.Add(static_cast<uint8_t>(c),
                   [&](const QByteArray&, LinePart) { lenSeenInHandler = buffer.Len; });
    // The four bytes of "VR 2"; the CR is not stored.
    EXPECT_EQ(lenSeenInHandler, 4);
    EXPECT_EQ(buffer.Len, 0);
}

} // namespace

namespace {

TEST(ReplyForms, AcceptedUpdateFilesAndTheLatestOfThem) {
    EXPECT_TRUE(IsAcceptedUpdateFile(u"1808D   .KRV", false));
    EXPECT_FALSE(IsAcceptedUpdateFile(u"1808B   .KRV", false));
    EXPECT_TRUE(IsAcceptedUpdateFile(u"1808B   .KRV", true));
    // The flag lifts the release rule but not the one for the upper-case extension.
    EXPECT_FALSE(IsAcceptedUpdateFile(u"1900    .krv", true));
    // Ordinal order: lower-case sorts above upper-case, letters above digits.
    EXPECT_EQ(LatestUpdateFile({"1808C   .KRV", "A000    .KRV", "1808c   .KRV", "2000    .KRV"}),
              "A000    .KRV");
    // The fifth character decides: "c" sorts above "D", though "C" sorts below it.
    EXPECT_EQ(LatestUpdateFile({"1808C   .KRV", "1808c   .KRV", "1808D   .KRV"}), "1808c   .KRV");
    // Decided at the fourth character, 9 against 8, before the extra letter counts.
    EXPECT_EQ(LatestUpdateFile({"1808D   .KRV", "1809    .KRV"}), "1809    .KRV");
    EXPECT_EQ(LatestUpdateFile({}), "");
}

TEST(EchoRule, OnlyTheSentHeadCommandComesBack) {
    EXPECT_TRUE(IsEchoOfCommand(u"SD UPD 1808D   .KRV", "SD UPD 1808D   .KRV", true));
    EXPECT_FALSE(IsEchoOfCommand(u"SD UPD 1808D   .KRV", "SD UPD 1808D   .KRV", false));
    EXPECT_FALSE(IsEchoOfCommand(u"OK UPDATE", "SD UPD 1808D   .KRV", true));
    // An empty command is a real one, as the listing run sends it, and an empty line is its echo.
    EXPECT_TRUE(IsEchoOfCommand(u"", "", true));
    // A command longer than a reply line comes back as its first 256 bytes.
    const QString longCommand(300, u'A');
    EXPECT_TRUE(IsEchoOfCommand(QString(256, u'A'), longCommand, true));
    // The full 300 characters don't match, because the command is cut to 256 before the
    // comparison.
    EXPECT_FALSE(IsEchoOfCommand(longCommand, longCommand, true));
    // Text goes out in the ANSI code page: a character without a form comes back as "?".
    EXPECT_TRUE(IsEchoOfCommand(u"SD ?", QStringLiteral("SD \u4e00"), true));
    // The way back from bytes to text: the single byte 0xE9 becomes one character, not a broken
    // UTF-8 sequence.
    EXPECT_EQ(ReturnedLine(QByteArray("\xe9")), QStringLiteral("\u00e9"));
}

} // namespace
