#pragma once
#include <QLabel>

// A one-line label that cuts its text with "…" to the width it is given (the whole text in
// its tooltip), instead of being clipped or pushing its row wider.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void refit();
    QString full_;
};
