#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Small line icons drawn from built-in vector shapes, so they look the same whatever fonts the
// system has: search, add, key, link, chat, embedding, edit, delete, close, restore, sweep,
// home, minimize, fullscreen, heart, check, drag, resize, person_off, font, settings, star,
// starOutline, back, refresh, info, save, clearAll, error, more, cross, checkCircle,
// expandMore, expandLess, notebook.
class LineIcons {
public:
    static QPixmap pixmap(const QString& name, const QColor& color, int size = 18);
    static QIcon icon(const QString& name, const QColor& color, int size = 18);
};
