#include "sessions/DeviceSession.h"

#include <QThread>
#include <QTimer>
#include <QUuid>
#include <vector>

#include "commx/CommX.h"
#include "link/FileChoice.h"
#include "platform/text/AnsiText.h"

namespace {

QString DescribeCommand(const QString& command) {
    return command.isEmpty() ? QStringLiteral("(empty line)") : command;
}

// The parts that are not empty, separated by "; ".
QString JoinNotes(std::initializer_list<QString> parts) {
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty()) kept.append(p);
    return kept.join(QStringLiteral("; "));
}

} // namespace

DeviceSession::DeviceSession(const SessionDevice& device, SessionRequest request)
    : portNo_(device.portNo), path_(device.path.toStdString()), request_(std::move(request)),
      report_(ReportOf(device)) {
    report_.attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    step_ = QStringLiteral("waiting");
}

DeviceSession::~DeviceSession() = default;

double DeviceSession::Now() const {
    // Milliseconds with their fraction: 1,500,000 ns gives 1.5. The clock must be running, so code
    // that can be reached before Start checks clock_.isValid() first.
    return static_cast<double>(clock_.nsecsElapsed()) / 1e6;
}

void DeviceSession::SetStep(const QString& step) {
    std::lock_guard lock(lock_);
    step_ = step;
}

DeviceSession::Progress DeviceSession::CurrentProgress() const {
    std::lock_guard lock(lock_);
    Progress p;
    // A copy of its own, not a share of the session's string: nothing of the two threads' then shares a
    // count (a shared string's count lives in Qt's library, where the thread sanitizer cannot see it,
    // and its release on the other thread is reported as a race).
    p.step = QString(step_.constData(), step_.size());
    p.done = finished_;
    // Once finished, the time stays at the reported value; before Start it is 0.
    p.elapsedMs = finished_ ? report_.elapsedMs : (clock_.isValid() ? Now() : 0.0);
    return p;
}

void DeviceSession::AddNote(const QString& text) {
    std::lock_guard lock(lock_);
    report_.notes.append(text);
}

DeviceReport DeviceSession::Report() const {
    std::lock_guard lock(lock_);
    return report_;
}

// ---- runs ----

void DeviceSession::Start() {
    {
        std::lock_guard lock(lock_); // CurrentProgress() reads the clock from other threads
        clock_.start();
        report_.startedAt = QDateTime::currentDateTime();
    }
    timer_ = std::make_unique<RestartingTimer>(false);
    timer_->OnTick = [this] { Tick(); };
    sequencer_ = std::make_unique<CommandSequencer>(*timer_, SequencerHandlers());
    comm_ = std::make_unique<TCommX>();
    comm_->SetStopBit(StopBitsOfCount(kDeviceLine.stopBits));
    comm_->SetTimeOutTrans(kDeviceLine.timeOutTransMs);
    comm_->SetTimeOutReceive(kDeviceLine.timeOutReceiveMs);
    comm_->SetOnReceive([this](TComponent*, int size) { OnReceive(size); });
    if (portNo_ > 0) comm_->SetPortNo(portNo_);
    comm_->SetDevicePath(path_);
    comm_->SetOpenOptions({notes_});
    StartDirRun();
}

