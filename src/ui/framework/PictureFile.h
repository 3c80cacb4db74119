#pragma once
// A picture the application ships, read in the format it is known to be in. Qt asked for a
// file, even with its format named, first offers it to every image-format plugin (loading
// each plugin and the codec libraries under it) before its own PNG reader; told not to guess,
// it goes straight to the reader of the named format.
#include <QImage>
#include <QImageReader>
#include <QString>

class PictureFile {
public:
    static QImage read(const QString& path, const char* format)
    {
        QImageReader reader(path, format);
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }
};
