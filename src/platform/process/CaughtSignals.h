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
// Windows has no such signals for a program with a window (the system asks its windows to close), so
// there Install succeeds and nothing is ever caught.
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

// "SIGTERM" for SIGTERM; "signal N" for a number without a name.
QString SignalName(int signalNumber);
