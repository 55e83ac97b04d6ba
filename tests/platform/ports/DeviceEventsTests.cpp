// The sources of port events: the watched folder (with links to real pseudo-terminals), the choice of
// the source, and udev where it can be reached.

#include "EventLoop.h"
#include "PtyPair.h"
#include "QtPrinters.h"
#include "platform/ports/DeviceEvents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

void PrintTo(const DeviceEvent& e, std::ostream* out) {
    *out << (e.kind == DeviceEvent::Added ? "added " : "removed ") << e.path.toStdString() << " ("
         << e.sysName.toStdString() << ")";
}

namespace {

std::unique_ptr<DeviceEventSource> FolderSource(const QString& folder) {
    DeviceEventChoice choice;
    choice.kind = DeviceEventChoice::Folder;
    choice.folder = folder;
    QString error;
    auto source = CreateDeviceEventSource(choice, &error);
    EXPECT_TRUE(source) << error.toStdString();
    return source;
}

TEST(FolderDeviceEvents, LinksToTerminalsComingAndGoingAreReportedOtherEntriesAreNot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PtyPair early, late;
    ASSERT_TRUE(early.Ok() && late.Ok());
    const QString earlyLink = dir.filePath("ttyUSB-early");
    ASSERT_TRUE(QFile::link(QString::fromStdString(early.SlavePath()), earlyLink));

    auto source = FolderSource(dir.path());
    EXPECT_EQ(source->Description(), "folder " + dir.path());
    const QString ptsName = QString::fromStdString(early.SlavePath()).section(u'/', -1);
    EXPECT_EQ(source->Present(), (QList<DeviceEvent>{{DeviceEvent::Added, earlyLink, ptsName}}));

    QList<DeviceEvent> events;
    QString error;
    ASSERT_TRUE(source->Start([&](const DeviceEvent& e) { events.append(e); }, &error))
        << error.toStdString();

    // Not ports: a plain file, a link to nothing, a link to a device that is not a terminal, a hidden
    // link (one being made).
    QFile plain(dir.filePath("notes.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("ttyUSB-dangling")));
    ASSERT_TRUE(QFile::link("/dev/null", dir.filePath("ttyUSB-null")));
    ASSERT_TRUE(QFile::link(QString::fromStdString(late.SlavePath()), dir.filePath(".ttyUSB-hidden")));
    const QString lateLink = dir.filePath("ttyUSB-late");
    ASSERT_TRUE(QFile::link(QString::fromStdString(late.SlavePath()), lateLink));
    ASSERT_TRUE(RunUntil([&] { return !events.isEmpty(); }));
    RunFor(50);
    ASSERT_EQ(events.size(), 1) << events.size();
    EXPECT_EQ(events[0].kind, DeviceEvent::Added);
    EXPECT_EQ(events[0].path, lateLink);

    // Removals: of the ports, also the one present before the start; not of the other entries.
    ASSERT_TRUE(QFile::remove(dir.filePath("notes.txt")));
    ASSERT_TRUE(QFile::remove(dir.filePath("ttyUSB-null")));
    ASSERT_TRUE(QFile::remove(lateLink));
    ASSERT_TRUE(QFile::remove(earlyLink));
    ASSERT_TRUE(RunUntil([&] { return events.size() >= 3; }));
    RunFor(50);
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[1], (DeviceEvent{DeviceEvent::Removed, lateLink, {}}));
    EXPECT_EQ(events[2], (DeviceEvent{DeviceEvent::Removed, earlyLink, {}}));

    // A link moved into the folder is a port appearing too.
    QTemporaryDir elsewhere;
    const QString staged = elsewhere.filePath("ttyACM-moved");
    ASSERT_TRUE(QFile::link(QString::fromStdString(early.SlavePath()), staged));
    ASSERT_TRUE(QFile::rename(staged, dir.filePath("ttyACM-moved")));
    ASSERT_TRUE(RunUntil([&] { return events.size() >= 4; }));
    EXPECT_EQ(events[3].path, dir.filePath("ttyACM-moved"));
}

TEST(FolderDeviceEvents, AFolderThatCannotBeWatchedIsNamed) {
    auto source = FolderSource("/nonexistent-folder-for-ports");
    QString error;
    EXPECT_FALSE(source->Start([](const DeviceEvent&) {}, &error));
    EXPECT_TRUE(error.contains("/nonexistent-folder-for-ports")) << error.toStdString();
}

TEST(DeviceEventChoice, ParsingAndTheAutomaticChoice) {
    DeviceEventChoice c;
    ASSERT_TRUE(ParseDeviceEventChoice("udev", &c));
    EXPECT_EQ(c.kind, DeviceEventChoice::Udev);
    ASSERT_TRUE(ParseDeviceEventChoice("dir", &c));
    EXPECT_EQ(c.kind, DeviceEventChoice::Folder);
    EXPECT_EQ(c.folder, "/dev");
    ASSERT_TRUE(ParseDeviceEventChoice("dir:/run/station", &c));
    EXPECT_EQ(c.folder, "/run/station");
    ASSERT_TRUE(ParseDeviceEventChoice("auto", &c));
    EXPECT_EQ(c.kind, DeviceEventChoice::Automatic);
    for (const char* bad : {"", "dir:", "netlink", "UDEV"})
        EXPECT_FALSE(ParseDeviceEventChoice(bad, &c)) << bad;

    // udev when its daemon's control socket is there, else the folder /dev.
    QTemporaryDir run;
    DeviceEventChoice automatic;
    automatic.udevControl = run.filePath("control");
    QString error;
    EXPECT_EQ(CreateDeviceEventSource(automatic, &error)->Description(), "folder /dev");
    QFile control(automatic.udevControl);
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.close();
    EXPECT_EQ(CreateDeviceEventSource(automatic, &error)->Description(), "udev");
}

TEST(UdevDeviceEvents, ListsThePortsTheSystemHas) {
    DeviceEventChoice choice;
    choice.kind = DeviceEventChoice::Udev;
    QString error;
    auto source = CreateDeviceEventSource(choice, &error);
    ASSERT_TRUE(source) << error.toStdString();
    // Whatever the machine has: never a virtual terminal or a pseudo-terminal.
    for (const DeviceEvent& e : source->Present()) {
        EXPECT_EQ(e.kind, DeviceEvent::Added);
        EXPECT_FALSE(e.sysName.startsWith("pts") || e.sysName == "ptmx" || e.sysName == "console" ||
                     e.sysName == "tty")
            << e.sysName.toStdString();
        EXPECT_TRUE(e.path.startsWith("/dev/")) << e.path.toStdString();
    }
    if (!source->Start([](const DeviceEvent&) {}, &error))
        GTEST_SKIP() << "udev's events cannot be received here: " << error.toStdString();
}

} // namespace
