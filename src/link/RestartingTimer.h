#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

#include "link/SequencerTimer.h"

// A repeating timer with the rules the sequencer counts on. Setting Enabled from false to true, or
// changing Interval while enabled, starts a fresh countdown; setting either to the value it already
// has changes nothing. With Interval 0 (or below) it does not run, whatever Enabled says. Ticks never
// come early: the timer is precise, so the platform may only add to the interval. Each tick calls
// OnTick on the thread that owns the timer.
class RestartingTimer : public QObject, public SequencerTimer {
    Q_OBJECT

public:
    explicit RestartingTimer(bool enabled, int interval = 1000, QObject* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) override;
    int Interval() const { return interval_; }
    void SetInterval(int milliseconds) override;
    int Mode() const override { return mode_; }
    void SetMode(int mode) override { mode_ = mode; }

    // Whether ticks are coming: enabled with an interval above 0.
    bool Running() const { return timer_.isActive(); }
    Qt::TimerType TimerType() const { return timer_.timerType(); }
    // Milliseconds left of the countdown in progress; -1 when not running.
    int RemainingTime() const { return timer_.remainingTime(); }

    std::function<void()> OnTick;

private:
    void Restart();

    QTimer timer_;
    bool enabled_;
    int interval_;
    int mode_ = tmIdle;
};
