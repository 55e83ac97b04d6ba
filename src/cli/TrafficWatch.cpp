/*
 * Routes each traffic line two ways: to the record, directly on the thread that calls the
 * observer, and to the console, through a queued call on main_'s thread.
 */
#include "cli/TrafficWatch.h"

#include <cstdio>

#include "cli/Console.h"
#include "cli/TrafficOutput.h"
#include "platform/text/LogRecord.h"
#include "sessions/ReportForms.h"

SessionPool::TrafficObserver TrafficWatch::ObserverOf(int portNo, const QString& path,
                                                      LogRecord* record) const {
    const bool shown = events_ || verbose_;
    if (!shown && !record) return {};
    // The observer holds this and record as bare pointers, so both must outlive it, and this also
    // the calls still queued.
    return [this, portNo, path, record, shown](const TrafficLine& line) {
        if (record)
            record->Write(line.kind == TrafficLine::Kind::Sent ? LogRecord::Direction::Sent
                                                               : LogRecord::Direction::Received,
                          line.text);
        // The line is captured by value, since the reference may no longer be valid when the
        // queued call runs.
        if (shown)
            QMetaObject::invokeMethod(
                main_, [this, portNo, path, line] { Show(portNo, path, line); }, Qt::QueuedConnection);
    };
}

void TrafficWatch::Show(int portNo, const QString& path, const TrafficLine& line) const {
    if (events_) {
        if (const QJsonObject event = TrafficEvent(portNo, path, line); !event.isEmpty()) {
            console::OutBytes(JsonLine(event));
            console::Flush();
        }
    }
    // Independent of events_: with both set, a sent command gives one line on each stream.
    if (verbose_ && json_)
        console::ErrorBytes(JsonLine(VerboseJson(portNo, path, line)));
    else if (verbose_)
        std::fprintf(stderr, "%s\n", qPrintable(VerboseLine(portNo, line)));
}
