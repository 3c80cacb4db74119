#include "core/apiconfig/ApiTestReport.h"

#include "core/ai/AIErrorText.h"
#include "core/l10n/Tx.h"

#include <QRegularExpression>

void ApiRequestResult::finish(qint64 totalMillis, qsizetype length)
{
    success = true;
    totalMs = totalMillis;
    contentLength = length;
    timePerChar = length > 0 ? QString::number(double(totalMillis) / double(length), 'f', 2) : QStringLiteral("0");
}

void ApiTestReport::computeVersionHint(const QString& baseUrlField)
{
    // Trailing slashes go before the test and before appending, so "/v1/" counts as
    // versioned and a fix never produces "/v1//v1".
    QString url = baseUrlField.trimmed();
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    baseUrl = url;
    static const QRegularExpression versioned(QStringLiteral("/v[0-9]+$"));
    versionHint = !whole.success && !stream.success && !versioned.match(url).hasMatch();
}

QString ApiTestReport::title() const
{
    return tx("API Test Report", "API测试报告");
}

namespace {
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 4) + tx("s", "秒");
}

QString statusLine(const ApiRequestResult& r)
{
    return tx("Status:", "状态:") + QLatin1Char(' ') + (r.success ? tx("Success", "成功") : tx("Failed", "失败"));
}

QString totalLine(const ApiRequestResult& r)
{
    return tx("Total Time:", "总耗时:") + QLatin1Char(' ') + seconds(r.totalMs);
}

QString lengthLine(const ApiRequestResult& r)
{
    return tx("Content Length:", "内容长度:") + QLatin1Char(' ') + QString::number(r.contentLength)
        + tx(" chars", "字符");
}

QString perCharLine(const ApiRequestResult& r)
{
    return tx("Time per Character:", "单字耗时:") + QLatin1Char(' ')
        + QString::number(r.timePerChar.toDouble() / 1000.0, 'f', 4) + tx("s", "秒");
}

// The provider's own message first; the technical text (address, status, body) on a line
// of its own below it.
void addError(QList<ApiTestReportLine>& out, const ApiRequestResult& r)
{
    out << ApiTestReportLine{ApiTestReportLine::Text, tx("Error", "错误") + QStringLiteral(": ") + AIErrorText::headline(r.error)};
    if (const QString more = AIErrorText::details(r.error); !more.isEmpty())
        out << ApiTestReportLine{ApiTestReportLine::Detail, more};
}
}

QList<ApiTestReportLine> ApiTestReport::lines() const
{
    using L = ApiTestReportLine;
    QList<L> out;
    if (versionHint) {
        out << L{L::HintHeading, tx("API Version Hint:", "API版本提示:")}
            << L{L::HintText, tx("Detected that the API base URL does not contain a version number, you may need to add /v1",
                                 "检测到API基础URL未包含版本号，可能需要添加/v1")}
            << L{L::HintButton, tx("Add /v1 and Close", "添加/v1并关闭")} << L{L::Divider, {}};
    }
    out << L{L::Divider, {}} << L{L::Heading, tx("Non-streaming Request:", "非流式请求:")}
        << L{L::Text, statusLine(whole)};
    if (whole.success)
        out << L{L::Text, totalLine(whole)} << L{L::Text, lengthLine(whole)} << L{L::Text, perCharLine(whole)};
    else
        addError(out, whole);
    out << L{L::Gap, {}} << L{L::Heading, tx("Streaming Request", "流式请求")} << L{L::Text, statusLine(stream)};
    if (stream.success)
        out << L{L::Text, totalLine(stream)}
            << L{L::Text, tx("First Character Time", "首字时间") + QStringLiteral(": ") + seconds(stream.firstCharMs)}
            << L{L::Text, lengthLine(stream)} << L{L::Text, perCharLine(stream)};
    else
        addError(out, stream);
    return out;
}
