#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Small line icons drawn from built-in vector shapes, so they look the same whatever fonts the
// system has (the names are those of the shape table in LineIcons.cpp). Drawn pictures are
// kept, so asking again for the same icon costs nothing.
class LineIcons {
public:
    static QPixmap pixmap(const QString& name, const QColor& color, int size = 18);
    static QIcon icon(const QString& name, const QColor& color, int size = 18);
};
