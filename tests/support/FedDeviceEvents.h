#pragma once

#include "platform/ports/DeviceEvents.h"

// A device event source the test feeds by hand: Feed() hands the event to the sink at once.
class FedDeviceEvents : public DeviceEventSource {
public:
    bool Start(Sink sink, QString*) override {
        sink_ = std::move(sink);
        return true;
    }
    QList<DeviceEvent> Present() const override { return present_; }
    QString Description() const override { return QStringLiteral("fed events"); }

    void SetPresent(QList<DeviceEvent> present) { present_ = std::move(present); }
    void Feed(const DeviceEvent& event) {
        if (sink_) sink_(event);
    }
    bool Started() const { return static_cast<bool>(sink_); }

private:
    Sink sink_;
    QList<DeviceEvent> present_;
};
