#pragma once

#include "link/RestartingTimer.h"
#include "link/SequencerTimer.h"
#include "platform/component/Component.h"

#include <QObject>

#include <functional>

// A repeating timer with the properties the windows use, on the rules of RestartingTimer. It starts
// enabled with an interval of 1000 ms, counting from construction. Each tick runs OnTimer through
// the exception guard. Its Tag holds the mode of a sequencer it drives.
class TTimer : public QObject, public TComponent, public SequencerTimer {
    Q_OBJECT

public:
    explicit TTimer(QObject* parent = nullptr, TComponent* owner = nullptr);

    bool Enabled() const { return FTimer.Enabled(); }
    void SetEnabled(bool enabled) override { FTimer.SetEnabled(enabled); }

    int Interval() const { return FTimer.Interval(); }
    void SetInterval(int milliseconds) override { FTimer.SetInterval(milliseconds); }

    int Mode() const override { return Tag; }
    void SetMode(int mode) override { Tag = mode; }

    // Whether ticks are coming: enabled with an interval above 0.
    bool Running() const { return FTimer.Running(); }

    // Runs OnTimer as a tick would, if ticks are coming at all (Running()); answers whether it ran. The
    // countdown in progress is not touched.
    bool FireForTest();
    // Qt::PreciseTimer: the platform's granularity may only add to the interval.
    Qt::TimerType TimerType() const { return FTimer.TimerType(); }
    // Milliseconds left of the countdown in progress; -1 when not running.
    int RemainingTimeForTest() const { return FTimer.RemainingTime(); }

    std::function<void()> OnTimer;

private:
    void Tick();

    RestartingTimer FTimer;
};
