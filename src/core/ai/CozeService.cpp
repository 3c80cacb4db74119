#include "core/ai/CozeService.h"

#include "core/ai/AIErrorText.h"
#include "core/ai/AIWire.h"
#include "core/ai/SseLineSplitter.h"
#include "core/common/Clock.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/common/SignalWait.h"
#include "core/common/SleepAtLeast.h"
#include "core/common/TestReset.h"
#include "core/common/TextExcerpt.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QUrlQuery>
#include <chrono>
#include <deque>

namespace {
// A busy provider (503) is asked again, as for every dialect.
const bool kRetry503 = true;
int g_pollIntervalMs = 2000;
const bool registered = (TestReset::add([] { g_pollIntervalMs = 2000; }), true);

// Events of a stream that runs before anyone listens, kept until they are read.
struct Channel {
    std::deque<AIStreamEvent> events;
    bool closed = false;
    AIReplySignal changed;

    void push(AIStreamEvent ev)
    {
        events.push_back(std::move(ev));
        Q_EMIT changed.fired();
    }
    void close()
    {
        closed = true;
        Q_EMIT changed.fired();
    }
};

AIChatStream drain(std::shared_ptr<Channel> channel)
{
    AIStreamPacer pacer;
    // One reader woken by many pushes: every push and the close fire, often several in one read.
    SignalWaker waker;
    waker.watch(&channel->changed, &AIReplySignal::fired);
    while (true) {
        if (!channel->events.empty()) {
            AIStreamEvent ev = std::move(channel->events.front());
            channel->events.pop_front();
            co_await pacer.step();
            co_yield std::move(ev);
            continue;
        }
        if (channel->closed) co_return;
        co_await waker.next();
    }
}

QString bodyText(const QByteArray& body) { return AIErrorText::bodyShown(body); }

QString userId()
{
    return QStringLiteral("kivel_user_") + QString::number(Clock::nowMs());
}

void fail(const std::shared_ptr<AIHttpClient>& http, const QString& message)
{
    throw KivelError(http->mask(message));
}

// The "data" member of the reply to `req`, a call on a chat under way: an object, or an
// array with `list`. `refused` leads the error text of a reply other than 200; `missing`
// names the reply that lacks it.
QCoro::Task<Json> replyData(std::shared_ptr<AIHttpClient> http, AIHttpRequest req, QString refused, QString missing, bool list)
{
    const AIHttpResponse res = co_await http->send(req, kRetry503);
    if (!res.ok()) fail(http, http->failureText(req, res));
    if (res.status != 200) fail(http, refused + QString::number(res.status) + QLatin1Char(' ') + bodyText(res.body));
    Json j = AIWire::parse(res.body);
    if (j.is_discarded() || !j.is_object() || !j.contains("data") || !(list ? j["data"].is_array() : j["data"].is_object()))
        fail(http, AIWire::unexpectedReply(missing));
    co_return std::move(j["data"]);
}

enum class Step { go, stop, error };

// One line of the event stream; `event` is the current event name.
Step handleLine(const QString& line, QString& event, JsonInput::StreamEvents& reader, const std::shared_ptr<Channel>& out,
                QString& error)
{
    if (line.isEmpty()) return Step::go;
    if (line.startsWith(QLatin1String("event:"))) {
        event = line.mid(6).trimmed();
        return Step::go;
    }
    if (!line.startsWith(QLatin1String("data:"))) return Step::go;
    const QString data = line.mid(5).trimmed();
    if (data.isEmpty()) return Step::go;
    if (data == QLatin1String("[DONE]")) {
        out->push(AIStreamEvent::data(reader.finish(), true));
        return Step::stop;
    }
    auto unreadable = [&](const QString& why) {
        qWarning().noquote() << QStringLiteral("解析流式数据失败: %1, 事件: %2, 数据: %3").arg(why, event, data.left(200));
        return Step::go;
    };
    if (event == QLatin1String("conversation.message.delta")) {
        const Json j = reader.parse(data);
        if (j.is_discarded() || !j.is_object()) return unreadable(QStringLiteral("not JSON"));
        if (j.contains("content") && !j["content"].is_null()) {
            if (!j["content"].is_string()) return unreadable(QStringLiteral("content is not a text"));
            const QString text = qs(j["content"].get<std::string>());
            if (!text.isEmpty()) out->push(AIStreamEvent::data(text));
        }
        event.clear();
        return Step::go;
    }
    if (event == QLatin1String("conversation.chat.completed")) {
        const Json j = reader.parse(data);
        if (j.is_discarded()) return unreadable(QStringLiteral("not JSON"));
        out->push(AIStreamEvent::data(reader.finish(), true));
        return Step::stop;
    }
    if (event == QLatin1String("done")) {
        out->push(AIStreamEvent::data(reader.finish(), true));
        return Step::stop;
    }
    if (event == QLatin1String("ERROR")) {
        const Json j = reader.parse(data);
        if (j.is_discarded() || !j.is_object()) return unreadable(QStringLiteral("not JSON"));
        QString message;
        if (j.contains("error_information") && j["error_information"].is_object())
            message = jsonString(j["error_information"], "err_msg");
        if (message.isEmpty()) message = jsonString(j, "message");
        if (message.isEmpty()) message = QStringLiteral("Unknown error");
        error = message;
        return Step::error;
    }
    event.clear();
    return Step::go;
}

QCoro::Task<void> runStream(std::shared_ptr<AIHttpClient> http, AIHttpRequest req, std::shared_ptr<Channel> out)
{
    auto failed = [&](const QString& text) {
        const QString masked = http->mask(text);
        qWarning().noquote() << QStringLiteral("Coze流式请求失败: ") + masked;
        out->push(AIStreamEvent::failure(masked));
        out->close();
    };
    AIHttpResponse failure;
    std::unique_ptr<AIHttpStream> stream = co_await http->openAccepted(req, kRetry503, &failure);
    if (!stream) {
        failed(http->failureText(req, failure));
        co_return;
    }
    if (stream->status() != 200) {
        stream->cancel();
        failed(tx("Stream message error: ", "流式请求出错: ") + QString::number(stream->status()));
        co_return;
    }
    QString event;
    JsonInput::StreamEvents reader;
    while (true) {
        const std::optional<QStringList> lines = co_await stream->readLines();
        if (!lines) break;
        for (const QString& line : *lines) {
            QString error;
            const Step step = handleLine(line, event, reader, out, error);
            if (step == Step::stop) {
                stream->cancel();
                out->close();
                co_return;
            }
            if (step == Step::error) {
                stream->cancel();
                failed(error);
                co_return;
            }
        }
    }
    if (const QString rest = reader.finish(); !rest.isEmpty()) out->push(AIStreamEvent::data(rest));
    const QString cut = http->cutText(req, *stream);
    // Every way the reply ends whole ("[DONE]", the chat's completion, "done") returned above.
    failed(cut.isEmpty() ? AIErrorText::streamWithoutEndMark() : cut);
}
}

