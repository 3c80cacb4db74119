#pragma once
#include <QColor>
#include <QIcon>
#include <QString>

// Line icons of the role pages, drawn from small SVG paths so they look the same on every
// desktop whatever fonts are installed.
class RoleIcons {
public:
    // Names: search, add, close, more, people, chat, star, starOutline, image, camera, sparkle,
    // upload, qr, info, delete, edit, check, paste, wand.
    static QIcon icon(const QString& name, const QColor& color = QColor(255, 255, 255, 204), int px = 48);
};
