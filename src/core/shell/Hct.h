#pragma once
#include <QtGlobal>
#include <map>

// Hue, chroma and tone: CAM16 hue and chroma under the standard viewing conditions, with the
// L* lightness as tone. Colours are 32-bit ARGB in sRGB. This is the colour space the dark
// theme is derived in: a seed's hue kept, chroma and tone chosen per role.
class Hct {
public:
    static Hct fromArgb(quint32 argb);
    // The sRGB colour of that hue and tone with the chroma asked for or, when sRGB cannot
    // hold that much, the most it can at that hue and tone.
    static quint32 solveToArgb(double hue, double chroma, double tone);

    double hue = 0;
    double chroma = 0;
    double tone = 0;
};

// All tones of one hue and chroma.
class TonalPalette {
public:
    TonalPalette() = default;
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
    quint32 tone(int t) const;
    double hue() const { return hue_; }
    double chroma() const { return chroma_; }

private:
    double hue_ = 0;
    double chroma_ = 0;
    mutable std::map<int, quint32> cache_;
};