bool DeviceSession::OpenPort(bool mayWait) {
    SetStep(QStringLiteral("opening"));
    try {
        comm_->SetStopBit(StopBitsOfCount(kDeviceLine.stopBits));
        comm_->SetBitRate(kDeviceLine.bitRate);
        comm_->PortOpen();
    } catch (const ECommError& e) {
        QString message = QString::fromStdString(e.Message());
        if (!e.Detail().empty()) message += QStringLiteral(": ") + QString::fromStdString(e.Detail());
        // Another try is scheduled only if it would still fall within the allowed wait. With an
        // interval of 200 and a wait of 1000, a refusal at 800 ms leads to one more try and a
        // refusal at 801 ms ends the session.
        if (mayWait && e.MayPass() && Now() + kOpenRetryIntervalMs <= request_.openWaitMs) {
            // A device just plugged in whose node is not ready yet: the run starts again shortly.
            openRefusal_ = message;
            SetStep(QStringLiteral("waiting for the device to be set up"));
            // The context object cancels the call if the session is destroyed, and the finished_
            // test covers a stop during the wait. The retry restarts the directory run, so waiting
            // suits only that run.
            QTimer::singleShot(kOpenRetryIntervalMs, this, [this] {
                if (!finished_) StartDirRun();
            });
            return false;
        }
        Finish(DeviceResult::CannotOpen, message);
        return false;
    }
    if (!openRefusal_.isEmpty()) {
        // The refusals while it was being set up were passing: one note says so instead.
        std::lock_guard lock(lock_);
        report_.notes.removeAll(openRefusal_);
        // The text up to the first colon and the space after it is cut off: for "port: in use" the
        // colon is at 4, so mid(6) leaves "in use".
        report_.notes.append(QStringLiteral("opened after %1 ms; until then: %2")
                                 .arg(qRound(Now()))
                                 .arg(openRefusal_.mid(openRefusal_.indexOf(u':') + 2)));
        openRefusal_.clear();
    }
    // Drops a partial line left from before, which would otherwise be joined to the first reply of
    // this run.
    rx_.Clear();
    return true;
}

void DeviceSession::ClosePort() {
    // The check makes a second call harmless: a queue's end closes the port, and Finish then comes
    // here again.
    if (comm_ && comm_->IsOpen()) comm_->PortClose();
}

void DeviceSession::Queue(const RunPlan& plan) {
    // Due time of the run's first command. Sent moves it on by the planned gaps alone, so the
    // report can show how far real sending lagged behind the plan.
    nominalNext_ = Now() + kRunArmInterval;
    sequencer_->Queue(plan);
}

void DeviceSession::StartDirRun() {
    // False means that OpenPort has either finished the session or scheduled another try, so there
    // is nothing left to do here.
    if (!OpenPort(true)) return;
    run_ = Run::Dir;
    dirReader_ = DirRunReader(request_.pickupAll);
    Queue(DirRun());
}

void DeviceSession::AfterDirRun() {
    // Runs with the port closed and the listing complete or given up. Missing card, busy card and
    // an unfinished listing end the session here; a full listing goes on to the version check and
    // the file choice.
    switch (dirReader_.Outcome()) {
    case RunOutcome::NoCard:
        Finish(DeviceResult::NoCard, QStringLiteral("SD DIR NOCARD?"));
        return;
    case RunOutcome::CardBusy:
        Finish(DeviceResult::CardBusy, QStringLiteral("SD DIR CARDBUSY?"));
        return;
    case RunOutcome::Listed:
        break;
    default: {
        bool answeredAtAll = false;
        {
            std::lock_guard lock(lock_);
            answeredAtAll = !report_.answers.isEmpty();
        }
        Finish(DeviceResult::NoAnswer,
               !answeredAtAll ? QStringLiteral("the device gave no answer (to VR or SD DIR)")
               : vrAnswer_.isNull()
                   ? QStringLiteral("the device gave no answer to VR and no end of the listing")
                   : QStringLiteral("no end of the listing came from the device"));
        return;
    }
    }
    {
        std::lock_guard lock(lock_);
        // A missing version does not fail the run. The note is kept aside and Finish appends it to
        // whatever message the session ends with.
        if (report_.version.isEmpty())
            versionNote_ = vrAnswer_.isNull()
                               ? QStringLiteral("the device gave no answer to VR")
                               : QStringLiteral("the answer to VR carries no version: \"%1\"").arg(vrAnswer_);
    }
    if (request_.kind == SessionRequest::Dir) {
        Finish(DeviceResult::Listed);
        return;
    }
    // Either choice is made from the reader's own list, and an empty name means that nothing
    // suitable was listed. The update run is then never started, so no update command goes out.
    const QString file = request_.latest ? LatestUpdateFile(dirReader_.Files())
                                         : FindUpdateFile(dirReader_.Files(), request_.fileName);
    if (file.isEmpty()) {
        Finish(DeviceResult::NotListed,
               request_.latest ? QStringLiteral("the device lists no update file to choose")
                               : QStringLiteral("\"%1\" is not in the device's list of update files")
                                     .arg(request_.fileName));
        return;
    }
    {
        std::lock_guard lock(lock_);
        report_.file = file;
    }
    StartUpdateRun();
}

