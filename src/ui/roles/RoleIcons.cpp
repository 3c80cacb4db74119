#include "ui/roles/RoleIcons.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {
const QHash<QString, const char*>& paths()
{
    static const QHash<QString, const char*> p{
        {"search", "<circle cx='10.5' cy='10.5' r='6' fill='none' stroke='C' stroke-width='2'/><path d='M15 15 L20 20' stroke='C' stroke-width='2.2' stroke-linecap='round'/>"},
        {"add", "<path d='M12 5 V19 M5 12 H19' stroke='C' stroke-width='2.2' stroke-linecap='round'/>"},
        {"close", "<path d='M6 6 L18 18 M18 6 L6 18' stroke='C' stroke-width='2.2' stroke-linecap='round'/>"},
        {"more", "<circle cx='12' cy='5.5' r='1.8' fill='C'/><circle cx='12' cy='12' r='1.8' fill='C'/><circle cx='12' cy='18.5' r='1.8' fill='C'/>"},
        {"people", "<circle cx='9' cy='8.5' r='3.2' fill='none' stroke='C' stroke-width='1.8'/><path d='M3 19 C3 15.5 6 14 9 14 C12 14 15 15.5 15 19' fill='none' stroke='C' stroke-width='1.8' stroke-linecap='round'/><circle cx='16.5' cy='9' r='2.6' fill='none' stroke='C' stroke-width='1.6'/><path d='M16 13.6 C19 13.6 21 15 21 18' fill='none' stroke='C' stroke-width='1.6' stroke-linecap='round'/>"},
        {"chat", "<path d='M4 5 H20 V16 H9 L5 19.5 V16 H4 Z' fill='none' stroke='C' stroke-width='1.9' stroke-linejoin='round'/>"},
        {"star", "<path d='M12 3.5 L14.6 9 L20.5 9.6 L16 13.6 L17.3 19.5 L12 16.5 L6.7 19.5 L8 13.6 L3.5 9.6 L9.4 9 Z' fill='C'/>"},
        {"starOutline", "<path d='M12 3.5 L14.6 9 L20.5 9.6 L16 13.6 L17.3 19.5 L12 16.5 L6.7 19.5 L8 13.6 L3.5 9.6 L9.4 9 Z' fill='none' stroke='C' stroke-width='1.7' stroke-linejoin='round'/>"},
        {"image", "<rect x='3.5' y='5' width='17' height='14' rx='2' fill='none' stroke='C' stroke-width='1.8'/><circle cx='9' cy='10' r='1.7' fill='C'/><path d='M4.5 17.5 L10 12.5 L13.5 15.5 L16 13 L20 17' fill='none' stroke='C' stroke-width='1.8' stroke-linejoin='round'/>"},
        {"camera", "<path d='M4 8 H8 L9.5 5.5 H14.5 L16 8 H20 V19 H4 Z' fill='none' stroke='C' stroke-width='1.8' stroke-linejoin='round'/><circle cx='12' cy='13' r='3.3' fill='none' stroke='C' stroke-width='1.8'/>"},
        {"sparkle", "<path d='M12 3 L13.8 10.2 L21 12 L13.8 13.8 L12 21 L10.2 13.8 L3 12 L10.2 10.2 Z' fill='C'/>"},
        {"upload", "<path d='M12 16 V5 M7.5 9.5 L12 5 L16.5 9.5' fill='none' stroke='C' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/><path d='M5 15 V19 H19 V15' fill='none' stroke='C' stroke-width='2' stroke-linecap='round'/>"},
        {"qr", "<rect x='4' y='4' width='6' height='6' fill='none' stroke='C' stroke-width='1.8'/><rect x='14' y='4' width='6' height='6' fill='none' stroke='C' stroke-width='1.8'/><rect x='4' y='14' width='6' height='6' fill='none' stroke='C' stroke-width='1.8'/><path d='M14 14 H16 V16 H14 Z M18 18 H20 V20 H18 Z M18 14 H20 V16 H18 Z M14 18 H16 V20 H14 Z' fill='C'/>"},
        {"info", "<circle cx='12' cy='12' r='8.5' fill='none' stroke='C' stroke-width='1.8'/><path d='M12 11 V16.5' stroke='C' stroke-width='2' stroke-linecap='round'/><circle cx='12' cy='7.8' r='1.2' fill='C'/>"},
        {"delete", "<path d='M5 7 H19 M9 7 V4.5 H15 V7 M7 7 L8 20 H16 L17 7' fill='none' stroke='C' stroke-width='1.8' stroke-linejoin='round'/>"},
        {"edit", "<path d='M5 19 L5.8 15.2 L15.5 5.5 L18.5 8.5 L8.8 18.2 Z' fill='none' stroke='C' stroke-width='1.8' stroke-linejoin='round'/>"},
        {"check", "<path d='M5 12.5 L10 17.5 L19 7' fill='none' stroke='C' stroke-width='2.2' stroke-linecap='round' stroke-linejoin='round'/>"},
        {"paste", "<rect x='6' y='5' width='12' height='15' rx='1.5' fill='none' stroke='C' stroke-width='1.8'/><rect x='9' y='3.5' width='6' height='3' rx='1' fill='C'/>"},
        {"wand", "<path d='M4 20 L15 9' stroke='C' stroke-width='2.2' stroke-linecap='round'/><path d='M17 3 L17.8 5.2 L20 6 L17.8 6.8 L17 9 L16.2 6.8 L14 6 L16.2 5.2 Z M20 11 L20.5 12.5 L22 13 L20.5 13.5 L20 15 L19.5 13.5 L18 13 L19.5 12.5 Z' fill='C'/>"},
        {"globe", "<circle cx='12' cy='12' r='8.5' fill='none' stroke='C' stroke-width='1.8'/><path d='M3.5 12 H20.5 M12 3.5 C9 7 9 17 12 20.5 C15 17 15 7 12 3.5' fill='none' stroke='C' stroke-width='1.6'/>"},
        {"json", "<path d='M9 4 C6 4 7 9 5 12 C7 15 6 20 9 20 M15 4 C18 4 17 9 19 12 C17 15 18 20 15 20' fill='none' stroke='C' stroke-width='1.8' stroke-linecap='round'/>"},
        {"face", "<circle cx='12' cy='9' r='4' fill='none' stroke='C' stroke-width='1.8'/><path d='M4.5 20 C4.5 15.5 8 14 12 14 C16 14 19.5 15.5 19.5 20' fill='none' stroke='C' stroke-width='1.8' stroke-linecap='round'/>"},
    };
    return p;
}
}

QIcon RoleIcons::icon(const QString& name, const QColor& color, int px)
{
    const char* body = paths().value(name, nullptr);
    if (!body) return QIcon();
    QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>%1</svg>").arg(QString::fromLatin1(body));
    svg.replace(QStringLiteral("'C'"), QStringLiteral("'%1'").arg(color.name(QColor::HexRgb)));
    QSvgRenderer r(svg.toUtf8());
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setOpacity(color.alphaF());
    r.render(&p);
    p.end();
    return QIcon(pm);
}
