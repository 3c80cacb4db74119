#pragma once
// Small pictures made on the spot, and a chunk splicer for building unusual PNG files.
#include "core/roles/PngProcessor.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

inline QByteArray encodeImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QImage sampleImage(int w = 4, int h = 3)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(40 * x, 60 * y, 200));
    return image;
}

inline QByteArray samplePng() { return encodeImage(sampleImage(), "png"); }

// One raw chunk of any type with its CRC.
inline QByteArray rawChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray out;
    const quint32 n = quint32(data.size());
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    out.append(type).append(data);
    const quint32 crc = PngProcessor::crc32(type + data);
    out.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    return out;
}

inline QByteArray textChunk(const QByteArray& keyword, const QByteArray& text)
{
    return rawChunk("tEXt", keyword + QByteArray(1, '\0') + text);
}

// The PNG with `chunks` inserted right after IHDR (before the image data).
inline QByteArray withChunksAfterHeader(const QByteArray& png, const QByteArray& chunks)
{
    const qsizetype ihdrEnd = 8 + 8 + 13 + 4;
    return png.left(ihdrEnd) + chunks + png.mid(ihdrEnd);
}

// The PNG with its IEND chunk (always the last 12 bytes of a Qt-written PNG) removed.
inline QByteArray withoutIend(const QByteArray& png) { return png.left(png.size() - 12); }

// What libpng makes of the text chunks: a chunk with a wrong CRC is dropped by the reader.
inline QString decoderText(const QByteArray& png, const QString& key)
{
    return QImage::fromData(png, "png").text(key);
}

inline bool decodes(const QByteArray& png)
{
    return !QImage::fromData(png, "png").isNull();
}
