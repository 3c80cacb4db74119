/*
 * Checks how stored paths become absolute ones and back, mostly through tables of input and
 * expected output. The fixture points the documents and temporary folders below the test root,
 * then initialises PathUtils before each of its tests. The last test stays outside the fixture and
 * resets PathUtils first, to check what still resolves without that setup.
 */
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/store/PathUtils.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <gtest/gtest.h>

class PathUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppPaths::setDocumentsDir(root + "/A/Documents");
        AppPaths::setTempDir(root + "/A/tmp");
        PathUtils::init();
    }
    QString root = testRootDir();
    QString docs() const { return root + "/A/Documents"; }
};

TEST_F(PathUtilsTest, ResolvesStoredPaths)
{
    // A ".." is judged by where the path ends up: "a/../inside.png" stays in the documents folder
    // and comes back unnormalised, while "a/../../outside.png" climbs one level above it and gives
    // an empty string.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {"file://", ""},
        {"rel://", docs() + "/"},
        {"rel://avatar_1.png", docs() + "/avatar_1.png"},
        {"rel://image_cache/x.jpg", docs() + "/image_cache/x.jpg"},
        {"file:///tmp/x.png", "/tmp/x.png"},
        {"/tmp/x.png", "/tmp/x.png"},
        {"https://example.com/a.png", "https://example.com/a.png"},
        {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
        {"rel://../outside.png", ""},
        {"rel://a/../../outside.png", ""},
        {"rel://a/../inside.png", docs() + "/a/../inside.png"},
    };
    for (const auto& [stored, expected] : cases) EXPECT_EQ(PathUtils::getAbsolutePath(stored), expected) << stored.toStdString();
}

TEST_F(PathUtilsTest, MakesStoredPaths)
{
    // Below the current documents folder the subfolders are kept. Paths from another container or
    // platform keep only the file name, so ".../Documents/x/a.png" loses its "x". Input that
    // already has a scheme passes unchanged.
    const std::vector<std::pair<QString, QString>> cases = {
        {docs() + "/avatar_1.png", "rel://avatar_1.png"},
        {docs() + "/image_cache/p.jpg", "rel://image_cache/p.jpg"},
        {docs(), "rel://"},
        {docs() + "2/x.png", "file://" + docs() + "2/x.png"}, // a sibling folder sharing the prefix
        {"/tmp/x.png", "file:///tmp/x.png"},
        {"rel://keep.png", "rel://keep.png"},
        {"file:///keep.png", "file:///keep.png"},
        {"", "file://"},
        {"/Users/u/Library/Containers/c/Data/Documents/image_cache/p.jpg", "rel://p.jpg"},
        {"/var/mobile/data/Containers/Data/Application/ABC/Documents/x/a.png", "rel://a.png"},
        {"/data/user/0/com.example/app_flutter/avatars/b.png", "rel://b.png"},
        {"C:\\Users\\u\\AppData\\Roaming\\Kivel\\img\\c.png", "rel://c.png"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(PathUtils::getRelativePath(path), expected) << path.toStdString();
    EXPECT_EQ(PathUtils::getAbsolutePath(PathUtils::getRelativePath("")), "");
}

TEST_F(PathUtilsTest, SpeechCacheIsCreatedUnderTheTemporaryFolder)
{
    const QString p = PathUtils::speechCachePath();
    EXPECT_EQ(p, PathUtils::cachePath() + "/speech_cache");
    // The test never makes this folder itself.
    EXPECT_TRUE(QFileInfo(p).isDir());
}

TEST(PathUtilsUninitialised, RelativePathsResolveToNothingAndGettersThrow)
{
    // A fixture test run earlier in the same process may have left PathUtils initialised.
    PathUtils::reset();
    EXPECT_EQ(PathUtils::getAbsolutePath("rel://x.png"), "");
    EXPECT_EQ(PathUtils::getAbsolutePath("file:///x.png"), "/x.png");
    EXPECT_EQ(PathUtils::getRelativePath("/somewhere/x.png"), "file:///somewhere/x.png");
    EXPECT_THROW(PathUtils::documentsPath(), KivelError);
    EXPECT_THROW(PathUtils::cachePath(), KivelError);
    EXPECT_THROW(PathUtils::speechCachePath(), KivelError);
}
