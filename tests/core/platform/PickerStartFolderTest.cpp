#include "core/platform/PickerStartFolder.h"

#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"

#include <QDir>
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
