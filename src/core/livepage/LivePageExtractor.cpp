#include "core/livepage/LivePageExtractor.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <QRegularExpression>

namespace {
// Unicode white space for \s, as the tag's grammar reads it; the fence's language word is
// ASCII only, hence the explicit class.
constexpr auto kOptions = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression& tagWithGroups()
{
    static const QRegularExpression re(QString::fromUtf8(R"re(<LivePage\s+slug="([^"]+)"\s*>([\s\S]*?)</LivePage>)re"), kOptions);
    return re;
}

const QRegularExpression& tagWithoutGroups()
{
    static const QRegularExpression re(QString::fromUtf8(R"re(<LivePage\s+slug="[^"]+"\s*>[\s\S]*?</LivePage>)re"), kOptions);
    return re;
}

const QRegularExpression& fencedTag()
{
    static const QRegularExpression re(
        QString::fromUtf8(R"re(```(?:[A-Za-z0-9_]*)\s*\n?(<LivePage\s+slug="[^"]+"\s*>[\s\S]*?</LivePage>)\s*\n?```)re"), kOptions);
    return re;
}

bool hasNonSpace(const QString& s)
{
    for (QChar c : s)
        if (!c.isSpace()) return true;
    return false;
}

// The body as a JSON object, or the reason it is none.
bool parseObject(const QString& body, Json& out, QString& error)
{
    try {
        out = JsonInput::parse(ss(body));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    if (!out.is_object()) {
        error = QStringLiteral("not a JSON object");
        return false;
    }
    return true;
}
}

bool LivePageExtractor::hasLivePageTag(const QString& text)
{
    // A plain search first: a long reply is looked at on every update, and few hold a tag.
    return text.contains(QLatin1String("<LivePage")) && tagWithoutGroups().match(text).hasMatch();
}

QString LivePageExtractor::removeLivePageTags(const QString& text)
{
    if (text.isEmpty()) return text;
    QString out = text;
    out.remove(tagWithoutGroups());
    return out.trimmed();
}

QList<LivePageTag> LivePageExtractor::extractFromContent(const QString& text)
{
    QList<LivePageTag> out;
    if (text.isEmpty()) return out;
    auto it = tagWithGroups().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString slug = m.captured(1);
        const QString body = m.captured(2).trimmed();
        if (body.isEmpty()) continue;
        Json data;
        QString error;
        if (!parseObject(body, data, error)) {
            qWarning().noquote() << "[LivePage] Failed to parse JSON for slug=" + slug << error;
            continue;
        }
        out.append(LivePageTag{slug, std::move(data), m.capturedStart(0), m.capturedEnd(0)});
    }
    return out;
}

Json LivePageExtractor::extractFromMessages(const Json& messages)
{
    Json out = Json::object();
    if (!messages.is_array() || messages.empty()) return out;
    const QString content = jsonString(messages.back(), "content");
    for (const LivePageTag& t : extractFromContent(content)) out[ss(t.slug)] = t.data;
    return out;
}

QList<ContentSegment> LivePageExtractor::splitContentWithLivePages(const QString& text)
{
    QList<ContentSegment> out;
    if (text.isEmpty()) return out;
    QString unwrapped = text;
    unwrapped.replace(fencedTag(), QStringLiteral("\\1"));

    qsizetype pos = 0;
    auto it = tagWithGroups().globalMatch(unwrapped);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString before = unwrapped.mid(pos, m.capturedStart(0) - pos);
        if (hasNonSpace(before)) out.append(ContentSegment::text(before));
        pos = m.capturedEnd(0);
        const QString body = m.captured(2).trimmed();
        if (body.isEmpty()) continue;
        Json data;
        QString error;
        if (parseObject(body, data, error)) {
            out.append(ContentSegment{ContentSegment::Type::livepage, m.captured(0), m.captured(1), std::move(data)});
        } else {
            qWarning().noquote() << "[LivePage] Failed to parse JSON, treating as text: " + error;
            out.append(ContentSegment::text(m.captured(0)));
        }
    }
    const QString rest = unwrapped.mid(pos);
    if (hasNonSpace(rest)) out.append(ContentSegment::text(rest));
    if (out.isEmpty() && hasNonSpace(unwrapped)) out.append(ContentSegment::text(unwrapped));
    return out;
}
