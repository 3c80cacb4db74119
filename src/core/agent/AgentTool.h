#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <vector>

// A tool the model may call in agent mode: its name, what it does (for the model), the JSON
// Schema of its arguments and the handler. Handlers of built-in tools never throw: every
// result map ends with "success" and carries "error" on failure. MCP tools' handlers may
// throw; the agent loop turns that into an error result for the model.
struct AgentTool {
    using Handler = std::function<QCoro::Task<Json>(Json arguments)>;
    QString name;
    QString description;
    Json inputSchema; // {"type": "object", "properties": {...}, "required": [...]}
    Handler handler;
};
using AgentToolList = std::vector<AgentTool>;

// Schema helpers for the built-in tools: properties keep the order type, enum,
// description, format, minimum, maximum, default.
namespace ToolSchema {
struct Property {
    const char* name;
    const char* type;
    QString description;
    std::vector<const char*> enumValues = {};
    const char* format = nullptr;
    std::optional<double> minimum = std::nullopt;
    std::optional<double> maximum = std::nullopt;
    Json defaultValue = Json();
};
Json object(const std::vector<Property>& properties, const std::vector<const char*>& required = {}, bool withRequired = true);
}