int CozeService::pollIntervalMs() { return g_pollIntervalMs; }
void CozeService::setPollIntervalMs(int ms) { g_pollIntervalMs = ms; }

CozeService::CozeService(QString apiKey, QString baseUrl, QString botId)
    : apiKey_(std::move(apiKey)), botId_(std::move(botId))
{
    while (baseUrl.endsWith(QLatin1Char('/'))) baseUrl.chop(1);
    baseUrl_ = baseUrl;
    AIHttpTimeouts t = AIHttpSettings::timeouts();
    t.connectMs = std::min(t.connectMs, 30000);
    t.inactivityMs = std::min(t.inactivityMs, 60000);
    http_ = AIHttpClient::create({apiKey_}, t);
}

CozeService::~CozeService() = default;

Json CozeService::convertMessages(const std::vector<AIMessage>& messages)
{
    Json list = Json::array();
    for (const auto& m : messages)
        list.push_back(Json{{"role", m.role == AIMessageRole::assistant ? "assistant" : "user"},
                            {"content", ss(m.content)},
                            {"content_type", "text"}});
    return list;
}

Json CozeService::buildBody(const AIChatRequest& request, bool stream) const
{
    Json body = Json::object();
    body["bot_id"] = ss(botId_);
    body["user_id"] = ss(userId());
    body["auto_save_history"] = !stream;
    if (stream) body["stream"] = true;
    body["additional_messages"] = convertMessages(request.messages);
    return body;
}

AIHttpRequest CozeService::request(const Wire& wire, const QByteArray& method, const QString& path, const QByteArray& body)
{
    AIHttpRequest r;
    r.method = method;
    r.url = QUrl(wire.baseUrl + path);
    r.headers.push_back({"Authorization", "Bearer " + wire.apiKey.toUtf8()});
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body;
    return r;
}

