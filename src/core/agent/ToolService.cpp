/*
 * Builds the tools that a chat model can call and runs them. Each factory pairs a name, localised
 * description and argument schema with a coroutine handler, and the handlers report failure as a
 * JSON object with "success" false and an "error" text instead of letting std::exception escape.
 * Chat-bound tools capture the chat id when they are built, so a tool list belongs to one chat.
 * The message query and the full-text search also capture the service itself, which must therefore
 * outlive their handlers. The full-text index is opened on first use and shared by the
 * availability check and the search tool.
 */
#include "core/agent/ToolService.h"

#include "core/agent/HtmlToMarkdown.h"
#include "core/agent/ToolArgs.h"
#include "core/agent/WebPageFetcher.h"
#include "core/ai/AIErrorText.h"
#include "core/ai/WholeReply.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/moments/UnsplashClient.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>
#include <cmath>

namespace {
// A function-local static is built on first call, so it does not depend on the initialisation
// order of other translation units. The photo search reads it on each call, so a changed base URL
// also reaches tools that were built earlier.
QString& unsplashBase()
{
    static QString b = QStringLiteral("https://api.unsplash.com");
    return b;
}
std::unique_ptr<ToolService>& slot()
{
    static std::unique_ptr<ToolService> s;
    return s;
}
// The comma expression runs the registration during static initialisation and yields true as the
// value to store; the variable exists only for that side effect.
const bool registered = (TestReset::add([] { ToolService::resetForTests(); }), true);

// The common failure answer. A caller can test "success" alone, since the successful answers set
// it to true.
Json fail(const QString& error)
{
    Json r = Json::object();
    r["error"] = ss(error);
    r["success"] = false;
    return r;
}

// Marks a value that has the right type but is not acceptable, such as a zero divisor. Type errors
// from ToolArgs do not get this prefix.
QString invalidArgument(const QString& message) { return QStringLiteral("Invalid argument(s): ") + message; }
}

namespace ToolSchema {
// Turns the property list into a JSON Schema object. Optional parts are left out rather than
// written as null, and "required" appears only when withRequired is set and the list is not empty.
Json object(const std::vector<Property>& properties, const std::vector<const char*>& required, bool withRequired)
{
    Json schema = Json::object();
    schema["type"] = "object";
    Json props = Json::object();
    for (const Property& p : properties) {
        Json j = Json::object();
        j["type"] = p.type;
        if (!p.enumValues.empty()) {
            Json e = Json::array();
            for (const char* v : p.enumValues) e.push_back(v);
            j["enum"] = e;
        }
        j["description"] = ss(p.description);
        if (p.format) j["format"] = p.format;
        // The bound of an integer property is cast to qint64 so that it is written as 5 and not
        // 5.0. The type is compared with strcmp because it is a C string, where == would compare
        // addresses.
        if (p.minimum) j["minimum"] = std::strcmp(p.type, "integer") == 0 ? Json(qint64(*p.minimum)) : Json(*p.minimum);
        if (p.maximum) j["maximum"] = std::strcmp(p.type, "integer") == 0 ? Json(qint64(*p.maximum)) : Json(*p.maximum);
        // Null means that there is no default, so false and 0 can still be given as real defaults.
        if (!p.defaultValue.is_null()) j["default"] = p.defaultValue;
        props[p.name] = j;
    }
    schema["properties"] = props;
    if (withRequired && !required.empty()) {
        Json r = Json::array();
        for (const char* n : required) r.push_back(n);
        schema["required"] = r;
    }
    return schema;
}
}

// Creates the service on the first call. After resetForTests() the next call builds a new one, so
// references and handlers obtained before the reset must not be used any more.
ToolService& ToolService::instance()
{
    if (!slot()) slot().reset(new ToolService);
    return *slot();
}

void ToolService::resetForTests()
{
    // Destroys the service together with its hold on the index; the base URL lives outside the
    // object and has to be restored separately.
    slot().reset();
    unsplashBase() = QStringLiteral("https://api.unsplash.com");
}

void ToolService::setUnsplashBaseUrl(const QString& base) { unsplashBase() = base; }

