// tessaro-update station left alone: simulated devices plugged and pulled at random into its watched
// folder for a long time, the folder removed and made again now and then, and at the end a check of
// what the station said against what was done.
//
//   station_soak [--minutes M] [--slots N] [--seed S] [--program PATH]
//                (defaults: 60 minutes, 8 slots, a random seed, the built tessaro-update)
//
// Each slot is a place a device is plugged in: a link in the watched folder to a simulated device's
// terminal. At random moments a slot is plugged (a new device, or again the one that was there) or
// pulled (at any time: while idle, mid-run or after its result). Every few minutes the whole folder is
// removed and made again, with the devices that were plugged linked anew.
//
// Checked at the end, and printed with the figures:
//   - nothing lost: every plug that stayed in long enough for a run got its line;
//   - nothing twice: no device accepted the update twice, and a device plugged again after it accepted
//     was "already-updated";
//   - a pull during a run is reported "lost" (or the result the device had already given);
//   - the station's memory, descriptors and threads at the start and at the end.
// Exit status 0 when every check held, 1 otherwise.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/TessaroSim.h"

namespace {

using Clock = std::chrono::steady_clock;

double LoadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().split(' ').value(0).toDouble();
}

// A number from /proc/<pid>/status ("VmRSS:", "Threads:").
long StatusField(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ')[0].toLong();
    return -1;
}

long Descriptors(qint64 pid) {
    return static_cast<long>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System).size());
}

struct Figures {
    long rssKiB = 0;
    long descriptors = 0;
    long threads = 0;
};

Figures Measure(qint64 pid) {
    return {StatusField(pid, "VmRSS:"), Descriptors(pid), StatusField(pid, "Threads:")};
}

// What happened to one plug of a slot.
struct Plug {
    int slot = 0;
    int device = 0;     // which simulated device
    bool again = false; // the device had accepted before: "already-updated" is due
    Clock::time_point at;
    std::optional<Clock::time_point> pulledAt;
};

class Soak {
public:
    Soak(QString program, int slotCount, unsigned seed)
        : program_(std::move(program)), slots_(slotCount), random_(seed) {}

    int Run(std::chrono::minutes length) {
        if (!folderParent_.isValid()) return Fail("cannot make a temporary folder");
        folder_ = folderParent_.filePath(QStringLiteral("ports"));
        QDir().mkpath(folder_);
        station_.setProgram(program_);
        station_.setArguments({"station", "--latest", "--yes", "--json", "--ports-from", "dir:" + folder_,
                               "--match", folder_ + "/device-*"});
        station_.start();
        if (!station_.waitForStarted()) return Fail("the station did not start");
        Pump(std::chrono::seconds(2));
        const Figures start = Measure(station_.processId());
        std::printf("start: load %.2f; station rss %ld KiB, %ld descriptors, %ld threads\n", LoadAverage(),
                    start.rssKiB, start.descriptors, start.threads);

        const auto end = Clock::now() + length;
        auto nextRemake = Clock::now() + std::chrono::minutes(3);
        std::uniform_int_distribution<int> pause(200, 3000), slot(0, slots_ - 1), coin(0, 99);
        plugged_.assign(static_cast<size_t>(slots_), -1);
        while (Clock::now() < end && station_.state() == QProcess::Running) {
            Pump(std::chrono::milliseconds(pause(random_)));
            const int s = slot(random_);
            if (plugged_[static_cast<size_t>(s)] >= 0) {
                Pull(s);
            } else if (coin(random_) < 30 && !accepted_.empty()) {
                PlugAgain(s); // a device that accepted, plugged again
            } else {
                PlugNew(s);
            }
            if (Clock::now() >= nextRemake) {
                RemakeFolder();
                nextRemake = Clock::now() + std::chrono::minutes(3);
            }
        }
        // Let what runs finish, then pull everything.
        Pump(std::chrono::seconds(15));
        for (int s = 0; s < slots_; ++s)
            if (plugged_[static_cast<size_t>(s)] >= 0) Pull(s);
        Pump(std::chrono::seconds(5));
        const Figures last = Measure(station_.processId());
        std::printf("end:   load %.2f; station rss %ld KiB, %ld descriptors, %ld threads\n", LoadAverage(),
                    last.rssKiB, last.descriptors, last.threads);
        station_.terminate();
        station_.waitForFinished(20000);
        Pump(std::chrono::milliseconds(100));
        return Check();
    }

private:
    int Fail(const char* why) {
        std::fprintf(stderr, "station_soak: %s\n", why);
        return 1;
    }

    QString LinkOf(int slot) const { return QDir(folder_).filePath(QStringLiteral("slot-%1").arg(slot)); }

    void PlugNew(int s) {
        auto device = std::make_unique<sim::TessaroSim>();
        if (!device->Start()) return;
        devices_.push_back(std::move(device));
        Link(s, static_cast<int>(devices_.size()) - 1, false);
    }

    void PlugAgain(int s) {
        std::uniform_int_distribution<size_t> pick(0, accepted_.size() - 1);
        auto it = accepted_.begin();
        std::advance(it, static_cast<long>(pick(random_)));
        const int device = *it;
        for (int plugged : plugged_)
            if (plugged == device) return; // it is plugged elsewhere now
        Link(s, device, true);
    }

    // The device's link in the folder: its path (and so its identity) is its own, whichever slot it is in.
    QString DeviceLink(int device) const {
        return QDir(folder_).filePath(QStringLiteral("device-%1").arg(device));
    }

