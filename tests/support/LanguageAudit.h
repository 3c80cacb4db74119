#pragma once
// What the English interface must not show: a Chinese character, or a localisation key standing
// where its text should be.
#include <algorithm>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace language_audit {

inline bool hasHan(const QString& text)
{
    for (char32_t c : text.toUcs4())
        if (QChar::script(c) == QChar::Script_Han) return true;
    return false;
}

// Texts that read the same in every language: the names of the languages the settings offer, the
// font names the font pickers list and the font picker's specimen, which shows a font's Chinese
// glyphs too (messages may be Chinese whatever the interface's language).
inline const QStringList& namesShownAsTheyAre()
{
    static const QStringList names{QStringLiteral("中文"), QStringLiteral("简体中文"), QStringLiteral("微软雅黑"),
                                   QStringLiteral("The quick brown fox jumps over the lazy dog. 快速的棕色狐狸跳过懒惰的狗。1234567890")};
    return names;
}

// A Chinese character in an English text that is not one of those names.
inline bool hasChineseOutsideNames(const QString& text)
{
    if (!hasHan(text)) return false;
    // The longer names first: "简体中文" holds "中文".
    QStringList names = namesShownAsTheyAre();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString rest = text;
    for (const QString& name : names) rest.remove(name);
    return hasHan(rest);
}

// A key named after its place ("Memory max count label with colon", "Enable persistent memory
// subtitle") rather than a text: it ends in the word a table key ends in. "title" and
// "description" end real texts too ("Story title", "Please enter a description"); they mark a key
// after the name of a part of the program ("Moments thinking log title").
inline bool looksLikeKey(const QString& text)
{
    static const QRegularExpression key(
        QStringLiteral("(\\b(with (colon|ellipsis|elipsis)|label|subtitle|hint|tooltip|placeholder)|\\b(prompt|log|memory) (title|description))[\\s\\d]*$"));
    return key.match(text.trimmed()).hasMatch();
}

} // namespace language_audit
