#pragma once

#include "platform/component/Component.h"

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

// The lines of a memo: a plain list of strings. When attached to a text view the view shows them.
class TMemoLines {
public:
    explicit TMemoLines(QPlainTextEdit* view = nullptr) : FView(view) {}
    TMemoLines(const TMemoLines&) = delete;
    TMemoLines& operator=(const TMemoLines&) = delete;

    void Clear();
    void Add(const QString& line);
    int Count() const { return static_cast<int>(FLines.size()); }
    const QString& operator[](int index) const { return FLines.at(index); }
    const QStringList& Strings() const { return FLines; }

private:
    void Show();

    QStringList FLines;
    QPlainTextEdit* FView;
};

// A memo that is never shown: its Lines serve the program as a scratch list. It is hidden from the start
// and read-only, so its Lines are the only way its text changes.
class TMemo : public QPlainTextEdit, public TComponent {
    Q_OBJECT

public:
    explicit TMemo(QWidget* parent = nullptr, TComponent* owner = nullptr);

    TMemoLines Lines{this};
};
