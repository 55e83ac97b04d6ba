#pragma once

#include <QObject>
#include <QString>

#include "sessions/SessionPool.h"

class LogRecord;

// Where a device's traffic goes besides its session, the same in every command: into its record
// (--record), written on the session's thread as it happens; as JSON lines on standard output
// (--events) and as lines on standard error (--verbose: text, or JSON objects for the station, whose
// journal must read as JSON throughout), handed to the main thread in the order they happened on each
// device.
class TrafficWatch {
public:
    // `main` is an object of the main thread, to hand the lines to.
    TrafficWatch(bool events, bool verbose, bool verboseAsJson, QObject* main)
        : events_(events), verbose_(verbose), json_(verboseAsJson), main_(main) {}

    // The observer of one device's session; empty when nothing watches its traffic.
    SessionPool::TrafficObserver ObserverOf(int portNo, const QString& path, LogRecord* record) const;

private:
    void Show(int portNo, const QString& path, const TrafficLine& line) const;

    bool events_;
    bool verbose_;
    bool json_;
    QObject* main_;
};
