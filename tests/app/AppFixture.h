#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QMap>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "FixedPortSource.h"
#include "RecordingDialogs.h"
#include "RecordingSerialDevice.h"
#include "app/UnitMain.h"
#include "app/UnitTerminal.h"
#include "commx/Pauses.h"
#include "platform/ports/PortSource.h"
#include "platform/ports/PortTable.h"
#include "platform/serial/SerialDevice.h"
#include "widgets/Dialogs.h"

// A port source whose answer the test sets.
class FakePortSource : public FixedPortSource {
public:
    bool throwRegistryError = false;
    QMap<QString, PortIdentity> identities; // by value name

    PortIdentity Identify(const PortValue& value) const override { return identities.value(value.name); }

    PortListing List() override {
        if (throwRegistryError)
            throw RegistryError("Invalid data type for x", {QStringLiteral("a"), QStringLiteral("b")},
                                {{QStringLiteral("a"), QStringLiteral("COM3")}});
        return listing;
    }
};

// The two windows as start-up makes them, over a port source and a device opener of the test's.
class AppWindows {
public:
    ~AppWindows() {
        terminal.reset();
        main.reset();
    }
    // Ports resolve through the table of the last search, as in the program, unless the test gave
    // an opener of its own.
    void Create() {
        main = std::make_unique<TFormMain>(ports, portTable);
        if (opener) main->CommX1->SetDeviceOpener(opener);
        terminal = std::make_unique<TFormTerminal>(main.get());
    }

    RecordingDialogs recorder; // first in, last out: the windows go before the boxes' answers
    std::shared_ptr<RecordingDialogs::Record> dialogs = recorder.Shared();
    FakePortSource ports;
    PortTable portTable;
    serial::DeviceOpener opener; // set before Create(); empty: through portTable
    std::unique_ptr<TFormMain> main;
    std::unique_ptr<TFormTerminal> terminal;
};

// The windows over a recording device that the next opening makes, with the component's pauses off.
// Create() is left to the test, so that it can set up the windows' surroundings first.
class RecordingAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        commx::SetPauseScalePercent(0);
        app.opener = [this](int, const serial::OpenOptions&) -> serial::SerialDevicePtr {
            device = std::make_shared<RecordingSerialDevice>();
            return device;
        };
    }
    void TearDown() override { commx::SetPauseScalePercent(100); }

    AppWindows app;
    std::shared_ptr<RecordingSerialDevice> device;
};
