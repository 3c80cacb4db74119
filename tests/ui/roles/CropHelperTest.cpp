#include "RolesFixture.h"

#include "ui/roles/CropHelper.h"

#include <QFileInfo>

TEST_F(RolesFixture, CropPageGivesAScaledFileOrNothing)
{
    start();
    const QString src = pictureFile("bg.png", 1000, 600);
    auto task = CropHelper::cropBackground(page(), src, QSize(1000, 600));
    auto* crop = top<CropDialog>();
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->view()->frame().size(), QSizeF(1000, 600)) << "the largest frame of the window's shape";
    crop->save();
    const auto out = runTask(std::move(task));
    ASSERT_TRUE(out);
    EXPECT_TRUE(QFileInfo(*out).fileName().startsWith("crop_"));
    EXPECT_TRUE(out->endsWith(".png"));
    EXPECT_EQ(QImage(*out).size(), QSize(3600, 2160));

    auto closed = CropHelper::cropAvatar(page(), src);
    ASSERT_NE(top<CropDialog>(), nullptr);
    top<CropDialog>()->cancel();
    EXPECT_FALSE(runTask(std::move(closed)));
    EXPECT_FALSE(ToastUtils::isShowing()) << "closing shows no message";

    EXPECT_FALSE(runTask(CropHelper::cropAvatar(page(), "/no/such/file.png")));
    EXPECT_TRUE(ToastUtils::currentText().startsWith("Failed to select image: "));
}
