#pragma once

#include <QString>
#include <QWidget>

// A line of plain text (or a few, wrapped anywhere) that never asks for more width than a few
// characters: what does not fit is cut with "...", and the whole text is its tooltip then. A label,
// a path or a reason as long as it may be cannot widen the tile or the window it is in.
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr, int maxLines = 1);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setAlignment(Qt::Alignment alignment);
    // Where a single line is cut: at its end, or in its middle where both ends tell something.
    void setElideMode(Qt::TextElideMode mode);
    // Plain text the tooltip always says (after the whole text, when that is cut): what it means.
    void setExplanation(const QString& explanation);
    // Whether the text is cut at the width it has now.
    bool Elided() const;
    // The text as it is drawn, one string per line.
    QStringList ShownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // A label of more lines is as high as its text needs at a width, up to its lines.
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList LinesFor(int width) const;
    void UpdateToolTip();

    QString text_;
    QString explanation_;
    int maxLines_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
};