// Opens the index only when something asks for it, so a chat that never searches does not pay for
// initialize().
PersistentMemoryService& ToolService::index()
{
    if (!index_) {
        index_ = std::make_shared<PersistentMemoryService>();
        index_->initialize();
    }
    return *index_;
}

// The tools that need no chat. The calendar tools are listed too, although their handler answers
// only that the feature is unavailable here.
AgentToolList ToolService::getBasicTools()
{
    return {createCalculatorTool(), createWebScrapingTool(), createCalendarReadTool(), createCalendarWriteTool(),
            createListCalendarsTool()};
}

// Adds the tools tied to one chat to the basic ones. The photo search joins only when an access
// key is configured; the key is copied into the tool, so a changed key takes effect the next time
// a list is built.
AgentToolList ToolService::getChatBasicTools(const QString& chatId)
{
    AgentToolList tools = getBasicTools();
    tools.push_back(createDatabaseQueryTool(chatId));
    tools.push_back(createCharacterNotebookTool(chatId));
    tools.push_back(createSceneNotebookTool(chatId));
    tools.push_back(createItemNotebookTool(chatId));
    tools.push_back(createCustomNotebookTool(chatId));
    // An unreadable configuration costs only the photo search: the error is logged and the tools
    // gathered so far are still returned.
    try {
        StorageService storage;
        const QString key = jsonString(storage.getMomentsConfig(), "unsplashAccessKey");
        if (!key.isEmpty()) tools.push_back(createUnsplashSearchTool(key));
    } catch (const std::exception& e) {
        qWarning().noquote() << "ToolService: reading the photo search key failed: " + errorText(e);
    }
    return tools;
}

// True when at least one message of the chat is indexed. The first call may open the index, and an
// exception of any type counts as not available, so callers need no error handling of their own.
bool ToolService::isFullTextSearchAvailable(const QString& chatId)
{
    try {
        return index().getChatIndexCount(chatId) > 0;
    } catch (...) {
        return false;
    }
}

// ---- calculator

AgentTool ToolService::createCalculatorTool()
{
    AgentTool t;
    t.name = QStringLiteral("calculator");
    t.description = tx("Perform basic mathematical calculations", "执行基本的数学计算");
    // Only "operation" and "a" are required, because sqrt takes a single operand. The handler
    // checks for "b" itself in the other operations.
    t.inputSchema = ToolSchema::object(
        {{"operation", "string", tx("The operation to perform", "要执行的运算"), {"add", "subtract", "multiply", "divide", "power", "sqrt"}},
         {"a", "number", tx("The first number", "第一个数字")},
         {"b", "number", tx("The second number (optional for sqrt operation)", "第二个数字（开平方运算可选）")}},
        {"operation", "a"});
    t.handler = [](Json args) -> QCoro::Task<Json> {
        try {
            const ToolArgs a(args);
            // Dereferencing without a check is fine for required arguments: a missing one throws
            // before an empty optional could be returned.
            const QString op = *a.text("operation", true);
            const double x = *a.number("a", true);
            const std::optional<double> y = a.number("b");
            // Has to run before *y is read in each two-operand branch, since dereferencing an
            // empty optional is undefined behaviour.
            auto need = [&](const char* en, const char* zh) {
                if (!y) throw ToolArgumentError(invalidArgument(tx(en, zh)));
            };
            double result = 0;
            QString expr;
            if (op == QLatin1String("add")) {
                need("Addition requires two numbers", "加法需要两个数字");
                result = x + *y;
                expr = doubleText(x) + QStringLiteral(" + ") + doubleText(*y);
            } else if (op == QLatin1String("subtract")) {
                need("Subtraction requires two numbers", "减法需要两个数字");
                result = x - *y;
                expr = doubleText(x) + QStringLiteral(" - ") + doubleText(*y);
            } else if (op == QLatin1String("multiply")) {
                need("Multiplication requires two numbers", "乘法需要两个数字");
                result = x * *y;
                expr = doubleText(x) + QString::fromUtf8(" × ") + doubleText(*y);
            } else if (op == QLatin1String("divide")) {
                need("Division requires two numbers", "除法需要两个数字");
                // Floating-point division by zero would not throw but give infinity or NaN, so it
                // is turned into an error here. The comparison also catches -0.0.
                if (*y == 0) throw ToolArgumentError(invalidArgument(tx("Divisor cannot be zero", "除数不能为零")));
                result = x / *y;
                expr = doubleText(x) + QString::fromUtf8(" ÷ ") + doubleText(*y);
            } else if (op == QLatin1String("power")) {
                need("Power requires two numbers", "幂运算需要两个数字");
                result = std::pow(x, *y);
                expr = doubleText(x) + QStringLiteral(" ^ ") + doubleText(*y);
            } else if (op == QLatin1String("sqrt")) {
                // std::sqrt would return NaN for a negative number instead of raising an error.
                if (x < 0)
                    throw ToolArgumentError(invalidArgument(tx("Cannot calculate square root of negative number", "不能对负数开平方")));
                result = std::sqrt(x);
                expr = QString::fromUtf8("√") + doubleText(x);
            } else {
                throw ToolArgumentError(invalidArgument(tx("Unsupported operation: ", "不支持的运算: ") + op));
            }
            Json r = Json::object();
            r["result"] = result;
            // The expression holds the operands and not the result: add with 2 and 3 gives "2.0 +
            // 3.0" here and 5.0 in "result".
            r["expression"] = ss(expr);
            r["operation"] = ss(op);
            // Lists what was sent, not what was used: a "b" passed along with sqrt shows up here
            // although the calculation ignored it.
            r["operands"] = y ? Json::array({x, *y}) : Json::array({x});
            r["success"] = true;
            co_return r;
        } catch (const std::exception& e) {
            // The messages were stored as UTF-8, so the Chinese texts survive the way through
            // what(). Dividing by zero reads "Calculation failed: Invalid argument(s): Divisor
            // cannot be zero".
            co_return fail(tx("Calculation failed: ", "计算失败: ") + QString::fromUtf8(e.what()));
        }
    };
    return t;
}

