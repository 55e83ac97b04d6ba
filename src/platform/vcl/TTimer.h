#pragma once

#include "platform/component/Component.h"

#include <QObject>
#include <QTimer>

#include <functional>

// A repeating timer with the properties the windows use. It starts enabled with an interval of
// 1000 ms, counting from construction. Setting Enabled from false to true, or changing Interval while
// enabled, starts a fresh countdown; setting either to the value it already has changes nothing. With
// Interval 0 (or below) the timer does not run, whatever Enabled says. Ticks never come early: the timer
// is precise, so the platform may only add to the interval. Each tick runs OnTimer through the exception
// guard.
class TTimer : public QObject, public TComponent {
    Q_OBJECT

public:
    explicit TTimer(QObject* parent = nullptr, TComponent* owner = nullptr);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);

    int Interval() const { return FInterval; }
    void SetInterval(int milliseconds);

    // Whether ticks are coming: enabled with an interval above 0.
    bool Running() const { return FTimer.isActive(); }

    // Runs OnTimer as a tick would, if ticks are coming at all (Running()); answers whether it ran. The
    // countdown in progress is not touched.
    bool FireForTest();
    // Qt::PreciseTimer: the platform's granularity may only add to the interval.
    Qt::TimerType TimerType() const { return FTimer.timerType(); }
    // Milliseconds left of the countdown in progress; -1 when not running.
    int RemainingTimeForTest() const { return FTimer.remainingTime(); }

    std::function<void()> OnTimer;

private:
    void Restart();
    void Tick();

    QTimer FTimer;
    bool FEnabled = true;
    int FInterval = 1000;
};
