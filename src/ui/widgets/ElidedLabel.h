#pragma once
#include <QLabel>

// A one-line plain-text label that never clips its text: where the text is wider than the
// label it ends in "…" and the whole text shows as the tooltip. text() stays the whole text.
// Its minimum width is that of "…", so layouts may make it as narrow as they need.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    explicit ElidedLabel(QWidget* parent) : ElidedLabel(QString(), parent) {}

    // The text as drawn at the current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;
};