// ---- web pages

AgentTool ToolService::createWebScrapingTool()
{
    AgentTool t;
    t.name = QStringLiteral("scrape_webpage");
    t.description = tx("Scrape the content of a specified web page and convert it to Markdown format", "抓取指定网页的内容并转换为Markdown格式");
    t.inputSchema = ToolSchema::object(
        {{"url", "string", tx("The URL of the web page to scrape", "要抓取的网页URL"), {}, "uri"},
         {"timeout", "integer", tx("Request timeout (in seconds)", "请求超时时间（秒）"), {}, nullptr, 5, 60, Json(15)},
         {"extract_main_content", "boolean",
          tx("Whether to try to extract the main content (filter out navigation, ads, etc.)", "是否尝试提取主要内容（过滤导航、广告等）"),
          {}, nullptr, std::nullopt, std::nullopt, Json(true)}},
        {"url"});
    // Works in stages that each end the call on failure: read the arguments, check the URL, fetch,
    // sort out the failure kinds, then convert the body. The captureless lambda keeps its whole
    // state in the coroutine's own parameters and locals, so nothing outside has to stay alive
    // across the co_await.
    t.handler = [](Json args) -> QCoro::Task<Json> {
        const QString prefix = tx("Web scraping failed: ", "网页抓取失败: ");
        QString url;
        int timeout = 15;
        bool mainContent = true;
        try {
            const ToolArgs a(args);
            url = *a.text("url", true);
            timeout = int(a.integer("timeout").value_or(15));
            mainContent = a.boolean("extract_main_content").value_or(true);
        } catch (const std::exception& e) {
            co_return fail(prefix + QString::fromUtf8(e.what()));
        }
        // Strict mode makes a malformed URL invalid instead of repairing it, so the check below
        // sees what was really given. Surrounding blanks are forgiven, while the answer's "url"
        // repeats the argument untrimmed.
        const QUrl parsed(url.trimmed(), QUrl::StrictMode);
        if (!WebPageFetcher::isWebUrl(parsed))
            co_return fail(tx("Invalid URL format, please provide a valid HTTP/HTTPS URL", "无效的URL格式，请提供有效的HTTP/HTTPS URL"));
        const QList<std::pair<QByteArray, QByteArray>> headers = {
            {"User-Agent",
             "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 Safari/537.36"},
            {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
            {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
        };
        WebPageFetcher::Result res;
        try {
            res = co_await WebPageFetcher::get(parsed, timeout, headers);
        } catch (const std::exception& e) {
            co_return fail(prefix + QString::fromUtf8(e.what()));
        }
        using F = WebPageFetcher::Failure;
        // Only Failure::none goes on past the switch. There is no default case, which lets a
        // compiler warn when a new failure kind is not handled.
        switch (res.failure) {
        case F::none: break;
        case F::invalidUrl:
            co_return fail(tx("Invalid URL format, please provide a valid HTTP/HTTPS URL", "无效的URL格式，请提供有效的HTTP/HTTPS URL"));
        case F::refusedAddress:
            co_return fail(prefix + tx("addresses on this machine or in private networks are not fetched (", "不抓取本机或内网地址（")
                           + res.message + QLatin1Char(')'));
        case F::connectTimeout: co_return fail(prefix + QStringLiteral("Connection timeout"));
        case F::receiveTimeout: co_return fail(prefix + QStringLiteral("Receive timeout"));
        case F::connection:
            // The cause tells the model whether trying again may help (a page cut short, a host unknown).
            co_return fail(prefix + QStringLiteral("Connection error") + (res.message.isEmpty() ? QString() : QStringLiteral(": ") + res.message));
        case F::tooManyRedirects: co_return fail(prefix + tx("Too many redirects", "重定向次数过多"));
        // A status of 0 means there is no code to show, so the number is left out.
        case F::httpStatus: co_return fail(prefix + QStringLiteral("HTTP error ") + (res.status ? QString::number(res.status) : QString()));
        case F::other: co_return fail(prefix + (res.message.isEmpty() ? QStringLiteral("Unknown error") : res.message));
        }
        // Reached when the fetch reported no failure but the status is still not 200, for example
        // 204. This answer also carries the code as a number in "status_code".
        if (res.status != 200) {
            Json r = Json::object();
            r["error"] = ss(tx("HTTP request failed, status code: ", "HTTP请求失败，状态码: ") + QString::number(res.status));
            r["status_code"] = res.status;
            r["success"] = false;
            co_return r;
        }
        try {
            // The encoding comes from a byte order mark or the charset named in the HTML. If that
            // names an encoding Qt cannot decode, the bytes are read as UTF-8.
            auto decoder = QStringDecoder::decoderForHtml(res.body);
            const QString html = decoder.isValid() ? QString(decoder(res.body)) : QString::fromUtf8(res.body);
            HtmlToMarkdown::Style style;
            if (mainContent) {
                style.atxHeadings = true;
                style.bullet = QStringLiteral("-");
                style.fencedCode = true;
                style.em = QStringLiteral("*");
                style.strong = QStringLiteral("**");
            }
            QString md = HtmlToMarkdown::convert(html, style);
            // Keeps at most one blank line between blocks: four newlines in a row become two.
            md.replace(QRegularExpression(QStringLiteral("\n{3,}")), QStringLiteral("\n\n"));
            md = md.trimmed();
            // The lazy group stops at the first closing tag, and the dot has to match newlines
            // because a title may span lines. It searches the HTML rather than the Markdown, where
            // the tag no longer exists.
            const QRegularExpression titleRe(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                             QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
            const auto m = titleRe.match(html);
            QString title = m.hasMatch() ? m.captured(1) : QString();
            // Removes tags nested in the title. Character references are not decoded, so "A &amp;
            // B" stays as it is.
            title.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
            title = title.trimmed();
            // The model's context is what this fills: a long page is cut, and it says so.
            const bool cut = md.size() > kMaxPageContent || res.truncated;
            // Must follow the computation of `cut`: once shortened, the text no longer exceeds the
            // limit and the cut would go unreported.
            if (md.size() > kMaxPageContent) md = md.left(kMaxPageContent);
            Json r = Json::object();
            r["url"] = ss(url);
            r["title"] = ss(title);
            r["content"] = ss(md);
            // Counts the content after the cut, while "original_html_length" counts the whole
            // decoded page. Both are in UTF-16 code units, not bytes.
            r["content_length"] = md.size();
            r["original_html_length"] = html.size();
            // Present only when something was lost, either here or already while fetching; its
            // absence means that the content is complete.
            if (cut) r["content_truncated"] = true;
            r["timestamp"] = ss(TimeStamp::now());
            r["success"] = true;
            co_return r;
        } catch (const std::exception& e) {
            co_return fail(prefix + QString::fromUtf8(e.what()));
        }
    };
    return t;
}

// ---- calendar (not on the desktop)

namespace {
// One handler for all three calendar tools. It ignores its arguments, so even a call with missing
// required fields gets this same answer.
AgentTool::Handler calendarUnavailable()
{
    return [](Json) -> QCoro::Task<Json> {
        co_return fail(QStringLiteral(
            "Calendar integration is not available on desktop platforms. This feature is only supported on Android and iOS."));
    };
}
}

AgentTool ToolService::createCalendarReadTool()
{
    AgentTool t;
    t.name = QStringLiteral("read_calendar_events");
    t.description = tx("Read calendar events from the device calendar", "从设备日历读取日历事件");
    // No property is required, so a call with an empty argument object fits the schema.
    t.inputSchema = ToolSchema::object({{"start_date", "string", tx("Start date (ISO format, e.g., 2024-01-01)", "开始日期（ISO格式，如2024-01-01）"), {}, "date"},
                                        {"end_date", "string", tx("End date (ISO format, e.g., 2024-01-31)", "结束日期（ISO格式，如2024-01-31）"), {}, "date"},
                                        {"limit", "integer", tx("Maximum number of results to return", "返回结果的最大数量"), {}, nullptr, 1, 100, Json(50)}},
                                       {}, false);
    t.handler = calendarUnavailable();
    return t;
}

AgentTool ToolService::createCalendarWriteTool()
{
    AgentTool t;
    t.name = QStringLiteral("add_calendar_event");
    t.description = tx("Add new calendar events to the device calendar", "向设备日历添加新的日历事件");
    // The reminder range is in minutes, and its upper bound of 10080 is seven days (7 * 24 * 60).
    t.inputSchema = ToolSchema::object(
        {{"title", "string", tx("Event title", "事件标题")},
         {"description", "string", tx("Event detailed description (optional)", "事件详细描述（可选）")},
         {"start_time", "string", tx("Event start time (ISO format, e.g., 2024-01-01T10:00:00)", "事件开始时间（ISO格式，如2024-01-01T10:00:00）"), {}, "date-time"},
         {"end_time", "string", tx("Event end time (ISO format, e.g., 2024-01-01T11:00:00)", "事件结束时间（ISO格式，如2024-01-01T11:00:00）"), {}, "date-time"},
         {"location", "string", tx("Event location (optional)", "事件地点（可选）")},
         {"reminder_minutes", "integer", tx("Reminder time (minutes before event, optional)", "提醒时间（事件前多少分钟，可选）"), {}, nullptr, 0, 10080}},
        {"title", "start_time", "end_time"});
    t.handler = calendarUnavailable();
    return t;
}

AgentTool ToolService::createListCalendarsTool()
{
    AgentTool t;
    t.name = QStringLiteral("list_calendars");
    t.description = tx("List all available calendars on the device, including calendar ID, name, color, etc. This is useful for "
                       "operations that require specifying a calendar ID.",
                       "列出设备上所有可用的日历，包括日历ID、名称、颜色等。这对需要指定日历ID的操作很有用。");
    // With no properties the schema still has an empty "properties" object, and no "required".
    t.inputSchema = ToolSchema::object({}, {}, false);
    t.handler = calendarUnavailable();
    return t;
}

// ---- chat-bound tools

AgentTool ToolService::createDatabaseQueryTool(const QString& chatId)
{
    AgentTool t;
    t.name = QStringLiteral("query_chat_messages");
    t.description = tx("Query the current conversation history by keyword", "按关键词查询当前对话的历史记录");
    t.inputSchema = ToolSchema::object(
        {{"keyword", "string", tx("Search keyword (using LIKE query)", "搜索关键词（使用LIKE查询）")},
         {"limit", "integer", tx("Maximum number of results to return", "返回结果的最大数量"), {}, nullptr, 1, 100, Json(20)},
         {"order", "string", tx("Result sorting method", "结果排序方式"), {"newest", "oldest"}, nullptr, std::nullopt, std::nullopt, Json("newest")}},
        {"keyword"});
    // chatId is captured by copy because the factory's parameter is only a reference. The chat is
    // fixed by the tool and is not an argument, so the model cannot choose another conversation.
    t.handler = [this, chatId](Json args) -> QCoro::Task<Json> {
        try {
            const ToolArgs a(args);
            const QString keyword = *a.text("keyword", true);
            const qint64 limit = a.integer("limit").value_or(20);
            const QString order = a.text("order").value_or(QStringLiteral("newest"));
            if (keyword.trimmed().isEmpty()) co_return fail(tx("Search keyword cannot be empty", "搜索关键词不能为空"));
            // A negative limit is refused rather than treated as 0. A limit of 0 is accepted and
            // gives an empty result list.
            if (limit < 0) throw ToolArgumentError(invalidArgument(tx("limit must not be negative", "limit 不能为负数")));
            const Json found = db_.searchChatMessages(chatId, keyword);
            Json rows = Json::array();
            // Takes the first `limit` matches in the order in which the search returned them.
            for (size_t i = 0; i < found.size() && qint64(i) < limit; ++i) {
                const Json& m = found[i];
                Json row = Json::object();
                // These four keys exist in each row, with an empty string where the message lacks
                // one. The sender fields below are added only when they hold a value.
                for (const char* k : {"id", "role", "content", "timestamp"}) row[k] = m.contains(k) ? m[k] : Json("");
                for (const char* k : {"sender", "sender_avatar"})
                    if (m.contains(k) && !m[k].is_null()) row[k] = m[k];
                rows.push_back(row);
            }
            // Reversing happens after the limit was applied, so both orders return the same rows.
            // With matches m1 to m5 and a limit of 2, "newest" gives m1, m2 and "oldest" gives m2,
            // m1.
            if (order == QLatin1String("oldest")) std::reverse(rows.begin(), rows.end());
            Json r = Json::object();
            r["results"] = rows;
            // The number of rows returned, after the limit, not the number of messages that
            // matched.
            r["total_found"] = rows.size();
            r["keyword"] = ss(keyword);
            r["chat_id"] = ss(chatId);
            r["order"] = ss(order);
            r["success"] = true;
            co_return r;
        } catch (const std::exception& e) {
            co_return fail(tx("Query failed: ", "查询失败: ") + QString::fromUtf8(e.what()));
        }
    };
    return t;
}

// Searches the index rather than the message store used by query_chat_messages.
// getChatBasicTools() does not add this tool; isFullTextSearchAvailable() tells whether the chat
// has anything indexed to search.
AgentTool ToolService::createFullTextSearchTool(const QString& chatId)
{
    AgentTool t;
    t.name = QStringLiteral("search_chat_history");
    t.description = tx("Enter a full sentence and search for related content in the current conversation history",
                       "输入完整的句子，在当前对话历史中搜索相关内容");
    t.inputSchema = ToolSchema::object(
        {{"query", "string", tx("Full sentence", "完整的句子")},
         {"limit", "integer", tx("Maximum number of results to return", "返回结果的最大数量"), {}, nullptr, 1, 50, Json(10)},
         {"role_filter", "string", tx("Filter results by message role", "按消息角色筛选结果"), {"all", "user", "assistant", "system"}, nullptr,
          std::nullopt, std::nullopt, Json("all")}},
        {"query"});
    t.handler = [this, chatId](Json args) -> QCoro::Task<Json> {
        try {
            const ToolArgs a(args);
            const QString query = *a.text("query", true);
            const qint64 limit = a.integer("limit").value_or(10);
            const QString role = a.text("role_filter").value_or(QStringLiteral("all"));
            if (query.trimmed().isEmpty()) co_return fail(tx("Search query cannot be empty", "搜索查询不能为空"));
            // Clamping before the cast keeps the value within int: 5000000000 becomes 1048576 and
            // -3 becomes 0.
            const Json hits = index().searchMessages(chatId, query, int(std::clamp<qint64>(limit, 0, 1 << 20)));
            Json rows = Json::array();
            for (const Json& h : hits) {
                // The role is filtered after the search has applied the limit, so fewer rows can
                // come back than were asked for: 10 hits with 4 from the user give 4 rows for
                // "user".
                if (role != QLatin1String("all") && jsonString(h, "role") != role) continue;
                Json row = Json::object();
                for (const char* k : {"message_id", "role", "content", "timestamp"}) row[k] = h.contains(k) ? h[k] : Json("");
                // A hit without a score counts as 1.0, so the field is present in each row.
                row["relevance_score"] = h.contains("relevance_score") ? h["relevance_score"] : Json(1.0);
                rows.push_back(row);
            }
            Json r = Json::object();
            r["results"] = rows;
            r["total_found"] = rows.size();
            r["query"] = ss(query);
            r["chat_id"] = ss(chatId);
            r["role_filter"] = ss(role);
            r["success"] = true;
            co_return r;
        } catch (const std::exception& e) {
            co_return fail(tx("Search failed: ", "搜索失败: ") + QString::fromUtf8(e.what()));
        }
    };
    return t;
}

AgentTool ToolService::createUnsplashSearchTool(const QString& accessKey)
{
    AgentTool t;
    t.name = QStringLiteral("search_unsplash_images");
    t.description = tx("Search high-quality images from Unsplash", "从Unsplash搜索高质量图片");
    t.inputSchema = ToolSchema::object(
        {{"query", "string", tx("Search keywords to find related images", "用于查找相关图片的搜索关键词")},
         {"count", "integer", tx("Number of images to return (1-10, default 3)", "返回图片数量（1-10，默认3）"), {}, nullptr, 1, 10, Json(3)}},
        {"query"});
    // The key is read again after the co_await, through the closure. The handler object must
    // therefore stay alive until the task has finished.
    t.handler = [accessKey](Json args) -> QCoro::Task<Json> {
        try {
            const ToolArgs a(args);
            const QString query = *a.text("query", true);
            const qint64 count = a.integer("count").value_or(3);
            if (query.trimmed().isEmpty()) co_return fail(tx("Search keywords cannot be empty", "搜索关键词不能为空"));
            QUrl url(unsplashBase() + QStringLiteral("/search/photos"));
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("page"), QStringLiteral("1"));
            q.addQueryItem(QStringLiteral("per_page"), QString::number(count));
            q.addQueryItem(QStringLiteral("lang"), QStringLiteral("zh-Hans"));
            // Encoded before it is added so that characters with a meaning in a query stay part of
            // the value: "a&b" becomes "a%26b" instead of starting a new parameter.
            q.addQueryItem(QStringLiteral("query"), QString::fromLatin1(QUrl::toPercentEncoding(query)));
            // Copied before client_id is added, so the log line below is built from a query that
            // never held the key.
            QUrlQuery logged = q;
            q.addQueryItem(QStringLiteral("client_id"), QString::fromLatin1(QUrl::toPercentEncoding(accessKey)));
            url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
            qDebug().noquote() << "Unsplash search: " + unsplashBase() + QStringLiteral("/search/photos?") + logged.query() + QStringLiteral("&client_id=***");
            AIHttpRequest req;
            req.url = url;
            // The request URL contains the access key, so keep that in mind before widening the
            // redirect mode.
            const WholeReply reply = co_await WholeReply::fetch(req, AIHttpTimeouts{UnsplashClient::kTimeoutMs, UnsplashClient::kTimeoutMs},
                                                                {UnsplashClient::kMaxAnswerBytes, UnsplashClient::kRefusalBytes},
                                                                WholeReply::Redirects::SameOrigin);
            const int status = reply.status;
            // A transport failure is reported as such only without a status or with a success
            // status, for example when a 200 reply breaks off. With a status like 403 the code
            // goes on, so that the status and the server's own message are reported instead.
            if (!reply.failure.isEmpty() && (status == 0 || (status >= 200 && status <= 299))) throw KivelError(reply.failure);
            // Only 200 is expected to carry results; other success codes end here instead of being
            // parsed.
            if (status >= 201 && status <= 299)
                co_return fail(tx("Unsplash API request failed: HTTP ", "Unsplash API请求失败: HTTP ") + QString::number(status));
            if (status != 200) {
                // Adds the service's explanation when the body has one, giving "HTTP 403: " and
                // the message, otherwise just "HTTP 403".
                const QString said = AIErrorText::messageOfBody(reply.body);
                throw KivelError(QStringLiteral("HTTP ") + QString::number(status) + (said.isEmpty() ? QString() : QStringLiteral(": ") + said));
            }
            const QByteArray& body = reply.body;
            const Json j = JsonInput::parse(body);
            // at() throws when the key is missing, and the catch below turns that into a failed
            // search.
            const Json& results = j.at("results");
            if (!results.is_array()) throw KivelError(QStringLiteral("results is not a list"));
            const qint64 total = j.at("total").is_number() ? jsonInt(j, "total") : j.at("total").get<qint64>();
            Json r = Json::object();
            // Finding nothing is a success with an empty list and a total of 0, so the model does
            // not take it for an error.
            if (results.empty()) {
                r["message"] = ss(tx("No images found for \"", "未找到与\"") + query + tx("\"", "\"相关的图片"));
                r["images"] = Json::array();
                r["total"] = 0;
                r["query"] = ss(query);
                r["success"] = true;
                co_return r;
            }
            Json images = Json::array();
            QStringList entries;
            // Gives an empty string for null or any other non-string, so optional fields need no
            // checks of their own.
            auto str = [](const Json& v) { return v.is_string() ? qs(v.get<std::string>()) : QString(); };
            for (size_t i = 0; i < results.size() && qint64(i) < count; ++i) {
                const Json& p = results[i];
                QString desc = str(p.value("description", Json()));
                // The description may be null or empty; the alternative text is then used. If both
                // are empty, "description" stays empty and only the message text says "Untitled
                // Image".
                if (desc.isEmpty()) desc = str(p.value("alt_description", Json()));
                Json img = Json::object();
                img["id"] = ss(str(p.value("id", Json())));
                // Here "urls" itself must exist, and a photo without it fails the whole search. A
                // missing "regular" inside it only gives an empty string.
                img["url"] = ss(str(p.at("urls").value("regular", Json())));
                img["thumb_url"] = ss(str(p.at("urls").value("thumb", Json())));
                img["description"] = ss(desc);
                img["author"] = ss(str(p.at("user").value("name", Json())));
                img["author_url"] = ss(str(p.at("user").at("links").value("html", Json())));
                img["download_url"] = ss(str(p.at("links").value("download_location", Json())));
                images.push_back(img);
                // Builds the readable twin of the JSON entry. Both come from the same loop, so the
                // message and "images" list the same photos in the same order.
                entries << QStringLiteral("- ") + (desc.isEmpty() ? tx("Untitled Image", "无标题图片") : desc) + QStringLiteral("\n  ")
                               + tx("Image URL", "图片链接") + QStringLiteral(": ") + qs(img["url"].get<std::string>()) + QStringLiteral("\n  ")
                               + tx("Author", "作者") + QStringLiteral(": ") + qs(img["author"].get<std::string>());
            }
            // The first number counts the photos returned and the second is the total reported by
            // the service, as in "Found 3 images (total 120) - Search: cat".
            r["message"] = ss(tx("Found ", "找到 ") + QString::number(images.size()) + tx(" images (total ", " 张图片（共 ") + QString::number(total)
                              + tx(") - Search: ", "）- 搜索: ") + query + QStringLiteral("\n\n") + entries.join(QStringLiteral("\n\n")));
            r["images"] = images;
            r["total"] = total;
            r["query"] = ss(query);
            r["success"] = true;
            co_return r;
        } catch (const std::exception& e) {
            QString why = QString::fromUtf8(e.what());
            // The error text goes into the answer, so any occurrence of the access key is masked
            // first.
            why.replace(accessKey, QStringLiteral("***"));
            co_return fail(tx("Image search failed: ", "图片搜索失败: ") + why);
        }
    };
    return t;
}
