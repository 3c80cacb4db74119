/*
 * Turns an icon name and a colour into a small picture by way of SVG text. A name is looked up in
 * a table of SVG elements, the elements are wrapped in a root that sets the common line style, and
 * a colour placeholder is swapped for the real colour. GlyphIconEngine then makes a pixmap or an
 * icon from that text. Only the pixmap path goes through the application-wide QPixmapCache, keyed
 * by everything the caller can vary plus the screen scale; the icon path builds its SVG text on
 * each call.
 */
#include "ui/widgets/LineIcons.h"

#include "ui/widgets/GlyphIconEngine.h"

#include <QGuiApplication>
#include <QHash>
#include <QPixmapCache>

namespace {
// Gives the SVG elements for a name, without the root element around them. The match is exact and
// case-sensitive. The result is a fragment that relies on the attributes svgOf() puts on the root,
// so it is not a drawing by itself.
QString shape(const QString& name)
{
    static const QHash<QString, QString> shapes{
        {"search", "<circle cx='10.5' cy='10.5' r='6'/><line x1='15' y1='15' x2='20.5' y2='20.5'/>"},
        {"add", "<line x1='12' y1='5' x2='12' y2='19'/><line x1='5' y1='12' x2='19' y2='12'/>"},
        {"key", "<circle cx='8' cy='12' r='4'/><line x1='12' y1='12' x2='21' y2='12'/><line x1='18' y1='12' x2='18' y2='15.5'/><line x1='15' y1='12' x2='15' y2='14.5'/>"},
        {"link", "<path d='M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1'/><path d='M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'/>"},
        {"chat", "<path d='M4 5h16v11H9l-5 4z'/>"},
        {"embedding", "<circle cx='6' cy='12' r='2'/><circle cx='18' cy='6' r='2'/><circle cx='18' cy='18' r='2'/><line x1='8' y1='11' x2='16' y2='7'/><line x1='8' y1='13' x2='16' y2='17'/>"},
        {"edit", "<path d='M4 20l1-4L16 5l3 3L8 19z'/><line x1='14' y1='7' x2='17' y2='10'/>"},
        {"delete", "<path d='M6 7h12l-1 13H7z'/><line x1='4' y1='7' x2='20' y2='7'/><path d='M9 7V4h6v3'/>"},
        {"close", "<line x1='6' y1='6' x2='18' y2='18'/><line x1='18' y1='6' x2='6' y2='18'/>"},
        {"restore", "<path d='M5 12a7 7 0 1 0 2-5'/><path d='M4 4v4h4'/>"},
        {"sweep", "<line x1='19' y1='4' x2='12' y2='12'/><path d='M12 12l-7 3 3 5 7-4z'/><line x1='9' y1='16' x2='10.5' y2='18.5'/>"},
        {"back", "<line x1='19' y1='12' x2='5' y2='12'/><path d='M11 6l-6 6 6 6'/>"},
        {"qr", "<rect x='4' y='4' width='6' height='6'/><rect x='14' y='4' width='6' height='6'/><rect x='4' y='14' width='6' height='6'/><path d='M14 14h2v2h-2zM18 18h2v2h-2zM18 14h2v2h-2zM14 18h2v2h-2z'/>"},
        {"home", "<path d='M4 11l8-7 8 7'/><path d='M6 10v10h12V10'/>"},
        {"minimize", "<path d='M6 9l6 6 6-6'/>"},
        {"fullscreen", "<path d='M4 9V4h5'/><path d='M15 4h5v5'/><path d='M20 15v5h-5'/><path d='M9 20H4v-5'/>"},
        {"heart", "<path fill='C' d='M12 20s-7-4.5-7-10a4 4 0 0 1 7-2.5A4 4 0 0 1 19 10c0 5.5-7 10-7 10z'/>"},
        {"check", "<path d='M5 12.5l4.5 4.5L19 7.5'/>"},
        {"drag", "<line x1='5' y1='8' x2='19' y2='8'/><line x1='5' y1='12' x2='19' y2='12'/><line x1='5' y1='16' x2='19' y2='16'/>"},
        {"resize", "<path d='M14 4h6v6'/><line x1='20' y1='4' x2='13' y2='11'/><path d='M10 20H4v-6'/><line x1='4' y1='20' x2='11' y2='13'/>"},
        {"person_off", "<circle cx='12' cy='8' r='4'/><path d='M4 20c0-4 4-6 8-6s8 2 8 6'/><line x1='3' y1='3' x2='21' y2='21'/>"},
        {"checklist", "<path d='M4 6l1.5 1.5L8 5'/><line x1='11' y1='6.5' x2='20' y2='6.5'/><path d='M4 12l1.5 1.5L8 11'/><line x1='11' y1='12.5' x2='20' y2='12.5'/><path d='M4 18l1.5 1.5L8 17'/><line x1='11' y1='18.5' x2='20' y2='18.5'/>"},
        {"more", "<circle fill='C' cx='12' cy='5.5' r='1.4'/><circle fill='C' cx='12' cy='12' r='1.4'/><circle fill='C' cx='12' cy='18.5' r='1.4'/>"},
        {"upload", "<line x1='12' y1='16' x2='12' y2='4'/><path d='M7 9l5-5 5 5'/><path d='M4 16v4h16v-4'/>"},
        {"download", "<line x1='12' y1='4' x2='12' y2='16'/><path d='M7 11l5 5 5-5'/><path d='M4 16v4h16v-4'/>"},
        {"chevron_right", "<path d='M9 5l7 7-7 7'/>"},
        {"expand_more", "<path d='M6 9l6 6 6-6'/>"},
        {"expand_less", "<path d='M6 15l6-6 6 6'/>"},
        {"lock_open", "<rect x='5' y='11' width='14' height='9' rx='2'/><path d='M8 11V8a4 4 0 0 1 7.5-2'/>"},
        {"check_circle", "<circle cx='12' cy='12' r='8.5'/><path d='M8 12.5l3 3 5-6'/>"},
        {"check_circle_filled", "<circle fill='C' cx='12' cy='12' r='9'/><path stroke='#000' d='M8 12.5l3 3 5-6'/>"},
        {"circle", "<circle cx='12' cy='12' r='8.5'/>"},
        {"sparkle", "<path d='M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z'/><path d='M19 3v3M17.5 4.5h3'/>"},
        {"note", "<path d='M6 3h9l4 4v14H6z'/><path d='M15 3v4h4'/><line x1='9' y1='12' x2='16' y2='12'/><line x1='9' y1='16' x2='16' y2='16'/>"},
        {"clear_all", "<line x1='5' y1='7' x2='19' y2='7'/><line x1='7' y1='12' x2='21' y2='12'/><line x1='3' y1='17' x2='17' y2='17'/>"},
        {"description", "<path d='M6 3h9l4 4v14H6z'/><line x1='9' y1='11' x2='16' y2='11'/><line x1='9' y1='14.5' x2='16' y2='14.5'/><line x1='9' y1='18' x2='13' y2='18'/>"},
        {"autoload", "<path d='M12 3v10'/><path d='M8 9l4 4 4-4'/><path d='M5 15v3a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-3'/><circle fill='C' cx='19' cy='5' r='2.2'/>"},
        {"lightbulb", "<path d='M9 17h6'/><path d='M10 20h4'/><path d='M12 3a6 6 0 0 0-4 10.5c.8.8 1 1.5 1 2.5h6c0-1 .2-1.7 1-2.5A6 6 0 0 0 12 3z'/>"},
        {"inject", "<path d='M18 3l3 3'/><path d='M19.5 4.5L15 9'/><path d='M14 6l4 4-9 9H5v-4z'/><line x1='9' y1='11' x2='11' y2='13'/>"},
        {"eventbook", "<path d='M5 4h11a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z'/><path d='M5 17a3 3 0 0 1 3-3h11'/><line x1='9' y1='8' x2='15' y2='8'/>"},
        {"memory", "<path d='M9 4a3 3 0 0 0-3 3 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 6 1V5a2 2 0 0 0-3-1z'/><path d='M15 4a3 3 0 0 1 3 3 3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-6 1'/>"},
        {"phone", "<path d='M5 3h4l2 5-2.5 1.5a11 11 0 0 0 6 6L16 13l5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 5a2 2 0 0 1 2-2z'/>"},
        {"call_end", "<path d='M2 14.5c5.5-5 14.5-5 20 0l-2.5 3-4-1.5v-3a12 12 0 0 0-7 0v3l-4 1.5z'/>"},
        {"mic", "<rect x='9' y='3' width='6' height='11' rx='3'/><path d='M5 11a7 7 0 0 0 14 0'/><line x1='12' y1='18' x2='12' y2='21'/>"},
        {"speaker", "<path d='M4 9h4l5-4v14l-5-4H4z'/><path d='M16 9a4 4 0 0 1 0 6'/><path d='M18.5 6.5a8 8 0 0 1 0 11'/>"},
        {"speaker_off", "<path d='M4 9h4l5-4v14l-5-4H4z'/><line x1='16' y1='9' x2='22' y2='15'/><line x1='22' y1='9' x2='16' y2='15'/>"},
        {"share", "<circle cx='18' cy='5' r='2.5'/><circle cx='6' cy='12' r='2.5'/><circle cx='18' cy='19' r='2.5'/><line x1='8.2' y1='10.8' x2='15.8' y2='6.2'/><line x1='8.2' y1='13.2' x2='15.8' y2='17.8'/>"},
        {"feedback", "<path d='M4 4h16v12H8l-4 4z'/><line x1='12' y1='7' x2='12' y2='11'/><line x1='12' y1='13.5' x2='12' y2='13.6'/>"},
        {"bug", "<rect x='7' y='7' width='10' height='13' rx='5'/><path d='M9 7a3 3 0 0 1 6 0'/><line x1='3' y1='12' x2='7' y2='12'/><line x1='17' y1='12' x2='21' y2='12'/><line x1='4' y1='18' x2='7.5' y2='16'/><line x1='20' y1='18' x2='16.5' y2='16'/><line x1='12' y1='11' x2='12' y2='18'/>"},
        {"build", "<path d='M14.5 5.5a4 4 0 0 0 5 5L11 19a2 2 0 0 1-3-3l8.5-8.5'/><path d='M14.5 5.5L17 3l4 4-2.5 2.5'/>"},
        {"eye_off", "<path d='M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z'/><circle cx='12' cy='12' r='3'/><line x1='3' y1='3' x2='21' y2='21'/>"},
        {"chat_add", "<path d='M4 5h16v11H9l-5 4z'/><line x1='12' y1='7.5' x2='12' y2='13.5'/><line x1='9' y1='10.5' x2='15' y2='10.5'/>"},
        {"send", "<path d='M4 12l16-8-6 16-3-6z'/><line x1='11' y1='14' x2='20' y2='4'/>"},
        {"history", "<path d='M4 12a8 8 0 1 0 2.3-5.7'/><path d='M4 4v4h4'/><path d='M12 8v4l3 2'/>"},
        {"play", "<path d='M7 5l12 7-12 7z'/>"},
        {"error", "<circle cx='12' cy='12' r='9'/><line x1='12' y1='7' x2='12' y2='13'/><line x1='12' y1='16.5' x2='12' y2='16.6'/>"},
        {"open_in", "<path d='M14 4h6v6'/><line x1='20' y1='4' x2='11' y2='13'/><path d='M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5'/>"},
        {"back", "<path d='M15 5l-7 7 7 7'/>"},
        {"font", "<path d='M5 20L12 4l7 16'/><line x1='8' y1='14' x2='16' y2='14'/>"},
        {"copy", "<rect x='9' y='9' width='11' height='11' rx='2'/><path d='M5 15V5a1 1 0 0 1 1-1h9'/>"},
        {"more", "<circle fill='C' cx='12' cy='5' r='1.2'/><circle fill='C' cx='12' cy='12' r='1.2'/><circle fill='C' cx='12' cy='19' r='1.2'/>"},
        {"upload", "<path d='M12 16V4'/><path d='M7 9l5-5 5 5'/><path d='M4 16v4h16v-4'/>"},
        {"download", "<path d='M12 4v12'/><path d='M7 11l5 5 5-5'/><path d='M4 16v4h16v-4'/>"},
        {"settings", "<circle cx='12' cy='12' r='3'/><path d='M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1'/>"},
        {"eye", "<path d='M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z'/><circle cx='12' cy='12' r='3'/>"},
        {"paste", "<rect x='6' y='4' width='12' height='17' rx='2'/><path d='M9 4V3h6v1'/><line x1='9' y1='10' x2='15' y2='10'/><line x1='9' y1='14' x2='15' y2='14'/>"},
        {"star", "<path d='M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z'/>"},
        {"star_filled", "<path fill='C' d='M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z'/>"},
        {"web", "<rect x='3' y='4' width='18' height='16' rx='2'/><line x1='3' y1='9' x2='21' y2='9'/><circle fill='C' cx='6' cy='6.5' r='.6'/><circle fill='C' cx='8.5' cy='6.5' r='.6'/>"},
        {"web_off", "<rect x='3' y='4' width='18' height='16' rx='2'/><line x1='3' y1='9' x2='21' y2='9'/><line x1='2' y1='2' x2='22' y2='22'/>"},
        {"sparkle", "<path d='M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z'/><path d='M19 16l.7 1.8 1.8.7-1.8.7L19 21l-.7-1.8-1.8-.7 1.8-.7z'/>"},
        {"image", "<rect x='3' y='4' width='18' height='16' rx='2'/><circle cx='9' cy='10' r='2'/><path d='M21 17l-5-5-9 8'/>"},
        {"broken_image", "<path d='M3 12V6a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v5'/><path d='M21 15v3a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-2'/><path d='M3 15l4-3 3 3 4-4 3 3 4-3'/>"},
        {"video", "<rect x='2.5' y='6' width='13' height='12' rx='2'/><path d='M15.5 10.5l6-3.5v10l-6-3.5z'/>"},
        {"video_library", "<rect x='6' y='3' width='15' height='13' rx='2'/><path d='M3 7v12a2 2 0 0 0 2 2h12'/><path d='M11.5 7l5 2.5-5 2.5z'/>"},
        {"save", "<path d='M5 3h11l3 3v15H5z'/><rect x='8' y='3' width='7' height='5'/><rect x='8' y='13' width='8' height='6'/>"},
        {"clear_all", "<line x1='5' y1='7' x2='19' y2='7'/><line x1='5' y1='12' x2='15' y2='12'/><line x1='5' y1='17' x2='11' y2='17'/><line x1='15' y1='15' x2='21' y2='21'/><line x1='21' y1='15' x2='15' y2='21'/>"},
        {"livepage", "<rect x='3' y='4' width='18' height='16' rx='2'/><path d='M8 10l-2 2 2 2'/><path d='M16 10l2 2-2 2'/><line x1='13' y1='9' x2='11' y2='15'/>"},
        {"camera", "<path d='M4 8h4l2-3h4l2 3h4v11H4z'/><circle cx='12' cy='13' r='3.5'/>"},
        {"user", "<circle cx='12' cy='8' r='4'/><path d='M4 20c0-4 4-6 8-6s8 2 8 6'/>"},
        {"book", "<path d='M5 4h10a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z'/><path d='M5 17a3 3 0 0 1 3-3h10'/>"},
        {"clipboard", "<rect x='6' y='5' width='12' height='16' rx='2'/><rect x='9' y='3' width='6' height='4' rx='1'/>"},
        {"code", "<path d='M9 7l-5 5 5 5'/><path d='M15 7l5 5-5 5'/>"},
        {"calendar", "<rect x='4' y='6' width='16' height='14' rx='2'/><line x1='4' y1='10' x2='20' y2='10'/><line x1='8' y1='4' x2='8' y2='8'/><line x1='16' y1='4' x2='16' y2='8'/>"},
        {"sliders", "<line x1='6' y1='4' x2='6' y2='20'/><line x1='12' y1='4' x2='12' y2='20'/><line x1='18' y1='4' x2='18' y2='20'/><line x1='4' y1='14' x2='8' y2='14'/><line x1='10' y1='8' x2='14' y2='8'/><line x1='16' y1='16' x2='20' y2='16'/>"},
        {"activity", "<path d='M3 12h4l3-7 4 14 3-7h4'/>"},
        {"refresh", "<path d='M19 12a7 7 0 1 1-2-5'/><path d='M20 4v4h-4'/>"},
        {"info", "<circle cx='12' cy='12' r='9'/><line x1='12' y1='11' x2='12' y2='17'/><line x1='12' y1='7.5' x2='12' y2='7.6'/>"},
        {"error", "<circle cx='12' cy='12' r='9'/><line x1='12' y1='7' x2='12' y2='13'/><line x1='12' y1='16.5' x2='12' y2='16.6'/>"},
        {"cross", "<circle cx='12' cy='12' r='9'/><line x1='9' y1='9' x2='15' y2='15'/><line x1='15' y1='9' x2='9' y2='15'/>"},
        {"notebook", "<path d='M6 4h12v16H6z'/><line x1='9' y1='8' x2='15' y2='8'/><line x1='9' y1='12' x2='15' y2='12'/>"},
        {"cloud_download", "<path d='M7 19a4.5 4.5 0 0 1-.6-8.96A6 6 0 0 1 17.6 9.1 5 5 0 0 1 17 19z'/>"
                           "<path d='M12 10.5v6'/><path d='M9.5 14l2.5 2.5 2.5-2.5'/>"},
    };
    // An unknown name gives an empty string and leaves the table unchanged. svgOf() then still
    // produces a well-formed SVG, but with nothing in it to draw, so a misspelt name raises no
    // error here.
    return shapes.value(name);
}
}

