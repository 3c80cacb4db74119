// Build step: the application's picture scaled to the icon theme's sizes, written as
// OUT/hicolor/<n>x<n>/apps/<name>.png. Usage: kivel_icon_renderer SOURCE.png OUT NAME SIZE...
// A size above the source's is not made (an enlarged picture adds nothing but blur).
#include <QDir>
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SOURCE.png OUT NAME SIZE...\n", argv[0]);
        return 2;
    }
    // Read as what it is: no image plugin is needed for a PNG.
    const QImage source(QString::fromLocal8Bit(argv[1]), "PNG");
    if (source.isNull() || source.width() != source.height()) {
        std::fprintf(stderr, "%s: %s is not a square PNG picture\n", argv[0], argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > source.width()) {
            std::fprintf(stderr, "%s: size %s is not within 1..%d\n", argv[0], argv[i], source.width());
            return 1;
        }
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        const QImage scaled = source.convertToFormat(QImage::Format_ARGB32)
                                  .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!QDir().mkpath(dir) || !scaled.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG")) {
            std::fprintf(stderr, "%s: cannot write the %dx%d icon under %s\n", argv[0], size, size, qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
