#pragma once
#include <QLabel>

// A plain-text label that never clips its text: where the text does not fit it ends in "…"
// and the whole text shows as the tooltip. text() stays the whole text. One line by default
// (its minimum width is that of "…", so layouts may make it as narrow as they need); with
// setMaximumLines(n) it wraps onto up to n lines and elides the last one.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    explicit ElidedLabel(QWidget* parent) : ElidedLabel(QString(), parent) {}

    void setMaximumLines(int lines);
    int maximumLines() const { return maxLines_; }
    // The lines as drawn at the current width.
    QStringList shownLines() const;
    QString shownText() const { return shownLines().join(QLatin1Char('\n')); }
    bool isElided() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;

private:
    QStringList linesFor(int textWidth, bool* elided = nullptr) const;
    int textWidth(int width) const;

    int maxLines_ = 1;
};
