// The chat list's cloud import button draws its whole picture inside itself (the "☁" glyph it
// showed was cut by the bar's 21-pixel button).
#include "ChatListFixture.h"

#include "core/util/ColorContrast.h"

#include <QImage>

TEST_F(ChatListFixture, TheCloudImportButtonShowsItsWholePicture)
{
    StorageService().setCloudChatSyncEnabled(true);
    start();
    auto* cloud = page()->findChild<QToolButton*>(QStringLiteral("chatCloudImport"));
    ASSERT_TRUE(cloud);
    ASSERT_TRUE(cloud->isVisible());
    EXPECT_EQ(cloud->toolTip(), "Import");
    const QImage img = cloud->grab().toImage();
    const QColor ground = img.pixelColor(0, 0);
    QRect drawn;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (ColorContrast::ratio(img.pixelColor(x, y), ground) > 1.5) drawn |= QRect(x, y, 1, 1);
    ASSERT_FALSE(drawn.isEmpty()) << "nothing drawn";
    const QRect inside = img.rect().adjusted(1, 1, -1, -1);
    EXPECT_TRUE(inside.contains(drawn)) << "the picture reaches the button's edge: " << drawn.x() << "," << drawn.y() << " "
                                        << drawn.width() << "x" << drawn.height() << " in " << img.width() << "x" << img.height();
    // As large as its neighbours in the bar, whatever the font.
    auto* search = page()->findChild<QWidget*>(QStringLiteral("chatSearch"));
    ASSERT_TRUE(search);
    EXPECT_EQ(cloud->height(), search->height());
}

// The import is offered only while cloud sync is switched on: from the first frame, and again
// when the list shows after the switch changed elsewhere (the cloud page).
TEST_F(ChatListFixture, TheCloudImportShowsOnlyWhileCloudSyncIsOn)
{
    start();
    auto* cloud = page()->findChild<QToolButton*>(QStringLiteral("chatCloudImport"));
    ASSERT_TRUE(cloud);
    EXPECT_FALSE(cloud->isVisibleTo(page())) << "offered with cloud sync off";
    StorageService().setCloudChatSyncEnabled(true);
    auto over = nav()->push([] { return new QWidget; });
    QCoreApplication::processEvents();
    nav()->pop();
    ASSERT_TRUE(waitUntil([] { return page()->isVisible(); }));
    EXPECT_TRUE(cloud->isVisibleTo(page()));
    StorageService().setCloudChatSyncEnabled(false);
    auto again = nav()->push([] { return new QWidget; });
    QCoreApplication::processEvents();
    nav()->pop();
    ASSERT_TRUE(waitUntil([] { return page()->isVisible(); }));
    EXPECT_FALSE(cloud->isVisibleTo(page()));
}