void DeviceSession::StartUpdateRun() {
    // The record first, before the port is opened for the update: what cannot be recorded is sent
    // nothing more.
    if (request_.beforeUpdate) {
        const QString fault = request_.beforeUpdate(Report());
        if (!fault.isEmpty()) {
            AddNote(fault);
            if (request_.updateNeedsRecord) {
                Finish(DeviceResult::NotRecorded,
                       QStringLiteral("the update command was not sent: its attempt could not be recorded "
                                      "first (%1)")
                           .arg(fault));
                return;
            }
        }
    }
    if (!OpenPort()) return;
    run_ = Run::Update;
    QString name;
    {
        std::lock_guard lock(lock_);
        name = report_.file;
    }
    updatePlan_ = UpdateRun(name);
    updateReader_ = UpdateRunReader();
    updateSent_ = false;
    Queue(updatePlan_);
}

// ---- the sequencer ----

CommandSequencer::Handlers DeviceSession::SequencerHandlers() {
    CommandSequencer::Handlers h;
    h.transmit = [this](const QString& command) {
        // Taken before the bytes are written, so the time in the report and in the traffic line is
        // that of the start of sending. Sent reads it afterwards.
        sendAt_ = Now();
        const QByteArray bytes = CommandBytes(command);
        comm_->TransString(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        comm_->TransBlock(kLineEnd, kLineEndSize);
    };
    h.sent = [this](const QString& command, int period) { Sent(command, period); };
    // Never queued by the runs here; a pause holds only this session's thread.
    h.pause = [](int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); };
    h.queueEnded = [this] { EndOfQueue(); };
    return h;
}

void DeviceSession::Tick() {
    if (finished_) {
        timer_->SetEnabled(false);
        return;
    }
    if (comm_->DeviceLost()) {
        timer_->SetEnabled(false);
        const QString where = DescribeCommand(sequencer_->Head());
        // An answer that already settles the result outranks the loss: an accepted update stays
        // Accepted, with the loss as a note.
        if (FinishAnswered(QStringLiteral("the device went away afterwards, during %1").arg(where))) return;
        Finish(DeviceResult::Lost, QStringLiteral("the device went away during %1").arg(where));
        return;
    }
    sequencer_->Tick();
}

void DeviceSession::Sent(const QString& command, int period) {
    // The observer is called before lock_ is taken, so it can ask for Report() without blocking on
    // this thread.
    Notify(TrafficLine::Kind::Sent, command, false, sendAt_);
    {
        std::lock_guard lock(lock_);
        report_.sent.append({command, sendAt_, nominalNext_});
        step_ = (run_ == Run::Dir ? QStringLiteral("dir: ") : QStringLiteral("update: ")) +
                DescribeCommand(command);
    }
    // Advances from the planned time, not from sendAt_: if a command due at 100 goes out at 108
    // and the gap is 50, the next one is still due at 150.
    nominalNext_ += SendToNextSendMs(period);
    // Recorded twice: updateSent_ lets this thread place later replies, and the report's flag
    // tells MayRetry that the device must not be tried again. The run is checked too, so a
    // directory command with the same text does not count.
    if (run_ == Run::Update && command == updatePlan_.replyCommand) {
        updateSent_ = true;
        std::lock_guard lock(lock_);
        report_.updateSent = true;
    }
}

void DeviceSession::EndOfQueue() {
    const Run ended = run_;
    SetStep(QStringLiteral("closing"));
    ClosePort();
    run_ = Run::None;
    // The next step starts from the event loop, as a new run does in the window.
    QTimer::singleShot(0, this, [this, ended] {
        if (finished_) return;
        if (comm_->DeviceLost()) {
            if (FinishAnswered(QStringLiteral("the device went away afterwards"))) return;
            Finish(DeviceResult::Lost, QStringLiteral("the device went away"));
            return;
        }
        if (ended == Run::Dir) {
            AfterDirRun();
        } else if (updateReader_.Outcome() == RunOutcome::Accepted) {
            Finish(DeviceResult::Accepted, LateNote());
        } else if (updateReader_.Outcome() == RunOutcome::Refused) {
            Finish(DeviceResult::Refused, JoinNotes({RefusalMessage(), LateNote()}));
        } else {
            Finish(DeviceResult::NoAnswer,
                   JoinNotes({QStringLiteral("no answer to the update command"), EarlyAnswerNote()}));
        }
    });
}

