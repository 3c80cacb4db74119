#include "core/chatview/EmojiPictures.h"

#include "core/common/TestReset.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <cmath>

namespace {
// By the font itself: QFont::key() writes every attribute out as text, once per emoji drawn.
struct Key {
    QString sequence;
    QFont font;
    QRgb color;
    bool operator==(const Key& o) const { return color == o.color && sequence == o.sequence && font == o.font; }
};
size_t qHash(const Key& k, size_t seed = 0) noexcept { return qHashMulti(seed, k.sequence, k.font, k.color); }

struct Store {
    QHash<Key, QImage> pictures;
    int drawn = 0;
};
Store& store()
{
    static Store s;
    return s;
}
const bool registered = (TestReset::add([] { EmojiPictures::clear(); }), true);

// The code point at `i` and its length in UTF-16 units; a lone surrogate reads as 0.
char32_t at(QStringView t, int i, int& len)
{
    len = 1;
    const QChar c = t.at(i);
    if (c.isHighSurrogate()) {
        if (i + 1 < t.size() && t.at(i + 1).isLowSurrogate()) {
            len = 2;
            return QChar::surrogateToUcs4(c, t.at(i + 1));
        }
        return 0;
    }
    if (c.isLowSurrogate()) return 0;
    return c.unicode();
}

bool regional(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// What the colour font draws: the pictographs above the basic plane and the symbol blocks the
// emoji come from. A symbol that some text font draws in one colour looks the same as a
// picture, since the picture is drawn with the text's own font and colour.
bool pictograph(char32_t c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF && !regional(c)) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2600 && c <= 0x27BF)
           || (c >= 0x2B00 && c <= 0x2BFF);
}

bool keycapBase(char32_t c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

// What stays with the pictograph before it.
bool modifier(char32_t c)
{
    return c == 0xFE0E || c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}
}

QList<EmojiPictures::Run> EmojiPictures::find(QStringView text)
{
    QList<Run> runs;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        int len = 0;
        const char32_t c = at(text, i, len);
        if (regional(c)) {
            int len2 = 0;
            const bool pair = i + len < n && regional(at(text, i + len, len2));
            runs << Run{i, pair ? len + len2 : len};
            i += pair ? len + len2 : len;
            continue;
        }
        if (keycapBase(c)) {
            // 1️⃣: the digit with the keycap mark, with or without the selector between.
            int j = i + 1;
            if (j < n && text.at(j).unicode() == 0xFE0F) ++j;
            if (j < n && text.at(j).unicode() == 0x20E3) {
                runs << Run{i, j + 1 - i};
                i = j + 1;
                continue;
            }
            ++i;
            continue;
        }
        if (!pictograph(c)) {
            i += len;
            continue;
        }
        int end = i + len;
        for (;;) {
            int l = 0;
            if (end < n && modifier(at(text, end, l))) {
                end += l;
                continue;
            }
            // A joiner binds the next pictograph into the same picture (families, professions).
            if (end + 1 < n && text.at(end).unicode() == 0x200D) {
                const char32_t next = at(text, end + 1, l);
                if (pictograph(next)) {
                    end += 1 + l;
                    continue;
                }
            }
            break;
        }
        runs << Run{i, end - i};
        i = end;
    }
    return runs;
}

QImage EmojiPictures::picture(const QString& sequence, const QFont& font, const QColor& color)
{
    Store& s = store();
    const Key key{sequence, font, color.rgba()};
    const auto it = s.pictures.constFind(key);
    if (it != s.pictures.constEnd()) return *it;
    const QFontMetricsF fm(font);
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QSizeF size(std::max<qreal>(1, fm.horizontalAdvance(sequence)), std::max<qreal>(1, fm.ascent() + fm.descent()));
    QImage img(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setFont(font);
        p.setPen(color);
        p.drawText(QPointF(0, fm.ascent()), sequence);
    }
    ++s.drawn;
    if (s.pictures.size() >= kCapacity) s.pictures.clear();
    s.pictures.insert(key, img);
    return img;
}

int EmojiPictures::drawCount() { return store().drawn; }
int EmojiPictures::size() { return int(store().pictures.size()); }

void EmojiPictures::clear()
{
    store().pictures.clear();
    store().drawn = 0;
}
