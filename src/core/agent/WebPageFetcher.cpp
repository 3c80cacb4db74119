/*
 * Fetches one page by looping over hops: each round checks the address form, resolves the host,
 * checks every resolved address and only then sends the request, so a redirect target passes the
 * same checks as the first address. One Result is carried through all rounds and returned at the
 * first failure or final reply. The test allowance is process-wide state that the address check
 * consults before the public-address rule.
 */
#include "core/agent/WebPageFetcher.h"

#include "core/ai/WholeReply.h"
#include "core/common/SignalWait.h"
#include "core/common/TestReset.h"

#include <QHostInfo>
#include <memory>

namespace {
WebPageFetcher::AddressAllowance& allowance()
{
    static WebPageFetcher::AddressAllowance a;
    return a;
}
// The comma expression exists for its side effect: static initialisation hands TestReset a
// function that empties the allowance, and the bool only gives that call a place to run.
const bool registered = (TestReset::add([] { allowance() = nullptr; }), true);

// Turns the lookup's callback into a signal a coroutine can await. The info is stored before the
// signal fires, because the waiter reads it as soon as it resumes.
class HostLookup : public QObject {
    Q_OBJECT
public:
    QHostInfo info;
    void found(const QHostInfo& i)
    {
        info = i;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();
};

QCoro::Task<QList<QHostAddress>> resolve(QString host)
{
    QHostAddress literal;
    if (literal.setAddress(host)) co_return QList<QHostAddress>{literal};
    auto lookup = std::make_unique<HostLookup>();
    HostLookup* raw = lookup.get();
    // The lookup object is also the callback's context, so if the coroutine is destroyed while
    // waiting, Qt drops the callback instead of calling into a dead object.
    QHostInfo::lookupHost(host, raw, [raw](const QHostInfo& i) { raw->found(i); });
    co_await SignalWait::next(raw, &HostLookup::done);
    co_return raw->info.error() == QHostInfo::NoError ? raw->info.addresses() : QList<QHostAddress>{};
}

bool allowed(const QHostAddress& a)
{
    if (allowance() && allowance()(a)) return true;
    return WebPageFetcher::isPublicAddress(a);
}
}

bool WebPageFetcher::isWebUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool WebPageFetcher::isPublicAddress(const QHostAddress& address)
{
    QHostAddress a = address;
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped) a = QHostAddress(v4);
    if (a.isNull() || a.isLoopback() || a.isMulticast() || a.isLinkLocal() || a.isBroadcast()) return false;
    if (a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6) return false;
    static const std::pair<const char*, int> blocked[] = {
        {"0.0.0.0", 8},     {"10.0.0.0", 8},   {"100.64.0.0", 10}, {"127.0.0.0", 8},   {"169.254.0.0", 16},
        {"172.16.0.0", 12}, {"192.0.0.0", 24}, {"192.168.0.0", 16}, {"198.18.0.0", 15}, {"240.0.0.0", 4},
        {"::", 128},        {"::1", 128},      {"fc00::", 7},       {"fe80::", 10},     {"64:ff9b::", 96},
    };
    for (const auto& [net, bits] : blocked)
        if (a.isInSubnet(QHostAddress(QString::fromLatin1(net)), bits)) return false;
    return true;
}

void WebPageFetcher::setAddressAllowanceForTests(AddressAllowance allow) { allowance() = std::move(allow); }

QCoro::Task<WebPageFetcher::Result> WebPageFetcher::get(QUrl url, int timeoutSeconds, QList<std::pair<QByteArray, QByteArray>> headers,
                                                        qint64 maxBytes)
{
    Result result;
    for (int hop = 0;; ++hop) {
        if (!isWebUrl(url)) {
            result.failure = Failure::invalidUrl;
            co_return result;
        }
        const QList<QHostAddress> addresses = co_await resolve(url.host());
        if (addresses.isEmpty()) {
            result.failure = Failure::connection;
            result.message = QStringLiteral("Host not found");
            co_return result;
        }
        // One refused address refuses the whole host, even when its other addresses are public.
        for (const QHostAddress& a : addresses) {
            if (!allowed(a)) {
                result.failure = Failure::refusedAddress;
                result.message = a.toString();
                co_return result;
            }
        }
        AIHttpRequest request;
        request.url = url;
        request.headers = headers;
        // Zero or negative seconds become one second, 1000 ms.
        const int ms = std::max(1, timeoutSeconds) * 1000;
        // Its redirects are followed here, each checked again; a body past the cap keeps its start.
        const WholeReply reply = co_await WholeReply::fetch(request, AIHttpTimeouts{ms, ms}, {maxBytes, maxBytes, true});
        const int status = reply.status;
        result.status = status;
        result.contentType = QString::fromLatin1(reply.header("Content-Type"));
        result.finalUrl = url;
        result.truncated = reply.tooLarge || reply.refusalCut;
        // A body past the cap is not a failure here: it goes on as a page with truncated set.
        if (!reply.failure.isEmpty() && !reply.tooLarge) {
            using Cut = AIStreamConnection::Cut;
            if (reply.cut == Cut::ConnectTimeout) result.failure = Failure::connectTimeout;
            else if (reply.timedOut()) result.failure = Failure::receiveTimeout;
            else result.failure = Failure::connection;
            // A page that did not come whole is no page: the cause goes to the model instead.
            result.message = reply.failure;
            co_return result;
        }
        if (status >= 300 && status < 400 && !reply.header("Location").isEmpty()) {
            const QUrl next = url.resolved(QUrl(QString::fromUtf8(reply.header("Location"))));
            // Hop 0 is the first request, so redirects at hops 0 to 4 are followed and a sixth
            // one, at hop 5, is refused.
            if (hop >= 5) {
                result.failure = Failure::tooManyRedirects;
                co_return result;
            }
            url = next;
            continue;
        }
        // Set before the status check, so an httpStatus failure, including a 3xx without Location,
        // still carries its body.
        result.body = reply.body;
        if (status < 200 || status > 299) result.failure = Failure::httpStatus;
        co_return result;
    }
}

#include "WebPageFetcher.moc"
