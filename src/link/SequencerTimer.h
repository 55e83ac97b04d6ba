#pragma once

// The sequencer's modes, held in its timer's tag.
enum TimerMode { tmIdle = 0, tmWaitReply = 1, tmSendNext = 2 };

// What drives the command sequencer: a repeating countdown that it switches on and off, whose
// interval it sets, and whose tag holds the sequencer's mode. Switching it on from off, or changing
// the interval while it is on, starts a fresh countdown; setting what it already has changes nothing.
class SequencerTimer {
public:
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetInterval(int milliseconds) = 0;
    virtual int Mode() const = 0;
    virtual void SetMode(int mode) = 0;

protected:
    ~SequencerTimer() = default;
};
