#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringView>

// Colour emoji drawn once per sequence, font and colour, and kept as pictures. The colour
// font's glyphs are compressed bitmaps that the font engine decodes on every layout and
// drawing; a message that is laid out again and again (a reply that grows) shows these
// pictures instead, so each emoji is decoded once. Bounded by count.
class EmojiPictures {
public:
    EmojiPictures() = delete;

    struct Run {
        int start = 0;
        int length = 0;
        bool operator==(const Run&) const = default;
    };
    // The emoji sequences of `text`: a pictograph with what joins it (presentation selectors,
    // skin tones, keycap, tags, zero-width joiners with the next pictograph), and flag pairs.
    // A half of a surrogate pair is never part of one.
    static QList<Run> find(QStringView text);

    // How `sequence` looks in `font` and `color`, drawn on the first call; its size is the
    // text's: the advance wide, ascent plus descent high (logical pixels).
    static QImage picture(const QString& sequence, const QFont& font, const QColor& color);
    // Pictures drawn since the start or the last clear().
    static int drawCount();
    static int size();
    static void clear();
    static constexpr int kCapacity = 512;
};
