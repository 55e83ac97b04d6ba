/*
 * Sends queued commands one at a time, driven by a single timer whose mode says what the next tick
 * does. Send transmits the head and starts the reply window; Next drops the head and arms the
 * timer for the following one. commands_ and options_ run in parallel, so they must change
 * together.
 */
#include "link/CommandSequencer.h"

#include "link/EchoRule.h"
#include "link/OptionText.h"

CommandSequencer::CommandSequencer(SequencerTimer& timer, Handlers handlers)
    : timer_(timer), handlers_(std::move(handlers)) {}

void CommandSequencer::Queue(const RunPlan& plan) {
    timer_.SetEnabled(false);
    for (const RunCommand& c : plan.commands)
        Append(c.command, c.option);
    Arm();
}

void CommandSequencer::Append(const QString& command, const QString& option) {
    commands_.append(command);
    options_.append(option);
}

void CommandSequencer::Arm() {
    timer_.SetMode(tmSendNext);
    timer_.SetInterval(kRunArmInterval);
    timer_.SetEnabled(true);
}

void CommandSequencer::Tick() {
    timer_.SetEnabled(false);
    switch (timer_.Mode()) {
    case tmWaitReply:
        // The head is given up after kReplyWindowTicks ticks of its own period.
        if (retry_ != 0) --retry_;
        if (retry_ == 0) Next();
        timer_.SetEnabled(true);
        break;
    case tmSendNext:
        Send();
        break;
    default:
        break;
    }
}

void CommandSequencer::Send() {
    timer_.SetEnabled(false);
    if (commands_.isEmpty()) {
        // Nothing queued (a run whose arming failed part-way): nothing to send.
        timer_.SetMode(tmIdle);
        return;
    }
    const int period = PeriodFromOptionText(options_.first());
    // A copy, because the handlers below may change the queue.
    const QString command = commands_.first();
    if (IsPauseCommand(command)) {
        // A pause line holds the sequencer for its period; it is neither sent nor echoed.
        if (handlers_.pause) handlers_.pause(period);
        Next();
        return;
    }
    if (handlers_.transmit) handlers_.transmit(command);
    // IsEchoOfHead passes this on, so the echo rule knows whether the head has gone out.
    headSent_ = true;
    if (handlers_.sent) handlers_.sent(command, period);
    retry_ = kReplyWindowTicks;
    timer_.SetInterval(period);
    timer_.SetMode(tmWaitReply);
    timer_.SetEnabled(true);
}

void CommandSequencer::Next() {
    if (commands_.isEmpty()) return;
    timer_.SetEnabled(false);
    commands_.removeFirst();
    options_.removeFirst();
    headSent_ = false;
    if (!commands_.isEmpty()) {
        Arm();
        return;
    }
    timer_.SetMode(tmIdle);
    // Called last, so a handler that queues a new run does not have its timer mode overwritten
    // with tmIdle.
    if (handlers_.queueEnded) handlers_.queueEnded();
}

void CommandSequencer::Clear() {
    commands_.clear();
    options_.clear();
    headSent_ = false;
}

bool CommandSequencer::IsEchoOfHead(QStringView line) const {
    return !commands_.isEmpty() && IsEchoOfCommand(line, commands_.first(), headSent_);
}
