#include "core/ai/TokenCounter.h"

#include "core/ai/BpeEncoder.h"
#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"

#include <QStringDecoder>
#include <stdexcept>

namespace {
// Per-message framing the chat format adds around each role and content, and the priming of
// the reply that closes a context.
constexpr qsizetype kPerMessage = 3;
constexpr qsizetype kPerContext = 3;


// QString::fromUtf8 drops a leading byte order mark; here it is text and costs a token.
QString exactText(const std::string& utf8)
{
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}
}

TokenCounter& TokenCounter::instance()
{
    static TokenCounter* counter = [] {
        auto* c = new TokenCounter;
        TestReset::add([c] {
            std::lock_guard lock(c->mutex_);
            c->encoding_.reset();
        });
        return c;
    }();
    return *counter;
}

TokenCounter::TokenCounter() = default;
TokenCounter::~TokenCounter() = default;

std::shared_ptr<const BpeEncoder> TokenCounter::encoding()
{
    std::lock_guard lock(mutex_);
    // A failed load is not remembered: the next count tries again.
    if (!encoding_) encoding_ = BpeEncoder::fromFile(AppPaths::asset(QStringLiteral("cl100k_base.json")));
    return encoding_;
}

qsizetype TokenCounter::tokens(const QString& text)
{
    if (text.isEmpty()) return 0;
    return encoding()->countOrdinary(text);
}

qsizetype TokenCounter::countMessageTokens(const QString& role, const QString& content)
{
    return tokens(role) + tokens(content) + kPerMessage;
}

qsizetype TokenCounter::countContextTokens(const Json& messages)
{
    if (!messages.is_array()) throw std::invalid_argument("messages must be a list");
    qsizetype total = kPerContext;
    for (const Json& m : messages) {
        if (!m.is_object()) throw std::invalid_argument("a message must be a map");
        const auto role = m.find("role");
        const auto content = m.find("content");
        if (role == m.end() || !role->is_string()) throw std::invalid_argument("message role must be a text");
        if (content == m.end() || !content->is_string())
            throw std::invalid_argument("message content must be a text");
        total += countMessageTokens(exactText(role->get_ref<const std::string&>()),
                                    exactText(content->get_ref<const std::string&>()));
    }
    return total;
}
