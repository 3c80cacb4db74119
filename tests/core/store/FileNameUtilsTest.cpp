/*
 * Checks the two ways a name is made fit for the disk: sanitizeFileName rewrites the text it is
 * given, while isSafeName and childPath take a name as it stands and accept or refuse it. The
 * rewriting is driven by a table of UTF-8 inputs and expected results, the refusals by lists of
 * good and bad names. A bad name gives false from isSafeName but a thrown KivelError from
 * childPath, so a caller of childPath gets no path to go on with.
 */
#include "core/common/KivelError.h"
#include "core/store/FileNameUtils.h"

#include <QDir>
#include <gtest/gtest.h>

struct SanitizeCase {
    const char* input;
    const char* expected;
};

class SanitizeFileName : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeFileName, MapsNameToSafeName)
{
    const auto& c = GetParam();
    EXPECT_EQ(FileNameUtils::sanitizeFileName(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

// A run of replaced characters gives one underscore, and underscores at either end are dropped:
// the colon and space in "My Role: v-2.json" become a single one, and the last letter of "Café"
// leaves nothing behind. When nothing usable remains the result is "unnamed_file", yet an empty
// input stays empty.
INSTANTIATE_TEST_SUITE_P(Table, SanitizeFileName,
    ::testing::Values(
        SanitizeCase{"", ""},
        SanitizeCase{"***", "unnamed_file"},
        SanitizeCase{"My Role: v-2.json", "My_Role_v_2.json"},
        SanitizeCase{"  你好 world ", "你好_world"},
        SanitizeCase{"a\u2013b", "a_b"},                 // a dash outside ASCII
        SanitizeCase{"\U0001F600\U0001F601", "unnamed_file"}, // emoji only (surrogate halves)
        SanitizeCase{"...", "unnamed_file"},              // dots alone would climb folders
        SanitizeCase{"..", "unnamed_file"},
        SanitizeCase{"../../etc/passwd", ".._.._etc_passwd"},
        SanitizeCase{"__a___b__", "a_b"},
        SanitizeCase{"Café", "Caf"},
        SanitizeCase{"v1.2_final", "v1.2_final"},
        SanitizeCase{"全角，标点", "全角_标点"}));

TEST(FileNameUtils, SafeNamesAreBareFileNames)
{
    for (const char* ok : {"c1", "1700000000000.json", "角色 名.txt", ".hidden"})
        EXPECT_TRUE(FileNameUtils::isSafeName(QString::fromUtf8(ok))) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "..\\x", "/abs", "a\nb"})
        EXPECT_FALSE(FileNameUtils::isSafeName(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(FileNameUtils::isSafeName(QString(300, QLatin1Char('x'))));
}

TEST(FileNameUtils, ChildPathStaysInsideItsFolder)
{
    EXPECT_EQ(FileNameUtils::childPath("/base/dir", "x.json"), "/base/dir/x.json");
    EXPECT_THROW(FileNameUtils::childPath("/base/dir", "../x.json"), KivelError);
    EXPECT_THROW(FileNameUtils::childPath("/base/dir", ".."), KivelError);
    EXPECT_THROW(FileNameUtils::childPath("/base/dir", "sub/x.json"), KivelError);
}

TEST(FileNameUtils, ChildPathRefusesEveryUnsafeName)
{
    // childPath must check the name itself, not only where the cleaned path ends up: a
    // backslash, a line break or NUL stays inside the folder and still makes a bad file name.
    const QString han255 = QString(85, QChar(0x6C49));              // 85 x 3 = 255 bytes of UTF-8
    // Only 86 characters long, so a limit counted in characters would let it through; its refusal
    // below shows that bytes are counted.
    const QString han256 = han255 + QLatin1Char('x');               // 256 bytes
    struct Case {
        QString name;
        bool accepted;
    };
    const Case cases[] = {
        {QStringLiteral("plain.json"), true},
        {han255, true},
        {QString(255, QLatin1Char('a')), true},
        {han256, false},
        {QString(256, QLatin1Char('a')), false},
        {QStringLiteral("a\\b.json"), false},
        {QStringLiteral("..\\up.json"), false},
        {QStringLiteral("line\nbreak"), false},
        {QStringLiteral("cr\rname"), false},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral(".json"), false},
        {QStringLiteral("del\x7F"), false},
        {QStringLiteral("."), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        // The name is traced as hex because it may hold a NUL or a line break; 40 hex digits show
        // its first 20 bytes.
        SCOPED_TRACE(c.name.toUtf8().toHex().left(40).toStdString());
        if (c.accepted) EXPECT_EQ(FileNameUtils::childPath("/base/dir", c.name), "/base/dir/" + c.name);
        else EXPECT_THROW(FileNameUtils::childPath("/base/dir", c.name), KivelError);
    }
}
