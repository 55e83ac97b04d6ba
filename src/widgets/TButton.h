#pragma once

#include "platform/component/Component.h"

#include <QPushButton>
#include <QString>

#include <functional>

// A push button with the handler the windows give it. A click by the operator runs OnClick through the
// exception guard; Click() runs it directly.
class TButton : public QPushButton, public TComponent {
    Q_OBJECT

public:
    explicit TButton(QWidget* parent = nullptr, TComponent* owner = nullptr);
    explicit TButton(const QString& caption, QWidget* parent = nullptr, TComponent* owner = nullptr);

    // The press from code: runs OnClick at once and to its end whatever the enabled state. An exception
    // leaves Click() to the caller.
    void Click();

    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }

    std::function<void()> OnClick;
};
