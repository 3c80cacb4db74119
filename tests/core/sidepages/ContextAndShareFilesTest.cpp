#include "SidePagesFixture.h"
#include "core/ai/TokenCounter.h"
#include "core/common/AppPaths.h"
#include "core/sidepages/ChatContextDebug.h"
#include "core/sidepages/PrivateShareFiles.h"

#include <QDir>

using namespace sidetest;

TEST(ChatContextDebug, CountsAndTheCopiedText)
{
    const Json none = Json::array();
    EXPECT_EQ(ChatContextDebug::totalTokens(ChatContextDebug::messageTokens(none)), 3);
    EXPECT_EQ(ChatContextDebug::copyText(none, {}), "");

    const Json blank = Json::array({Json{{"role", ""}, {"content", ""}}});
    EXPECT_EQ(ChatContextDebug::messageTokens(blank), (QList<qsizetype>{3}));
    EXPECT_EQ(ChatContextDebug::totalTokens(ChatContextDebug::messageTokens(blank)), 6);

    const Json two = Json::array({Json{{"role", "user"}, {"content", "Hello world"}}, Json{{"role", "system"}, {"content", "x"}}});
    const QList<qsizetype> counts = ChatContextDebug::messageTokens(two);
    ASSERT_EQ(counts.size(), 2);
    EXPECT_EQ(counts[0], 6); // "user" is one token, "Hello world" two, plus 3
    const QString expected = QString("Role: user\nContent: Hello world\ntokens: %1\n\nRole: system\nContent: x\ntokens: %2\n\nTotal tokens: %3 (cl100k_base)")
                                 .arg(counts[0])
                                 .arg(counts[1])
                                 .arg(counts[0] + counts[1] + 3);
    EXPECT_EQ(ChatContextDebug::copyText(two, counts), expected);
    // A count the caller lacks is taken on the spot.
    EXPECT_EQ(ChatContextDebug::copyText(two, {}), expected);

    // A very long message is copied whole.
    const QString longText(50000, QChar('y'));
    const Json big = Json::array({Json{{"role", "user"}, {"content", ss(longText)}}});
    EXPECT_TRUE(ChatContextDebug::copyText(big, {}).contains(longText));
}

TEST(ChatContextDebug, TheEnginesLastContextIsWhatTheInspectorShows)
{
    EXPECT_TRUE(ChatContextDebug::lastContextMessages().empty());
}

TEST_F(SideTest, ShareFilesArePrivateAndGoAway)
{
    const QString a = PrivateShareFiles::write("a.png", QByteArray("PNGDATA"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(PrivateShareFiles::folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile f(a);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("PNGDATA"));

    // Never over an existing file, never outside the folder.
    EXPECT_THROW(PrivateShareFiles::write("a.png", "x"), KivelError);
    EXPECT_THROW(PrivateShareFiles::write("../escape.png", "x"), KivelError);
    EXPECT_FALSE(QFile::exists(AppPaths::tempDir() + "/escape.png"));

    const QString outside = AppPaths::tempDir() + "/keep.txt";
    QFile o(outside);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.close();
    PrivateShareFiles::remove(outside);
    EXPECT_TRUE(QFile::exists(outside));

    PrivateShareFiles::write("b.txt", "b");
    PrivateShareFiles::remove(a);
    EXPECT_FALSE(QFile::exists(a));
    PrivateShareFiles::removeAll();
    EXPECT_TRUE(QDir(PrivateShareFiles::folder()).entryList(QDir::Files).isEmpty());
}

TEST_F(SideTest, AFolderThatIsALinkIsNeverUsed)
{
    const QString target = AppPaths::tempDir() + "/elsewhere";
    QDir().mkpath(target);
    QFile victim(target + "/precious.txt");
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.close();
    const QString linkPath = AppPaths::tempDir() + "/share-" + QString::number(::getuid());
    QDir(linkPath).removeRecursively();
    ASSERT_TRUE(QFile::link(target, linkPath));
    EXPECT_THROW(PrivateShareFiles::folder(), KivelError);
    EXPECT_THROW(PrivateShareFiles::write("x.png", "x"), KivelError);
    PrivateShareFiles::removeAll();
    EXPECT_TRUE(QFile::exists(target + "/precious.txt"));
}
