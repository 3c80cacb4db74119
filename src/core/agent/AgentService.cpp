/*
 * Runs the loop between model and tools in two forms: one awaits whole answers and returns the
 * last, the other yields text as it arrives. Both build a conversation with prepare, then in each
 * round send it, read the answer, and either finish because no tool was asked for or append the
 * model's turn and the tool results and go round again. The constructor puts the provider, tools
 * and wire specs into a Shared block, which running calls hold by shared_ptr. The first form
 * reports failures by throwing, the second yields the ones it catches as a failure event.
 */
#include "core/agent/AgentService.h"

#include "core/agent/AgentDialects.h"
#include "core/agent/McpServerService.h"
#include "core/ai/AIErrorText.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIWire.h"
#include "core/ai/SseLineSplitter.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QSet>

// The constructor fills this once. Specs and tools must keep the same length and order, because
// runTools finds a tool by the index of the spec whose wire name matches.
struct AgentService::Shared {
    AgentProvider provider;
    AgentToolList tools;
    std::vector<AgentToolSpec> specs; // spec i offers tools[i]
    QString kind;
};

namespace {
using Shared = AgentService::Shared;

// Splits the request in two: a closing user message becomes the prompt with its pictures, and the
// messages before it are replayed as text alone, so pictures of earlier turns are not sent.
std::unique_ptr<AgentConversation> prepare(const Shared& s, const AIChatRequest& request, int* attachments)
{
    auto conv = AgentConversation::create(s.provider, s.specs);
    std::vector<const AIMessage*> history;
    // These pointers refer into request.messages, so the request must stay unchanged until prepare
    // returns. Removing the last one below leaves the request itself untouched.
    for (const AIMessage& m : request.messages) history.push_back(&m);
    QString prompt;
    std::vector<AgentImage> images;
    if (!history.empty() && history.back()->role == AIMessageRole::user) {
        const AIMessage& last = *history.back();
        prompt = last.content;
        if (last.imageUrls) {
            for (const QString& ref : *last.imageUrls) {
                // A picture given by link is skipped, not fetched, and the message still goes out
                // without it. The log keeps the first 80 characters.
                if (!ref.startsWith(QLatin1String("data:image/"))) {
                    qDebug().noquote() << "AgentService: a picture that is not inline data is not sent: " + ref.left(80);
                    continue;
                }
                const qsizetype comma = ref.indexOf(QLatin1Char(','));
                const qsizetype colon = ref.indexOf(QLatin1Char(':'));
                const qsizetype semi = ref.indexOf(QLatin1Char(';'));
                // For "data:image/png;base64,AAAA" the colon is at 4, the semicolon at 14 and the
                // comma at 21: the payload starts at 22, and the media type is the 9 characters
                // from 5, "image/png".
                const auto decoded = QByteArray::fromBase64Encoding(ref.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                // A missing semicolon gives -1, which is below the colon's position, so this test
                // refuses it too. The abort option makes decoding fail on a bad character instead
                // of skipping it.
                if (comma < 0 || semi < colon || !decoded)
                    throw KivelError(tx("A picture of the message is not valid base64 data", "消息中的图片不是有效的 base64 数据"));
                images.push_back(AgentImage{ref.mid(colon + 1, semi - colon - 1), *decoded});
            }
        }
        history.pop_back();
    }
    if (prompt.isEmpty() && images.empty() && !request.messages.empty()) prompt = request.messages.back().content;
    for (const AIMessage* m : history) {
        switch (m->role) {
        case AIMessageRole::system: conv->addSystem(m->content); break;
        case AIMessageRole::user: conv->addUser(m->content); break;
        case AIMessageRole::assistant: conv->addAssistant(m->content); break;
        }
    }
    conv->addUser(prompt, images);
    *attachments = int(images.size());
    return conv;
}

void logCall(const Shared& s, const AIChatRequest& r, int attachments, bool stream)
{
    QStringList names;
    for (const auto& t : s.tools) names << t.name;
    qDebug().noquote() << QStringLiteral("AgentService (%1, model %2, %3): %4 messages, tools [%5], %6 attachments")
                              .arg(s.kind, s.provider.chatModel, stream ? QStringLiteral("streamed") : QStringLiteral("whole"))
                              .arg(r.messages.size())
                              .arg(names.join(QStringLiteral(", ")))
                              .arg(attachments);
}

// The text is for the model to read; "success": false is what runTools then recognises as an
// error.
Json errorResult(const QString& text)
{
    return Json{{"error", ss(text)}, {"success", false}};
}

// Runs the calls one after another; a failing or unknown tool answers the model with an error.
QCoro::Task<std::vector<std::pair<Json, bool>>> runTools(std::shared_ptr<Shared> s, std::vector<AgentToolCall> calls)
{
    // Both parameters are taken by value, so the coroutine frame owns them across each co_await.
    // Every call adds exactly one entry, in call order, as addToolResults expects.
    std::vector<std::pair<Json, bool>> out;
    for (const AgentToolCall& call : calls) {
        const AgentTool* tool = nullptr;
        for (size_t i = 0; i < s->specs.size(); ++i)
            if (s->specs[i].wireName == call.name) tool = &s->tools[i];
        Json result;
        if (!tool) {
            result = errorResult(QStringLiteral("Unknown tool: ") + call.name);
        } else if (!call.argumentsError.isEmpty()) {
            result = errorResult(call.argumentsError);
        } else {
            qDebug().noquote() << "AgentService: calling tool " + tool->name;
            try {
                // A handler's exception becomes a result like any other, so one failed tool does
                // not end the conversation and the model can react to it.
                result = co_await tool->handler(call.arguments);
            } catch (const std::exception& e) {
                result = errorResult(errorText(e));
            }
        }
        // The object test comes first because the key lookups need one: {"success": false} and
        // {"isError": true} count as errors, a plain string or array does not. This must be
        // settled before the cut below, which replaces the object with a string.
        const bool isError = result.is_object()
                             && ((result.contains("success") && result["success"] == false) || result.value("isError", false) == true);
        // A string is measured as bare text, without JSON quotes or escapes; anything else as its
        // serialised JSON.
        QString text = result.is_string() ? qs(result.get<std::string>()) : qs(result.dump());
        if (text.size() > AgentService::kMaxToolResultChars) {
            // A long answer would crowd out the conversation; the model gets its start and is told so.
            text = text.left(AgentService::kMaxToolResultChars) + QStringLiteral("\n[result cut at %1 characters]").arg(AgentService::kMaxToolResultChars);
            // Cut JSON would no longer parse, so the shortened text is carried as a JSON string. A
            // result of 25000 characters keeps its first 20000 plus the note.
            result = Json(ss(text));
        }
        out.emplace_back(result, isError);
    }
    co_return out;
}

QString tooManyRounds()
{
    return tx("The agent stopped after %1 rounds of tool calls without a final answer", "智能体已连续调用工具 %1 轮仍未给出最终回答，已停止")
        .arg(AgentService::kMaxRounds);
}

// A free coroutine that owns its request and its share of the state, so the stream can go on after
// the service is destroyed.
AIChatStream streamLoop(std::shared_ptr<Shared> s, AIChatRequest request)
{
    std::unique_ptr<AgentConversation> conv;
    // C++ forbids co_yield inside a catch handler, so handlers here only store the text and the
    // event is yielded once they are left.
    QString failure;
    try {
        s->provider.requireKey();
        int attachments = 0;
        conv = prepare(*s, request, &attachments);
        logCall(*s, request, attachments, true);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!failure.isEmpty()) {
        co_yield AIStreamEvent::failure(failure);
        co_return;
    }
    auto http = AIHttpClient::create({s->provider.apiKey});
    for (int round = 0; round < AgentService::kMaxRounds; ++round) {
        // Built anew in each round, since the conversation has grown by the model's turn and the
        // tool results.
        const AIHttpRequest req = conv->request(true);
        AIHttpResponse opened;
        std::unique_ptr<AIHttpStream> stream = co_await http->openAccepted(req, 1, &opened);
        if (!stream) {
            co_yield AIStreamEvent::failure(http->failureText(req, opened));
            co_return;
        }
        while (true) {
            const std::optional<QStringList> lines = co_await stream->readLines();
            if (!lines) break;
            QStringList texts;
            for (const QString& line : *lines) {
                // Other SSE lines, such as "event:" lines, comments and blank separators, are
                // skipped. "data:" is 5 characters long, and trimming removes the optional space
                // after it.
                if (!line.startsWith(QLatin1String("data:"))) continue;
                try {
                    const QString t = conv->feed(line.mid(5).trimmed());
                    if (!t.isEmpty()) texts << t;
                } catch (const std::exception& e) {
                    failure = errorText(e);
                    break;
                }
            }
            // Text read before a bad event in the same batch is still delivered, ahead of the
            // failure.
            for (const QString& t : texts) co_yield AIStreamEvent::data(t);
            if (!failure.isEmpty()) {
                co_yield AIStreamEvent::failure(failure);
                co_return;
            }
        }
        if (const QString rest = conv->streamRest(); !rest.isEmpty()) co_yield AIStreamEvent::data(rest);
        // Asked before the end mark is checked, so a more specific reason for the break is
        // reported instead of the general one.
        const QString cut = http->cutText(req, *stream);
        if (!cut.isEmpty()) {
            co_yield AIStreamEvent::failure(cut);
            co_return;
        }
        // A cut round is neither the answer nor calls to run.
        if (!conv->streamEnded()) {
            co_yield AIStreamEvent::failure(AIErrorText::streamWithoutEndMark());
            co_return;
        }
        AgentRound r = conv->finishStream();
        if (r.calls.empty()) {
            // The text has already gone out piece by piece, so the closing chunk is empty and only
            // carries the done flag.
            co_yield AIStreamEvent::data(QString(), true);
            co_return;
        }
        conv->addRound(r);
        // runTools receives a copy of the calls; r.calls is needed again below to pair each result
        // with its call.
        const auto results = co_await runTools(s, r.calls);
        conv->addToolResults(r.calls, results);
    }
    co_yield AIStreamEvent::failure(tooManyRounds());
}
}

AgentToolList AgentService::withoutDuplicates(AgentToolList tools)
{
    AgentToolList out;
    QSet<QString> seen;
    for (AgentTool& t : tools) {
        if (seen.contains(t.name)) {
            qWarning().noquote() << "AgentService: a second tool named " + t.name + " is left out";
            continue;
        }
        // The name must be recorded before the move, which may leave t.name empty.
        seen.insert(t.name);
        out.push_back(std::move(t));
    }
    return out;
}

AgentService::AgentService(AgentProvider provider, AgentToolList tools, QString providerKind)
    : shared_(std::make_shared<Shared>()), provider_(provider), tools_(withoutDuplicates(std::move(tools))), providerKind_(providerKind)
{
    // Copied from the members, not the parameters: tools has been moved from by now, and tools_ is
    // the list without repeats.
    shared_->provider = provider_;
    shared_->tools = tools_;
    shared_->kind = providerKind_;
    std::vector<QString> taken;
    for (const AgentTool& t : tools_) {
        AgentToolSpec spec;
        // Names that differ can still become equal once sanitised: "a b" takes "a_b", and a later
        // tool "a_b" then gets "a_b_2". Passing the names already taken keeps the lookup in
        // runTools unambiguous.
        spec.wireName = AgentSchemas::sanitizeName(t.name, taken);
        taken.push_back(spec.wireName);
        spec.description = t.description;
        spec.schema = AgentSchemas::forDialect(t.inputSchema, provider_.dialect);
        shared_->specs.push_back(spec);
    }
}

std::shared_ptr<AgentService> AgentService::fromConfig(const ApiConfig& config)
{
    const QString kind = ApiConfigs::text(config, "apiSpec");
    return std::make_shared<AgentService>(CustomProviderFactory::createFromConfig(config), AgentToolList{},
                                          kind.isEmpty() ? QStringLiteral("openai") : kind);
}

QCoro::Task<std::shared_ptr<AgentService>> AgentService::fromConfigWithChat(ApiConfig config, AgentToolList tools,
                                                                            std::shared_ptr<McpServerService> mcp)
{
    // Made before the MCP servers are asked, so an unusable configuration throws without waiting
    // for them.
    const AgentProvider provider = CustomProviderFactory::createFromConfig(config);
    if (mcp) {
        try {
            AgentToolList more = co_await mcp->getActiveTools();
            QSet<QString> names;
            for (const AgentTool& t : tools) names.insert(t.name);
            for (AgentTool& t : more) {
                if (names.contains(t.name)) {
                    qWarning().noquote() << "AgentService: the MCP tool " + t.name + " has the name of another tool and is left out";
                    continue;
                }
                // Adding each accepted name also catches a repeat between two MCP servers, not
                // just a clash with the tools passed in.
                names.insert(t.name);
                tools.push_back(std::move(t));
            }
        } catch (const std::exception& e) {
            qWarning().noquote() << "AgentService: listing the MCP tools failed: " + errorText(e);
        }
    }
    const QString kind = ApiConfigs::text(config, "apiSpec");
    co_return std::make_shared<AgentService>(provider, std::move(tools), kind.isEmpty() ? QStringLiteral("openai") : kind);
}

QCoro::Task<AIChatResponse> AgentService::createChatCompletion(AIChatRequest request)
{
    // Taken before the first suspension; the rest of the coroutine uses s and no member, so the
    // service may be destroyed while it waits.
    std::shared_ptr<Shared> s = shared_;
    s->provider.requireKey();
    int attachments = 0;
    std::unique_ptr<AgentConversation> conv = prepare(*s, request, &attachments);
    logCall(*s, request, attachments, false);
    auto http = AIHttpClient::create({s->provider.apiKey});
    for (int round = 0; round < kMaxRounds; ++round) {
        const AIHttpRequest req = conv->request(false);
        AIHttpResponse res = co_await http->send(req, 1);
        if (!res.ok()) throw KivelError(http->failureText(req, res));
        // The body is moved out here, so the failure text, which needs the full response, has to
        // come first.
        const Json body = AIWire::parseWhole(std::move(res.body));
        if (body.is_discarded()) throw KivelError(AIWire::unexpectedReply(tx("not JSON", "不是 JSON")));
        AgentRound r = conv->parse(body);
        // Only the last round's text is returned. Text that came along with tool calls is passed
        // to addRound and does not reach the caller.
        if (r.calls.empty()) co_return AIChatResponse{r.text};
        conv->addRound(r);
        const auto results = co_await runTools(s, r.calls);
        conv->addToolResults(r.calls, results);
    }
    // Reached after 20 requests that each asked for tools. The tools of the last round have run by
    // then, but their results are not sent.
    throw KivelError(tooManyRounds());
}

// Not a coroutine itself: it hands over a copy of the shared pointer, so the stream does not
// depend on this object.
AIChatStream AgentService::createChatCompletionStream(AIChatRequest request) { return streamLoop(shared_, std::move(request)); }

QCoro::Task<Json> AgentService::createImage(QString, Json)
{
    return aiRefusedTask<Json>(tx("Image generation is not supported by the agent service", "智能体服务不支持图像生成"));
}

QCoro::Task<QStringList> AgentService::getModelList()
{
    return aiRefusedTask<QStringList>(tx("Model listing is not supported by the agent service", "智能体服务不支持获取模型列表"));
}