namespace {
// Builds the whole SVG document for one icon in one colour. Both pixmap() and icon() take their
// drawing from here, so a change to the line style or the colouring reaches both.
QByteArray svgOf(const QString& name, const QColor& color)
{
    // The root carries the style that the shapes inherit: no fill, a stroke in the placeholder
    // colour, round caps and joins. The width is in viewBox units and scales with the picture: at
    // 18 pixels one unit is 18 / 24 = 0.75 pixel, so the stroke is 1.5 pixels wide, or 3 device
    // pixels at a scale of 2.
    QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='C' "
                                 "stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>%1</svg>")
                      .arg(shape(name));
    // This must follow the insertion of the shape, so that the root's stroke and any fill='C'
    // inside the shape are coloured in one pass. The quotes belong to the search text: they limit
    // it to attributes whose whole value is C and keep a C inside path data out of reach. For pure
    // red, stroke='C' becomes stroke='#ff0000'. color.name() writes red, green and blue without
    // alpha. A literal colour in a shape, such as the '#000' tick of "check_circle_filled", stays
    // as it is.
    svg.replace(QStringLiteral("'C'"), QStringLiteral("'%1'").arg(color.name()));
    return svg.toUtf8();
}
}

// `size` is the side of the square in logical pixels; the pixmap itself holds more pixels on a
// scaled screen. Call it from the GUI thread, as QPixmap and QPixmapCache require.
QPixmap LineIcons::pixmap(const QString& name, const QColor& color, int size)
{
    // The application reports the highest ratio among its screens, so the picture has enough
    // pixels for the sharpest one. Without an application object the ratio falls back to 1.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // Each input that can change the result has to be in the key, or one icon would be returned in
    // place of another. The ratio is included because 18 logical pixels need 18 device pixels at 1
    // and 36 at 2; if the highest ratio changes while the program runs, the next call misses and
    // draws afresh. The prefix keeps these entries apart from others in the shared cache.
    const QString key = QStringLiteral("kivel-icon|%1|%2|%3|%4").arg(name).arg(color.rgba()).arg(size).arg(dpr);
    QPixmap cached;
    // QPixmapCache may drop entries when it reaches its limit, so a miss is normal even for an
    // icon drawn before; it is simply drawn again below.
    if (QPixmapCache::find(key, &cached)) return cached;
    // The first size is in device pixels, and QSize rounds when multiplied: 18 at a ratio of 1.5
    // gives 27, and at 1.25 it gives 23 from 22.5. The ratio is passed separately as well.
    const QPixmap pm = GlyphIconEngine::render(svgOf(name, color), QSize(size, size) * dpr, dpr);
    QPixmapCache::insert(key, pm);
    return pm;
}

// Unlike pixmap(), this hands over the SVG text with the size in logical pixels, applies no screen
// ratio and does not touch QPixmapCache. A caller that needs the same icon often can keep the
// returned QIcon, which is cheap to copy.
QIcon LineIcons::icon(const QString& name, const QColor& color, int size)
{
    return GlyphIconEngine::icon(svgOf(name, color), QByteArray(), QSize(size, size));
}
