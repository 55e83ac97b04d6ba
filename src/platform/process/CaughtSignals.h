#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

// Hands POSIX signals to the event loop. The handler itself only writes the signal's number into a
// pipe; a notifier on the pipe emits Caught on the thread that installed it, with every signal that
// came since the last emission, in the order they came. A handler cannot tell instances apart, so
// there is one at a time; destroying it gives the signals their default handling back.
//
// On Windows the console's control events stand for the signals: Ctrl-C and Ctrl-Break come as
// SIGINT, closing the console window, logging off and shutting down as SIGTERM. They arrive on a
// thread of the system's; Caught is emitted on the installing thread all the same. A program with no
// console (a window) gets none: the system asks its windows to close instead.
class CaughtSignals : public QObject {
    Q_OBJECT
public:
    enum class Repeat {
        Catch,             // every arrival of a signal is caught
        DefaultAfterFirst, // the first is caught; a second of the same signal has its default effect
    };

    // Catches `signalNumbers` from now on. Null, with the reason in `error`, when one of them cannot be
    // caught or another instance is installed.
    static std::unique_ptr<CaughtSignals> Install(const QList<int>& signalNumbers, Repeat repeat,
                                                  QString* error);
    ~CaughtSignals() override;

    CaughtSignals(const CaughtSignals&) = delete;
    CaughtSignals& operator=(const CaughtSignals&) = delete;

signals:
    void Caught(const QList<int>& signalNumbers);

private:
    CaughtSignals(QList<int> signalNumbers, int readEnd);
    void ReadPipe();

    QList<int> signalNumbers_;
    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

// The signals by which a session or a user asks a program to end: SIGTERM, SIGINT and, where the
// system has it, SIGHUP.
QList<int> EndRequestSignals();

// The signal by which a terminal says its size changed (SIGWINCH); empty where there is none.
QList<int> ResizeSignals();

// "SIGTERM" for SIGTERM; "signal N" for a number without a name.
QString SignalName(int signalNumber);
