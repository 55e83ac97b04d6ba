#pragma once

#include <QFrame>

#include "stationwindow/SlotTile.h"

class ElidedLabel;

// A tile as the operator sees it across the room: the slot's name, the state in large words on the
// state's colour, then the reason or step, the device, its versions and its time. The letters grow and
// shrink with the tile, as large as its lines fit; no text widens it (what does not fit is cut, and the
// tile's tooltip and its details hold it whole). Every text is plain text: what a device says is never
// read as markup. A click, or Return / Space with the keyboard,
// asks for the device's details; F2 or the context menu asks to name the slot. A receiver that opens
// a modal box for a request must hear it queued: the window may rebuild its tiles meanwhile.
class TileWidget : public QFrame {
    Q_OBJECT

public:
    explicit TileWidget(QWidget* parent = nullptr);

    void Show(const SlotTile::View& view);
    // What it shows now, for tests and screen readers.
    QString Words() const;
    QString Detail() const;
    QString Device() const;
    // The lines as they are drawn, first to last (the slot's name, the words, ...).
    QList<const ElidedLabel*> Lines() const;
    const ElidedLabel* WordsLine() const { return words_; }
    const ElidedLabel* DetailLine() const { return detail_; }

signals:
    void Activated();
    void NameRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitFonts();

    ElidedLabel* title_;
    ElidedLabel* words_;
    ElidedLabel* detail_;
    ElidedLabel* device_;
    ElidedLabel* versions_; // the versions and the time it took
};
