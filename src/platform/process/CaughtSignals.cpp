#include "platform/process/CaughtSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <QMetaObject>
#include <mutex>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// The pipe from the handler to the event loop. It is made once and lives as long as the process: a
// handler still running on another thread while an instance goes away never writes into a closed,
// perhaps reused, descriptor.
int signalPipe[2] = {-1, -1};
std::atomic<bool> installed{false};

// Keeps to write, which may be called in a signal handler. The pipe does not block, so when it is
// full the byte is lost instead of the interrupted thread hanging.
void OnSignal(int signalNumber) {
    const int savedErrno = errno; // the interrupted code may be about to read errno
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// Bytes left in the pipe, from signals that came after the last reading.
void DrainPipe(QList<int>* caught) {
    char bytes[64];
    for (ssize_t n; (n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;)
        for (ssize_t i = 0; caught && i < n; ++i)
            caught->append(static_cast<unsigned char>(bytes[i]));
}
#else
// The installed instance and how it wants each control event handled. The system calls the handler
// on a thread of its own, so both are only touched under the lock.
std::mutex controlLock;
CaughtSignals* controlInstance = nullptr;
QList<int> controlSignals;
bool defaultAfterFirst = false;
QList<int> controlSeen;

// The signal a console control event stands for; 0 for one that is not a request to end.
int SignalOfControlEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return SIGINT;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return SIGTERM;
    default:
        return 0;
    }
}

BOOL WINAPI OnControlEvent(DWORD event) {
    const int signalNumber = SignalOfControlEvent(event);
    {
        std::lock_guard lock(controlLock);
        if (!controlInstance || signalNumber == 0 || !controlSignals.contains(signalNumber)) return FALSE;
        if (defaultAfterFirst && controlSeen.contains(signalNumber)) return FALSE; // the default: end now
        controlSeen.append(signalNumber);
        CaughtSignals* instance = controlInstance;
        QMetaObject::invokeMethod(
            instance, [instance, signalNumber] { emit instance->Caught({signalNumber}); },
            Qt::QueuedConnection);
    }
    // The system ends the process as soon as the handler of a closing console returns: give the
    // program the few seconds the system allows to end what it is doing (it exits meanwhile).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(4500);
    return TRUE;
}
#endif

} // namespace

std::unique_ptr<CaughtSignals> CaughtSignals::Install(const QList<int>& signalNumbers, Repeat repeat,
                                                      QString* error) {
#ifdef _WIN32
    std::lock_guard lock(controlLock);
    if (controlInstance) {
        if (error) *error = QStringLiteral("signals are already being caught");
        return nullptr;
    }
    if (!::SetConsoleCtrlHandler(OnControlEvent, TRUE)) {
        if (error)
            *error =
                QStringLiteral("cannot watch the console's control events (error %1)").arg(::GetLastError());
        return nullptr;
    }
    std::unique_ptr<CaughtSignals> caught(new CaughtSignals(signalNumbers, -1));
    controlInstance = caught.get();
    controlSignals = signalNumbers;
    defaultAfterFirst = repeat == Repeat::DefaultAfterFirst;
    controlSeen.clear();
    return caught;
#else
    const auto fail = [&](const QString& what) -> std::unique_ptr<CaughtSignals> {
        if (error) *error = what;
        return nullptr;
    };
    if (installed.exchange(true)) return fail(QStringLiteral("signals are already being caught"));
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        installed = false;
        return fail(QStringLiteral("cannot make a pipe for signals: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    DrainPipe(nullptr);
    std::unique_ptr<CaughtSignals> caught(new CaughtSignals(signalNumbers, signalPipe[0]));

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | (repeat == Repeat::DefaultAfterFirst ? SA_RESETHAND : 0);
    for (const int signalNumber : signalNumbers)
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return fail(QStringLiteral("cannot catch %1: %2")
                            .arg(SignalName(signalNumber), QString::fromLocal8Bit(std::strerror(errno))));
    return caught;
#endif
}

CaughtSignals::CaughtSignals(QList<int> signalNumbers, int readEnd)
    : signalNumbers_(std::move(signalNumbers)), readEnd_(readEnd) {
    if (readEnd_ < 0) return;
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CaughtSignals::ReadPipe);
}

CaughtSignals::~CaughtSignals() {
#ifdef _WIN32
    std::lock_guard lock(controlLock);
    ::SetConsoleCtrlHandler(OnControlEvent, FALSE);
    controlInstance = nullptr;
#else
    if (readEnd_ < 0) return;
    for (const int signalNumber : signalNumbers_)
        ::signal(signalNumber, SIG_DFL);
    delete notifier_;
    installed = false;
#endif
}

void CaughtSignals::ReadPipe() {
#ifndef _WIN32
    QList<int> caught;
    DrainPipe(&caught);
    // A burst gives one emission: SIGINT (2) followed by SIGTERM (15) before the loop runs arrives
    // as {2, 15}.
    if (!caught.isEmpty()) emit Caught(caught);
#endif
}

QList<int> EndRequestSignals() {
#ifdef SIGHUP
    return {SIGTERM, SIGINT, SIGHUP};
#else
    return {SIGTERM, SIGINT};
#endif
}

QList<int> ResizeSignals() {
#ifdef SIGWINCH
    return {SIGWINCH};
#else
    return {};
#endif
}

QString SignalName(int signalNumber) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // The name comes without its prefix, "TERM" for SIGTERM, and is null for an unknown number,
    // which then falls through to the numbered text at the end.
    if (const char* name = sigabbrev_np(signalNumber))
        return QStringLiteral("SIG") + QString::fromLatin1(name);
#else
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
#ifdef SIGHUP
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        break;
    }
#endif
    return QStringLiteral("signal %1").arg(signalNumber);
}
