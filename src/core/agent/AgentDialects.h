#pragma once
// The three tool-calling wire forms the agent loop speaks: OpenAI chat completions with
// `tool_calls`, Anthropic messages with `tool_use` blocks, Gemini generateContent with
// `functionCall` parts. A conversation holds the request in its dialect's own form, so what a
// model answered (thought signatures included) goes back to it unchanged.
#include "core/agent/AgentProvider.h"
#include "core/ai/AIHttpClient.h"
#include "core/common/Json.h"
#include "core/common/JsonInput.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

struct AgentImage {
    QString mediaType; // "image/png"
    QByteArray data;   // raw bytes
};

// A tool as offered on the wire: its sanitised name and its schema filtered for the dialect.
struct AgentToolSpec {
    QString wireName;
    QString description;
    Json schema;
};

struct AgentToolCall {
    QString id;       // the dialect's call id ("" where it has none)
    QString name;     // the wire name
    Json arguments;   // an object
    QString argumentsError; // set when the model's arguments were not a JSON object
};

struct AgentRound {
    QString text;
    std::vector<AgentToolCall> calls;
    Json native; // the model's turn in the dialect's own form
};

class AgentConversation {
public:
    virtual ~AgentConversation() = default;
    static std::unique_ptr<AgentConversation> create(const AgentProvider& provider, std::vector<AgentToolSpec> tools);

    virtual void addSystem(const QString& text) = 0;
    virtual void addUser(const QString& text, const std::vector<AgentImage>& images = {}) = 0;
    virtual void addAssistant(const QString& text) = 0;
    // The model's turn that asked for tools, then one result text per call, in call order.
    virtual void addRound(const AgentRound& round) = 0;
    virtual void addToolResults(const std::vector<AgentToolCall>& calls, const std::vector<std::pair<Json, bool>>& results) = 0;

    virtual AIHttpRequest request(bool stream) const = 0;
    // The whole answer; throws KivelError when it is not of the dialect's form.
    AgentRound parse(const Json& body) const;
    // A streamed answer: each SSE data payload; returns the text it adds (possibly "").
    // Throws KivelError for an error event or a payload not of the dialect's form.
    QString feed(const QString& data);
    // Whether the stream fed since the last finishStream() brought its dialect's end mark
    // ("[DONE]" or a finish reason, "message_stop", a "finishReason"): one without it was cut.
    bool streamEnded() const { return endMark_; }
    // After the stream's end, before finishStream(): the text of a character whose second half
    // never came (U+FFFD), or "".
    QString streamRest() { return events_.finish(); }
    // After the stream's end: what it amounted to (throws KivelError as parse does).
    AgentRound finishStream();

    const std::vector<AgentToolSpec>& tools() const { return tools_; }

protected:
    // The dialect's readers. A value of another type than the dialect's where they look (a
    // string where an object belongs) throws the JSON library's own error; the public
    // readers above turn it into the unexpected-reply failure.
    virtual AgentRound readWhole(const Json& body) const = 0;
    virtual QString readEvent(const QString& data) = 0;
    virtual AgentRound readEnd() = 0;

    std::vector<AgentToolSpec> tools_;
    bool endMark_ = false;
    // Every event of the stream under way, in order.
    JsonInput::StreamEvents events_;
};

namespace AgentSchemas {
// Tool names the providers accept: [a-zA-Z0-9_-]{1,64}; other characters become "_", and
// a name already taken gets "_2", "_3", ... (within 64 characters).
QString sanitizeName(const QString& name, const std::vector<QString>& taken);
// The schema as each dialect accepts it. All: an object schema with "properties". Gemini:
// only the OpenAPI subset (type, format, description, nullable, enum, properties, required,
// items, minimum, maximum, minItems, maxItems), "type" lists become one type plus
// "nullable", string formats other than "enum"/"date-time" dropped, `required` limited to
// the listed properties.
Json forDialect(const Json& schema, AgentDialect dialect);
}
