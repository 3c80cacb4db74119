#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// What happens to a cut-out picture before it is stored: scaled until it touches a box,
// resampled by nearest neighbour, re-encoded, written as a new temporary file.
class ImageCrop {
public:
    // The picture's size times min(maxW / w, maxH / h), each side rounded half away from zero.
    static QSize targetSize(const QSize& picture, int maxWidth, int maxHeight);
    // True when the result is written as PNG (the source path ends ".png", any case).
    static bool keepsPng(const QString& sourcePath);
    // Scales and re-encodes `cropped` (bytes the crop view gave); bytes that do not decode
    // are given back unchanged.
    static QByteArray finish(const QByteArray& cropped, const QString& sourcePath, int maxWidth, int maxHeight);
    // Writes "crop_<ms>.png|jpg" into the temporary folder; gives its path. Throws KivelError.
    static QString writeResult(const QByteArray& bytes, const QString& sourcePath);
};
