#include "ToolTestSupport.h"
#include "core/agent/HtmlToMarkdown.h"
#include "core/agent/ToolService.h"
#include "core/agent/WebPageFetcher.h"
#include "core/l10n/Tx.h"
#include "support/FakeHttpServer.h"

#include <gtest/gtest.h>

namespace {
Json calc(const Json& args) { return callTool(ToolService::instance().createCalculatorTool(), args); }
Json scrape(const Json& args) { return callTool(ToolService::instance().createWebScrapingTool(), args); }
void allowLoopback()
{
    WebPageFetcher::setAddressAllowanceForTests([](const QHostAddress& a) { return a.isLoopback(); });
}
}

TEST(CalculatorTool, Results)
{
    struct Case {
        Json args;
        double result;
        const char* expression;
        Json operands;
    } cases[] = {
        {{{"operation", "add"}, {"a", 2}, {"b", 3}}, 5.0, "2.0 + 3.0", {2.0, 3.0}},
        {{{"operation", "subtract"}, {"a", 0.1}, {"b", 3.5}}, 0.1 - 3.5, "0.1 - 3.5", {0.1, 3.5}},
        {{{"operation", "multiply"}, {"a", 1e21}, {"b", 1}}, 1e21, "1e+21 × 1.0", {1e21, 1.0}},
        {{{"operation", "divide"}, {"a", 1}, {"b", 4}}, 0.25, "1.0 ÷ 4.0", {1.0, 4.0}},
        {{{"operation", "power"}, {"a", 2}, {"b", 10}}, 1024.0, "2.0 ^ 10.0", {2.0, 10.0}},
        {{{"operation", "sqrt"}, {"a", 9}, {"b", 2}}, 3.0, "√9.0", {9.0, 2.0}},
        {{{"operation", "sqrt"}, {"a", 1e-7}}, std::sqrt(1e-7), "√1e-7", {1e-7}},
    };
    for (const auto& c : cases) {
        const Json r = calc(c.args);
        ASSERT_TRUE(r["success"].get<bool>()) << c.args.dump() << r.dump();
        EXPECT_DOUBLE_EQ(r["result"].get<double>(), c.result);
        EXPECT_EQ(r["expression"], c.expression);
        EXPECT_EQ(r["operands"], c.operands);
        EXPECT_EQ(r["operation"], c.args["operation"]);
        EXPECT_EQ(std::prev(r.end()).key(), "success");
    }
}