QCoro::Task<AIChatResponse> CozeService::whole(std::shared_ptr<AIHttpClient> http, Wire wire, Json body)
{
    const AIHttpRequest create = request(wire, "POST", QStringLiteral("/chat"), AIWire::bytes(body));
    qCDebug(lcAiWire).noquote() << "Coze请求参数: " + qs(body.dump());
    qDebug().noquote() << "Coze 请求 URL: " + create.url.toString();
    const AIHttpResponse created = co_await http->send(create, kRetry503);
    if (!created.ok()) fail(http, http->failureText(create, created));
    qDebug().noquote() << QStringLiteral("Coze API 响应状态码: %1").arg(created.status);
    qCDebug(lcAiWire).noquote() << "Coze API 响应数据: " + http->mask(bodyText(created.body));
    if (created.status != 200)
        fail(http, tx("Create chat failed: ", "创建聊天失败: ") + QString::number(created.status) + QLatin1Char(' ')
                       + bodyText(created.body));
    if (created.body.trimmed().isEmpty()) fail(http, tx("API response empty", "API 响应为空"));
    const Json reply = AIWire::parse(created.body);
    if (reply.is_discarded() || !reply.is_object())
        fail(http, AIWire::unexpectedReply(TextExcerpt::cut(created.body, 200)));
    if (!reply.contains("data") || reply["data"].is_null()) {
        qWarning().noquote() << "响应中缺少 data 字段，完整响应: " + http->mask(bodyText(created.body));
        fail(http, AIWire::missingData());
    }
    const Json& data = reply["data"];
    const QString chatId = jsonString(data, "id");
    const QString conversationId = jsonString(data, "conversation_id");
    if (chatId.isEmpty() || conversationId.isEmpty())
        fail(http, tx("API response missing id or conversation id field", "API 响应中缺少必要的 id 或 conversation_id 字段"));

    auto withIds = [&](const QString& path) {
        AIHttpRequest r = request(wire, "GET", path, {});
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("conversation_id"), conversationId);
        q.addQueryItem(QStringLiteral("chat_id"), chatId);
        r.url.setQuery(q);
        return r;
    };

    QString status;
    for (int round = 0;; ++round) {
        if (round >= CozeService::kMaxPolls)
            fail(http, tx("Chat not completed in time, last status: ", "聊天未在限定时间内完成，最后状态: ") + status);
        auto pause = sleepAtLeast(std::chrono::milliseconds(pollIntervalMs()));
        co_await std::move(pause);
        const Json chat = co_await replyData(http, withIds(QStringLiteral("/chat/retrieve")), tx("Get chat status failed: ", "获取聊天状态失败: "),
                                             tx("chat status without \"data\"", "聊天状态缺少 \"data\""), false);
        status = jsonString(chat, "status");
        qDebug().noquote() << "聊天状态: " + status;
        if (status == QLatin1String("completed") || status == QLatin1String("failed")
            || status == QLatin1String("requires_action"))
            break;
    }
    if (status != QLatin1String("completed"))
        fail(http, tx("Chat not completed, status: ", "聊天未完成，状态: ") + status);

    const Json messages = co_await replyData(http, withIds(QStringLiteral("/chat/message/list")), tx("Get messages list failed: ", "获取消息列表失败: "),
                                             tx("message list without \"data\"", "消息列表缺少 \"data\""), true);
    if (std::optional<QString> answer = answerOf(messages)) co_return AIChatResponse{std::move(*answer)};
    fail(http, tx("No assistant reply message", "未找到助手回复消息"));
    co_return AIChatResponse{};
}

std::optional<QString> CozeService::answerOf(const Json& messages)
{
    if (!messages.is_array()) return std::nullopt;
    for (const auto& m : messages) {
        if (jsonString(m, "role") == QLatin1String("assistant") && jsonString(m, "type") == QLatin1String("answer")) {
            const Json content = m.is_object() ? m.value("content", Json()) : Json();
            return (content.is_string() ? qs(content.get<std::string>()) : jsonToString(content, qs(content.dump()))).trimmed();
        }
    }
    return std::nullopt;
}

std::vector<AIStreamEvent> CozeService::readStreamLines(const QStringList& lines)
{
    auto out = std::make_shared<Channel>();
    QString event;
    JsonInput::StreamEvents reader;
    for (const QString& line : lines) {
        QString error;
        const Step step = handleLine(line, event, reader, out, error);
        if (step == Step::stop) break;
        if (step == Step::error) {
            out->push(AIStreamEvent::failure(error));
            break;
        }
    }
    return {std::make_move_iterator(out->events.begin()), std::make_move_iterator(out->events.end())};
}

QCoro::Task<AIChatResponse> CozeService::createChatCompletion(AIChatRequest request)
{
    auto http = http_;
    try {
        const Json body = buildBody(request, false);
        // Arguments are named first: a braced temporary inside a co_await expression is
        // destroyed twice by the compiler in use.
        const Wire wire{apiKey_, baseUrl_};
        AIChatResponse response = co_await whole(http, wire, body);
        co_return response;
    } catch (const std::exception& e) {
        qWarning().noquote() << http->mask(QStringLiteral("Coze请求失败: ") + errorText(e));
        throw;
    }
}

AIChatStream CozeService::createChatCompletionStream(AIChatRequest request)
{
    auto channel = std::make_shared<Channel>();
    const Json body = buildBody(request, true);
    qCDebug(lcAiWire).noquote() << "Coze流式请求参数: " + qs(body.dump());
    AIHttpRequest req = this->request(Wire{apiKey_, baseUrl_}, "POST", QStringLiteral("/chat"), AIWire::bytes(body));
    req.headers.push_back({"Accept", "text/event-stream"});
    // Runs by itself; the stream keeps what it produces until it is read.
    runStream(http_, std::move(req), channel);
    return drain(channel);
}

QCoro::Task<Json> CozeService::createImage(QString, Json)
{
    return aiRefusedTask<Json>(AIWire::imagesNotSupported(QStringLiteral("Coze")));
}

QCoro::Task<QStringList> CozeService::getModelList()
{
    co_return QStringList{botId_};
}

void CozeService::dispose()
{
    // Requests under way are allowed to finish.
    http_->close(false);
}
