#include "core/roles/PngProcessor.h"
#include "core/roles/RoleCardImport.h"
#include "core/common/KivelError.h"
#include "core/util/UntrustedImage.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray chunk(const QByteArray& type, const QByteArray& data)
{
    return be32(quint32(data.size())) + type + data + be32(PngProcessor::crc32(type + data));
}

QByteArray pngOf(const QImage& image)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "png");
    return out;
}

QByteArray smallPng()
{
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(Qt::red);
    return pngOf(img);
}

const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);

QByteArray ihdr(quint32 w, quint32 h)
{
    return chunk("IHDR", be32(w) + be32(h) + QByteArray("\x08\x02\x00\x00\x00", 5));
}

// The 47-byte file of the report: a text chunk that claims 1.8 GB in a file that ends at once.
QByteArray hugeTextClaim()
{
    return kSignature + ihdr(1, 1) + be32(1800000000u) + "tEXtchara" + QByteArray(1, '\0');
}

long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

TEST(UntrustedImage, PngChunkWalk)
{
    const QByteArray good = smallPng();
    const qsizetype iend = good.lastIndexOf("IEND") - 4;
    struct Case {
        const char* what;
        QByteArray bytes;
        bool sound;
    };
    const Case cases[] = {
        {"a whole PNG", good, true},
        {"bytes after IEND", good + "trailing", true},
        {"not a PNG at all", QByteArray("\xFF\xD8\xFF\xE0 jpeg-ish"), true},
        {"cut inside the data", good.left(good.size() - 20), false},
        {"no IEND", good.left(iend), false},
        {"a chunk claiming 1.8 GB", hugeTextClaim(), false},
        {"a length above 2^31 - 1", kSignature + ihdr(1, 1) + be32(0x80000000u) + "tEXt" + QByteArray(64, 'x'), false},
        {"signature only", kSignature, false},
    };
    for (const Case& c : cases) EXPECT_EQ(UntrustedImage::pngStructureIsSound(c.bytes), c.sound) << c.what;
}

TEST(UntrustedImage, AHugeChunkClaimIsRefusedWithoutAllocating)
{
    const long before = maxRssKb();
    QString why;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(UntrustedImage::decode(hugeTextClaim(), "png", QSize(), &why).isNull());
    EXPECT_EQ(why, QStringLiteral("The PNG file is damaged"));
    EXPECT_FALSE(PngProcessor::decodesAsPng(hugeTextClaim()));
    EXPECT_THROW(RoleCardImport::readPngCard(hugeTextClaim()), KivelError);
    // The decoder used to reserve the claimed 1.8 GB before it found the file too short.
    EXPECT_LT(maxRssKb() - before, 200 * 1024);
}

TEST(UntrustedImage, CapsPixelsAndBytes)
{
    // A header claiming 20000 x 20000 pixels (1.6 GB decoded) over a few bytes of data.
    const QByteArray wide = kSignature + ihdr(20000, 20000) + chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))
        + chunk("IEND", QByteArray());
    const long before = maxRssKb();
    QString why;
    EXPECT_TRUE(UntrustedImage::decode(wide, nullptr, QSize(), &why).isNull());
    EXPECT_TRUE(why.contains(QStringLiteral("20000 x 20000"))) << why.toStdString();
    EXPECT_LT(maxRssKb() - before, 200 * 1024);

    QByteArray big = smallPng();
    big += QByteArray(int(UntrustedImage::kMaxBytes), 'x');
    EXPECT_TRUE(UntrustedImage::decode(big, nullptr, QSize(), &why).isNull());
    EXPECT_TRUE(why.contains(QStringLiteral("32 MB"))) << why.toStdString();
}

TEST(UntrustedImage, DecodesOrdinaryPicturesAtMostAtTheAskedSize)
{
    QImage img(400, 200, QImage::Format_RGB32);
    img.fill(Qt::blue);
    const QByteArray png = pngOf(img);
    EXPECT_EQ(UntrustedImage::decode(png).size(), QSize(400, 200));
    EXPECT_EQ(UntrustedImage::decode(png, "png", QSize(100, 100)).size(), QSize(100, 50));
    EXPECT_EQ(UntrustedImage::decode(png, nullptr, QSize(800, 800)).size(), QSize(400, 200)); // never enlarged
    QString why;
    EXPECT_TRUE(UntrustedImage::decode(QByteArray("not a picture"), nullptr, QSize(), &why).isNull());
    EXPECT_TRUE(why.startsWith(QStringLiteral("The picture cannot be decoded"))) << why.toStdString();
}
