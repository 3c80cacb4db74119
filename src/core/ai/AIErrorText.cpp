/*
 * Takes failure texts apart to find the provider's own words. The body is cut out of the text,
 * parsed as JSON if possible and searched for a message; failing that, a plain first line or a
 * connection cause serves. Headline, details and the combined text all build on that one search,
 * and an empty message means there is nothing to split. Two further functions work on raw reply
 * bodies instead of failure texts.
 */
#include "core/ai/AIErrorText.h"

#include "core/common/Json.h"
#include "core/common/JsonInput.h"
#include "core/common/TextExcerpt.h"
#include "core/l10n/Tx.h"

#include <QRegularExpression>

namespace {
// Where the technical part of a failure text starts (the words AIHttpClient and the services
// write), or -1.
qsizetype technicalStart(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("(Unsuccessful response: |Response error: |Server Error \\[)"));
    const QRegularExpressionMatch m = marker.match(text);
    return m.hasMatch() ? m.capturedStart() : -1;
}

// A value that is no string gives an empty text, so {"error": 404} does not stop the search and
// the other keys are still tried.
QString textOf(const Json& v)
{
    if (v.is_string()) return qs(v.get<std::string>()).trimmed();
    return QString();
}

QString messageOf(const Json& body, int depth = 0)
{
    // Depths 0 to 4 are searched; the limit bounds the recursion on a deeply nested body.
    if (depth > 4) return QString();
    if (body.is_array()) {
        // {"errors": ["..."]} (Unsplash) as well as lists of error objects.
        for (const Json& item : body)
            if (QString m = item.is_string() ? textOf(item) : messageOf(item, depth + 1); !m.isEmpty()) return m;
        return QString();
    }
    if (!body.is_object()) return QString();
    // Nested error objects first: {"error": {"message": ...}} (OpenAI, Anthropic, Gemini).
    if (auto it = body.find("error"); it != body.end()) {
        if (QString m = textOf(*it); !m.isEmpty()) return m;
        if (QString m = messageOf(*it, depth + 1); !m.isEmpty()) return m;
    }
    // The order is the priority, and an empty text does not count: {"message": "", "detail": "x"}
    // gives "x".
    for (const char* key : {"message", "msg", "error_msg", "errorMessage", "error_description", "detail", "description"}) {
        auto it = body.find(key);
        if (it == body.end()) continue;
        if (QString m = textOf(*it); !m.isEmpty()) return m;
        if (QString m = messageOf(*it, depth + 1); !m.isEmpty()) return m; // {"detail": [{"msg": ...}]}
    }
    if (auto it = body.find("errors"); it != body.end()) return messageOf(*it, depth + 1);
    return QString();
}

// The reply body inside the text: what follows "body: ", else the first JSON value that runs
// to the end of the text.
QString bodyPart(const QString& text)
{
    // "body: " wins when both marks occur. Otherwise "Server Error [502]: busy" gives "busy", and
    // a text with neither mark gives an empty body.
    const qsizetype at = text.indexOf(QStringLiteral("body: "));
    if (at >= 0) return text.mid(at + 6).trimmed();
    const qsizetype server = text.indexOf(QStringLiteral("Server Error ["));
    if (server >= 0) {
        const qsizetype colon = text.indexOf(QStringLiteral("]: "), server);
        if (colon >= 0) return text.mid(colon + 3).trimmed();
    }
    return QString();
}
}

QString AIErrorText::messageIn(const Json& body) { return messageOf(body); }

namespace {
// Edits the strings in place at every level and leaves keys, numbers and structure alone, so the
// result can still be dumped as JSON.
void cutLongTexts(Json& j)
{
    if (j.is_string()) {
        const QString s = qs(j.get<std::string>());
        if (s.size() > TextExcerpt::kShown) j = ss(TextExcerpt::cut(s, TextExcerpt::kShown));
    } else if (j.is_object() || j.is_array()) {
        for (auto& v : j) cutLongTexts(v);
    }
}
}

