/*
 * Takes custom fonts through their whole life: a file is picked or found in the font folder,
 * registered with Qt, listed, and deleted again. The name the user sees in the list comes from the
 * file name, while Qt knows the font by the family inside the file, so a lookup has to translate
 * between the two. The tests share one service instance and one folder on disk, and those that
 * need a real font skip when the system offers none of the listed files.
 */
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/shell/FontManagerService.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <gtest/gtest.h>

namespace {
// A real font file of the system to act as the user's pick.
QString systemFontFile()
{
    for (const char* p : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                          "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                          "/usr/share/fonts/opentype/urw-base35/D050000L.otf"})
        if (QFile::exists(QString::fromLatin1(p))) return QString::fromLatin1(p);
    return QString();
}
QByteArray fontBytes()
{
    QFile f(systemFontFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// The assertion makes this a void function and leaves only this helper on failure; the calling
// test carries on, marked as failed. The file is closed on return, so the bytes can be read at
// once.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
QString fontsDir() { return AppPaths::documentsDir() + "/custom_fonts"; }

struct NameCase {
    const char* path;
    const char* family;
};
class FontFamilyNameTable : public ::testing::TestWithParam<NameCase> {};
struct DisplayCase {
    const char* family;
    const char* display;
};
class FontDisplayNameTable : public ::testing::TestWithParam<DisplayCase> {};
}

TEST_P(FontFamilyNameTable, FamilyIsTheFileNameUpToItsFirstDot)
{
    EXPECT_EQ(FontManagerService::extractFontName(GetParam().path), QString::fromUtf8(GetParam().family));
}

// Folders are cut off before the dot is looked for, otherwise "/a.b/Foo" would end at "a". A name
// that starts with a dot gives an empty family.
INSTANTIATE_TEST_SUITE_P(All, FontFamilyNameTable, ::testing::Values(
    NameCase{"/x/y/Fancy-Serif_Bold.otf", "Fancy-Serif_Bold"}, NameCase{"My.Font.ttf", "My"},
    NameCase{"/a/.ttf", ""}, NameCase{"/a.b/Foo", "Foo"}, NameCase{"/fonts/霞鹜.ttf", "霞鹜"}));

TEST_P(FontDisplayNameTable, Generated)
{
    EXPECT_EQ(FontManagerService::generateDisplayName(GetParam().family), QString::fromUtf8(GetParam().display));
}

// Each underscore or hyphen becomes one space, so two in a row leave two spaces. Every word then
// gets a capital first letter and small ones after it, which flattens "NotoSansSC". Letters
// outside ASCII follow the same rule.
INSTANTIATE_TEST_SUITE_P(All, FontDisplayNameTable, ::testing::Values(
    DisplayCase{"my_font-bold", "My Font Bold"}, DisplayCase{"NotoSansSC", "Notosanssc"},
    DisplayCase{"a__b", "A  B"}, DisplayCase{"Fancy_Serif-Bold", "Fancy Serif Bold"},
    DisplayCase{"", ""}, DisplayCase{"_x", " X"}, DisplayCase{"ÉCOLE", "École"}));

TEST(FontManagerService, EmptyOrMissingFolder)
{
    auto& m = FontManagerService::instance();
    m.initialize();
    EXPECT_TRUE(QDir(fontsDir()).exists());
    EXPECT_TRUE(m.getCustomFonts().isEmpty());
}

TEST(FontManagerService, StartupScanKeepsFontFilesOfTheFolderOnly)
{
    const QByteArray bytes = fontBytes();
    if (bytes.isEmpty()) GTEST_SKIP() << "no font file on this system";
    QDir().mkpath(fontsDir() + "/x");
    writeFile(fontsDir() + "/a.ttf", bytes);
    // The extension is matched without regard to case.
    writeFile(fontsDir() + "/B.OTF", bytes);
    writeFile(fontsDir() + "/notes.txt", "hello");
    // Fonts in subfolders are not picked up.
    writeFile(fontsDir() + "/x/c.ttf", bytes);
    // This file and the next have the right extension but hold no font, so registering them fails
    // and they must stay off the list.
    writeFile(fontsDir() + "/empty.ttf", QByteArray());
    writeFile(fontsDir() + "/broken.ttf", "not a font at all");
    auto& m = FontManagerService::instance();
    m.initialize();
    QStringList got = m.getCustomFonts();
    // Sorted so that the test does not depend on the scan order; the capital "B" comes before "a".
    got.sort();
    EXPECT_EQ(got, (QStringList{"B", "a"}));
    // The chosen name reaches the family Qt really registered.
    EXPECT_TRUE(QFontDatabase::families().contains(m.resolveFamily("a")));
    EXPECT_EQ(m.resolveFamily("nope"), "nope");
    EXPECT_EQ(m.fontFor("Default"), QFont());
}

TEST(FontManagerService, AddExistingDeleteAndUnknown)
{
    const QString src = systemFontFile();
    if (src.isEmpty()) GTEST_SKIP() << "no font file on this system";
    auto& m = FontManagerService::instance();
    m.initialize();
    const QString picked = testing::TempDir().c_str() + QString("/Fancy_Serif-Bold.ttf");
    // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail.
    QFile::remove(picked);
    ASSERT_TRUE(QFile::copy(src, picked));
    EXPECT_TRUE(m.pickAndAddFont(picked));
    EXPECT_TRUE(QFile::exists(fontsDir() + "/Fancy_Serif-Bold.ttf"));
    EXPECT_EQ(m.getCustomFonts(), (QStringList{"Fancy_Serif-Bold"}));
    EXPECT_EQ(m.getFontDisplayName("Fancy_Serif-Bold"), "Fancy Serif Bold");
    EXPECT_EQ(m.getFontDisplayName("unknown"), "unknown");

    // A family already loaded: true, nothing written.
    EXPECT_TRUE(m.addFontFromBytes("junk", "Fancy_Serif-Bold", "Other.ttf"));
    EXPECT_FALSE(QFile::exists(fontsDir() + "/Other.ttf"));

    // The family and the file name are separate arguments, and the file keeps its full name
    // "My.Font.ttf" in the folder.
    EXPECT_TRUE(m.addFontFromBytes(fontBytes(), "My", "My.Font.ttf"));
    EXPECT_EQ(m.getCustomFonts(), (QStringList{"Fancy_Serif-Bold", "My"}));

    EXPECT_FALSE(m.pickAndAddFont(QString())) << "cancelled pick";
    EXPECT_FALSE(m.deleteCustomFont("Nope"));

    // Deletion goes by the name up to the first dot, whatever follows it: "My.bak" goes along with
    // "My.Font.ttf", while "Myself.ttf" merely begins alike and stays.
    writeFile(fontsDir() + "/My.bak", "x");
    writeFile(fontsDir() + "/Myself.ttf", "x");
    EXPECT_TRUE(m.deleteCustomFont("My"));
    EXPECT_FALSE(QFile::exists(fontsDir() + "/My.Font.ttf"));
    EXPECT_FALSE(QFile::exists(fontsDir() + "/My.bak"));
    EXPECT_TRUE(QFile::exists(fontsDir() + "/Myself.ttf"));
    EXPECT_EQ(m.getCustomFonts(), (QStringList{"Fancy_Serif-Bold"}));
}

TEST(FontManagerService, FileNameCannotLeaveTheFontFolder)
{
    auto& m = FontManagerService::instance();
    // Only the last part of the given name is used, so the two parent steps are dropped and the
    // file lands in the font folder as "evil.ttf". The result is true because the bytes were
    // written, even though Qt cannot register them.
    EXPECT_TRUE(m.addFontFromBytes("junk", "evil", "../../evil.ttf"));
    EXPECT_FALSE(QFile::exists(AppPaths::documentsDir() + "/../evil.ttf"));
    EXPECT_TRUE(QFile::exists(fontsDir() + "/evil.ttf"));
    EXPECT_TRUE(m.getCustomFonts().isEmpty()) << "unregistrable bytes are written but not listed";
}
