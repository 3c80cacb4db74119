#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;

// A small square thumbnail of a picture (a web address or a stored path) with a label and the
// reference beside it on one line; nothing at all for an empty reference.
class UrlImagePreview : public QWidget {
    Q_OBJECT
public:
    UrlImagePreview(int size, const QString& label, QWidget* parent = nullptr);
    void setReference(const QString& reference);
    QString reference() const { return reference_; }
    QLabel* textLabel() const { return text_; }

    // The reference as shown: longer than 40 characters, its first and last 18 joined by "...".
    static QString shortened(const QString& reference);

private:
    int size_;
    QString label_;
    QString reference_;
    QLabel* thumb_;
    QLabel* text_;
    QNetworkAccessManager* net_ = nullptr;
    QPointer<QNetworkReply> reply_;
};
