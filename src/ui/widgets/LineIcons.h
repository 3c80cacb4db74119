#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Small line icons drawn from built-in vector shapes, so they look the same whatever fonts the
// system has: search, add, key, link, chat, embedding, edit, delete, close, restore, sweep,
// home, minimize, fullscreen, heart, check, drag, resize, copy, more, upload, download,
// settings, eye, paste, star, star_filled, web, web_off, sparkle, image, save, clear_all,
// livepage, camera, user, book, clipboard, code, calendar, sliders, activity, refresh, info,
// error, cross, notebook.
class LineIcons {
public:
    static QPixmap pixmap(const QString& name, const QColor& color, int size = 18);
    static QIcon icon(const QString& name, const QColor& color, int size = 18);
};
