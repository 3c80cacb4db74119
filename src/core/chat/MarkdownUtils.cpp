#include "core/chat/MarkdownUtils.h"

#include <QRegularExpression>

QString MarkdownUtils::cleanCodeBlocks(const QString& text)
{
    if (text.isEmpty()) return text;
    // Longest tags first, so "javascript" wins over "java" and "csharp" over "c".
    static const QRegularExpression fence(
        QStringLiteral("```(?:javascript|markdown|csharp|kotlin|python|shell|swift|html|java|json|dart|ruby|yaml|bash|"
                       "cpp|php|css|xml|md|go|c)?(?:\\s*\\n)?([\\s\\S]*?)```"));
    if (!fence.isValid()) return text;
    QString out = text;
    out.replace(fence, QStringLiteral("\\1"));
    return out.trimmed();
}
