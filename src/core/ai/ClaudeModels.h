#pragma once
// Short and dated Claude model names to the catalogue ids of the Messages API.
#include <QString>
#include <optional>

class ClaudeModels {
public:
    // The catalogue id of a known name (any letter case), else `model` unchanged.
    static QString getModel(const QString& model);
    // The catalogue id of a lower-cased known name, or none.
    static std::optional<QString> tryGetClaudeModel(const QString& lowerName);
};
