#include "core/media/MediaHttp.h"

#include "core/common/CappedBody.h"
#include "core/common/KeyedRequest.h"
#include "core/common/TestReset.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>

namespace {
constexpr int kDefaultTimeoutMs = 30000;
int& timeoutMs()
{
    static int ms = kDefaultTimeoutMs;
    static const bool registered = (TestReset::add([] { timeoutMs() = kDefaultTimeoutMs; }), true);
    Q_UNUSED(registered);
    return ms;
}

// A cut at the cap or the time-out finishes the reply inside its own reading or the manager's
// timer: the call goes on once that signal has returned, so the reply and the manager can go
// with this frame.
QCoro::Task<MediaHttpAnswer> finish(std::unique_ptr<QNetworkAccessManager> nam, QNetworkReply* raw, qint64 maxBytes)
{
    Q_UNUSED(nam); // kept alive in this frame until the reply is done
    std::unique_ptr<QNetworkReply> reply(raw);
    reply->setParent(nullptr);
    CappedBody* body = CappedBody::attach(reply.get(), maxBytes, MediaHttp::kRefusalBytes);
    auto end = CappedBody::finished(reply.get());
    co_await std::move(end);
    body->drain();
    MediaHttpAnswer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = body->take();
    if (const QString refused = KeyedRequest::refusal(*reply); !refused.isEmpty()) {
        // Not an answer of the service: the redirect's status means nothing to the caller.
        a.status = 0;
        a.body.clear();
        a.errorText = refused;
        a.redirectRefused = true;
    }
    if (body->tooLarge()) {
        a.status = 0;
        a.body.clear();
        a.errorText = CappedBody::tooLargeText(maxBytes);
    }
    if (a.status == 0 && a.errorText.isEmpty()) a.errorText = reply->errorString();
    co_return a;
}

QNetworkRequest prepared(QNetworkRequest request)
{
    if (request.transferTimeout() == 0) request.setTransferTimeout(timeoutMs());
    // Speech and recognition requests carry the account's key.
    KeyedRequest::confine(request);
    return request;
}
}

QCoro::Task<MediaHttpAnswer> MediaHttp::post(QNetworkRequest request, QByteArray body, qint64 maxBytes)
{
    auto nam = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply = nam->post(prepared(std::move(request)), body);
    return finish(std::move(nam), reply, maxBytes);
}

QCoro::Task<MediaHttpAnswer> MediaHttp::postMultipart(QNetworkRequest request, QHttpMultiPart* form, qint64 maxBytes)
{
    auto nam = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply = nam->post(prepared(std::move(request)), form);
    form->setParent(reply);
    return finish(std::move(nam), reply, maxBytes);
}

int MediaHttp::transferTimeoutMs() { return timeoutMs(); }
void MediaHttp::setTransferTimeoutMs(int ms) { timeoutMs() = ms; }
