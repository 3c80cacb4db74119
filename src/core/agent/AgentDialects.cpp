/*
 * Keeps a conversation in the JSON form of one of three chat APIs and reads replies back as rounds
 * of text and tool calls. The conversation is created for a provider's dialect, turns are added,
 * and request() builds the HTTP call from all of them. A reply then goes through parse() when it
 * is whole, or through feed() for each event and finishStream() at the end. The round's native
 * part returns through addRound(), and the tool results are added after it, so that they follow
 * the calls they answer. The schema helpers at the end make tool names and parameter schemas fit
 * the dialect.
 */
#include "core/agent/AgentDialects.h"

#include "core/ai/AIWire.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/common/JsonInput.h"

#include <QRegularExpression>
#include <limits>
#include <map>

namespace {
// A missing key, a value of another type and a j that is no object all give an empty string, since
// find() on a non-object returns end(). Callers can therefore read optional fields without
// checking first.
QString textOf(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

KivelError unexpected(const QString& what) { return KivelError(AIWire::unexpectedReply(what)); }

// The "index" of a streamed block or call: 0 when absent. A number past int's range (the
// conversion would be undefined) or anything else is not an answer of the dialect.
int streamIndex(const Json& obj)
{
    const auto it = obj.is_object() ? obj.find("index") : obj.end();
    if (it == obj.end() || it->is_null()) return 0;
    if (it->is_number()) {
        // Read as a double so that integers and floats take one path. Both int limits are exact in
        // a double, so the comparison is exact too: 2147483648 is refused, while 1.9 passes and is
        // cut to 1.
        const double v = it->get<double>();
        if (v >= double(std::numeric_limits<int>::min()) && v <= double(std::numeric_limits<int>::max())) return int(v);
    }
    throw unexpected(QStringLiteral("\"index\""));
}

// Arguments arrive as JSON text (OpenAI) or as an object; anything but an object is refused.
void readArguments(AgentToolCall& call, const Json& raw)
{
    if (raw.is_object()) {
        call.arguments = raw;
        return;
    }
    // The callers pass null when the reply has no arguments field, so a call without arguments
    // gets an empty object and no error.
    if (raw.is_null()) {
        call.arguments = Json::object();
        return;
    }
    if (raw.is_string()) {
        const std::string s = raw.get<std::string>();
        // A streamed call for which no argument text came arrives here as an empty string. It
        // means no arguments, as null does.
        if (QString::fromStdString(s).trimmed().isEmpty()) {
            call.arguments = Json::object();
            return;
        }
        const Json parsed = JsonInput::tryParse(s);
        if (!parsed.is_discarded() && parsed.is_object()) {
            call.arguments = parsed;
            return;
        }
    }
    // Bad arguments do not throw: the call stays in the round with an empty object and the reason
    // beside it, so it can still be answered under its id. The text "[1]" ends here, for example,
    // since it parses but is an array. The quoted part is held to 200 characters.
    call.arguments = Json::object();
    call.argumentsError = QStringLiteral("the arguments are not a JSON object: ") + qs(raw.dump()).left(200);
}

QString toolResultText(const Json& result)
{
    // A string goes out as its bare text, because dump() would put quotes and escapes around it.
    // Other values go out as JSON text, such as {"n":1}.
    return result.is_string() ? qs(result.get<std::string>()) : qs(result.dump());
}

// ---------------------------------------------------------------- OpenAI

class OpenAIConversation : public AgentConversation {
public:
    explicit OpenAIConversation(const AgentProvider& p) : p_(p) {}

    // This dialect has the system text as a message in the list, at the place where it was added.
    // The other two gather it apart and send it in a field of its own.
    void addSystem(const QString& text) override { messages_.push_back(Json{{"role", "system"}, {"content", ss(text)}}); }
    void addUser(const QString& text, const std::vector<AgentImage>& images) override
    {
        // Without images the content is a plain string. With images it becomes a list of parts,
        // the text first, and each image is written into a data URL such as
        // data:image/png;base64,... instead of being linked.
        if (images.empty()) {
            messages_.push_back(Json{{"role", "user"}, {"content", ss(text)}});
            return;
        }
        Json parts = Json::array();
        parts.push_back(Json{{"type", "text"}, {"text", ss(text)}});
        for (const AgentImage& im : images)
            parts.push_back(Json{{"type", "image_url"},
                                 {"image_url", Json{{"url", "data:" + ss(im.mediaType) + ";base64," + im.data.toBase64().toStdString()}}}});
        messages_.push_back(Json{{"role", "user"}, {"content", parts}});
    }
    void addAssistant(const QString& text) override { messages_.push_back(Json{{"role", "assistant"}, {"content", ss(text)}}); }
    // The native part is a complete assistant message here, so it is added as it stands. In the
    // other two dialects it is just the list of blocks or parts, and append() puts the role on it.
    void addRound(const AgentRound& round) override { messages_.push_back(round.native); }
    void addToolResults(const std::vector<AgentToolCall>& calls, const std::vector<std::pair<Json, bool>>& results) override
    {
        // One "tool" message for each call, tied to it by the id. Calls and results are paired by
        // position, so results must hold at least as many entries as calls. The flag in the pair
        // is not sent in this dialect.
        for (size_t i = 0; i < calls.size(); ++i)
            messages_.push_back(Json{{"role", "tool"}, {"tool_call_id", ss(calls[i].id)}, {"content", ss(toolResultText(results[i].first))}});
    }

    AIHttpRequest request(bool stream) const override
    {
        Json body = Json::object();
        body["model"] = ss(p_.chatModel);
        body["messages"] = messages_;
        // The field is left out when there are no tools, so an empty list is never sent.
        if (!tools_.empty()) {
            Json tools = Json::array();
            for (const auto& t : tools_)
                tools.push_back(Json{{"type", "function"},
                                     {"function", Json{{"name", ss(t.wireName)}, {"description", ss(t.description)}, {"parameters", t.schema}}}});
            body["tools"] = tools;
        }
        body["stream"] = stream;
        AIHttpRequest r;
        r.method = "POST";
        r.url = QUrl(p_.effectiveBaseUrl() + QStringLiteral("/chat/completions"));
        // With an empty key the header is left out altogether, so a server that needs no key does
        // not receive a bare "Bearer".
        if (!p_.apiKey.isEmpty()) r.headers.push_back({"authorization", "Bearer " + p_.apiKey.toUtf8()});
        r.headers.push_back({"content-type", "application/json"});
        r.body = AIWire::bytes(body);
        return r;
    }

    AgentRound readWhole(const Json& body) const override
    {
        const auto choices = body.find("choices");
        if (!body.is_object() || choices == body.end() || !choices->is_array() || choices->empty())
            throw unexpected(tx("no choices", "缺少 choices"));
        // value() returns a copy, and binding it to a const reference keeps that copy alive to the
        // end of the method. If the choice is not an object, value() throws a JSON exception,
        // which parse() turns into the error for an unexpected reply.
        const Json& msg = (*choices)[0].value("message", Json::object());
        AgentRound round;
        round.text = textOf(msg, "content");
        const auto calls = msg.find("tool_calls");
        if (calls != msg.end() && calls->is_array()) {
            for (const Json& c : *calls) {
                AgentToolCall call;
                call.id = textOf(c, "id");
                const Json fn = c.value("function", Json::object());
                call.name = textOf(fn, "name");
                readArguments(call, fn.value("arguments", Json()));
                round.calls.push_back(call);
            }
        }
        // The calls go back to the server exactly as received, and not rebuilt from the parsed
        // ones, so even arguments that could not be read are repeated as the model wrote them.
        round.native = nativeOf(round, calls != msg.end() ? *calls : Json());
        return round;
    }

    QString readEvent(const QString& data) override
    {
        // The closing mark is not JSON, so it has to be recognised before the parser sees it.
        if (data.trimmed() == QLatin1String("[DONE]")) {
            endMark_ = true;
            return QString();
        }
        const Json chunk = events_.parse(data);
        if (chunk.is_discarded() || !chunk.is_object()) throw unexpected(data.left(200));
        if (chunk.contains("error")) throw KivelError(tx("API request failed: ", "API请求失败: ") + qs(chunk["error"].dump()));
        const auto choices = chunk.find("choices");
        // An event without choices carries no text and is passed over, not refused.
        if (choices == chunk.end() || !choices->is_array() || choices->empty()) return QString();
        // The end counts as seen with a finish reason or with [DONE], whichever comes. The null
        // that earlier events carry here reads as an empty string and does not set the mark.
        if (!textOf((*choices)[0], "finish_reason").isEmpty()) endMark_ = true;
        const Json delta = (*choices)[0].value("delta", Json::object());
        QString text = textOf(delta, "content");
        // Kept as it came, in UTF-8: a reply of many megabytes is not held twice over in UTF-16.
        if (const auto content = delta.find("content"); content != delta.end() && content->is_string())
            streamText_ += content->get_ref<const std::string&>();
        const auto calls = delta.find("tool_calls");
        if (calls != delta.end() && calls->is_array()) {
            for (const Json& c : *calls) {
                const int index = streamIndex(c);
                // The pieces of one call are matched by index, and the entry is made when its
                // first piece comes. The name and the arguments grow by each piece while the id is
                // replaced: {"city": followed by "Oslo"} under index 0 makes one call with
                // {"city":"Oslo"}.
                Pending& p = pending_[index];
                if (c.contains("id") && c["id"].is_string()) p.id = qs(c["id"].get<std::string>());
                const Json fn = c.value("function", Json::object());
                if (fn.contains("name") && fn["name"].is_string()) p.name += qs(fn["name"].get<std::string>());
                if (fn.contains("arguments") && fn["arguments"].is_string()) p.arguments += fn["arguments"].get<std::string>();
            }
        }
        return text;
    }

    AgentRound readEnd() override
    {
        AgentRound round;
        round.text = qs(streamText_);
        Json raw = Json::array();
        // The map is ordered by index, so the calls come out in index order even if their pieces
        // arrived interleaved.
        for (auto& [index, p] : pending_) {
            AgentToolCall call;
            call.id = p.id;
            call.name = p.name;
            // Wrapped as a JSON string, the gathered text takes the same path as the arguments of
            // a whole reply, with the same handling of blank and broken text.
            readArguments(call, Json(p.arguments));
            round.calls.push_back(call);
            raw.push_back(Json{{"id", ss(p.id)}, {"type", "function"}, {"function", Json{{"name", ss(p.name)}, {"arguments", p.arguments}}}});
        }
        round.native = nativeOf(round, raw);
        // Swapping with an empty string gives the buffer's memory back, which clear() need not do.
        // Both stores must be empty before the next stream, or its text and calls would be added
        // to those of this one.
        std::string().swap(streamText_);
        pending_.clear();
        return round;
    }

private:
    static Json nativeOf(const AgentRound& round, const Json& rawCalls)
    {
        Json m = Json::object();
        m["role"] = "assistant";
        // A round made of calls alone gets null as its content, not an empty string.
        m["content"] = round.text.isEmpty() ? Json() : Json(ss(round.text));
        if (rawCalls.is_array() && !rawCalls.empty()) m["tool_calls"] = rawCalls;
        return m;
    }
    // A tool call being put together from stream events. The arguments stay raw UTF-8 text until
    // the stream ends, since a single piece is seldom valid JSON.
    struct Pending {
        QString id, name;
        std::string arguments;
    };
    // Held by value: a change to the caller's provider after creation does not reach this
    // conversation.
    const AgentProvider p_;
    Json messages_ = Json::array();
    std::string streamText_;
    std::map<int, Pending> pending_;
};

// ---------------------------------------------------------------- Anthropic

class AnthropicConversation : public AgentConversation {
public:
    explicit AnthropicConversation(const AgentProvider& p) : p_(p) {}

    // Not part of the message list: request() joins the pieces with a blank line into the "system"
    // field, so the order among them counts but not their place between the turns.
    void addSystem(const QString& text) override { system_ << text; }
    void addUser(const QString& text, const std::vector<AgentImage>& images) override
    {
        Json blocks = Json::array();
        for (const AgentImage& im : images)
            blocks.push_back(Json{{"type", "image"},
                                  {"source", Json{{"type", "base64"}, {"media_type", ss(im.mediaType)}, {"data", im.data.toBase64().toStdString()}}}});
        // Images come before the text. An empty text is left out beside images but kept when it
        // stands alone, so that the turn has at least one block.
        if (!text.isEmpty() || blocks.empty()) blocks.push_back(Json{{"type", "text"}, {"text", ss(text)}});
        append("user", blocks);
    }
    void addAssistant(const QString& text) override { append("assistant", Json::array({Json{{"type", "text"}, {"text", ss(text)}}})); }
    void addRound(const AgentRound& round) override { append("assistant", round.native); }
    void addToolResults(const std::vector<AgentToolCall>& calls, const std::vector<std::pair<Json, bool>>& results) override
    {
        Json blocks = Json::array();
        for (size_t i = 0; i < calls.size(); ++i) {
            Json b{{"type", "tool_result"}, {"tool_use_id", ss(calls[i].id)}, {"content", ss(toolResultText(results[i].first))}};
            // The results form a user turn, and the flag in the pair marks a failed call. It is
            // written only when true.
            if (results[i].second) b["is_error"] = true;
            blocks.push_back(b);
        }
        append("user", blocks);
    }

    AIHttpRequest request(bool stream) const override
    {
        Json body = Json::object();
        body["model"] = ss(p_.chatModel);
        // This API requires a limit on the reply's length in each request, so it is sent even
        // though the provider sets none here.
        body["max_tokens"] = 4096;
        if (!system_.isEmpty()) body["system"] = ss(system_.join(QStringLiteral("\n\n")));
        body["messages"] = messages_;
        if (!tools_.empty()) {
            Json tools = Json::array();
            for (const auto& t : tools_)
                tools.push_back(Json{{"name", ss(t.wireName)}, {"description", ss(t.description)}, {"input_schema", t.schema}});
            body["tools"] = tools;
        }
        if (stream) body["stream"] = true;
        AIHttpRequest r;
        r.method = "POST";
        r.url = QUrl(p_.effectiveBaseUrl() + QStringLiteral("/messages"));
        r.headers.push_back({"x-api-key", p_.apiKey.toUtf8()});
        r.headers.push_back({"anthropic-version", "2023-06-01"});
        r.headers.push_back({"content-type", "application/json"});
        r.body = AIWire::bytes(body);
        return r;
    }

    AgentRound readWhole(const Json& body) const override
    {
        const auto content = body.is_object() ? body.find("content") : body.end();
        if (!body.is_object() || content == body.end() || !content->is_array()) throw unexpected(tx("no content", "缺少 content"));
        return roundOf(*content);
    }

    QString readEvent(const QString& data) override
    {
        const Json ev = events_.parse(data);
        if (ev.is_discarded() || !ev.is_object()) throw unexpected(data.left(200));
        const QString type = textOf(ev, "type");
        if (type == QLatin1String("error"))
            throw KivelError(tx("API request failed: ", "API请求失败: ") + qs(ev.value("error", Json()).dump()));
        if (type == QLatin1String("message_stop")) endMark_ = true;
        if (type == QLatin1String("content_block_start")) {
            Block b;
            b.block = ev.value("content_block", Json::object());
            // The input of a streamed call comes in later deltas as pieces of JSON text. The block
            // starts with an empty object, which stays when no piece follows.
            if (b.block.value("type", "") == "tool_use") b.block["input"] = Json::object();
            blocks_[streamIndex(ev)] = b;
        } else if (type == QLatin1String("content_block_delta")) {
            Block& b = blocks_[streamIndex(ev)];
            const Json delta = ev.value("delta", Json::object());
            const std::string dt = delta.value("type", "");
            if (dt == "text_delta") {
                const std::string t = delta.value("text", "");
                // Grown in place: a copy of all the text so far for each delta would cost the
                // square of a long reply.
                Json& text = b.block["text"];
                // The block may have started without a text field. It has to be a string before
                // get_ref can hand out a reference to grow.
                if (text.is_null()) text = std::string();
                if (!text.is_string()) throw unexpected(QStringLiteral("\"text\""));
                text.get_ref<std::string&>() += t;
                // Only text deltas return something to show. Input pieces, thinking and signatures
                // are stored in the block, and the caller gets an empty string for them.
                return qs(t);
            }
            if (dt == "input_json_delta") b.json += delta.value("partial_json", "");
            // Thinking grows piece by piece while the signature is replaced. Both stay in the
            // block and so in the round's native part, because the API checks them when the turn
            // is sent back.
            if (dt == "thinking_delta") b.block["thinking"] = b.block.value("thinking", "") + delta.value("thinking", "");
            if (dt == "signature_delta") b.block["signature"] = delta.value("signature", "");
        }
        return QString();
    }

    AgentRound readEnd() override
    {
        Json content = Json::array();
        for (auto& [index, b] : blocks_) {
            if (b.block.is_object() && b.block.value("type", "") == "tool_use" && !b.json.empty()) {
                const Json input = JsonInput::tryParse(b.json);
                // Text that does not parse is kept as a string. readArguments() then fails on it
                // in its turn and records the error on the call, so a reply cut short in the
                // middle of its arguments is reported and not lost.
                b.block["input"] = input.is_discarded() ? Json(b.json) : input;
            }
            content.push_back(b.block);
        }
        blocks_.clear();
        return roundOf(content);
    }

private:
    static AgentRound roundOf(const Json& content)
    {
        // Whole and streamed replies both end here. All blocks are kept in native in their order,
        // including types not read below, while several text blocks are joined into one text with
        // nothing between them.
        AgentRound round;
        round.native = content;
        for (const Json& b : content) {
            const std::string type = b.value("type", "");
            if (type == "text") round.text += textOf(b, "text");
            if (type == "tool_use") {
                AgentToolCall call;
                call.id = textOf(b, "id");
                call.name = textOf(b, "name");
                readArguments(call, b.value("input", Json()));
                round.calls.push_back(call);
            }
        }
        return round;
    }
    // Turns of one role that follow each other become one turn.
    void append(const char* role, const Json& blocks)
    {
        // Tool results followed by a user's message are both "user" turns, for example, so the
        // message's blocks are added to the turn that holds the results and the roles keep
        // alternating.
        if (!messages_.empty() && messages_.back()["role"] == role) {
            for (const Json& b : blocks) messages_.back()["content"].push_back(b);
            return;
        }
        messages_.push_back(Json{{"role", role}, {"content", blocks}});
    }
    // A content block being streamed: the block as it will be sent back, and beside it the JSON
    // text of a tool's input, which is parsed only in readEnd().
    struct Block {
        Json block;
        std::string json;
    };
    const AgentProvider p_;
    QStringList system_;
    Json messages_ = Json::array();
    std::map<int, Block> blocks_;
};

// ---------------------------------------------------------------- Gemini

class GeminiConversation : public AgentConversation {
public:
    explicit GeminiConversation(const AgentProvider& p) : p_(p) {}

    void addSystem(const QString& text) override { system_ << text; }
    void addUser(const QString& text, const std::vector<AgentImage>& images) override
    {
        Json parts = Json::array();
        // The text comes before the images here. It is left out when empty, unless there are no
        // images and the turn would have no part at all.
        if (!text.isEmpty() || images.empty()) parts.push_back(Json{{"text", ss(text)}});
        for (const AgentImage& im : images)
            parts.push_back(Json{{"inlineData", Json{{"mimeType", ss(im.mediaType)}, {"data", im.data.toBase64().toStdString()}}}});
        append("user", parts);
    }
    void addAssistant(const QString& text) override { append("model", Json::array({Json{{"text", ss(text)}}})); }
    void addRound(const AgentRound& round) override { append("model", round.native); }
    void addToolResults(const std::vector<AgentToolCall>& calls, const std::vector<std::pair<Json, bool>>& results) override
    {
        Json parts = Json::array();
        for (size_t i = 0; i < calls.size(); ++i) {
            const Json& r = results[i].first;
            // The response has to be an object, so any other result is wrapped: "ok" becomes
            // {"result":"ok"}.
            Json response = r.is_object() ? r : Json{{"result", r}};
            Json fr{{"name", ss(calls[i].name)}, {"response", response}};
            // The answer names the function, and the id is added only if the call had one. The
            // flag in the pair is not sent in this dialect.
            if (!calls[i].id.isEmpty()) fr["id"] = ss(calls[i].id);
            parts.push_back(Json{{"functionResponse", fr}});
        }
        append("user", parts);
    }

    AIHttpRequest request(bool stream) const override
    {
        Json body = Json::object();
        body["contents"] = contents_;
        if (!system_.isEmpty()) body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", ss(system_.join(QStringLiteral("\n\n")))}}})}};
        if (!tools_.empty()) {
            Json decls = Json::array();
            for (const auto& t : tools_) {
                Json d{{"name", ss(t.wireName)}, {"description", ss(t.description)}};
                // A function without parameters is declared without a schema.
                if (!t.schema.value("properties", Json::object()).empty()) d["parameters"] = t.schema;
                decls.push_back(d);
            }
            body["tools"] = Json::array({Json{{"functionDeclarations", decls}}});
        }
        QString model = p_.chatModel;
        // The path below already holds "/models/", so a configured "models/x" is cut to "x" to
        // keep the prefix from appearing twice.
        if (model.startsWith(QLatin1String("models/"))) model = model.mid(7);
        AIHttpRequest r;
        r.method = "POST";
        // Whether the reply is streamed is chosen by the address here, not by a field in the body.
        // Without alt=sse the stream would come as one JSON array, not as events.
        r.url = QUrl(p_.effectiveBaseUrl() + QStringLiteral("/models/") + model
                     + (stream ? QStringLiteral(":streamGenerateContent?alt=sse") : QStringLiteral(":generateContent")));
        r.headers.push_back({"x-goog-api-key", p_.apiKey.toUtf8()});
        r.headers.push_back({"content-type", "application/json"});
        r.body = AIWire::bytes(body);
        return r;
    }

    AgentRound readWhole(const Json& body) const override
    {
        if (!body.is_object()) throw unexpected(tx("not an object", "不是对象"));
        const auto cands = body.find("candidates");
        if (cands == body.end() || !cands->is_array() || cands->empty()) {
            // A blocked prompt has no candidates but says why in promptFeedback. It is tested
            // first so that the user sees that reason and not a complaint about the reply's shape.
            if (body.contains("promptFeedback")) throw KivelError(tx("The prompt was blocked: ", "提示被拦截: ") + qs(body["promptFeedback"].dump()));
            throw unexpected(tx("no candidates", "缺少 candidates"));
        }
        return roundOf((*cands)[0].value("content", Json::object()).value("parts", Json::array()));
    }

    QString readEvent(const QString& data) override
    {
        const Json ev = events_.parse(data);
        if (ev.is_discarded() || !ev.is_object()) throw unexpected(data.left(200));
        if (ev.contains("error")) throw KivelError(tx("API request failed: ", "API请求失败: ") + qs(ev["error"].dump()));
        const auto cands = ev.find("candidates");
        if (cands == ev.end() || !cands->is_array() || cands->empty()) return QString();
        if (!textOf((*cands)[0], "finishReason").isEmpty()) endMark_ = true;
        QString text;
        for (const Json& part : (*cands)[0].value("content", Json::object()).value("parts", Json::array())) {
            // Thought parts are kept for the native round below but are not returned as text to
            // show.
            if (part.contains("text") && !part.value("thought", false)) text += textOf(part, "text");
            // A part of text alone joins the text part before it: a reply of thousands of
            // small events is kept as one text, not as thousands of parts.
            const bool plain = part.is_object() && part.size() == 1 && part.contains("text") && part["text"].is_string();
            // {"text":"Hel"} followed by {"text":"lo"} is stored as the single part
            // {"text":"Hello"}. A part with a further key, such as a thought mark, is never joined
            // in either direction, so that key stays with the text it came with.
            if (plain && !streamParts_.empty()) {
                Json& last = streamParts_.back();
                if (last.is_object() && last.size() == 1 && last.contains("text") && last["text"].is_string()) {
                    last["text"].get_ref<std::string&>() += part["text"].get_ref<const std::string&>();
                    continue;
                }
            }
            streamParts_.push_back(part);
        }
        return text;
    }

    AgentRound readEnd() override
    {
        AgentRound r = roundOf(streamParts_);
        // Back to an empty array and not to null, since readEvent() asks for the last part and
        // roundOf() passes the value on as the native list.
        streamParts_ = Json::array();
        return r;
    }

private:
    static AgentRound roundOf(const Json& parts)
    {
        AgentRound round;
        round.native = parts;
        for (const Json& part : parts) {
            // A part with a function call is read as a call only. Thoughts are skipped in the text
            // but remain in native, which is what goes back to the model.
            if (part.contains("functionCall")) {
                const Json fc = part["functionCall"];
                AgentToolCall call;
                call.id = textOf(fc, "id");
                call.name = textOf(fc, "name");
                readArguments(call, fc.value("args", Json()));
                round.calls.push_back(call);
            } else if (part.contains("text") && !part.value("thought", false)) {
                round.text += textOf(part, "text");
            }
        }
        return round;
    }
    void append(const char* role, const Json& parts)
    {
        if (!contents_.empty() && contents_.back()["role"] == role) {
            for (const Json& p : parts) contents_.back()["parts"].push_back(p);
            return;
        }
        contents_.push_back(Json{{"role", role}, {"parts", parts}});
    }
    const AgentProvider p_;
    QStringList system_;
    Json contents_ = Json::array();
    Json streamParts_ = Json::array();
};
}

AgentRound AgentConversation::parse(const Json& body) const
{
    // The readers use value() and similar calls without testing each type first, and these throw
    // on a shape they do not expect. Turning that into a KivelError here gives callers one kind of
    // error; those the readers throw themselves pass through unchanged.
    try {
        return readWhole(body);
    } catch (const Json::exception& e) {
        throw unexpected(QString::fromUtf8(e.what()));
    }
}

QString AgentConversation::feed(const QString& data)
{
    try {
        // Returns only the text this event adds, often empty. The rest of the reply builds up
        // inside the conversation until finishStream().
        return readEvent(data);
    } catch (const Json::exception& e) {
        throw unexpected(QString::fromUtf8(e.what()));
    }
}

AgentRound AgentConversation::finishStream()
{
    // The end mark and the event parser are reset before the round is built, so they are fresh for
    // the next stream even if readEnd() throws. Whoever needs to know whether the reply came to
    // its end must ask before this call.
    endMark_ = false;
    events_ = JsonInput::StreamEvents();
    try {
        return readEnd();
    } catch (const Json::exception& e) {
        throw unexpected(QString::fromUtf8(e.what()));
    }
}

std::unique_ptr<AgentConversation> AgentConversation::create(const AgentProvider& provider, std::vector<AgentToolSpec> tools)
{
    std::unique_ptr<AgentConversation> c;
    switch (provider.dialect) {
    case AgentDialect::openai: c = std::make_unique<OpenAIConversation>(provider); break;
    case AgentDialect::anthropic: c = std::make_unique<AnthropicConversation>(provider); break;
    case AgentDialect::gemini: c = std::make_unique<GeminiConversation>(provider); break;
    }
    // The constructors take only the provider. The tools are put into the shared base here, before
    // the caller holds the object, so the first request() already lists them.
    c->tools_ = std::move(tools);
    return c;
}

// ---------------------------------------------------------------- schemas and names

QString AgentSchemas::sanitizeName(const QString& name, const std::vector<QString>& taken)
{
    // Each UTF-16 unit outside letters, digits, "_" and "-" becomes "_", so the length stays the
    // same: "get weather" gives "get_weather", and a character made of two units gives two
    // underscores.
    QString base;
    for (QChar c : name) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        base += ok ? c : QLatin1Char('_');
    }
    if (base.isEmpty()) base = QStringLiteral("tool");
    base = base.left(64);
    QString candidate = base;
    // The number is put on the base and not on the last candidate: with "search" and "search_2"
    // taken the result is "search_3". The base is shortened to make room, so a name of 64
    // characters keeps 62 of them before "_2". The caller must add the result to taken before
    // asking for the next name.
    for (int n = 2; std::find(taken.begin(), taken.end(), candidate) != taken.end(); ++n) {
        const QString suffix = QLatin1Char('_') + QString::number(n);
        candidate = base.left(64 - suffix.size()) + suffix;
    }
    return candidate;
}

