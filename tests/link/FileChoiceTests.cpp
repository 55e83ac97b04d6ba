// The update file named by the operator: the forms a name may take, the field it stands for, and the
// names no device can ever list, refused before any port is opened.

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include "link/FileChoice.h"

namespace {

TEST(FileChoice, EachFormOfANameStandsForOneNameField) {
    const struct {
        QString name;
        QString field; // empty: no field
    } cases[] = {
        {"1808D", "1808D   .KRV"},
        {"1808D.KRV", "1808D   .KRV"},
        {"1808D   .KRV", "1808D   .KRV"},
        {"1808D ", "1808D   .KRV"},
        {"ABCDEFGH.KRV", "ABCDEFGH.KRV"},
        {"ABCDEFGH", "ABCDEFGH.KRV"},
        {"1808d.krv", "1808d   .krv"},
        {"README.TXT", "README  .TXT"},
        // Only a dot with three characters after it starts an extension.
        {"AB.C", "AB.C    .KRV"},
        {"ABCDEFGHI", ""},
        {"ABCDEFGHI.KRV", ""},
        {".KRV", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateFileField(c.name), c.field) << c.name.toStdString();
}

TEST(FileChoice, FindsTheListedFieldForEveryFormAndNothingElse) {
    const QStringList listed = {"1808C   .KRV", "1808D   .KRV", "A000    .KRV"};
    EXPECT_EQ(FindUpdateFile(listed, "1808D"), "1808D   .KRV");
    EXPECT_EQ(FindUpdateFile(listed, "1808D.KRV"), "1808D   .KRV");
    EXPECT_EQ(FindUpdateFile(listed, "1808D   .KRV"), "1808D   .KRV");
    EXPECT_EQ(FindUpdateFile(listed, "A000"), "A000    .KRV");
    for (const char* name : {"1808", "1808D.krv", "1808d", "1808D   .KR", "1808E", ""})
        EXPECT_EQ(FindUpdateFile(listed, name), "") << name;
}

TEST(FileChoice, ANameNoDeviceCanListIsAFaultBeforeAnyDeviceIsAsked) {
    const struct {
        QString name;
        bool all;
        bool fault;
    } cases[] = {
        {"1808D", false, false},        {"1808D.KRV", false, false},
        {"1808D   .KRV", false, false}, {"1808C", false, false}, // the release itself
        {"1808B", false, true},                                  // below the release: only with --all
        {"1808B", true, false},         {"0999.KRV", true, false},
        {"1808D.krv", true, true}, // the extension is upper case on every update file
        {"README.TXT", true, true},     {"ABCDEFGHI", true, true},
        {"1808D.KRV.KRV", true, true},
    };
    for (const auto& c : cases) {
        const QString fault = UpdateFileNameFault(c.name, c.all);
        EXPECT_EQ(!fault.isEmpty(), c.fault) << c.name.toStdString() << " " << fault.toStdString();
        if (!fault.isEmpty()) {
            EXPECT_TRUE(fault.startsWith("--file \"" + c.name + "\"")) << fault.toStdString();
        }
    }
    EXPECT_TRUE(UpdateFileNameFault("1808B", false).contains("--all"));
    // A name from outside is quoted escaped.
    EXPECT_TRUE(UpdateFileNameFault("x\x1b[1m.TXT", false).startsWith("--file \"x\\e[1m.TXT\""));
}

} // namespace
