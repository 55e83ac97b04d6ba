#pragma once

#include "platform/component/Component.h"

#include <QCheckBox>
#include <QString>

class TCheckBox : public QCheckBox, public TComponent {
public:
    explicit TCheckBox(const QString& caption = QString(), QWidget* parent = nullptr,
                       TComponent* owner = nullptr)
        : QCheckBox(caption, parent), TComponent(owner) {}

    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
};
