/*
 * Builds the whole dialog in its constructor: a heading from the tile's current view, the device's
 * traffic, and below it the last result as a plain line and as JSON. The contents are a snapshot,
 * since no method here fills them again. The widgets belong to their Qt parents and go with the
 * dialog.
 */
#include "stationwindow/DetailsDialog.h"

#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>

#include "station/StationForms.h"
#include "stationwindow/ElidedLabel.h"
#include "widgets/LogEntries.h"
#include "widgets/TRichEditLog.h"

DetailsDialog::DetailsDialog(const SlotTile& tile, const QList<Attempt>& traffic, const QString& hostName,
                             QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("%1 - details").arg(tile.Name()));
    resize(760, 560);
    auto* layout = new QVBoxLayout(this);
    heading_ = new ElidedLabel(this, 4); // the record below holds every text whole
    const SlotTile::View view = tile.CurrentView(0);
    heading_->setText(QStringList{tile.Name(), view.words, view.detail, view.device, view.versions}.join(
        QStringLiteral("  ")));
    layout->addWidget(heading_);

    auto* split = new QSplitter(Qt::Vertical, this);
    // A widget created with a splitter as its parent is placed in it at once, so the order of
    // creation puts the traffic above the record.
    log_ = new TRichEditLog(split);
    log_->setReadOnly(true);
    log_->setAccessibleName(QStringLiteral("Traffic of the device"));
    log_->LinesAdd(QString());
    // Attempts follow one another in the order of the list with no heading between them.
    for (const Attempt& a : traffic) {
        for (const TrafficLine& line : a.lines) {
            if (line.kind == TrafficLine::Kind::Sent)
                WriteEchoLogEntry(*log_, line.text);
            else
                WriteMarkedLogEntry(*log_, line.text, clRed);
        }
    }
    if (traffic.isEmpty())
        log_->setPlaceholderText(QStringLiteral("no traffic: nothing was sent to this device"));
    record_ = new QPlainTextEdit(split);
    record_->setReadOnly(true);
    record_->setAccessibleName(QStringLiteral("Result record"));
    if (const auto& r = tile.LastResult())
        record_->setPlainText(
            StationLine(*r) + QStringLiteral("\n\n") +
            QString::fromUtf8(QJsonDocument(StationJson(*r, hostName)).toJson(QJsonDocument::Indented)));
    else
        record_->setPlainText(QStringLiteral("no result yet"));
    // The stretch factor gives the splitter the spare height when the dialog grows.
    layout->addWidget(split, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role in a QDialogButtonBox, so pressing it arrives as rejected(), not
    // accepted().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
