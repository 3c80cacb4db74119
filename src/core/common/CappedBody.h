#pragma once
// The body of a whole reply of QNetworkAccessManager, taken as it arrives under a cap: an
// accepted (2xx) reply that passes its cap, or declares a length past it, is cut off and fails
// as too large; of a refusal only the start is kept (it carries the server's message) and the
// rest is not read. The reply is cut inside its own signals: a caller that waits with
// `finished` goes on after them, and may then let the reply and its manager go at once.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class QNetworkReply;

class CappedBody : public QObject {
public:
    // The body of `reply` from now on (a child of it).
    static CappedBody* attach(QNetworkReply* reply, qint64 acceptedCap, qint64 refusalCap);
    // The body attached to `reply`, or null.
    static CappedBody* of(const QNetworkReply* reply);

    // Takes what the reply holds now; cuts it off past its cap.
    void drain();
    QByteArray take() { return std::move(bytes_); }
    // An accepted reply was cut at its cap (or its declared length passed it).
    bool tooLarge() const { return tooLarge_; }
    // A refusal's body was cut to its start.
    bool refusalCut() const { return refusalCut_; }
    qint64 acceptedCap() const { return acceptedCap_; }

    // Waits until `reply` has finished (or is gone) and resumes once the signal that finished
    // it has returned, never inside it.
    static QCoro::Task<void> finished(QNetworkReply* reply);

    // "The reply is larger than <cap> MB": the text of every whole reply cut at its cap.
    static QString tooLargeText(qint64 capBytes);

private:
    CappedBody(QNetworkReply* reply, qint64 acceptedCap, qint64 refusalCap);
    void checkDeclaredLength();
    QNetworkReply* reply_;
    qint64 acceptedCap_;
    qint64 refusalCap_;
    QByteArray bytes_;
    bool tooLarge_ = false;
    bool refusalCut_ = false;
};
