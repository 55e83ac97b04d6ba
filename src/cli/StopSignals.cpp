/*
 * Turns caught signals into two Qt signals, Resized and Stop. One handler receives the signal
 * numbers in batches and sorts them by whether they mean a resize.
 */
#include "cli/StopSignals.h"

#include <algorithm>

#include "cli/Console.h"
#include "platform/process/CaughtSignals.h"

std::unique_ptr<StopSignals> StopSignals::Install() {
    QString error;
    auto caught =
        CaughtSignals::Install(EndRequestSignals() + ResizeSignals(), CaughtSignals::Repeat::Catch, &error);
    if (!caught) {
        console::Error(QStringLiteral("cannot watch for Ctrl-C: ") + error);
        return nullptr;
    }
    return std::unique_ptr<StopSignals>(new StopSignals(std::move(caught)));
}

StopSignals::StopSignals(std::unique_ptr<CaughtSignals> caught) : caught_(std::move(caught)) {
    connect(caught_.get(), &CaughtSignals::Caught, this, [this](const QList<int>& signalNumbers) {
        const QList<int> resizes = ResizeSignals();
        const auto isResize = [&](int n) { return resizes.contains(n); };
        if (std::any_of(signalNumbers.begin(), signalNumbers.end(), isResize)) emit Resized();
        // A batch may hold both kinds: a resize with an end request emits Resized, then Stop. Once
        // stopping_ is set, later end requests emit nothing, while resizes are still passed on.
        if (std::all_of(signalNumbers.begin(), signalNumbers.end(), isResize) || stopping_) return;
        stopping_ = true;
        emit Stop();
    });
}

StopSignals::~StopSignals() = default;
