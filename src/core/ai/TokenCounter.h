#pragma once
#include "core/common/Json.h"

#include <QString>
#include <memory>
#include <mutex>

class BpeEncoder;

// Estimates what a request context costs in tokens, for display only: every chat is counted
// with cl100k_base whatever its provider. One instance per process; the encoding's tables are
// read at the first count and shared by every count after it.
class TokenCounter {
public:
    static TokenCounter& instance();

    // Tokens of the role + tokens of the content + 3.
    qsizetype countMessageTokens(const QString& role, const QString& content);
    // The message counts of a JSON list of {"role", "content"} maps, plus 3 for the context.
    // Throws std::invalid_argument when an entry is not such a map of texts.
    qsizetype countContextTokens(const Json& messages);

    TokenCounter(const TokenCounter&) = delete;
    TokenCounter& operator=(const TokenCounter&) = delete;
    ~TokenCounter();

private:
    TokenCounter();
    std::shared_ptr<const BpeEncoder> encoding();
    qsizetype tokens(const QString& text);

    std::mutex mutex_;
    std::shared_ptr<const BpeEncoder> encoding_;
};
