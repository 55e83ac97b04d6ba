// The traffic records of --record DIR: one file per device, named by its identity so that nothing
// from a device can leave the folder, in the window's record format; progress events and --verbose
// lines of that traffic.

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "cli/DeviceRecords.h"
#include "cli/TrafficOutput.h"

namespace {

// Checks how a device's traffic is named, stored and shown. RecordFileName turns path and serial
// number into a file name; DeviceRecords opens such files either all at once with Open, or one per
// session with Prepare, OpenFor and Close. TrafficEvent and VerboseLine turn a single line of
// traffic into JSON or text. The file tests work in a temporary folder and read the results back
// from disk while the records are still open.
PortIdentity WithSerial(const QString& serial) {
    PortIdentity identity;
    identity.serialNumber = serial;
    return identity;
}

// A serial number gives "usb-" and the serial; without one the path is used, less its leading
// slash. Slashes, blanks and control characters become "_", so "../../etc/passwd" ends as
// "usb-.._.._etc_passwd.log". A leading dot is replaced too: ".." gives "_." plus ".log". With
// neither path nor serial the name is "port.log".
TEST(DeviceRecords, FileNamesComeFromTheSerialNumberElseThePathAndStayInTheFolder) {
    const struct {
        QString path;
        QString serial;
        QString name;
    } cases[] = {
        {"/dev/ttyUSB0", "A600XYZ", "usb-A600XYZ.log"},
        {"/dev/ttyUSB0", "", "dev_ttyUSB0.log"},
        {"/dev/serial/by-id/usb-FTDI if00", "", "dev_serial_by-id_usb-FTDI_if00.log"},
        {"/tmp/tessaro", "", "tmp_tessaro.log"},
        {"relative/../x", "", "relative_.._x.log"},
        {"/dev/pts/3", "../../etc/passwd", "usb-.._.._etc_passwd.log"},
        {"..", "", "_..log"},
        {"/dev/ttyUSB0", "\x1b[2J\n", "usb-__2J_.log"},
        {"", "", "port.log"},
    };
    for (const auto& c : cases) {
        const QString name = RecordFileName(c.path, WithSerial(c.serial));
        EXPECT_EQ(name, c.name) << c.path.toStdString();
        // These two hold for any row added later, whatever name it expects: without a slash the
        // name cannot point into another folder, and without a leading dot it is neither hidden
        // nor "..".
        EXPECT_FALSE(name.contains(u'/'));
        EXPECT_FALSE(name.startsWith(u'.'));
    }
    // A path of 305 characters is cut: 124 leaves at most 120 before ".log", well under the 255
    // bytes that common file systems allow for a name.
    EXPECT_LE(RecordFileName("/dev/" + QString(300, u'x'), {}).size(), 124);
}

TEST(DeviceRecords, OneFilePerDeviceInTheWindowsFormatAndTwinsKeptApart) {
    QTemporaryDir temp;
    const QString folder = temp.filePath("records/today"); // made when missing
    DeviceRecords records;
    QString error;
    ASSERT_TRUE(records.Open(folder,
                             {{3, "/dev/ttyUSB0", WithSerial("A600")},
                              {4, "/dev/ttyUSB1", WithSerial("A600")},
                              {5, "/dev/ttyUSB2", {}}},
                             &error))
        << error.toStdString();
    // The paths come in the order of the devices. The first of two equal serials keeps the plain
    // name and the second gets its port added; the third has no serial and is named by its path.
    EXPECT_EQ(records.FilePaths(), (QStringList{folder + "/usb-A600.log", folder + "/usb-A600-COM4.log",
                                                folder + "/dev_ttyUSB2.log"}));
    // Records are reached by position in the list given to Open, not by COM number. With three
    // devices 3 is one past the end and gives null.
    EXPECT_EQ(records.Record(3), nullptr);
    records.Record(1)->Write(LogRecord::Direction::Sent, u"VR");
    records.Record(1)->Write(LogRecord::Direction::Received, u"VR 2.10\r\x1b[1m");
    // Read while records still holds the file open, so each Write has to reach the file without
    // waiting for a close.
    QFile file(records.FilePaths().at(1));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Two lines, each ended by a newline, split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression format(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (TX|RX) (.*)$)"));
    EXPECT_EQ(format.match(lines[0]).captured(2), "VR");
    EXPECT_EQ(format.match(lines[1]).captured(1), "RX");
    // Control characters are stored as their visible symbols, so a carriage return or escape
    // sequence from a device can neither break the line format nor act on a terminal that shows
    // the file.
    EXPECT_EQ(format.match(lines[1]).captured(2), QStringLiteral("VR 2.10\u240d\u241b[1m"));
    EXPECT_EQ(lines[2], "");
    // The writes to record 1 must not land in the file of its twin with the same serial.
    EXPECT_EQ(QFile(records.FilePaths().at(0)).size(), 0);
}

TEST(DeviceRecords, AFolderThatCannotBeMadeOrIsAFileSaysSoAndOpensNothing) {
    QTemporaryDir temp;
    QFile plain(temp.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    DeviceRecords records;
    QString error;
    EXPECT_FALSE(records.Open(temp.filePath("plain"), {{3, "/dev/ttyUSB0", {}}}, &error));
    EXPECT_EQ(error, "--record " + temp.filePath("plain") + " is not a folder");
    // The parent here is a plain file, so making the folder fails, which is a different message
    // from a path that exists but is no folder.
    EXPECT_FALSE(records.Open(temp.filePath("plain/sub"), {{3, "/dev/ttyUSB0", {}}}, &error));
    EXPECT_TRUE(error.startsWith("--record: cannot make the folder ")) << error.toStdString();
    EXPECT_EQ(records.Record(0), nullptr);
}

// The station's devices come and go: a file is opened as a session starts and closed as it ends; a
// device plugged in again appends to its file, a twin running at that moment gets its port added.
TEST(DeviceRecords, TheStationOpensEachFileAsItsSessionStartsAndAppendsWhenTheDeviceComesBack) {
    QTemporaryDir temp;
    const QString folder = temp.filePath("station");
    DeviceRecords records;
    QString error;
    ASSERT_TRUE(records.Prepare(folder, &error)) << error.toStdString();
    // Gives -1 for a file that cannot be opened, so a missing file is not mistaken for an empty
    // one, which gives 0.
    const auto lineCount = [&](const QString& name) {
        QFile file(folder + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
    };
    // The first argument is the caller's number for the session, the one Close takes later; it is
    // independent of the COM number inside the braces.
    LogRecord* first = records.OpenFor(1, {3, "/dev/ttyUSB0", WithSerial("A600")}, &error);
    ASSERT_NE(first, nullptr) << error.toStdString();
    LogRecord* twin = records.OpenFor(2, {4, "/dev/ttyUSB1", WithSerial("A600")}, &error);
    ASSERT_NE(twin, nullptr) << error.toStdString();
    first->Write(LogRecord::Direction::Sent, u"VR");
    twin->Write(LogRecord::Direction::Sent, u"VR");
    twin->Write(LogRecord::Direction::Sent, u"SD DIR");
    EXPECT_EQ(lineCount("usb-A600.log"), 1);
    EXPECT_EQ(lineCount("usb-A600-COM4.log"), 2);
    // Both sessions end before the device returns. Were the first still open, the next one would
    // count as its twin and get a name with its port.
    records.Close(1);
    records.Close(2);

    LogRecord* again = records.OpenFor(3, {7, "/dev/ttyUSB5", WithSerial("A600")}, &error);
    ASSERT_NE(again, nullptr) << error.toStdString();
    again->Write(LogRecord::Direction::Received, u"VR 2.10");
    EXPECT_EQ(lineCount("usb-A600.log"), 2) << "back on another port: the same file, appended to";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);

    ASSERT_TRUE(QDir(folder).mkdir("usb-B7.log")); // a name that cannot be opened as a file
    EXPECT_EQ(records.OpenFor(4, {8, "/dev/ttyUSB6", WithSerial("B7")}, &error), nullptr);
    // Only the start is compared, because the system's own reason follows the colon.
    EXPECT_TRUE(error.startsWith("--record: cannot open " + folder + "/usb-B7.log for COM8: "))
        << error.toStdString();
}

TEST(TrafficOutput, EventsForCommandsAndAnswersAndVerboseLinesEscaped) {
    TrafficLine sent{TrafficLine::Kind::Sent, "SD UPD 1808D   .KRV", false, 412.5, {}};
    const QJsonObject s = TrafficEvent(3, "/dev/ttyUSB0", sent);
    // QJsonObject keeps its keys sorted, so the text is alphabetical whatever order they were
    // inserted in.
    EXPECT_EQ(
        QJsonDocument(s).toJson(QJsonDocument::Compact),
        R"({"at_ms":412.5,"command":"SD UPD 1808D   .KRV","event":"sent","path":"/dev/ttyUSB0","port":"COM3"})");
    TrafficLine answer{TrafficLine::Kind::Received, "OK UPDATE\x1b", true, 500.25, {}};
    // The event keeps the raw escape character, since JSON output escapes it when written;
    // VerboseLine has to do that itself and shows it as \e.
    EXPECT_EQ(TrafficEvent(3, "/dev/ttyUSB0", answer)["line"].toString(), "OK UPDATE\x1b");
    EXPECT_EQ(TrafficEvent(3, "/dev/ttyUSB0", answer)["event"].toString(), "answer");
    answer.answer = false; // an echo: traffic, but no answer
    EXPECT_TRUE(TrafficEvent(3, "/dev/ttyUSB0", answer).isEmpty());

    answer.time = QDateTime(QDate(2026, 12, 17), QTime(8, 10, 12, 45));
    // The line still appears although answer is now false: the verbose output shows echoes that
    // the events leave out. The 45 milliseconds are padded to three digits.
    EXPECT_EQ(VerboseLine(3, answer), "COM3 08:10:12.045 RX OK UPDATE\\e");
}

} // namespace