QString AIErrorText::bodyShown(const QByteArray& body)
{
    Json parsed = JsonInput::tryParse(body);
    if (parsed.is_discarded()) return TextExcerpt::cut(body, TextExcerpt::kKept);
    // Cutting the single texts first keeps one huge value from pushing the other fields out of the
    // overall cut. That last cut may still end the JSON midway.
    cutLongTexts(parsed);
    return TextExcerpt::cut(qs(parsed.dump()), TextExcerpt::kKept);
}

QString AIErrorText::messageOfBody(const QByteArray& body)
{
    const Json parsed = JsonInput::tryParse(body);
    // A body that parses is settled here: JSON without a message gives an empty text, not its raw
    // first line.
    if (!parsed.is_discarded()) return TextExcerpt::cut(messageOf(parsed), TextExcerpt::kShown);
    const QString start = TextExcerpt::cut(body, TextExcerpt::kKept).trimmed();
    if (start.startsWith(QLatin1Char('<'))) return QString();
    return TextExcerpt::cut(start.section(QLatin1Char('\n'), 0, 0).simplified(), TextExcerpt::kShown);
}

QString AIErrorText::providerMessage(const QString& failure)
{
    const QString body = bodyPart(failure);
    if (!body.isEmpty()) {
        const std::string utf8 = body.toStdString();
        const Json parsed = JsonInput::tryParse(utf8);
        if (!parsed.is_discarded()) return messageOf(parsed);
        // A text reply is the provider's own words, their start as many as a message shows; a
        // page of HTML is not.
        if (body.startsWith(QLatin1Char('<'))) return QString();
        return TextExcerpt::cut(body.section(QLatin1Char('\n'), 0, 0).simplified(), TextExcerpt::kShown);
    }
    // "Response error: GET <address>: <cause>" (no reply) or "...: status code N: <cause>".
    const qsizetype start = technicalStart(failure);
    if (start >= 0 && failure.mid(start).startsWith(QStringLiteral("Response error: "))) {
        // "Response error: GET host: status code 500: boom" gives "boom"; without the status part,
        // what follows the address is the cause. The dot also matches line breaks, so a cause of
        // several lines is kept whole.
        static const QRegularExpression cause(QStringLiteral("^Response error: [A-Z]+ \\S+: (?:status code \\d+: )?(.+)$"),
                                              QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = cause.match(failure.mid(start));
        if (m.hasMatch()) return m.captured(1).trimmed();
    }
    return QString();
}

// "Failed to get model list: Response error: GET host: timed out" becomes "Failed to get model
// list: timed out". Without a technical mark there is no lead-in and the message stands alone.
QString AIErrorText::headline(const QString& failure)
{
    const QString message = providerMessage(failure);
    if (message.isEmpty()) return TextExcerpt::cut(failure, 2 * kDetailsShown + 1);
    const qsizetype start = technicalStart(failure);
    const QString leadIn = start >= 0 ? failure.left(start) : QString();
    return leadIn + message;
}

// Empty exactly when no message was found, which explained() uses as its test. With a message but
// no technical mark, the whole failure text is the detail.
QString AIErrorText::details(const QString& failure)
{
    const QString message = providerMessage(failure);
    if (message.isEmpty()) return QString();
    const qsizetype start = technicalStart(failure);
    return start >= 0 ? failure.mid(start) : failure;
}

QString AIErrorText::explained(const QString& failure)
{
    const QString more = details(failure);
    // A message is no place for a whole reply page.
    if (more.isEmpty()) return TextExcerpt::cut(failure, 2 * kDetailsShown + 1);
    return headline(failure) + QLatin1Char('\n') + TextExcerpt::cut(more, kDetailsShown + 1);
}

// Holds none of the marks searched for above, so explained() gives it back as a single line
// without details.
QString AIErrorText::streamWithoutEndMark()
{
    return tx("The reply was interrupted: the stream ended without its end mark", "回复中断：数据流在结束标记之前终止");
}
