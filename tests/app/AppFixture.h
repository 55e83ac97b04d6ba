#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QMap>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "EventLoop.h"
#include "FixedPortSource.h"
#include "app/UnitMain.h"
#include "app/UnitTerminal.h"
#include "platform/ports/PortSource.h"
#include "platform/ports/PortTable.h"
#include "platform/serial/SerialDevice.h"
#include "platform/vcl/Dialogs.h"

// A port source whose answer the test sets.
class FakePortSource : public FixedPortSource {
public:
    bool throwRegistryError = false;
    QMap<QString, PortIdentity> identities; // by value name

    PortIdentity identify(const PortValue& value) const override { return identities.value(value.name); }

    PortListing list() override {
        if (throwRegistryError)
            throw RegistryError("Invalid data type for x", {QStringLiteral("a"), QStringLiteral("b")},
                                {{QStringLiteral("a"), QStringLiteral("COM3")}});
        return listing;
    }
};

// Answers the modal boxes and remembers them.
class RecordingDialogs : public Dialogs::DialogHandler {
public:
    struct Log {
        std::vector<QString> messages, confirmations, exceptions;
        bool confirmAnswer = true;
        std::function<void(const QString&)> whileMessageOpen; // runs "inside" the modal box
    };
    explicit RecordingDialogs(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void showMessage(const QString& text) override {
        log_->messages.push_back(text);
        if (log_->whileMessageOpen) log_->whileMessageOpen(text);
    }
    bool confirmOkCancel(const QString& text) override {
        log_->confirmations.push_back(text);
        return log_->confirmAnswer;
    }
    void showException(const QString& text) override { log_->exceptions.push_back(text); }

private:
    std::shared_ptr<Log> log_;
};

// The two windows as start-up makes them, over a port source and a device opener of the test's.
class AppWindows {
public:
    AppWindows() {
        dialogs = std::make_shared<RecordingDialogs::Log>();
        Dialogs::SetDialogHandler(std::make_unique<RecordingDialogs>(dialogs));
    }
    ~AppWindows() {
        terminal.reset();
        main.reset();
        Dialogs::SetDialogHandler(nullptr);
        serial::SetDeviceOpener({});
        PortTable::Global().Clear();
    }
    // Ports resolve through the table of the last search, as in the program.
    static void UsePortTable() {
        serial::SetDeviceOpener(serial::NativeOpener([](int n) -> std::optional<std::string> {
            const auto path = PortTable::Global().PathOf(n);
            if (!path) return std::nullopt;
            return path->toStdString();
        }));
    }
    void Create() {
        main = std::make_unique<TFormMain>(ports);
        terminal = std::make_unique<TFormTerminal>(main.get());
    }

    FakePortSource ports;
    std::shared_ptr<RecordingDialogs::Log> dialogs;
    std::unique_ptr<TFormMain> main;
    std::unique_ptr<TFormTerminal> terminal;
};
