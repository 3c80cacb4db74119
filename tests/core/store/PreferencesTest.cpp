#include "core/store/Preferences.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

TEST(Preferences, ValuesReadBackWithTheirTypeAfterReload)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("s", QString::fromUtf8("中文 text")));
    ASSERT_TRUE(p.setBool("b", true));
    ASSERT_TRUE(p.setInt("i", 1234567890123LL));
    ASSERT_TRUE(p.setDouble("d", 9.0));
    ASSERT_TRUE(p.setStringList("l", {"a", "b"}));
    p.reload();
    EXPECT_EQ(p.getString("s"), QString::fromUtf8("中文 text"));
    EXPECT_EQ(p.getBool("b"), true);
    EXPECT_EQ(p.getInt("i"), 1234567890123LL);
    EXPECT_EQ(p.getDouble("d"), 9.0);
    EXPECT_EQ(p.getInt("d"), std::nullopt) << "a double is not an int";
    EXPECT_EQ(p.getString("b"), std::nullopt) << "a bool is not a string";
    EXPECT_EQ(p.getUtf8("s"), std::string_view("中文 text")) << "the UTF-8 bytes of the text";
    EXPECT_EQ(p.getUtf8("b"), std::nullopt);
    EXPECT_EQ(p.getUtf8("absent"), std::nullopt);
    EXPECT_EQ(p.getStringList("l"), (QStringList{"a", "b"}));
    EXPECT_EQ(p.string("absent", "dflt"), "dflt");
}

TEST(Preferences, RemoveAndOwnerOnlyFile)
{
    auto& p = Preferences::instance();
    p.setString("k", "v");
    EXPECT_TRUE(p.contains("k"));
    EXPECT_TRUE(p.remove("k"));
    p.reload();
    EXPECT_FALSE(p.contains("k"));
    const auto perms = QFileInfo(p.filePath()).permissions();
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

TEST(Preferences, CorruptFileStartsEmptyAndIsRepairedByNextWrite)
{
    auto& p = Preferences::instance();
    p.setString("seed", "1");
    QFile f(p.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{broken");
    f.close();
    p.reload();
    EXPECT_FALSE(p.contains("seed"));
    EXPECT_TRUE(p.setInt("n", 1));
    p.reload();
    EXPECT_EQ(p.getInt("n"), 1);
}

TEST(Preferences, StartRemovesCopiesLeftByAnUnfinishedWrite)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("apiKey", "sk-secret"));
    const QString dir = QFileInfo(p.filePath()).absolutePath();
    auto make = [&](const QString& name, int ageSeconds) {
        QFile f(dir + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"apiKey\":\"sk-secret\"}");
        f.flush(); // a later flush would set the time again
        f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    };
    make("preferences.json.Ab3xQz", 600); // left by a killed write
    make("preferences.json.9fK2mP", 600);
    make("preferences.json.Zz81Lq", 5);   // a write that may still be under way
    make("preferences.json.backup", 600); // the user's own copy
    make("other.json.Ab3xQz", 600);
    p.reload();
    EXPECT_EQ(p.getString("apiKey"), QStringLiteral("sk-secret"));
    EXPECT_FALSE(QFile::exists(dir + "/preferences.json.Ab3xQz"));
    EXPECT_FALSE(QFile::exists(dir + "/preferences.json.9fK2mP"));
    EXPECT_TRUE(QFile::exists(dir + "/preferences.json.Zz81Lq"));
    EXPECT_TRUE(QFile::exists(dir + "/preferences.json.backup"));
    EXPECT_TRUE(QFile::exists(dir + "/other.json.Ab3xQz"));
}
