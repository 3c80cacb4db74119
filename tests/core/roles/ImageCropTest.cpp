/*
 * Follows a cropped picture through scaling to a box, encoding as PNG or JPEG by the source path's
 * ending, and saving to a temporary file. The steps are called separately on data made in memory,
 * and the source paths serve only for their endings.
 */
#include "core/roles/ImageCrop.h"

#include "core/common/AppPaths.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

namespace {
QByteArray png(int w, int h, QColor c = Qt::red)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}
}

TEST(ImageCrop, ScalesUntilTheResultTouchesTheBox)
{
    struct Case {
        QSize in;
        int maxW, maxH;
        QSize out;
    };
    // The smaller ratio wins: 1000x600 in 3840x2160 gives 3.84 and 3.6, so the result is
    // 3600x2160. A picture smaller than the box is enlarged.
    const Case cases[] = {
        {{300, 300}, 512, 512, {512, 512}},
        {{2000, 2000}, 512, 512, {512, 512}},
        {{1000, 600}, 3840, 2160, {3600, 2160}},
        {{3, 2}, 5, 5, {5, 3}}, // 3.33 -> 3, halves away from zero
    };
    for (const Case& c : cases) EXPECT_EQ(ImageCrop::targetSize(c.in, c.maxW, c.maxH), c.out) << c.in.width();
}

TEST(ImageCrop, EncodesByTheSourcePathsEnding)
{
    const QByteArray cropped = png(300, 300);
    const QByteArray asPng = ImageCrop::finish(cropped, "/x/Pic.PnG", 512, 512);
    EXPECT_TRUE(asPng.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(asPng).size(), QSize(512, 512));
    // "/x/png" has no dot, so it counts as no PNG ending and gives a JPEG.
    for (const char* path : {"/x/a.webp", "/x/a.gif", "/x/a.jpg", "/x/png"}) {
        const QByteArray out = ImageCrop::finish(cropped, path, 512, 512);
        EXPECT_TRUE(out.startsWith("\xFF\xD8")) << path;
        const QImage img = QImage::fromData(out);
        EXPECT_EQ(img.size(), QSize(512, 512));
        EXPECT_FALSE(img.hasAlphaChannel()) << "a circular frame still gives a full square";
    }
    // Bytes that do not decode come back unchanged, even for a .png path.
    EXPECT_EQ(ImageCrop::finish("not a picture", "/a.png", 512, 512), QByteArray("not a picture"));
}

TEST(ImageCrop, WritesANewFileInTheTemporaryFolder)
{
    // "abc" is no picture, so the ending can only come from the path, in lower case.
    const QString p1 = ImageCrop::writeResult("abc", "/a.PNG");
    EXPECT_TRUE(QFileInfo(p1).fileName().startsWith("crop_"));
    EXPECT_TRUE(p1.endsWith(".png"));
    EXPECT_EQ(QFileInfo(p1).absolutePath(), QFileInfo(AppPaths::tempDir()).absoluteFilePath());
    EXPECT_TRUE(ImageCrop::writeResult("abc", "/a.jpeg").endsWith(".jpg"));
}
