// The reply forms of a Get DIR and an update run, against plain reference versions.
//
// Input: byte 0 % 3 picks how the rest becomes a line (FuzzText.h): ANSI bytes, UTF-16 code units
// or words of the reply vocabulary.
//
// Rules the references follow: text positions count from 1 and are those of the first,
// case-sensitive occurrence; a keyword counts only at position 1 or 3. The listing forms are tried
// in the order "SD DIR ---", "SD DIR NOCARD?", "SD DIR CARDBUSY?", "SD DIR ". The name field is the
// (at most) 12 characters after the first "SD DIR ". An update file has its first ".KRV" at
// position 9. The release rule compares code units as unsigned 16-bit numbers, the first
// difference deciding and a proper prefix sorting first; equal counts as not below. An update is
// accepted when the first blank is at position 1 or 3, refused when the first "?" is.

#include "FuzzCheck.h"
#include "FuzzText.h"
#include "link/EchoRule.h"
#include "link/ReplyForms.h"
#include "platform/text/AnsiText.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using U16 = std::u16string;

// 1-based position of the first occurrence of `sub` in `text`, 0 when there is none.
size_t RefPos(const U16& sub, const U16& text) {
    if (sub.size() > text.size()) return 0;
    for (size_t i = 0; i + sub.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < sub.size() && text[i + j] == sub[j])
            ++j;
        if (j == sub.size()) return i + 1;
    }
    return 0;
}

bool RefAt1Or3(const U16& keyword, const U16& line) {
    const size_t p = RefPos(keyword, line);
    return p == 1 || p == 3;
}

DirLineKind RefClassify(const U16& line) {
    if (RefAt1Or3(u"SD DIR ---", line)) return DirLineKind::End;
    if (RefAt1Or3(u"SD DIR NOCARD?", line)) return DirLineKind::NoCard;
    if (RefAt1Or3(u"SD DIR CARDBUSY?", line)) return DirLineKind::CardBusy;
    if (RefAt1Or3(u"SD DIR ", line)) return DirLineKind::Entry;
    return DirLineKind::Other;
}

U16 RefNameField(const U16& line) {
    const size_t p = RefPos(u"SD DIR ", line);
    if (p == 0) return {};
    const size_t start = p - 1 + 7;
    U16 field;
    for (size_t i = start; i < line.size() && field.size() < 12; ++i)
        field.push_back(line[i]);
    return field;
}

bool RefIsUpdateFile(const U16& field) {
    return RefPos(u".KRV", field) == 9;
}

// Not below "1808C   .KRV" in ordinal order.
bool RefNotBelowRelease(const U16& field) {
    const U16 release = u"1808C   .KRV";
    for (size_t i = 0; i < field.size() && i < release.size(); ++i) {
        const unsigned a = static_cast<uint16_t>(field[i]);
        const unsigned b = static_cast<uint16_t>(release[i]);
        if (a != b) return a > b;
    }
    return field.size() >= release.size();
}

bool RefAcceptance(const U16& line) {
    return RefAt1Or3(u" ", line);
}
bool RefRefusal(const U16& line) {
    return RefAt1Or3(u"?", line);
}

const char16_t* const kWords[] = {
    u"SD DIR ",   u"SD DIR", u"SD",     u"DIR",    u" ",      u"  ", u"   ", u"---",   u"-",      u"NOCARD?",
    u"CARDBUSY?", u"?",      u"> ",     u".KRV",   u".krv",   u".",  u"KRV", u"1808C", u"1808D",  u"1808B",
    u"1808",      u"C",      u"c",      u"0",      u"9",      u"A",  u"z",   u"OK",    u"UPDATE", u"1048576",
    u"\u00E9",    u"\u20AC", u"\uFFFF", u"\xD800", u"\xDC00", u"\t", u"~",
};

