#include "core/media/MediaHttp.h"

#include "core/ai/AIErrorText.h"
#include "core/ai/WholeReply.h"
#include "core/common/TestReset.h"

#include <QRandomGenerator>

namespace {
constexpr int kDefaultTimeoutMs = 30000;
int& timeoutMs()
{
    static int ms = kDefaultTimeoutMs;
    static const bool registered = (TestReset::add([] { timeoutMs() = kDefaultTimeoutMs; }), true);
    Q_UNUSED(registered);
    return ms;
}
}

QCoro::Task<MediaHttpAnswer> MediaHttp::post(AIHttpRequest request, qint64 maxBytes)
{
    request.method = "POST";
    const int ms = timeoutMs();
    const WholeReply reply
        = co_await WholeReply::fetch(std::move(request), AIHttpTimeouts{ms, ms}, {maxBytes, kRefusalBytes}, WholeReply::Redirects::SameOrigin);
    MediaHttpAnswer a;
    a.status = reply.status;
    a.body = reply.body;
    if (!reply.failure.isEmpty()) {
        // Not an answer of the service, or not all of one: its status means nothing to the caller.
        a.redirectRefused = reply.redirectRefused;
        if (reply.accepted() || reply.status == 0 || reply.redirectRefused) {
            a.status = 0;
            a.body.clear();
        }
        a.errorText = reply.failure;
    }
    co_return a;
}

AIHttpRequest MediaHttp::withForm(AIHttpRequest request, const std::vector<FormField>& fields)
{
    const QByteArray boundary = "kivel-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                                + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QByteArray body;
    for (const FormField& f : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.name + '"';
        if (!f.fileName.isEmpty()) body += "; filename=\"" + f.fileName + '"';
        body += "\r\n";
        if (!f.contentType.isEmpty()) body += "Content-Type: " + f.contentType + "\r\n";
        body += "\r\n" + f.body + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    request.headers.removeIf([](const auto& h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
    request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
    request.body = std::move(body);
    return request;
}

QString MediaHttp::causeOf(const MediaHttpAnswer& a)
{
    if (a.status == 0) return a.errorText;
    const QString said = AIErrorText::messageOfBody(a.body);
    return QStringLiteral("HTTP ") + QString::number(a.status) + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

int MediaHttp::transferTimeoutMs() { return timeoutMs(); }
void MediaHttp::setTransferTimeoutMs(int ms) { timeoutMs() = ms; }