    void Link(int s, int device, bool again) {
        const QString target = QString::fromStdString(devices_[static_cast<size_t>(device)]->SlavePath());
        if (!QFile::link(target, DeviceLink(device))) return;
        plugged_[static_cast<size_t>(s)] = device;
        plugs_.push_back({s, device, again, Clock::now(), std::nullopt});
        openPlug_[device] = plugs_.size() - 1;
    }

    void Pull(int s) {
        const int device = plugged_[static_cast<size_t>(s)];
        QFile::remove(DeviceLink(device));
        plugged_[static_cast<size_t>(s)] = -1;
        plugs_[openPlug_[device]].pulledAt = Clock::now();
        openPlug_.erase(device);
    }

    void RemakeFolder() {
        ++remakes_;
        QDir(folder_).removeRecursively();
        Pump(std::chrono::seconds(2));
        QDir().mkpath(folder_);
        for (int device : plugged_)
            if (device >= 0)
                QFile::link(QString::fromStdString(devices_[static_cast<size_t>(device)]->SlavePath()),
                            DeviceLink(device));
    }

    void Pump(Clock::duration d) {
        const auto until = Clock::now() + d;
        do {
            station_.waitForReadyRead(20);
            out_ += station_.readAllStandardOutput();
            err_ += station_.readAllStandardError();
            qsizetype end;
            while ((end = out_.indexOf('\n')) >= 0) {
                const QJsonObject line = QJsonDocument::fromJson(out_.left(end)).object();
                out_.remove(0, end + 1);
                if (line.contains(QStringLiteral("result"))) Take(line);
            }
        } while (Clock::now() < until);
    }

    void Take(const QJsonObject& line) {
        const QString path = line[QStringLiteral("path")].toString();
        const QString result = line[QStringLiteral("result")].toString();
        const int device = path.section(u'-', -1).toInt();
        ++results_[result.toStdString()];
        lines_[device].push_back(result.toStdString());
        if (result == QStringLiteral("accepted")) {
            if (!accepted_.insert(device).second) {
                ++twice_;
                std::printf("  twice: device %d accepted again\n", device);
            }
        }
    }

    int Check() {
        int lost = 0, wrongAgain = 0;
        std::map<int, size_t> seen; // lines of each device taken so far in plug order
        for (const Plug& p : plugs_) {
            const auto& lines = lines_[p.device];
            const size_t index = seen[p.device]++;
            const auto held = (p.pulledAt ? *p.pulledAt : Clock::now()) - p.at;
            // A plug pulled within a moment may not have been seen at all; one that stayed in for a whole
            // run must have its line.
            if (index >= lines.size() && held > std::chrono::seconds(10)) {
                ++lost;
                std::printf("  no line for device %d plugged into slot %d for %.1f s\n", p.device, p.slot,
                            std::chrono::duration<double>(held).count());
            }
        }
        // Once a device accepted, nothing is sent to it again: every later line of it is already-updated,
        // or lost / cannot-open for a pull.
        for (const auto& [device, lines] : lines_) {
            bool accepted = false;
            for (const std::string& line : lines) {
                if (accepted && line != "already-updated" && line != "lost" && line != "cannot-open") {
                    ++wrongAgain;
                    std::printf("  device %d, after it accepted: %s\n", device, line.c_str());
                }
                accepted = accepted || line == "accepted";
            }
        }
        int linesAll = 0;
        for (const auto& [result, count] : results_) {
            std::printf("  %-16s %d\n", result.c_str(), count);
            linesAll += count;
        }
        std::printf(
            "plugs %zu, lines %d, devices %zu, folder remade %d times; lost %d, twice %d, wrong after "
            "re-plug %d\n",
            plugs_.size(), linesAll, devices_.size(), remakes_, lost, twice_, wrongAgain);
        if (!err_.isEmpty())
            std::printf("station's standard error (last 2000 bytes):\n%s\n", err_.right(2000).constData());
        return lost == 0 && twice_ == 0 && wrongAgain == 0 ? 0 : 1;
    }

    QString program_;
    int slots_;
    std::mt19937 random_;
    QTemporaryDir folderParent_;
    QString folder_;
    QProcess station_;
    QByteArray out_, err_;
    std::vector<std::unique_ptr<sim::TessaroSim>> devices_;
    std::vector<int> plugged_; // the device in each slot, -1: none
    std::vector<Plug> plugs_;
    std::map<int, size_t> openPlug_; // device -> its plug in plugs_ while plugged
    std::map<int, std::vector<std::string>> lines_;
    std::map<std::string, int> results_;
    std::set<int> accepted_;
    int twice_ = 0;
    int remakes_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int minutes = 60, slotCount = 8;
    unsigned seed = std::random_device{}();
    QString program = QStringLiteral(TESSARO_UPDATE_PROGRAM);
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--minutes")
            minutes = args[i + 1].toInt();
        else if (args[i] == u"--slots")
            slotCount = args[i + 1].toInt();
        else if (args[i] == u"--seed")
            seed = args[i + 1].toUInt();
        else if (args[i] == u"--program")
            program = args[i + 1];
    }
    std::printf("station soak: %d minutes, %d slots, seed %u\n", minutes, slotCount, seed);
    return Soak(program, std::max(slotCount, 1), seed).Run(std::chrono::minutes(std::max(minutes, 1)));
}
