#pragma once
#include <QChar>
#include <QString>

#include <cstdint>
#include <string_view>

// The cl100k_base pre-tokenizer written out by hand. It cuts a text into exactly the pieces
// that the encoding's pattern
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*
//   |\s*[\r\n]+|\s+(?!\S)|\s+
// finds with leftmost-first alternation, in one forward pass without a regex engine: each
// alternative's backtracking comes down to a look at the run of one character class.
// \s is Unicode White_Space; letters and numbers are the general categories L* and N*.
class Cl100kPieces {
public:
    // The pattern string as the encoding files spell it.
    static std::string_view pattern();

    // Calls sink(start, end) with the UTF-16 offsets of every piece of text, in order.
    // The text must hold no unpaired surrogates.
    template <typename Sink> static void forEach(const QString& text, Sink&& sink);

    enum Kind : std::uint8_t { Other, Letter, Number, Space, LineBreak };
    static Kind kindOf(char32_t c)
    {
        if (c < 0x80) return Kind(kAscii[c]);
        if (c < 0x10000) return Kind(bmp()[c]);
        return kindOfSlow(c);
    }

private:
    static const std::uint8_t kAscii[128];
    static const std::uint8_t* bmp();
    static Kind kindOfSlow(char32_t c);
};

template <typename Sink> void Cl100kPieces::forEach(const QString& text, Sink&& sink)
{
    const char16_t* d = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();

    // The code point at i and its length in UTF-16 units.
    auto at = [&](qsizetype i, int& len) -> char32_t {
        const char16_t c = d[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
            len = 2;
            return QChar::surrogateToUcs4(c, d[i + 1]);
        }
        len = 1;
        return c;
    };
    auto kindAt = [&](qsizetype i, int& len) { return i < n ? kindOf(at(i, len)) : (len = 0, Other); };
    // End of the run of one kind starting at i.
    auto runOf = [&](qsizetype i, Kind k) {
        int len = 0;
        while (i < n && kindAt(i, len) == k) i += len;
        return i;
    };
    auto isSpaceKind = [](Kind k) { return k == Space || k == LineBreak; };
    auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; };

    qsizetype i = 0;
    while (i < n) {
        int len0 = 0;
        const char32_t c0 = at(i, len0);
        const Kind k0 = kindOf(c0);

        // 's 't 're 've 'm 'll 'd, any letter case ("ſ" folds to "s").
        if (c0 == U'\'' && i + 1 < n) {
            const char32_t a = lower(d[i + 1]);
            const char32_t b = i + 2 < n ? lower(d[i + 2]) : 0;
            int take = 0;
            if (a == U's' || a == U't' || a == U'm' || a == U'd' || a == 0x017F) take = 2;
            else if ((a == U'r' || a == U'v') && b == U'e') take = 3;
            else if (a == U'l' && b == U'l') take = 3;
            if (take) {
                sink(i, i + take);
                i += take;
                continue;
            }
        }

        if (k0 == Letter) {
            const qsizetype e = runOf(i, Letter);
            sink(i, e);
            i = e;
            continue;
        }
        int len1 = 0;
        const Kind k1 = kindAt(i + len0, len1);
        if (k0 != Number && k0 != LineBreak && k1 == Letter) {
            const qsizetype e = runOf(i + len0, Letter);
            sink(i, e);
            i = e;
            continue;
        }

        if (k0 == Number) {
            qsizetype e = i + len0;
            for (int count = 1; count < 3; ++count) {
                int len = 0;
                if (kindAt(e, len) != Number) break;
                e += len;
            }
            sink(i, e);
            i = e;
            continue;
        }

        // " ?" then a run of what is neither space, letter nor number, then line breaks.
        qsizetype from = -1;
        if (k0 == Other) from = i;
        else if (c0 == U' ' && k1 == Other) from = i + len0;
        if (from >= 0) {
            const qsizetype e = runOf(runOf(from, Other), LineBreak);
            sink(i, e);
            i = e;
            continue;
        }

        // What is left starts with white space; all of it is in the BMP, one unit a character.
        qsizetype j = i;
        qsizetype lastBreak = -1;
        while (j < n) {
            const Kind k = kindOf(d[j]);
            if (!isSpaceKind(k)) break;
            if (k == LineBreak) lastBreak = j;
            ++j;
        }
        qsizetype e;
        if (lastBreak >= 0) e = lastBreak + 1;   // \s*[\r\n]+
        else if (j == n || j - i < 2) e = j;     // \s+(?!\S) to the end, or a lone \s+
        else e = j - 1;                          // \s+(?!\S): the last space goes with the next piece
        sink(i, e);
        i = e;
    }
}
