#include "RolesFixture.h"

#include "ui/roles/AvatarWidget.h"
#include "ui/shell/AppTheme.h"

#include <QBuffer>

namespace {
QString pngBase64(QColor c)
{
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(c);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}
QColor centre(const QPixmap& pm) { return pm.toImage().pixelColor(pm.width() / 2, pm.height() / 2); }
}

TEST(AvatarWidget, ReferenceRules)
{
    using S = AvatarWidget::Source;
    struct Case {
        const char* ref;
        S source;
    };
    const Case cases[] = {
        {"", S::defaultPicture},
        {"rel://a.png", S::file},
        {"file:///tmp/a.png", S::file},
        {"rel://base64/a.png", S::file},
        {"data:image/svg+xml,<svg/>", S::inlineData},
        {"xxbase64yy", S::inlineData},
        {"iVBORw0KGgo", S::network},
        {"/home/u/a.png", S::network},
        {"https://x/a.png", S::network},
    };
    for (const Case& c : cases) EXPECT_EQ(AvatarWidget::sourceOf(c.ref), c.source) << c.ref;
    EXPECT_EQ(AvatarWidget::inlineBase64("data:image/png;base64,QUJD"), "QUJD");
    EXPECT_EQ(AvatarWidget::inlineBase64("data:image/png;base64,QUJD base64,REVG"), "QUJD ");
    EXPECT_EQ(AvatarWidget::inlineBase64("QUJD"), "QUJD");
}

TEST_F(RolesFixture, FilesInlineDataAndFailuresDraw)
{
    PathUtils::init();
    const QString red = pictureFile("red.png");
    const QPixmap fallback = AvatarWidget::defaultPixmap();
    AvatarWidget w("rel://red.png", 40);
    EXPECT_EQ(centre(w.currentPixmap()), QColor(40, 120, 200));
    AvatarWidget missing("rel://nope.png", 40);
    EXPECT_EQ(missing.currentPixmap().cacheKey(), fallback.cacheKey());
    AvatarWidget bare(red, 40); // a bare path counts as a web address and fails
    bare.currentPixmap();
    ASSERT_TRUE(waitUntil([&] { return !bare.isLoading(); }));
    EXPECT_EQ(bare.currentPixmap().cacheKey(), fallback.cacheKey());
    AvatarWidget svg("data:image/svg+xml,<svg/>", 40);
    EXPECT_EQ(svg.currentPixmap().cacheKey(), fallback.cacheKey());

    AvatarWidget inl("data:image/png;base64," + pngBase64(Qt::green), 40);
    const qint64 key = inl.currentPixmap().cacheKey();
    inl.currentPixmap();
    inl.update();
    EXPECT_EQ(inl.decodeCount(), 1) << "a redraw decodes nothing";
    EXPECT_EQ(inl.currentPixmap().cacheKey(), key) << "the same picture object is handed out";
    inl.setAvatar("data:image/png;base64," + pngBase64(Qt::blue));
    EXPECT_EQ(centre(inl.currentPixmap()), QColor(Qt::blue));
    EXPECT_EQ(inl.decodeCount(), 2);
}

TEST_F(RolesFixture, TheDefaultPictureTakesTheThemeColour)
{
    for (quint32 seed : {0xFFD4AF37u, 0xFF0EA5E9u, 0xFFE11D48u}) {
        SCOPED_TRACE(seed);
        AppTheme::apply(seed);
        const QImage img = AvatarWidget::defaultPixmap().toImage();
        ASSERT_FALSE(img.isNull());
        const QColor disc = img.pixelColor(img.width() / 2, img.height() * 30 / 256); // above the letter
        const QColor ground = img.pixelColor(2, 2);
        const QColor primary = AppTheme::color(AppTheme::scheme().primary);
        EXPECT_LE(std::abs(disc.red() - primary.red()) + std::abs(disc.green() - primary.green()) + std::abs(disc.blue() - primary.blue()), 6);
        EXPECT_EQ(ground, QColor(43, 43, 58)) << "the ground stays";
    }
    AppTheme::apply(0xFFD4AF37u);
}