// ---- replies ----

void DeviceSession::OnReceive(int size) {
    if (size <= 0 || !comm_) return;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    // A read may run the event loop; a stop handled there must not destroy the component under it.
    ++receiving_;
    const int n = comm_->ReceiveBlock(buffer.data(), size);
    --receiving_;
    // The count read can be smaller than the size announced. The loop also stops once a line or a
    // stop has finished the session, so later bytes cannot alter a closed report.
    for (int i = 0; i < n && !finished_; ++i) {
        rx_.Add(buffer[static_cast<size_t>(i)], [this](const QByteArray& bytes, LinePart part) {
            // The tail of an overlong line is never read as a reply.
            const QString line = AnsiDecode(bytes);
            const double at = Now();
            // OnLine is called only for complete replies. Other parts, and echoes of the command
            // at the head, still reach the observer, marked as not being an answer.
            const bool answer = part == LinePart::Reply && OnLine(line);
            Notify(TrafficLine::Kind::Received, line, answer, at);
        });
    }
    // Finish leaves comm_ alive when it runs inside ReceiveBlock. It is released here instead,
    // from the event loop, once the component's callback has returned.
    if (finished_ && receiving_ == 0) QTimer::singleShot(0, this, [this] { comm_.reset(); });
}

void DeviceSession::Notify(TrafficLine::Kind kind, const QString& text, bool answer, double atMs) {
    if (trafficObserver_) trafficObserver_({kind, text, answer, atMs, QDateTime::currentDateTime()});
}

bool DeviceSession::OnLine(const QString& line) {
    // An echo is left out of the answers; otherwise a device that only repeats its input would
    // look like one that had answered.
    if (sequencer_->IsEchoOfHead(line)) return false;
    {
        std::lock_guard lock(lock_);
        report_.answers.append({line, Now()});
    }
    if (run_ == Run::Dir) DirLine(line);
    if (run_ == Run::Update) UpdateLine(line);
    return true;
}

void DeviceSession::DirLine(const QString& line) {
    // Keeps the first line that arrives while VR is at the head and is not part of a listing,
    // whether or not it holds a version. AfterDirRun can then tell silence from an answer without
    // one.
    if (vrAnswer_.isNull() && sequencer_->HeadIs(u"VR") && !IsDirListingLine(line)) vrAnswer_ = line;
    const DirReply reply = dirReader_.Read(line);
    std::lock_guard lock(lock_);
    if (reply.version) report_.version = *reply.version;
    if (reply.listing == DirLineKind::Entry && reply.accepted) report_.files.append(reply.field);
}

void DeviceSession::UpdateLine(const QString& line) {
    // Until the update command has gone out, no line answers it: the head of the queue becomes the
    // update command 100 ms before its send.
    const UpdatePhase phase = !updateSent_                                   ? UpdatePhase::Before
                              : sequencer_->HeadIs(updatePlan_.replyCommand) ? UpdatePhase::AtHead
                                                                             : UpdatePhase::After;
    updateReader_.Read(line, phase);
}

// Ends the session with the result the device has already given, if there is one, and returns
// whether it did. Update answers are tested first. A finished listing counts only for a directory
// request: for an update request it is just a step, so a device lost after listing is not reported
// as Listed.
bool DeviceSession::FinishAnswered(const QString& note) {
    if (updateReader_.Outcome() == RunOutcome::Accepted) {
        Finish(DeviceResult::Accepted, JoinNotes({LateNote(), note}));
        return true;
    }
    if (updateReader_.Outcome() == RunOutcome::Refused) {
        Finish(DeviceResult::Refused, JoinNotes({RefusalMessage(), LateNote(), note}));
        return true;
    }
    const RunOutcome listing = dirReader_.Outcome();
    if (request_.kind == SessionRequest::Dir && listing != RunOutcome::NoAnswer) {
        const DeviceResult result = listing == RunOutcome::Listed   ? DeviceResult::Listed
                                    : listing == RunOutcome::NoCard ? DeviceResult::NoCard
                                                                    : DeviceResult::CardBusy;
        Finish(result, note);
        return true;
    }
    return false;
}

