#include "core/platform/Platform.h"

#include <QFile>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

TEST(Platform, RealUrlOpenerAcceptsWebAndMailAddressesAndOnlyExistingLocalFiles)
{
    Platform::installCoreDefaults(); // the next test starts with the recording doubles again
    UrlOpener& u = Platform::urls();
    const QString existing = testRootDir() + "/here.txt";
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(u.canOpen(QUrl("mailto:support@example.com?subject=x")));
    EXPECT_TRUE(u.canOpen(QUrl("https://example.com/a")));
    EXPECT_TRUE(u.canOpen(QUrl::fromLocalFile(existing)));
    EXPECT_FALSE(u.canOpen(QUrl::fromLocalFile(testRootDir() + "/missing.txt")));
    EXPECT_FALSE(u.canOpen(QUrl("no scheme at all")));
    EXPECT_FALSE(u.canOpen(QUrl()));
}

TEST(Platform, PackageVersionIsTheBuildsVersion)
{
    Platform::installCoreDefaults();
    EXPECT_EQ(Platform::package().version(), QStringLiteral(KIVEL_VERSION));
    EXPECT_FALSE(Platform::package().buildNumber().isEmpty());
}
