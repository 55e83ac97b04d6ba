#pragma once

#include "platform/component/Component.h"
#include "widgets/Color.h"

#include <QLabel>
#include <QString>

#include <functional>

class QMouseEvent;

// A label whose font colour the windows set, with a click handler. Face and size stay those the label
// inherits from its window.
class TLabel : public QLabel, public TComponent {
    Q_OBJECT

public:
    explicit TLabel(QWidget* parent = nullptr, TComponent* owner = nullptr);
    explicit TLabel(const QString& caption, QWidget* parent = nullptr, TComponent* owner = nullptr);

    TColor FontColor() const;
    void SetFontColor(TColor color);

    // Runs, through the exception guard, when the left button is pressed and released on the label.
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool FPressed = false;
};
