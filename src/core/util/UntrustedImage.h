#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Decoding of pictures that come from outside: card files, web addresses, pasted or picked
// files. An image decoder trusts what the file says about itself; a PNG chunk that claims
// 1.8 GB makes it allocate 1.8 GB before it notices the file is 41 bytes long. So every such
// picture goes through here: a byte cap, a walk of the PNG chunks on the raw bytes before any
// decoding, a pixel cap read from the header, and an allocation limit for the decoder itself.
class UntrustedImage {
public:
    static constexpr qint64 kMaxBytes = 32LL * 1024 * 1024;
    static constexpr qint64 kMaxPixels = 64LL * 1000 * 1000;
    static constexpr int kAllocationLimitMb = 256;

    // True unless the bytes are a PNG whose chunks do not follow one another inside the file
    // up to IEND (a declared length past the end, a length above 2^31 - 1, no IEND).
    static bool pngStructureIsSound(const QByteArray& bytes);
    // The cause a picture of `bytes` bytes is refused for, "The picture is larger than 32 MB",
    // or an empty text when it is within the cap. Every refusal by that cap says it.
    static QString sizeRefusal(qint64 bytes);

    // The decoded picture with its EXIF orientation applied, or a null image when the bytes
    // are refused or do not decode; `why` receives the reason in the UI language. `format`
    // ("png") insists on one format. A valid `fitInto` decodes at most that size (aspect kept);
    // with `fit` Qt::KeepAspectRatioByExpanding, the smallest size that still covers it.
    static QImage decode(const QByteArray& bytes, const char* format = nullptr, QSize fitInto = QSize(),
                         QString* why = nullptr, Qt::AspectRatioMode fit = Qt::KeepAspectRatio);
    // The same for a file; a file larger than kMaxBytes is not read.
    static QImage decodeFile(const QString& path, QSize fitInto = QSize(), QString* why = nullptr,
                             Qt::AspectRatioMode fit = Qt::KeepAspectRatio);
};
