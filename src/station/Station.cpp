#include "station/Station.h"

#include <QDateTime>
#include <QSysInfo>
#include <QUuid>

#include "platform/text/EscapedText.h"
#include "results/RecordOrigin.h"
#include "station/StationForms.h"

Station::Station(Setup setup, PoolRunner::Traffic traffic)
    : setup_(std::move(setup)), host_(QSysInfo::machineHostName()), name_(StationNameOr(setup_.name)) {
    if (!setup_.settings.matcher) setup_.settings.matcher = *PortMatcher::Parse({}, nullptr);
    if (setup_.records && !setup_.settings.recall)
        setup_.settings.recall = [records = setup_.records](const QString& key) {
            return records->Recall(key);
        };
    if (setup_.records && !setup_.settings.retrying)
        setup_.settings.retrying = [this, records = setup_.records](const StationResult& attempt) {
            QString fault; // a fault is said with the device's own line, whose write fails alike
            const ResultRecord written = records->Write(attempt, &fault);
            if (fault.isEmpty()) emit AttemptRecorded(written);
        };
    if (setup_.records && !setup_.settings.verifying)
        setup_.settings.verifying = [records = setup_.records](const StationResult& soFar) {
            QString fault; // said with the verification's own line
            records->Write(soFar, &fault);
        };
    pool_ = std::make_unique<SessionPool>(
        [this](const QString& note) { emit Notice(note, NoticeLevel::Warning); });
    runner_ = std::make_unique<PoolRunner>(
        *pool_, setup_.request,
        [this](int id, const DeviceReport& r) {
            emit JobEnded(id);
            loop_->SessionFinished(id, r);
        },
        std::move(traffic));
    if (setup_.records)
        runner_->SetOpening([records = setup_.records](const StationJob& job, const DeviceReport& soFar) {
            return records->Opening(job, soFar);
        });
}

Station::~Station() {
    // The sessions end before the loop that hears of them.
    runner_.reset();
    pool_.reset();
}

bool Station::Prepare(QString* error) {
    source_ = CreateDeviceEventSource(setup_.portsFrom, error);
    return source_ != nullptr;
}

bool Station::Start(QString* error) {
    // From now on the source says what changes in its own watch (the folder gone or back, a fallback).
    source_->SetNoticeSink([this](const QString& notice) { emit Notice(notice, NoticeLevel::Warning); });
    const QString sysfs = setup_.sysfsTtyRoot, dev = setup_.devRoot;
    loop_ = std::make_unique<StationLoop>(
        *source_, setup_.settings, *runner_,
        [sysfs, dev](const DeviceEvent& e) { return ReadPortFacts(e.path, e.sysName, sysfs, dev); },
        [this](StationResult r) {
            // A line with no run of its own (already updated, held) begins and ends as it is given; a
            // verified device's attempt ends when it answered again (or did not).
            const QDateTime now = QDateTime::currentDateTime();
            if (!r.report.startedAt.isValid()) r.report.startedAt = now;
            if (!r.report.endedAt.isValid() || r.verify != StationResult::NotAsked) r.report.endedAt = now;
            // Written before it is said: what a reader of the lines saw is in the records. A line with no
            // run of its own gets the key of its record here.
            if (setup_.records && r.report.attemptId.isEmpty())
                r.report.attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            if (setup_.records) {
                QString fault;
                r.record = setup_.records->Write(r, &fault);
                if (!fault.isEmpty() && !r.report.notes.contains(fault)) {
                    r.report.notes.append(fault);
                    r.record.notes.append(fault);
                }
            }
            emit Result(r);
        },
        [this](const QString& notice) { emit Notice(notice, NoticeLevel::Info); });
    connect(loop_.get(), &StationLoop::Changed, this, &Station::Changed);
    connect(loop_.get(), &StationLoop::Stopped, this, &Station::Stopped);
    connect(loop_.get(), &StationLoop::PortAdded, this, &Station::PortAdded);
    connect(loop_.get(), &StationLoop::PortRemoved, this, &Station::PortRemoved);
    return loop_->Start(setup_.existing, error);
}

void Station::BindLabel(const QString& label, const QString& usbPort) {
    loop_->BindLabel(label, usbPort);
}

void Station::Shutdown() {
    loop_->Shutdown();
}

QString Station::Description() const {
    const StationSettings& s = setup_.settings;
    const QString remembered =
        !s.remember ? QStringLiteral("only reading, every device is read each time it is plugged in")
        : s.forgetAfterMs
            ? QStringLiteral("an updated device is remembered for %1 s").arg(*s.forgetAfterMs / 1000)
            : QStringLiteral("an updated device is remembered while the station runs");
    const QString named = name_ == host_
                              ? QStringLiteral("on ") + EscapedText(host_)
                              : QStringLiteral("\"%1\" on %2").arg(EscapedText(name_), EscapedText(host_));
    return QStringLiteral("station %1: watching %2 for ports matching %3; %4; %5")
        .arg(named, source_ ? source_->Description() : QString(), EscapedText(s.matcher->Describe()),
             UnitRuleText(s.unitBy), remembered);
}
