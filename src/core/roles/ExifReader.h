#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// One EXIF value as text.
struct ExifTag {
    QString ifd;      // "Image", "Exif", "GPS", "Thumbnail"
    quint16 tag = 0;
    QString printable;
};

// A small reader for the TIFF structure of EXIF data (the body of a PNG eXIf chunk, or of a
// JPEG APP1 segment after "Exif\0\0"). Every offset is checked; damaged data gives fewer tags,
// never a crash.
class ExifReader {
public:
    // Tags of IFD0, its Exif and GPS sub-directories and IFD1, in file order.
    // Texts (ASCII, XP* UTF-16 tags, UserComment with its character code) are given as text;
    // other undefined bytes as Latin-1; numbers in decimal, several joined by ", ".
    static QList<ExifTag> read(const QByteArray& tiff);
    // The EXIF data of a PNG (its eXIf chunk); empty when there is none.
    static QList<ExifTag> readPng(const QByteArray& png);
};
