/*
 * Turns the status bar inside a reply into a JSON object and cuts it out of the shown text. The
 * message route unwraps code fences and hands over to the text route, which finds the block with
 * one pattern and walks its fields with a second. Removal works on its own and leaves code fences
 * as they are.
 */
#include "core/chat/StatusBarExtractor.h"

#include "core/chat/MarkdownUtils.h"

#include <QRegularExpression>

Json StatusBarExtractor::extractFromMessages(const Json& messages)
{
    if (!messages.is_array() || messages.empty()) return Json::object();
    const Json& last = messages.back();
    const QString content = last.is_object() ? jsonString(last, "content") : QString();
    // Taking code blocks out cannot make a block appear: most replies have none to clean.
    if (!content.contains(QLatin1String("<statusBar>"))) return Json::object();
    return extractFromContent(MarkdownUtils::cleanCodeBlocks(content));
}

Json StatusBarExtractor::extractFromContent(const QString& text)
{
    Json fields = Json::object();
    if (text.isEmpty()) return fields;
    static const QRegularExpression block(QStringLiteral("<statusBar>([\\s\\S]*?)</statusBar>"));
    // The closing tag must repeat the opening name exactly, so a field nested in another stays raw
    // text in the outer value and gets no entry of its own.
    static const QRegularExpression field(QStringLiteral("<([^>]+)>([\\s\\S]*?)</\\1>"));
    const auto b = block.match(text);
    if (!b.hasMatch()) return fields;
    const QString inside = b.captured(1).trimmed();
    auto it = field.globalMatch(inside);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(1).trimmed();
        const QString value = m.captured(2).trimmed();
        if (name.isEmpty() || value.isEmpty()) continue;
        fields[ss(name)] = ss(value);
    }
    return fields;
}

QString StatusBarExtractor::removeStatusBarTags(const QString& text)
{
    if (text.isEmpty()) return text;
    // A reply being streamed is looked at many times a second: the plain search is far cheaper.
    if (!text.contains(QLatin1String("<statusBar>"))) return text.trimmed();
    // A block still without its closing tag does not match and stays in the text.
    static const QRegularExpression block(QStringLiteral("<statusBar>[\\s\\S]*?</statusBar>"));
    QString out = text;
    out.remove(block);
    return out.trimmed();
}
