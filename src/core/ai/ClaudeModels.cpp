/*
 * Looks names up in one fixed table of lower-case keys and lets unknown names through.
 * "Claude-3.5-Sonnet" gives "claude-3-5-sonnet-20240620".
 */
#include "core/ai/ClaudeModels.h"

#include <QHash>

std::optional<QString> ClaudeModels::tryGetClaudeModel(const QString& lowerName)
{
    // Some full ids map to themselves, so that an upper-case spelling of them still comes out in
    // lower case.
    static const QHash<QString, QString> table = {
        {"claude-3-opus", "claude-3-opus-20240229"},
        {"claude-3-opus-20240229", "claude-3-opus-20240229"},
        {"claude-3-sonnet", "claude-3-sonnet-20240229"},
        {"claude-3-sonnet-20240229", "claude-3-sonnet-20240229"},
        {"claude-3-haiku", "claude-3-haiku-20240307"},
        {"claude-3-haiku-20240307", "claude-3-haiku-20240307"},
        {"claude-3.5-sonnet", "claude-3-5-sonnet-20240620"},
        {"claude-3.5-sonnet-20240620", "claude-3-5-sonnet-20240620"},
        {"claude-3.5-sonnet-20241022", "claude-3-5-sonnet-20241022"},
        {"claude-3.5-sonnet-latest", "claude-3-5-sonnet-latest"},
        {"claude-3-opus-latest", "claude-3-opus-latest"},
    };
    auto it = table.constFind(lowerName);
    if (it == table.constEnd()) return std::nullopt;
    return *it;
}

QString ClaudeModels::getModel(const QString& model)
{
    // The fallback is the caller's own spelling, not the lower-cased copy used for the lookup.
    return tryGetClaudeModel(model.toLower()).value_or(model);
}
