/*
 * Checks what an image preview and the picture class behind it show for local files, web addresses
 * and empty sources. Most checks draw the widget into an image and compare single pixels with the
 * expected colour, within a tolerance. Web pictures come from a fake server that also counts
 * requests, which shows what was fetched and what was not. Loading goes through stages (rest,
 * request, placeholder, fade, picture), and the longest test walks through them in that order.
 */
#include "MediaUiSupport.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"
#include "ui/media/BackgroundImage.h"
#include "ui/media/UrlImagePreview.h"
#include "ui/shell/AppTheme.h"

#include <QBuffer>
#include <QPainter>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace {
using Shown = BackgroundPicture::Shown;

// A 16 x 16 picture of one colour, encoded in memory. It is returned as a std::string because that
// is what the fake server's body takes.
std::string pngBytes(QColor color)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(color);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out.toStdString();
}
}

using UrlImagePreviewTest = MediaTest;

TEST_F(UrlImagePreviewTest, LongAddressesKeepTheirEnds)
{
    // 24 characters of address and 16 of filling make 40, the longest text that is left whole.
    const QString forty = "https://cdn.example.com/" + QString(16, 'x');
    ASSERT_EQ(forty.size(), 40);
    const QString fortyOne = forty + "y";
    EXPECT_EQ(UrlImagePreview::shortened(forty), forty);
    // One character more and the middle goes: 18 + 3 + 18 = 39 characters, with five of the 41
    // dropped.
    EXPECT_EQ(UrlImagePreview::shortened(fortyOne), fortyOne.left(18) + "..." + fortyOne.right(18));
    EXPECT_EQ(UrlImagePreview::shortened(""), "");
}

TEST_F(UrlImagePreviewTest, AnEmptySourceTakesNoSpace)
{
    QWidget host;
    auto* col = new QVBoxLayout(&host);
    auto* preview = new UrlImagePreview(32, "Preview:", &host);
    col->addWidget(preview);
    host.show();
    // The window is shown, so the preview can only be invisible because it hid itself.
    EXPECT_FALSE(preview->isVisible());
    EXPECT_EQ(preview->sizeHint(), QSize(0, 0));
    preview->setReference(storedPicture("bg.png", Qt::green));
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->sizeHint().height(), 32);
    preview->setReference("");
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(UrlImagePreviewTest, TheThumbnailShowsThePictureOrWhyNot)
{
    UrlImagePreview preview(32, "Preview:");
    preview.resize(300, 32);
    preview.show();
    const QString stored = storedPicture("bg.png", QColor(10, 200, 40));
    preview.setReference(stored);
    EXPECT_EQ(preview.thumbnail()->shown(), Shown::picture);
    // The middle of the 32-pixel thumbnail. Checks at (3, 3) look near its corner instead, clear
    // of the icon, to see the background colour.
    EXPECT_TRUE(near(preview.grab().toImage().pixelColor(16, 16), QColor(10, 200, 40)));
    // The tooltip holds the whole reference, even where the label would shorten it.
    EXPECT_EQ(preview.toolTip(), stored);

    // Deleted while shown: the next drawing shows the broken picture on the error colours.
    QFile::remove(PathUtils::getAbsolutePath(stored));
    EXPECT_EQ(preview.thumbnail()->shown(), Shown::error);
    EXPECT_TRUE(near(preview.grab().toImage().pixelColor(3, 3), AppTheme::color(AppTheme::scheme().errorContainer)));
}

