#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

#include "link/Runs.h"
#include "link/SequencerTimer.h"

// Works off a queue of command lines by time alone, one tick of its timer at a time: armed, it
// waits kRunArmInterval ms, sends the head of the queue, then gives it kReplyWindowTicks periods of
// its option text for the reply before the head goes and the next one is armed. Replies never move
// the queue. A pause line (IsPauseCommand) holds the sequencer for its period instead of being
// sent. When the last command's window has ended the queue has run out and the timer's mode is
// idle.
//
// Every program that runs the device's commands runs them through this one sequencer; what it does
// around a send and at the end of the queue is its own (the handlers).
class CommandSequencer {
public:
    struct Handlers {
        // Puts the command line on the wire: its bytes, then the line end.
        std::function<void(const QString& command)> transmit;
        // The command has gone out (after transmit); `period` is one tick of its reply window.
        std::function<void(const QString& command, int period)> sent;
        // Holds the sequencer for a pause line's period, in milliseconds.
        std::function<void(int milliseconds)> pause;
        // The queue has run out: the last command's window ended.
        std::function<void()> queueEnded;
    };

    CommandSequencer(SequencerTimer& timer, Handlers handlers);

    // Stops the timer, queues the run's commands behind any still queued and arms the sequencer.
    void Queue(const RunPlan& plan);
    void Append(const QString& command, const QString& option);
    // The next tick (after kRunArmInterval ms) sends the head of the queue.
    void Arm();

    // One tick of the timer: the end of an arm interval sends, a tick of a reply window counts it
    // down and moves on when it has ended.
    void Tick();
    // Sends the head of the queue and starts its reply window.
    void Send();
    // Drops the head of the queue; arms for the next one or, when none is left, ends the queue.
    void Next();
    // Empties the queue without ending it (nothing more is sent; the handlers are not called).
    void Clear();

    // The command lines still queued (the head first) and their option texts, in step.
    QStringList& Commands() { return commands_; }
    QStringList& Options() { return options_; }
    const QStringList& Commands() const { return commands_; }
    // Ticks left of the reply window in progress.
    int& Retry() { return retry_; }
    int Retry() const { return retry_; }

    bool Empty() const { return commands_.isEmpty(); }
    // The head of the queue; null when the queue is empty.
    QString Head() const { return commands_.isEmpty() ? QString() : commands_.first(); }
    bool HeadIs(QStringView command) const { return !commands_.isEmpty() && commands_.first() == command; }
    // Whether the head of the queue has gone out on the line.
    bool HeadSent() const { return headSent_; }
    // Whether a received reply line is the head of the queue, once sent, sent back by the device.
    bool IsEchoOfHead(QStringView line) const;

private:
    SequencerTimer& timer_;
    Handlers handlers_;
    QStringList commands_;
    QStringList options_;
    int retry_ = 0;
    bool headSent_ = false;
};
