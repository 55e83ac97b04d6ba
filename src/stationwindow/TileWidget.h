#pragma once

#include <QFrame>

#include "stationwindow/SlotTile.h"

class QLabel;

// A tile as the operator sees it across the room: the slot's name, the state in large words on the
// state's colour, then the reason or step, the device, its versions and its time. Every text is plain
// text: what a device says is never read as markup. A click, or Return / Space with the keyboard,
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

signals:
    void Activated();
    void NameRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* title_;
    QLabel* words_;
    QLabel* detail_;
    QLabel* device_;
    QLabel* versions_;
    QLabel* time_;
};