TEST_F(UrlImagePreviewTest, AWebPictureLoadsBehindThePlaceholder)
{
    FakeHttpServer server;
    FakeResponse png;
    png.contentType = "image/png";
    png.body = pngBytes(QColor(220, 120, 10));
    // Holds the answer back long enough for the placeholder to be seen.
    png.delayMs = 300;
    server.reply("GET", "/bg.png", png);
    server.reply("GET", "/missing.png", FakeResponse{404, "text/plain", "no"});
    UrlImagePreview preview(32, "Preview:");
    preview.resize(300, 32);
    preview.show();
    // An address being typed is fetched only once it rests.
    for (const char* typed : {"/b", "/bg", "/bg."})
        preview.setReference(server.url(typed));
    preview.setReference(server.url("/bg.png"));
    EXPECT_TRUE(preview.isWaiting());
    EXPECT_TRUE(near(preview.grab().toImage().pixelColor(3, 3), AppTheme::color(AppTheme::scheme().surfaceContainerHighest)));
    ASSERT_TRUE(waitUntil([&] { return !preview.isWaiting(); }, 3000));
    preview.grab(); // the first drawing asks for the picture
    EXPECT_EQ(preview.thumbnail()->shown(), Shown::placeholder);
    EXPECT_TRUE(near(preview.grab().toImage().pixelColor(3, 3), AppTheme::color(AppTheme::scheme().surfaceContainerHighest)));
    // Hold the fade where it starts, whatever the load of the machine.
    const QMetaObject::Connection hold = QObject::connect(preview.thumbnail(), &BackgroundPicture::changed, [&] {
        if (QVariantAnimation* f = preview.thumbnail()->fade(); f && f->state() == QAbstractAnimation::Running) f->pause();
    });
    ASSERT_TRUE(waitUntil([&] { return preview.thumbnail()->shown() == Shown::picture; }, 5000));
    // Otherwise the same slot could pause the fade again after the resume below.
    QObject::disconnect(hold);
    EXPECT_EQ(server.requestCount(), 1u) << "the prefixes typed on the way were never fetched";

    // The arriving picture fades in while the placeholder fades out.
    const QColor picture(220, 120, 10), placeholder = AppTheme::color(AppTheme::scheme().surfaceContainerHighest);
    ASSERT_TRUE(preview.thumbnail()->isFading());
    QVariantAnimation* fade = preview.thumbnail()->fade();
    EXPECT_EQ(fade->duration(), 300);
    // Half of the 300 ms. The fade is paused, so it stays at this point while the widget is drawn.
    fade->setCurrentTime(150);
    const QColor halfway = preview.grab().toImage().pixelColor(16, 16);
    EXPECT_FALSE(near(halfway, picture)) << "half way the picture is still faint";
    EXPECT_FALSE(near(halfway, placeholder)) << "and the placeholder half gone";
    fade->resume();
    ASSERT_TRUE(waitUntil([&] { return !preview.thumbnail()->isFading(); }, 3000));
    EXPECT_TRUE(near(preview.grab().toImage().pixelColor(16, 16), picture));

    // A picture already at hand is drawn at once.
    BackgroundPicture again;
    // A second object with the same address shows the picture straight away, so what was fetched
    // is not tied to the object that asked for it.
    again.setSource(server.url("/bg.png"));
    EXPECT_EQ(again.shown(), Shown::picture);
    QImage drawn(32, 32, QImage::Format_RGB32);
    drawn.fill(Qt::black);
    QPainter p(&drawn);
    again.paint(p, drawn.rect());
    // Painting has to be finished before the pixels are read.
    p.end();
    EXPECT_FALSE(again.isFading());
    EXPECT_TRUE(near(drawn.pixelColor(16, 16), picture));

    // The server answers this one with 404, which must end in the error view.
    preview.setReference(server.url("/missing.png"));
    ASSERT_TRUE(waitUntil([&] { return !preview.isWaiting() && preview.thumbnail()->shown() == Shown::error; }, 5000));
}

TEST_F(UrlImagePreviewTest, OnlyWebAddressesGoToTheNetwork)
{
    FakeHttpServer server;
    // Any path would get a good picture, so a source that did reach the server would not go
    // unnoticed.
    server.reply("GET", "*", FakeResponse{200, "image/png", pngBytes(Qt::red)});
    BackgroundPicture picture;
    for (const QString& source : {QString("ftp://127.0.0.1:%1/a.png").arg(server.port()), QString("HTTP://127.0.0.1:%1/a.png").arg(server.port())}) {
        picture.setSource(source);
        EXPECT_EQ(picture.shown(), Shown::error) << source.toStdString() << ": read as a missing local file";
    }
    // Gives a request that was started late time to reach the server before they are counted.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(UrlImagePreviewTest, BackgroundImageDrawsNothingForAnEmptySource)
{
    BackgroundImage image;
    image.picture()->setPlaceholder({"image", "outline", "surfaceContainerHighest"});
    image.picture()->setErrorView({"broken_image", "error", "errorContainer"});
    image.resize(50, 50);
    image.setAttribute(Qt::WA_TranslucentBackground);
    EXPECT_EQ(image.shown(), Shown::nothing);
    QImage drawn(50, 50, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    // Only children are drawn, without the window background, so any colour in the image comes
    // from the widget itself.
    image.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(drawn.pixelColor(25, 25).alpha(), 0) << "neither placeholder nor error view";
    image.setSource(storedPicture("p.png", Qt::blue, {100, 20}));
    image.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(near(drawn.pixelColor(25, 25), Qt::blue)) << "a wide picture covers a square area";
    // Tells covering from fitting: 100 x 20 scaled to cover 50 x 50 becomes 250 x 50 and is cut at
    // the sides. Fitted inside it would be 50 x 10, from y = 20 to 30, and this pixel near the top
    // would stay empty.
    EXPECT_TRUE(near(drawn.pixelColor(25, 2), Qt::blue));
}
