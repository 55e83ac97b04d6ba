#pragma once

#include "platform/vcl/Dialogs.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Answers the program's dialogs for the length of a test and records what they were asked to show.
class RecordingDialogs {
public:
    struct Record {
        QStringList messages;
        QStringList confirmations;
        QStringList exceptions;
        QStringList exceptionDetails; // one entry per exception, empty when it had none
        bool confirmAnswer = true;
        std::function<void(const QString&)> whileMessageOpen; // runs "inside" the modal box
    };

    RecordingDialogs() : FRecord(std::make_shared<Record>()) {
        FPrevious = Dialogs::SetDialogHandler(std::make_unique<Handler>(FRecord));
    }
    ~RecordingDialogs() { Dialogs::SetDialogHandler(std::move(FPrevious)); }
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    Record& record() { return *FRecord; }
    // The record, for whoever outlives this object's scope (the handler keeps it too).
    std::shared_ptr<Record> shared() const { return FRecord; }

private:
    class Handler : public Dialogs::DialogHandler {
    public:
        explicit Handler(std::shared_ptr<Record> record) : FRecord(std::move(record)) {}
        void ShowMessageBox(const QString& text) override {
            FRecord->messages.append(text);
            if (FRecord->whileMessageOpen) FRecord->whileMessageOpen(text);
        }
        bool ConfirmOkCancelBox(const QString& text) override {
            FRecord->confirmations.append(text);
            return FRecord->confirmAnswer;
        }
        void ShowExceptionBox(const QString& reportText) override {
            ShowExceptionBoxWithDetail(reportText, {});
        }
        void ShowExceptionBoxWithDetail(const QString& reportText, const QString& detail) override {
            FRecord->exceptions.append(reportText);
            FRecord->exceptionDetails.append(detail);
        }

    private:
        std::shared_ptr<Record> FRecord;
    };

    std::shared_ptr<Record> FRecord;
    std::unique_ptr<Dialogs::DialogHandler> FPrevious;
};