QString DeviceSession::LateNote() const {
    return updateReader_.Late() ? QStringLiteral("the answer came after the update command's reply window")
                                : QString();
}

QString DeviceSession::RefusalMessage() const {
    const QString refusal =
        QStringLiteral("the device refused the update: \"%1\"").arg(updateReader_.RefusalLine());
    const QString acceptance = updateReader_.OutweighedAcceptance();
    if (acceptance.isEmpty()) return refusal;
    return refusal +
           QStringLiteral("; it also answered \"%1\", which reads as an acceptance: the refusal stands")
               .arg(acceptance);
}

QString DeviceSession::EarlyAnswerNote() const {
    const QString early = updateReader_.EarlyAnswer();
    if (early.isEmpty()) return {};
    return QStringLiteral("\"%1\" came before the update command was sent: it is not its answer").arg(early);
}

// ---- the end ----

void DeviceSession::Stop() {
    // An invalid clock means Start never ran, so there is no sequencer to ask and the session ends
    // at once. After a finish, Stop does nothing.
    if (finished_ || !clock_.isValid()) {
        if (!finished_) Finish(DeviceResult::Interrupted, QStringLiteral("stopped before it began"));
        return;
    }
    // The device's answer decides: an update it answered, or a listing it ended, is its result, with a
    // note that the run was cut short afterwards. Only a device that had not answered is interrupted.
    const QString during = sequencer_->Empty()
                               ? QStringLiteral("between runs")
                               : QStringLiteral("during %1").arg(DescribeCommand(sequencer_->Head()));
    if (FinishAnswered(
            QStringLiteral("the device had answered; the run was cut short afterwards (stopped %1)")
                .arg(during)))
        return;
    // Put together before Finish is called, because Finish closes the port and clears the queue
    // that this text describes.
    QString where;
    if (comm_ && comm_->IsOpen() && !sequencer_->Empty())
        where = QStringLiteral("stopped during %1 with the port open; the port is closed")
                    .arg(DescribeCommand(sequencer_->Head()));
    else
        where = QStringLiteral("stopped between runs");
    // While the plan's first command is still at the head, the addition is left out. Once the head
    // has moved on, the wording allows for the update having started: in a plan A, B it appears
    // with B at the head.
    if (run_ == Run::Update && !sequencer_->Empty() &&
        !sequencer_->HeadIs(updatePlan_.commands.first().command))
        where += QStringLiteral("; the update command may have reached the device");
    Finish(DeviceResult::Interrupted, where);
}

void DeviceSession::Finish(DeviceResult result, const QString& message) {
    // The first result stands; later calls, such as a stop that arrives after a loss, change
    // nothing.
    if (finished_) return;
    if (timer_) timer_->SetEnabled(false);
    ClosePort();
    if (receiving_ == 0) comm_.reset(); // on this thread, which owns the component's window
    if (sequencer_) sequencer_->Clear();
    run_ = Run::None;
    {
        // The result, message and times are set under one lock together with finished_, so a
        // thread that sees the session done also finds its report complete.
        std::lock_guard lock(lock_);
        report_.result = result;
        report_.message = message;
        // With the message "stopped between runs" the note follows after "; "; with an empty
        // message, as for a plain listing, it stands alone.
        if (!versionNote_.isEmpty())
            report_.message += (message.isEmpty() ? QString() : QStringLiteral("; ")) + versionNote_;
        report_.notes.removeAll(message); // a note that only repeats the result's message
        report_.elapsedMs = clock_.isValid() ? Now() : 0.0;
        report_.endedAt = QDateTime::currentDateTime();
        // A session stopped before Start gets its end as its start, so both times are valid and
        // the elapsed time is 0.
        if (!report_.startedAt.isValid()) report_.startedAt = report_.endedAt;
        step_ = ResultName(result);
        finished_ = true;
    }
    // Emitted after lock_ is released, so a directly connected slot can call Report() or
    // CurrentProgress().
    emit Finished();
}
