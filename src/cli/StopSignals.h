#pragma once

#include <QObject>

#include <memory>

class CaughtSignals;

// The one place tessaro-update hears signals: a request to end (Ctrl-C's SIGINT, SIGTERM, SIGHUP as a
// closed terminal or session sends it) stops the command in progress, once; SIGWINCH asks its live
// view to fit the window's new size. Both on the event loop.
class StopSignals : public QObject {
    Q_OBJECT

public:
    // Null, with the reason said on standard error, when the signals cannot be caught.
    static std::unique_ptr<StopSignals> Install();
    ~StopSignals() override;

signals:
    // The first request to end; later ones change nothing.
    void Stop();
    void Resized();

private:
    explicit StopSignals(std::unique_ptr<CaughtSignals> caught);

    std::unique_ptr<CaughtSignals> caught_;
    bool stopping_ = false;
};
