/*
 * Checks how a connection test report turns the outcomes of a whole request and a streamed one
 * into display lines. Each request's result is filled either by finish() or by setting its error,
 * then computeVersionHint() takes the address, and only after that are the hint, the corrected
 * address and the lines read. The expected lines are compared by position, so adding or reordering
 * a line shifts the indexes used here.
 */
#include "core/apiconfig/ApiTestReport.h"

#include "core/l10n/Tx.h"

#include <gtest/gtest.h>

namespace {
// Keeps only the text of each line, so gaps and dividers show up as empty strings in the
// comparisons.
QStringList texts(const ApiTestReport& r)
{
    QStringList out;
    for (const auto& l : r.lines()) out << l.text;
    return out;
}
}

TEST(ApiTestReport, VersionHintOnlyWhenBothFailAndAddressIsUnversioned)
{
    struct Case { const char* url; bool wholeOk; bool streamOk; bool hint; const char* fixed; };
    // A version is a last segment of "v" and digits only: "v3" counts, "v1beta" does not. The
    // corrected address gets "/v1" appended even when no hint is due, after outer spaces and
    // trailing slashes are dropped.
    const Case cases[] = {
        {"https://h/v1", false, false, false, "https://h/v1/v1"},
        {"https://h/v1/", false, false, false, "https://h/v1/v1"},   // never "/v1//v1"
        {" https://h/v1// ", false, false, false, "https://h/v1/v1"},
        {"https://h/api/v3", false, false, false, "https://h/api/v3/v1"},
        {"https://h/v1beta", false, false, true, "https://h/v1beta/v1"},
        {"https://h/", false, false, true, "https://h/v1"},
        {"https://h", true, false, false, "https://h/v1"},
        {"https://h", false, true, false, "https://h/v1"},
        {"", false, false, true, "/v1"},
    };
    for (const auto& c : cases) {
        ApiTestReport r;
        r.whole.success = c.wholeOk;
        r.stream.success = c.streamOk;
        // The success flags must be set first, because the hint depends on them as well as on the
        // address.
        r.computeVersionHint(c.url);
        EXPECT_EQ(r.versionHint, c.hint) << c.url;
        EXPECT_EQ(r.baseUrlWithVersion(), c.fixed) << c.url;
    }
}

TEST(ApiTestReport, TimePerCharacterIsHeldWithTwoDecimals)
{
    ApiRequestResult r;
    r.finish(617, 10);
    EXPECT_TRUE(r.success);
    // Milliseconds per character: 617 / 10 = 61.70.
    EXPECT_EQ(r.timePerChar, "61.70");
    r.finish(1000, 3);
    EXPECT_EQ(r.timePerChar, "333.33");
    // Zero characters must not divide: the value becomes a plain "0".
    r.finish(250, 0);
    EXPECT_EQ(r.timePerChar, "0");
    EXPECT_EQ(r.contentLength, 0);
}

TEST(ApiTestReport, LinesForSuccessAndFailureWithHint)
{
    ApiTestReport ok;
    ok.whole.finish(1234, 20);
    ok.stream.finish(2000, 0);
    ok.stream.firstCharMs = 0;
    ok.computeVersionHint("http://x/v1");
    // The report shows seconds: 1234 ms over 20 characters is 61.70 ms each, printed as 0.0617s.
    EXPECT_EQ(texts(ok), (QStringList{"", "Non-streaming Request:", "Status: Success", "Total Time: 1.2340s",
                                      "Content Length: 20 chars", "Time per Character: 0.0617s", "",
                                      "Streaming Request", "Status: Success", "Total Time: 2.0000s",
                                      "First Character Time: 0.0000s", "Content Length: 0 chars",
                                      "Time per Character: 0.0000s"}));

    ApiTestReport bad;
    bad.whole.error = "Send message error: Exception: 401";
    bad.stream.error = "Stream message error: boom";
    bad.computeVersionHint("http://x");
    const auto lines = bad.lines();
    // An assertion, so that a shorter list stops the test before the indexing below.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0].kind, ApiTestReportLine::HintHeading);
    EXPECT_EQ(lines[0].text, "API Version Hint:");
    EXPECT_EQ(lines[2].kind, ApiTestReportLine::HintButton);
    EXPECT_EQ(lines[2].text, "Add /v1 and Close");
    EXPECT_EQ(lines[3].kind, ApiTestReportLine::Divider);
    EXPECT_EQ(lines[4].kind, ApiTestReportLine::Divider);
    EXPECT_EQ(lines[6].text, "Status: Failed");
    EXPECT_EQ(lines[7].text, "Error: Send message error: Exception: 401");
    EXPECT_EQ(lines[8].kind, ApiTestReportLine::Gap);
    EXPECT_EQ(lines[10].text, "Status: Failed");
    EXPECT_EQ(lines[11].text, "Error: Stream message error: boom");

    // A provider's own message leads the error line; the raw text follows as a detail line.
    ApiTestReport rejected;
    const QString raw = "Unsuccessful response: POST https://api.example.com/v1/chat/completions: status code 401, body: "
                        R"({"error":{"message":"Invalid token","type":"auth"}})";
    rejected.whole.error = "Send message error: " + raw;
    rejected.stream.error = "Stream message error: " + raw;
    rejected.computeVersionHint("https://api.example.com/v1");
    const auto r = rejected.lines();
    // The versioned address drops the four hint lines, and each error gains a detail line: 12 - 4
    // + 2 = 10.
    ASSERT_EQ(r.size(), 10);
    EXPECT_EQ(r[3].text, "Error: Send message error: Invalid token");
    EXPECT_EQ(r[4].kind, ApiTestReportLine::Detail);
    EXPECT_EQ(r[4].text, raw);
    EXPECT_EQ(r[8].text, "Error: Stream message error: Invalid token");
    EXPECT_EQ(r[9].kind, ApiTestReportLine::Detail);

    // Labels follow the language at the time lines() runs: the stream result, finished earlier,
    // also comes out in Chinese.
    UiLanguage::setChinese(true);
    ok.whole.finish(1234, 20);
    const QStringList zh = texts(ok);
    EXPECT_EQ(zh[1], QString::fromUtf8("非流式请求:"));
    EXPECT_EQ(zh[3], QString::fromUtf8("总耗时: 1.2340秒"));
    EXPECT_EQ(zh[4], QString::fromUtf8("内容长度: 20字符"));
    EXPECT_EQ(zh[10], QString::fromUtf8("首字时间: 0.0000秒"));
    EXPECT_EQ(ok.title(), QString::fromUtf8("API测试报告"));
}
