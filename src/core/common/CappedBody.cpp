#include "core/common/CappedBody.h"

#include "core/common/SignalWait.h"
#include "core/l10n/Tx.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
const char* kName = "kivelCappedBody";
constexpr qint64 kReadAhead = 1024 * 1024;

bool accepted(const QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}
}

CappedBody::CappedBody(QNetworkReply* reply, qint64 acceptedCap, qint64 refusalCap)
    : QObject(reply), reply_(reply), acceptedCap_(acceptedCap), refusalCap_(refusalCap)
{
    setObjectName(QLatin1String(kName));
}

CappedBody* CappedBody::attach(QNetworkReply* reply, qint64 acceptedCap, qint64 refusalCap)
{
    auto* body = new CappedBody(reply, acceptedCap, refusalCap);
    // The manager reads no further ahead than this; the body is taken as it comes. A request
    // with a body starts on the reply's queue, and a size set before that start never reaches
    // the thread that reads: it is set again once the start has run.
    reply->setReadBufferSize(kReadAhead);
    QMetaObject::invokeMethod(reply, [reply] { reply->setReadBufferSize(kReadAhead); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::readyRead, body, &CappedBody::drain);
    // An answer that says it is larger than the cap is not read at all.
    connect(reply, &QNetworkReply::metaDataChanged, body, &CappedBody::checkDeclaredLength);
    return body;
}

CappedBody* CappedBody::of(const QNetworkReply* reply)
{
    return reply ? reply->findChild<CappedBody*>(QLatin1String(kName), Qt::FindDirectChildrenOnly) : nullptr;
}

void CappedBody::checkDeclaredLength()
{
    if (tooLarge_ || reply_->isFinished() || !accepted(reply_)) return;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || length.toLongLong() <= acceptedCap_) return;
    tooLarge_ = true;
    reply_->abort();
}

void CappedBody::drain()
{
    if (!reply_->isOpen() || tooLarge_ || refusalCut_) return;
    const bool ok = accepted(reply_);
    const qint64 cap = ok ? acceptedCap_ : refusalCap_;
    while (reply_->bytesAvailable() > 0) {
        const QByteArray piece = reply_->read(qMin<qint64>(reply_->bytesAvailable(), 256 * 1024));
        if (piece.isEmpty()) return;
        const qint64 room = cap - bytes_.size();
        // A body past the first megabyte gets the room of its cap at once: pages it does not
        // fill are never touched, where growing by doubling would hold up to twice the cap.
        if (bytes_.size() + piece.size() > kReadAhead && bytes_.capacity() < cap) bytes_.reserve(qsizetype(cap));
        if (piece.size() <= room) {
            bytes_ += piece;
            continue;
        }
        bytes_ += piece.left(qsizetype(room));
        (ok ? tooLarge_ : refusalCut_) = true;
        reply_->abort();
        return;
    }
}

QCoro::Task<void> CappedBody::finished(QNetworkReply* reply)
{
    if (!reply || reply->isFinished()) co_return;
    co_await SignalWait::next(reply, &QNetworkReply::finished);
}

QString CappedBody::tooLargeText(qint64 capBytes)
{
    return tx("The reply is larger than %1 MB", "回复超过 %1 MB").arg(capBytes / (1024 * 1024));
}