namespace {
Json geminiSchema(const Json& s)
{
    // Builds a new schema from the keywords handled below, level by level, and drops all others. A
    // schema that is not an object, such as a bare true, is taken as a string.
    if (!s.is_object()) return Json{{"type", "string"}};
    Json out = Json::object();
    std::string type;
    bool nullable = s.contains("nullable") && s["nullable"].is_boolean() && s["nullable"].get<bool>();
    const auto t = s.find("type");
    if (t != s.end() && t->is_string()) type = t->get<std::string>();
    if (t != s.end() && t->is_array()) {
        // A list of types is reduced to one: ["string","null"] becomes "string" with nullable set,
        // and of ["integer","string"] only "integer" remains.
        for (const Json& x : *t) {
            if (x == "null") nullable = true;
            else if (x.is_string() && type.empty()) type = x.get<std::string>();
        }
    }
    // Without a stated type it is inferred from the other keywords: properties mean an object,
    // items an array, and anything else is a string.
    if (type.empty()) type = s.contains("properties") ? "object" : (s.contains("items") ? "array" : "string");
    out["type"] = type;
    if (s.contains("format") && s["format"].is_string()) {
        const std::string f = s["format"].get<std::string>();
        // A format is kept only with the type it belongs to. "date-time" on a string stays, while
        // "uri" is dropped and the field remains a plain string.
        const bool ok = (type == "string" && (f == "enum" || f == "date-time")) || (type == "number" && (f == "float" || f == "double"))
                        || (type == "integer" && (f == "int32" || f == "int64"));
        if (ok) out["format"] = f;
    }
    if (s.contains("description") && s["description"].is_string()) out["description"] = s["description"];
    if (nullable) out["nullable"] = true;
    if (s.contains("enum") && s["enum"].is_array()) {
        Json e = Json::array();
        // Enum values are sent as strings, so 1 becomes "1" and the type is set to string to
        // match.
        for (const Json& v : s["enum"]) e.push_back(v.is_string() ? v : Json(v.dump()));
        out["type"] = "string";
        out["enum"] = e;
    }
    for (const char* k : {"minimum", "maximum"})
        if (s.contains(k) && s[k].is_number() && (type == "number" || type == "integer")) out[k] = s[k];
    for (const char* k : {"minItems", "maxItems"})
        if (s.contains(k) && s[k].is_number_integer() && type == "array") out[k] = s[k];
    // An array gets an items schema in every case, with string standing in when none is given.
    if (type == "array") out["items"] = geminiSchema(s.value("items", Json{{"type", "string"}}));
    if (type == "object") {
        Json props = Json::object();
        if (s.contains("properties") && s["properties"].is_object())
            for (auto it = s["properties"].begin(); it != s["properties"].end(); ++it) props[it.key()] = geminiSchema(it.value());
        out["properties"] = props;
        if (s.contains("required") && s["required"].is_array()) {
            Json req = Json::array();
            for (const Json& r : s["required"])
                if (r.is_string() && props.contains(r.get<std::string>())) req.push_back(r);
            if (!req.empty()) out["required"] = req;
        }
    }
    return out;
}
}

Json AgentSchemas::forDialect(const Json& schema, AgentDialect dialect)
{
    // Works on a copy, so the caller's schema is left alone. Anything but an object counts as a
    // tool without parameters.
    Json s = schema.is_object() ? schema : Json::object();
    if (dialect == AgentDialect::gemini) {
        // Arguments are always an object, so the top level is forced to that type before the
        // conversion, and its properties are read whatever type it stated.
        s["type"] = "object";
        return geminiSchema(s);
    }
    s.erase("$schema");
    s["type"] = "object";
    // The other two dialects get a properties object even when it is empty. For Gemini an empty
    // one makes request() leave the parameters out.
    if (!s.contains("properties") || !s["properties"].is_object()) s["properties"] = Json::object();
    return s;
}
