#pragma once

#include "widgets/Dialogs.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Answers the program's dialogs for the length of a test and records what they were asked to show.
class RecordingDialogs {
public:
    struct Record {
        QStringList messages;
        QStringList confirmations;
        QStringList exceptions;
        QStringList exceptionDetails; // one entry per exception, empty when it had none
        bool confirmAnswer = true;
        QStringList questions;                                // what a text was asked for with
        std::optional<QString> textAnswer;                    // none: cancelled
        std::function<void(const QString&)> whileMessageOpen; // runs "inside" the modal box
    };

    RecordingDialogs() : record_(std::make_shared<Record>()) {
        previous_ = Dialogs::SetDialogHandler(std::make_unique<Handler>(record_));
    }
    ~RecordingDialogs() { Dialogs::SetDialogHandler(std::move(previous_)); }
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    Record& Recorded() { return *record_; }
    // The record, for whoever outlives this object's scope (the handler keeps it too).
    std::shared_ptr<Record> Shared() const { return record_; }

private:
    class Handler : public Dialogs::DialogHandler {
    public:
        explicit Handler(std::shared_ptr<Record> record) : record_(std::move(record)) {}
        void ShowMessageBox(const QString& text) override {
            record_->messages.append(text);
            if (record_->whileMessageOpen) record_->whileMessageOpen(text);
        }
        bool ConfirmOkCancelBox(const QString& text) override {
            record_->confirmations.append(text);
            return record_->confirmAnswer;
        }
        void ShowExceptionBox(const QString& reportText) override {
            ShowExceptionBoxWithDetail(reportText, {});
        }
        void ShowExceptionBoxWithDetail(const QString& reportText, const QString& detail) override {
            record_->exceptions.append(reportText);
            record_->exceptionDetails.append(detail);
        }
        std::optional<QString> AskTextBox(const QString& prompt, const QString& initial) override {
            record_->questions.append(prompt + QStringLiteral(" [") + initial + u']');
            return record_->textAnswer;
        }

    private:
        std::shared_ptr<Record> record_;
    };

    std::shared_ptr<Record> record_;
    std::unique_ptr<Dialogs::DialogHandler> previous_;
};