TEST(CalculatorTool, Failures)
{
    struct Case {
        Json args;
        const char* error;
    } cases[] = {
        {{{"operation", "divide"}, {"a", 1}, {"b", 0}}, "Calculation failed: Invalid argument(s): Divisor cannot be zero"},
        {{{"operation", "divide"}, {"a", 1}, {"b", -0.0}}, "Calculation failed: Invalid argument(s): Divisor cannot be zero"},
        {{{"operation", "sqrt"}, {"a", -1}}, "Calculation failed: Invalid argument(s): Cannot calculate square root of negative number"},
        {{{"operation", "power"}, {"a", 2}}, "Calculation failed: Invalid argument(s): Power requires two numbers"},
        {{{"operation", "add"}, {"a", 2}}, "Calculation failed: Invalid argument(s): Addition requires two numbers"},
        {{{"operation", "modulo"}, {"a", 2}, {"b", 3}}, "Calculation failed: Invalid argument(s): Unsupported operation: modulo"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(calc(c.args)), QString::fromUtf8(c.error)) << c.args.dump();
    const Json typed = calc({{"operation", "add"}, {"a", "2"}, {"b", 3}});
    EXPECT_FALSE(typed["success"].get<bool>());
    EXPECT_TRUE(errorOf(typed).contains(QStringLiteral("String"))) << typed.dump();
    EXPECT_FALSE(calc(Json::object())["success"].get<bool>());
}

TEST(ScrapeTool, RefusesAddressesThatAreNotPlainWebOnes)
{
    const char* bad[] = {"ftp://example.com/x", "example.com/page", "::not a url::", "httpx://example.com", "file:///etc/passwd", "http://"};
    for (const char* u : bad)
        EXPECT_EQ(errorOf(scrape({{"url", u}})), QStringLiteral("Invalid URL format, please provide a valid HTTP/HTTPS URL")) << u;
}

// An integer argument takes JSON integers only: a fraction, a whole number written as a
// fraction and a number in a string are each refused with the type error, before any request.
TEST(ScrapeTool, AnIntegerArgumentRefusesOtherNumbersAndText)
{
    allowLoopback();
    FakeHttpServer server;
    server.reply("GET", "/page", FakeResponse{200, "text/html", "<p>fine</p>"});
    const std::string url = ss(server.url("/page"));
    struct Case {
        Json timeout;
        const char* error; // empty: accepted
    } cases[] = {
        {Json(2.5), "Web scraping failed: type 'double' is not a subtype of type 'int' (argument 'timeout')"},
        {Json(3.0), "Web scraping failed: type 'double' is not a subtype of type 'int' (argument 'timeout')"},
        {Json("3"), "Web scraping failed: type 'String' is not a subtype of type 'int' (argument 'timeout')"},
        {Json(true), "Web scraping failed: type 'bool' is not a subtype of type 'int' (argument 'timeout')"},
        {Json(20), ""},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        const Json r = scrape({{"url", url}, {"timeout", c.timeout}});
        if (*c.error) {
            EXPECT_FALSE(r["success"].get<bool>()) << c.timeout.dump();
            EXPECT_EQ(errorOf(r), QString::fromUtf8(c.error)) << c.timeout.dump();
            EXPECT_EQ(server.requestCount(), 0u) << c.timeout.dump();
        } else {
            EXPECT_TRUE(r["success"].get<bool>()) << r.dump();
            EXPECT_EQ(server.requestCount(), 1u);
        }
    }
}

TEST(ScrapeTool, RefusesThisMachineAndPrivateNetworks)
{
    FakeHttpServer server;
    server.reply("GET", "/", FakeResponse{200, "text/html", "<p>secret</p>"});
    for (const QString& u : {server.url("/"), QStringLiteral("http://localhost:%1/").arg(server.port()), QStringLiteral("http://10.1.2.3/"),
                             QStringLiteral("http://192.168.0.1/"), QStringLiteral("http://169.254.169.254/latest"), QStringLiteral("http://[::1]/"),
                             QStringLiteral("http://[::ffff:127.0.0.1]/"), QStringLiteral("http://0.0.0.0/")}) {
        const Json r = scrape({{"url", ss(u)}});
        EXPECT_FALSE(r["success"].get<bool>()) << u.toStdString();
        EXPECT_TRUE(errorOf(r).contains(QStringLiteral("private networks"))) << u.toStdString() << " " << r.dump();
    }
    EXPECT_EQ(server.requestCount(), 0u);
    for (const char* pub : {"8.8.8.8", "2606:4700::1111", "93.184.216.34"}) EXPECT_TRUE(WebPageFetcher::isPublicAddress(QHostAddress(QString::fromLatin1(pub)))) << pub;
}

TEST(ScrapeTool, ConvertsThePageAndTakesItsTitle)
{
    allowLoopback();
    FakeHttpServer server;
    server.reply("GET", "/page", FakeResponse{200, "text/html; charset=utf-8",
                                              "<html><head><TITLE> Hello <b>World</b> &amp; co </TITLE><style>p{}</style></head>"
                                              "<body><h1>Head</h1><p>Some <strong>bold</strong> and <em>soft</em> text with a "
                                              "<a href=\"https://x.org/\">link</a>.</p><ul><li>one</li><li>two</li></ul>"
                                              "<script>alert(1)</script><pre><code>int x;</code></pre>\n\n\n\n<p>end</p></body></html>"});
    const Json r = scrape({{"url", ss(server.url("/page"))}});
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    EXPECT_EQ(r["title"], "Hello World &amp; co");
    const QString md = qs(r["content"].get<std::string>());
    EXPECT_EQ(md, QStringLiteral("# Head\n\nSome **bold** and *soft* text with a [link](https://x.org/).\n\n- one\n- two\n\n```\nint x;\n```\n\nend"));
    EXPECT_EQ(r["content_length"].get<int>(), md.size());
    const std::vector<std::string> keys = {"url", "title", "content", "content_length", "original_html_length", "timestamp", "success"};
    std::vector<std::string> got;
    for (auto it = r.begin(); it != r.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
    const RecordedRequest req = server.lastRequest();
    EXPECT_EQ(req.header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
    EXPECT_TRUE(req.header("Accept-Encoding").find("gzip") != std::string::npos);

    const Json plain = scrape({{"url", ss(server.url("/page"))}, {"extract_main_content", false}});
    EXPECT_TRUE(qs(plain["content"].get<std::string>()).startsWith(QStringLiteral("Head\n====\n\nSome **bold** and _soft_")));

    server.reply("GET", "/bare", FakeResponse{200, "text/html", "<p>no title</p>"});
    EXPECT_EQ(scrape({{"url", ss(server.url("/bare"))}})["title"], "");
    // An upper-case scheme is a web address too.
    EXPECT_TRUE(scrape({{"url", ss(server.url("/bare").replace(QStringLiteral("http"), QStringLiteral("HTTP")))}})["success"].get<bool>());
}

TEST(ScrapeTool, StatusesAndRedirects)
{
    allowLoopback();
    FakeHttpServer server;
    server.reply("GET", "/missing", FakeResponse{404, "text/html", "nope"});
    server.reply("GET", "/empty", FakeResponse{204, "text/html", ""});
    FakeResponse toPage{302, "text/html", ""};
    toPage.headers = {{"Location", "/final"}};
    server.reply("GET", "/hop", toPage);
    server.reply("GET", "/final", FakeResponse{200, "text/html", "<p>arrived</p>"});
    FakeResponse loop{302, "text/html", ""};
    loop.headers = {{"Location", "/loop"}};
    server.reply("GET", "/loop", loop);
    FakeResponse outside{301, "text/html", ""};
    outside.headers = {{"Location", "http://10.0.0.7/admin"}};
    server.reply("GET", "/outside", outside);

    EXPECT_EQ(errorOf(scrape({{"url", ss(server.url("/missing"))}})), QStringLiteral("Web scraping failed: HTTP error 404"));
    const Json empty = scrape({{"url", ss(server.url("/empty"))}});
    EXPECT_EQ(errorOf(empty), QStringLiteral("HTTP request failed, status code: 204"));
    EXPECT_EQ(empty["status_code"], 204);
    EXPECT_EQ(scrape({{"url", ss(server.url("/hop"))}})["content"], "arrived");
    server.clearRequests();
    EXPECT_EQ(errorOf(scrape({{"url", ss(server.url("/loop"))}})), QStringLiteral("Web scraping failed: Too many redirects"));
    EXPECT_EQ(server.requestCount(), 6u); // the first request and five redirects
    EXPECT_TRUE(errorOf(scrape({{"url", ss(server.url("/outside"))}})).contains(QStringLiteral("10.0.0.7")));
}

TEST(ScrapeTool, BodyIsCappedAndContentCutForTheModel)
{
    allowLoopback();
    FakeHttpServer server;
    std::string huge = "<html><body>";
    while (huge.size() < 3 * 1024 * 1024) huge += "<p>lorem ipsum dolor sit amet</p>";
    server.reply("GET", "/huge", FakeResponse{200, "text/html", huge});
    const Json r = scrape({{"url", ss(server.url("/huge"))}});
    ASSERT_TRUE(r["success"].get<bool>()) << errorOf(r).toStdString();
    EXPECT_LE(r["original_html_length"].get<qint64>(), 2 * 1024 * 1024);
    EXPECT_EQ(r["content_length"].get<int>(), ToolService::kMaxPageContent);
    EXPECT_TRUE(r["content_truncated"].get<bool>());
}

TEST(ScrapeTool, TimesOut)
{
    allowLoopback();
    FakeHttpServer server;
    FakeResponse slow{200, "text/html", "<p>late</p>"};
    slow.delayMs = 2500;
    server.reply("GET", "/slow", slow);
    const Json r = scrape({{"url", ss(server.url("/slow"))}, {"timeout", 1}});
    EXPECT_FALSE(r["success"].get<bool>());
    EXPECT_TRUE(errorOf(r).startsWith(QStringLiteral("Web scraping failed: "))) << errorOf(r).toStdString();
    EXPECT_TRUE(errorOf(r).contains(QStringLiteral("timeout"))) << errorOf(r).toStdString();
}

TEST(CalendarTools, AreNotAvailableOnTheDesktop)
{
    auto tools = ToolService::instance().getBasicTools();
    for (const char* n : {"read_calendar_events", "add_calendar_event", "list_calendars"}) {
        for (const Json& args : {Json::object(), Json{{"title", "t"}, {"start_time", "2024-01-01T10:00:00"}, {"end_time", "x"}}}) {
            EXPECT_EQ(callTool(toolNamed(tools, n), args),
                      (Json{{"error", "Calendar integration is not available on desktop platforms. This feature is only supported on Android and iOS."},
                            {"success", false}}));
        }
    }
    EXPECT_EQ(toolNamed(tools, "list_calendars").inputSchema, (Json{{"type", "object"}, {"properties", Json::object()}}));
}

TEST(ToolService, BasicToolsInOrderWithSchemasAndLanguage)
{
    auto tools = ToolService::instance().getBasicTools();
    EXPECT_EQ(toolNames(tools), (QStringList{"calculator", "scrape_webpage", "read_calendar_events", "add_calendar_event", "list_calendars"}));
    EXPECT_EQ(toolNamed(tools, "scrape_webpage").inputSchema.dump(),
              R"J({"type":"object","properties":{"url":{"type":"string","description":"The URL of the web page to scrape","format":"uri"},)J"
              R"J("timeout":{"type":"integer","description":"Request timeout (in seconds)","minimum":5,"maximum":60,"default":15},)J"
              R"J("extract_main_content":{"type":"boolean","description":"Whether to try to extract the main content (filter out navigation, ads, etc.)","default":true}},"required":["url"]})J");
    UiLanguage::setChinese(true);
    for (const AgentTool& t : ToolService::instance().getChatBasicTools(QStringLiteral("c"))) {
        bool chinese = false;
        for (QChar c : t.description) chinese |= c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
        EXPECT_TRUE(chinese) << t.name.toStdString();
    }
    UiLanguage::setChinese(false);
}

TEST(HtmlToMarkdown, BlocksListsAndTables)
{
    HtmlToMarkdown::Style s;
    s.atxHeadings = true;
    s.bullet = QStringLiteral("-");
    s.fencedCode = true;
    EXPECT_EQ(HtmlToMarkdown::convert(QStringLiteral("<ol start=3><li>a<ul><li>b</li></ul></li><li>c</li></ol>"), s),
              QStringLiteral("3. a\n   - b\n4. c"));
    EXPECT_EQ(HtmlToMarkdown::convert(QStringLiteral("<table><tr><th>k</th><th>v</th></tr><tr><td>1</td><td>a|b</td></tr></table>"), s),
              QStringLiteral("| k | v |\n| --- | --- |\n| 1 | a\\|b |"));
    EXPECT_EQ(HtmlToMarkdown::convert(QStringLiteral("<blockquote><p>q1</p><p>q2</p></blockquote><hr><img alt=pic src=/p.png>"), s),
              QStringLiteral("> q1\n> \n> q2\n\n* * *\n\n![pic](/p.png)"));
    EXPECT_EQ(HtmlToMarkdown::convert(QStringLiteral("<p>a<br>b <code>x`y</code></p><h4>four</h4>"), s),
              QStringLiteral("a  \nb ``x`y``\n\n#### four"));
}

// Markup may nest a heading in a heading (through a block between them); each level's text is
// written once, in either heading style.
TEST(HtmlToMarkdown, HeadingsInsideHeadingsAreWrittenOnceAsText)
{
    const QString html = QStringLiteral("<h2><div>").repeated(12) + QStringLiteral("Title <b>bold</b>");
    HtmlToMarkdown::Style setext;
    EXPECT_EQ(HtmlToMarkdown::convert(html, setext), QStringLiteral("Title **bold**\n--------------"));
    HtmlToMarkdown::Style atx;
    atx.atxHeadings = true;
    EXPECT_EQ(HtmlToMarkdown::convert(QStringLiteral("<h1>a<div><h3>b</h3></div>c</h1>"), atx), QStringLiteral("# a b c"));
}

// A scraped page of tags nested thousands deep: the walk stops structuring at a fixed depth and
// keeps the text below it, where it ran out of stack before.
TEST(HtmlToMarkdown, DeeplyNestedMarkupKeepsItsTextWithinTheStack)
{
    const struct {
        const char* name;
        QString html;
    } cases[] = {
        {"lists", QStringLiteral("<ul><li>").repeated(3000) + QStringLiteral("deep text")},
        {"blocks", QStringLiteral("<div><blockquote>").repeated(3000) + QStringLiteral("deep text")},
        {"table", QStringLiteral("<table><tr><td>") + QStringLiteral("<div>").repeated(3000) + QStringLiteral("deep text")},
        {"pre", QStringLiteral("<pre>") + QStringLiteral("<span>").repeated(3000) + QStringLiteral("deep text")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(HtmlToMarkdown::convert(c.html).contains(QStringLiteral("deep text")));
    }
}
