#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// A serial port appearing or going away: its device path (as the source names it: /dev/ttyUSB0 for the
// system's sources, a link in the watched folder for the folder source) and, where the source knows it,
// the kernel's name of the tty ("ttyUSB0").
struct DeviceEvent {
    enum Kind { Added, Removed };
    Kind kind = Added;
    QString path;
    QString sysName;

    friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;
};

// Where the station learns of ports coming and going. Every source delivers its events on the thread
// that started it, from that thread's event loop (no polling: an idle source costs no CPU).
class DeviceEventSource {
public:
    using Sink = std::function<void(const DeviceEvent&)>;
    using NoticeSink = std::function<void(const QString&)>;

    virtual ~DeviceEventSource() = default;

    // Where the source tells the operator what changed in its own watch (the watched folder gone or
    // back, a fallback taken), one line each. Notices said before a sink is set are kept (the latest
    // few) and handed to it when it is.
    void SetNoticeSink(NoticeSink sink);
    // Says `text` to the notice sink, or keeps it until one is set.
    void Notice(const QString& text);

    // Begins watching; events go to `sink` from then on. On failure returns false with the reason.
    virtual bool Start(Sink sink, QString* error) = 0;
    // The ports present now, as Added events (for taking the ports already plugged in at start).
    virtual QList<DeviceEvent> Present() const = 0;
    // What the source watches, for messages: "udev", "folder /dev".
    virtual QString Description() const = 0;

private:
    NoticeSink notices_;
    QStringList pending_;
};

// Which source to use. Automatic: udev when the udev daemon runs (its control socket exists), else
// the folder /dev, where the kernel's devtmpfs makes the device nodes with no daemon at all (said in
// a notice). Udev named where no daemon runs is refused: its events would never come.
struct DeviceEventChoice {
    enum Kind { Automatic, Udev, Folder };
    Kind kind = Automatic;
    QString folder = QStringLiteral("/dev");
    QString udevControl = QStringLiteral("/run/udev/control"); // where the daemon's socket is looked for
};

// "udev", "dir" (the folder /dev) or "dir:PATH" -> a choice; none when the text is none of these.
bool ParseDeviceEventChoice(const QString& text, DeviceEventChoice* choice);

// The source the choice stands for; null with the reason in `error` when the choice cannot be had here
// (udev named where its daemon does not run or the program was built without libudev). A mistaken
// choice, not a failure of the machine.
std::unique_ptr<DeviceEventSource> CreateDeviceEventSource(const DeviceEventChoice& choice, QString* error);

// Why this system has no source of ports coming and going at all; empty where it has one.
QString DeviceArrivalsMissing();
