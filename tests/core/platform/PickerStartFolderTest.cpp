#include "core/platform/PickerStartFolder.h"

#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Kind = PickerStartFolder::Kind;

// An open chooser starts where the user keeps such files, never in the program's working folder.
TEST(PickerStartFolder, AChooserStartsWhereTheUserKeepsSuchFiles)
{
    TestReset::resetAll();
    QTemporaryDir work;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    QDir(pictures).removeRecursively();
    QDir(videos).removeRecursively();

    // No folder of the kind on this desktop: the downloads folder.
    for (Kind k : {Kind::file, Kind::picture, Kind::video}) EXPECT_EQ(PickerStartFolder::forKind(k), AppPaths::downloadsDir());
    // The desktop's pictures folder: pictures, and videos too while there is no videos folder.
    ASSERT_TRUE(QDir().mkpath(pictures));
    EXPECT_EQ(PickerStartFolder::forKind(Kind::picture), pictures);
    EXPECT_EQ(PickerStartFolder::forKind(Kind::video), pictures);
    ASSERT_TRUE(QDir().mkpath(videos));
    EXPECT_EQ(PickerStartFolder::forKind(Kind::video), videos);
    EXPECT_EQ(PickerStartFolder::forKind(Kind::file), AppPaths::downloadsDir());
    // A folder the caller names wins.
    EXPECT_EQ(PickerStartFolder::forKind(Kind::picture, "/somewhere/named"), "/somewhere/named");

    // The folder of the last pick of the same kind, while it exists.
    QTemporaryDir album;
    PickerStartFolder::picked(Kind::picture, album.filePath("cat.png"));
    EXPECT_EQ(PickerStartFolder::forKind(Kind::picture), album.path());
    EXPECT_EQ(PickerStartFolder::forKind(Kind::file), AppPaths::downloadsDir()) << "other kinds keep their own";
    PickerStartFolder::picked(Kind::picture, QString()); // a cancelled chooser changes nothing
    EXPECT_EQ(PickerStartFolder::forKind(Kind::picture), album.path());
    const QString gone = album.path();
    album.remove();
    EXPECT_EQ(PickerStartFolder::forKind(Kind::picture), pictures) << gone.toStdString() << " no longer exists";

    for (Kind k : {Kind::file, Kind::picture, Kind::video}) EXPECT_NE(PickerStartFolder::forKind(k), QDir::currentPath());
    QDir::setCurrent(before);
}

// A desktop that makes no folder of a kind names the home folder for it: a chooser of that kind
// then starts where the chooser of any file does, not among everything the home folder holds.
TEST(PickerStartFolder, TheHomeFolderIsNeverAKindsFolder)
{
    TestReset::resetAll();
    // The desktop's own answer: Qt's test mode does not read the user's folder list.
    QStandardPaths::setTestModeEnabled(false);
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir fakeHome, fakeConfig;
    qputenv("HOME", QFile::encodeName(fakeHome.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fakeConfig.path()));
    QFile dirs(fakeConfig.path() + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"$HOME\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n");
    dirs.close();
    EXPECT_EQ(QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)), QDir::home()) << "the desktop names the home folder";
    for (Kind k : {Kind::picture, Kind::video}) {
        EXPECT_EQ(PickerStartFolder::desktopFolder(k), QString());
        EXPECT_EQ(PickerStartFolder::forKind(k), AppPaths::downloadsDir());
    }
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", config);
    QStandardPaths::setTestModeEnabled(true);
}
