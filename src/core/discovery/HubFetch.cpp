#include "core/discovery/HubFetch.h"

#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/common/UrlDownload.h"
#include "core/l10n/Tx.h"


namespace {
TestSetting<int> timeout(HubFetch::kTimeoutMs);
}

void HubFetch::setTimeoutMsForTests(int ms) { timeout.set(ms > 0 ? ms : kTimeoutMs); }

int HubFetch::timeoutMs() { return timeout.get(); }

bool HubFetch::isWebAddress(const QString& address) { return UrlDownload::isFetchable(address); }

QCoro::Task<HubFetch::Reply> HubFetch::get(QString address, qint64 maxBytes, QObject* owner)
{
    if (!isWebAddress(address))
        throw KivelError(tx("Only http and https addresses can be fetched: ", "只能获取 http 或 https 地址: ") + address);
    auto download = UrlDownload::get(address, maxBytes, timeoutMs(), owner);
    const UrlDownload::Reply reply = co_await std::move(download);
    if (reply.timedOut) throw KivelError(tx("The request timed out: ", "请求超时: ") + address);
    if (reply.status == 0) throw KivelError(reply.failure);
    if (reply.status < 200 || reply.status > 299)
        throw KivelError(tx("The server answered with status %1", "服务器返回状态码 %1").arg(reply.status));
    co_return Reply{reply.status, reply.body, reply.contentType};
}
