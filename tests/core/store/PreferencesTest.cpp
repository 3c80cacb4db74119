#include "core/store/Preferences.h"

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
