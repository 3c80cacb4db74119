#pragma once
#include <QByteArray>

class QImage;

// Writes a picture as PNG quickly: Qt's writer tries every row filter at the strongest
// setting, which takes seconds for the tall pictures a chat screenshot makes. Opaque pictures
// are stored as RGB, others as RGBA (not premultiplied, as PNG wants). Empty on failure.
namespace PngEncoder {
QByteArray encode(const QImage& image);
}
