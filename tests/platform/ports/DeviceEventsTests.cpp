// The sources of port events: the watched folder (with links to real pseudo-terminals), the choice of
// the source, and udev where it can be reached.

#include "EventLoop.h"
#include "PtyPair.h"
#include "QtPrinters.h"
#include "platform/ports/DeviceEvents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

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

// What a source says while it runs: its events and its notices.
struct Heard {
    QList<DeviceEvent> events;
    QStringList notices;

    qsizetype Said(const QString& part) const {
        return std::count_if(notices.begin(), notices.end(),
                             [&](const QString& n) { return n.contains(part); });
    }
};

std::unique_ptr<DeviceEventSource> StartedFolderSource(const QString& folder, Heard* heard) {
    auto source = FolderSource(folder);
    source->SetNoticeSink([heard](const QString& n) { heard->notices.append(n); });
    QString error;
    EXPECT_TRUE(source->Start([heard](const DeviceEvent& e) { heard->events.append(e); }, &error))
        << error.toStdString();
    return source;
}

QString Plug(const PtyPair& pty, const QString& link) {
    EXPECT_TRUE(QFile::link(QString::fromStdString(pty.SlavePath()), link)) << link.toStdString();
    return link;
}

TEST(FolderDeviceEvents, AFolderRemovedOrMovedAwayAndMadeAgainIsWatchedAgain) {
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString folder = top.filePath("by-id");
    ASSERT_TRUE(QDir().mkpath(folder));
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const QString first = Plug(pty, folder + "/usb-first");
    Heard heard;
    auto source = StartedFolderSource(folder, &heard);

    // Removed with its last port (as udev removes /dev/serial/by-id): the port goes, the loss is said once,
    // also while a file in it is still open (the folder's own end is then put off until it is closed).
    QFile held(folder + "/held-open.log");
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(RunUntil([&] { return heard.Said("is gone") > 0; }));
    RunFor(50);
    EXPECT_EQ(heard.events, (QList<DeviceEvent>{{DeviceEvent::Removed, first, {}}}));
    EXPECT_EQ(heard.Said("is gone"), 1) << heard.notices.join('\n').toStdString();

    // Made again, then a port plugged into it.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(RunUntil([&] { return heard.Said("is there") > 0; }));
    const QString second = Plug(pty, folder + "/usb-second");
    ASSERT_TRUE(RunUntil([&] { return heard.events.size() >= 2; }));
    EXPECT_EQ(heard.events[1].kind, DeviceEvent::Added);
    EXPECT_EQ(heard.events[1].path, second);

    // Moved away: its ports go; what happens in it where it went is not reported.
    const QString away = top.filePath("away");
    ASSERT_TRUE(QDir().rename(folder, away));
    ASSERT_TRUE(RunUntil([&] { return heard.Said("is gone") == 2; }));
    Plug(pty, away + "/usb-elsewhere");
    // Made elsewhere with a port in it and moved into place: the port in it counts as plugged in.
    const QString staged = top.filePath("staged");
    ASSERT_TRUE(QDir().mkpath(staged));
    Plug(pty, staged + "/usb-third");
    ASSERT_TRUE(QDir().rename(staged, folder));
    ASSERT_TRUE(RunUntil([&] { return heard.events.size() >= 4; }));
    RunFor(50);
    const QList<DeviceEvent> expected{{DeviceEvent::Removed, first, {}},
                                      heard.events[1],
                                      {DeviceEvent::Removed, second, {}},
                                      {DeviceEvent::Added, folder + "/usb-third", heard.events[1].sysName}};
    EXPECT_EQ(heard.events, expected);
    EXPECT_EQ(heard.Said("is there"), 2) << heard.notices.join('\n').toStdString();
    EXPECT_EQ(heard.Said("1 port(s) in it taken as plugged in"), 1) << heard.notices.join('\n').toStdString();
}

