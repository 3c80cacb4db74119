#include "core/common/TextExcerpt.h"

#include <gtest/gtest.h>

namespace {
const QChar kEllipsis(0x2026);
const QString kSmile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 halves
const QString kEAcute = QStringLiteral("e") + QChar(0x0301);  // a letter and its mark
}

// A cut lands between whole characters and says it was made; a text within the limit stays
// as it is.
TEST(TextExcerpt, CutsBetweenWholeCharactersAndMarksTheCut)
{
    struct Case {
        const char* name;
        QString text;
        qsizetype max;
        QString expected;
    };
    const Case cases[] = {
        {"within the limit", QStringLiteral("hello"), 5, QStringLiteral("hello")},
        {"one past", QStringLiteral("hello!"), 5, QStringLiteral("hell") + kEllipsis},
        {"empty", QString(), 3, QString()},
        {"a pair at the cut", QStringLiteral("ab") + kSmile + QStringLiteral("cd"), 4, QStringLiteral("ab") + kEllipsis},
        {"a pair before the cut", QStringLiteral("a") + kSmile + QStringLiteral("cd"), 4, QStringLiteral("a") + kSmile + kEllipsis},
        {"a mark at the cut", QStringLiteral("ab") + kEAcute + QStringLiteral("cd"), 4, QStringLiteral("ab") + kEllipsis},
        {"a mark before the cut", QStringLiteral("a") + kEAcute + QStringLiteral("cd"), 4, QStringLiteral("a") + kEAcute + kEllipsis},
        {"room for the mark only", QStringLiteral("abc"), 1, QString(kEllipsis)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cut = TextExcerpt::cut(c.text, c.max);
        EXPECT_EQ(cut, c.expected);
        EXPECT_LE(cut.size(), std::max<qsizetype>(c.max, 1));
    }
}

// Of UTF-8 bytes only the start is decoded, and a character the start ends inside is never
// shown as a broken one.
TEST(TextExcerpt, BytesAreCutAsTheirText)
{
    const QByteArray smiles = kSmile.repeated(3000).toUtf8();
    const QString cut = TextExcerpt::cut(smiles, 301);
    EXPECT_EQ(cut, kSmile.repeated(150) + kEllipsis);
    EXPECT_FALSE(cut.contains(QChar::ReplacementCharacter));

    const QByteArray letters(10000, 'x');
    EXPECT_EQ(TextExcerpt::cut(letters, 300), QString(299, QLatin1Char('x')) + kEllipsis);
    EXPECT_EQ(TextExcerpt::cut(QByteArray("short"), 300), QStringLiteral("short"));
    // Exactly as long as the limit, in bytes of several per character: whole.
    const QByteArray han = QString(300, QChar(0x4E2D)).toUtf8();
    EXPECT_EQ(TextExcerpt::cut(han, 300), QString(300, QChar(0x4E2D)));
}
