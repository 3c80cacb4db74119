#include "core/util/PngEncoder.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Every pixel differs from its neighbours, so a channel mixed up or a row filter undone wrongly
// shows in the comparison.
QImage pattern(QImage::Format format, int w, int h, bool translucent)
{
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor((x * 37) % 256, (y * 53) % 256, (x * y + 11) % 256, translucent ? (x + y * 7) % 256 : 255));
    return img;
}
} // namespace

TEST(PngEncoder, DecodesBackToTheSamePixelsAndPassesPngcheck)
{
    struct Case {
        const char* name;
        QImage image;
        bool alpha;
    };
    const Case cases[] = {
        {"opaque", pattern(QImage::Format_RGB32, 67, 41, false), false},
        {"translucent", pattern(QImage::Format_ARGB32, 33, 29, true), true},
        {"premultiplied", pattern(QImage::Format_ARGB32_Premultiplied, 16, 9, true), true},
        {"one pixel", pattern(QImage::Format_RGB32, 1, 1, false), false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray png = PngEncoder::encode(c.image);
        ASSERT_FALSE(png.isEmpty());
        const QImage back = QImage::fromData(png, "PNG");
        ASSERT_EQ(back.size(), c.image.size());
        EXPECT_EQ(back.hasAlphaChannel(), c.alpha) << "opaque pictures are stored without alpha";
        const QImage want = c.image.convertToFormat(QImage::Format_ARGB32);
        const QImage got = back.convertToFormat(QImage::Format_ARGB32);
        int differing = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (want.pixel(x, y) != got.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0);

        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".png");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
        f.close();
        QProcess p;
        p.start("pngcheck", {"-q", path});
        ASSERT_TRUE(p.waitForFinished(10000)) << "pngcheck is missing: run scripts/install-deps.sh";
        EXPECT_TRUE(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) << p.readAllStandardOutput().toStdString();
    }
    EXPECT_TRUE(PngEncoder::encode(QImage()).isEmpty());
}