TEST(FolderDeviceEvents, AFolderMissingAtStartIsWaitedFor) {
    struct Case {
        const char* folder; // below the temporary folder; the first part is missing at start
        bool stepByStep;    // each folder on the way made on its own (else all at once)
    };
    for (const Case c : {Case{"ports", false}, Case{"serial/by-id", false}, Case{"a/b/c/ports", true}}) {
        SCOPED_TRACE(c.folder);
        QTemporaryDir top;
        ASSERT_TRUE(top.isValid());
        const QString folder = top.filePath(c.folder);
        Heard heard;
        auto source = StartedFolderSource(folder, &heard);
        EXPECT_TRUE(source->Present().isEmpty());
        ASSERT_EQ(heard.notices.size(), 1);
        EXPECT_TRUE(heard.notices[0].contains(folder) && heard.notices[0].contains("does not exist"))
            << heard.notices[0].toStdString();

        if (c.stepByStep) {
            QString path = top.path();
            for (const QString& part : QString(c.folder).split('/')) {
                path += '/' + part;
                ASSERT_TRUE(QDir().mkdir(path));
                RunFor(20);
            }
        } else {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        ASSERT_TRUE(RunUntil([&] { return heard.Said("is there") > 0; }));
        PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        const QString link = Plug(pty, folder + "/ttyUSB-plugged");
        ASSERT_TRUE(RunUntil([&] { return !heard.events.isEmpty(); }));
        EXPECT_EQ(heard.events[0].kind, DeviceEvent::Added);
        EXPECT_EQ(heard.events[0].path, link);
        EXPECT_EQ(heard.Said("is there"), 1);
    }
}

TEST(FolderDeviceEvents, APathThatIsNoFolderIsRefusedAndNamed) {
    QTemporaryDir top;
    QFile file(top.filePath("a-file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const QString& path : {top.filePath("a-file"), top.filePath("a-file/ports")}) {
        auto source = FolderSource(path);
        QString error;
        EXPECT_FALSE(source->Start([](const DeviceEvent&) {}, &error)) << path.toStdString();
        EXPECT_TRUE(error.contains(path) && error.contains("not a folder")) << error.toStdString();
    }
}

TEST(DeviceEventChoice, Parsing) {
    DeviceEventChoice c;
    ASSERT_TRUE(ParseDeviceEventChoice("udev", &c));
    EXPECT_EQ(c.kind, DeviceEventChoice::Udev);
    ASSERT_TRUE(ParseDeviceEventChoice("dir", &c));
    EXPECT_EQ(c.kind, DeviceEventChoice::Folder);
    EXPECT_EQ(c.folder, "/dev");
    ASSERT_TRUE(ParseDeviceEventChoice("dir:/run/station", &c));
    EXPECT_EQ(c.folder, "/run/station");
    // A relative folder is made absolute, so that the paths and identities the station reports are too.
    ASSERT_TRUE(ParseDeviceEventChoice("dir:station-ports/", &c));
    EXPECT_EQ(c.folder, QDir::current().absoluteFilePath("station-ports"));
    ASSERT_TRUE(ParseDeviceEventChoice("dir:./a/../b", &c));
    EXPECT_EQ(c.folder, QDir::current().absoluteFilePath("b"));
    ASSERT_TRUE(ParseDeviceEventChoice("auto", &c));
    EXPECT_EQ(c.kind, DeviceEventChoice::Automatic);
    for (const char* bad : {"", "dir:", "netlink", "UDEV"})
        EXPECT_FALSE(ParseDeviceEventChoice(bad, &c)) << bad;
}

TEST(DeviceEventChoice, UdevOnlyWhereItsDaemonRuns) {
    // udev when its daemon's control socket is there; else the automatic choice falls back to the
    // folder /dev and says so, and udev named is refused with the way out.
    struct Case {
        DeviceEventChoice::Kind kind;
        bool daemonRuns;
        const char* description; // empty: refused
        bool saysFallback;
    };
    for (const Case c :
         {Case{DeviceEventChoice::Automatic, false, "folder /dev", true},
          Case{DeviceEventChoice::Automatic, true, "udev", false},
          Case{DeviceEventChoice::Udev, false, "", false}, Case{DeviceEventChoice::Udev, true, "udev", false},
          Case{DeviceEventChoice::Folder, false, "folder /dev", false}}) {
        SCOPED_TRACE(testing::Message() << c.kind << (c.daemonRuns ? " with" : " without") << " daemon");
        QTemporaryDir run;
        DeviceEventChoice choice;
        choice.kind = c.kind;
        choice.udevControl = run.filePath("control");
        if (c.daemonRuns) {
            QFile control(choice.udevControl);
            ASSERT_TRUE(control.open(QIODevice::WriteOnly));
        }
        QString error;
        const auto source = CreateDeviceEventSource(choice, &error);
        if (!*c.description) {
            EXPECT_FALSE(source);
            EXPECT_TRUE(error.contains(choice.udevControl) && error.contains("--ports-from dir"))
                << error.toStdString();
            continue;
        }
        ASSERT_TRUE(source) << error.toStdString();
        EXPECT_EQ(source->Description(), c.description);
        // Said once a listener is there (the station sets it after its own first line).
        QStringList notices;
        source->SetNoticeSink([&](const QString& n) { notices.append(n); });
        if (c.saysFallback) {
            ASSERT_EQ(notices.size(), 1);
            EXPECT_TRUE(notices[0].contains("no udev daemon") && notices[0].contains(choice.udevControl) &&
                        notices[0].contains("/dev"))
                << notices[0].toStdString();
        } else {
            EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
        }
    }
}

TEST(UdevDeviceEvents, ListsThePortsTheSystemHas) {
    // Listing reads sysfs through libudev, which needs no daemon: stand in for its control socket.
    QTemporaryDir run;
    DeviceEventChoice choice;
    choice.kind = DeviceEventChoice::Udev;
    choice.udevControl = run.filePath("control");
    QFile control(choice.udevControl);
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.close();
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
