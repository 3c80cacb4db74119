#pragma once
#include <QImage>

// A Gaussian blur of a whole picture, drawn on black, for the pages that lay a blurred role
// picture behind their content.
class ImageBlur {
public:
    ImageBlur() = delete;
    static QImage gaussian(const QImage& source, double sigma);
};