QString LineFrom(const uint8_t* data, size_t size) {
    switch (data[0] % 3) {
    case 0:
        return AnsiDecode(QByteArrayView(data + 1, static_cast<qsizetype>(size - 1)));
    case 1:
        return Utf16Text(data + 1, size - 1);
    default:
        return TokenText(data + 1, size - 1, kWords);
    }
}

void CheckField(const QString& field) {
    const U16 f = ToU16(field);
    FUZZ_CHECK(IsUpdateFile(field) == RefIsUpdateFile(f));
    FUZZ_CHECK(NotBelowRelease(field) == RefNotBelowRelease(f));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QString line = LineFrom(data, size);
    const U16 u = ToU16(line);

    // Listing forms.
    const DirLineKind kind = ClassifyDirLine(line);
    if (kind != RefClassify(u)) {
        std::fprintf(stderr, "line \"%s\": kind %d, expected %d\n", FuzzShow(line).c_str(), int(kind),
                     int(RefClassify(u)));
        FUZZ_CHECK(kind == RefClassify(u));
    }
    // Every listing form begins with "SD DIR", so a recognised form has that at position 1 or 3.
    if (kind != DirLineKind::Other) FUZZ_CHECK(RefAt1Or3(u"SD DIR", u));

    // Name field.
    const QString field = NameFieldOf(line);
    const U16 expectedField = RefNameField(u);
    if (ToU16(field) != expectedField) {
        std::fprintf(stderr, "line \"%s\": field \"%s\", expected \"%s\"\n", FuzzShow(line).c_str(),
                     FuzzShow(field).c_str(), FuzzShow(FromU16(expectedField)).c_str());
        FUZZ_CHECK(ToU16(field) == expectedField);
    }
    FUZZ_CHECK(field.size() <= 12);
    if (kind == DirLineKind::Entry) {
        const size_t p = RefPos(u"SD DIR ", u);
        FUZZ_CHECK(line.mid(static_cast<qsizetype>(p - 1 + 7)).startsWith(field));
    }

    // The echo rule: a command read back is its own echo once it has gone out, never before; what
    // comes back is at most the 256 bytes a reply line holds.
    const QByteArray sent = AnsiEncode(line);
    const QString back = ReturnedLine(sent);
    FUZZ_CHECK(IsEchoOfCommand(back, line, true));
    FUZZ_CHECK(!IsEchoOfCommand(back, line, false));
    FUZZ_CHECK(AnsiEncode(back).size() <= 256);
    FUZZ_CHECK(IsEchoOfCommand(line, line, true) == (sent.size() <= 256 && AnsiDecode(sent) == line));

    // Accepted update files and the latest of them.
    FUZZ_CHECK(IsAcceptedUpdateFile(field, false) == (IsUpdateFile(field) && NotBelowRelease(field)));
    FUZZ_CHECK(IsAcceptedUpdateFile(field, true) == IsUpdateFile(field));
    const QString latest = LatestUpdateFile({kReleaseName, field});
    FUZZ_CHECK(latest == (ToU16(field) > ToU16(kReleaseName) ? field : kReleaseName));

    // Update file and release rule, on the field and on the raw line.
    CheckField(field);
    CheckField(line);
    CheckField(line.left(12));
    if (IsUpdateFile(field)) {
        FUZZ_CHECK(field.size() == 12);
        FUZZ_CHECK(field.endsWith(QStringLiteral(".KRV")));
        // With ".KRV" at 9 to 12 on both sides, only the base name decides.
        const bool baseNotBelow = ToU16(field.left(8)) >= U16(u"1808C   ");
        FUZZ_CHECK(NotBelowRelease(field) == baseNotBelow);
    }
    FUZZ_CHECK(NotBelowRelease(kReleaseName));

    // Update answers.
    FUZZ_CHECK(IsUpdateAcceptance(line) == RefAcceptance(u));
    FUZZ_CHECK(IsUpdateRefusal(line) == RefRefusal(u));
    return 0;
}
