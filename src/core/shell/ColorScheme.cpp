#include "core/shell/ColorScheme.h"

#include <cmath>

SchemePalettes SchemePalettes::fromSeed(quint32 seedArgb)
{
    const Hct s = Hct::fromArgb(seedArgb);
    const double tertiaryHue = std::fmod(s.hue + 60.0, 360.0);
    return {TonalPalette(s.hue, 36.0), TonalPalette(s.hue, 16.0), TonalPalette(tertiaryHue, 24.0),
            TonalPalette(s.hue, 6.0),  TonalPalette(s.hue, 8.0),  TonalPalette(25.0, 84.0)};
}

ColorScheme ColorScheme::darkFromSeed(quint32 seedArgb)
{
    const SchemePalettes p = SchemePalettes::fromSeed(seedArgb);
    ColorScheme c;
    c.primary = p.primary.tone(80);
    c.onPrimary = p.primary.tone(20);
    c.primaryContainer = p.primary.tone(30);
    c.onPrimaryContainer = p.primary.tone(90);
    c.secondary = p.secondary.tone(80);
    c.onSecondary = p.secondary.tone(20);
    c.secondaryContainer = p.secondary.tone(30);
    c.onSecondaryContainer = p.secondary.tone(90);
    c.tertiary = p.tertiary.tone(80);
    c.onTertiary = p.tertiary.tone(20);
    c.tertiaryContainer = p.tertiary.tone(30);
    c.onTertiaryContainer = p.tertiary.tone(90);
    c.error = p.error.tone(80);
    c.onError = p.error.tone(20);
    c.errorContainer = p.error.tone(30);
    c.onErrorContainer = p.error.tone(90);
    c.surface = p.neutral.tone(6);
    c.onSurface = p.neutral.tone(90);
    c.onSurfaceVariant = p.neutralVariant.tone(80);
    c.surfaceContainerLowest = p.neutral.tone(4);
    c.surfaceContainerLow = p.neutral.tone(10);
    c.surfaceContainer = p.neutral.tone(12);
    c.surfaceContainerHigh = p.neutral.tone(17);
    c.surfaceContainerHighest = p.neutral.tone(22);
    c.outline = p.neutralVariant.tone(60);
    c.outlineVariant = p.neutralVariant.tone(30);
    c.inverseSurface = p.neutral.tone(90);
    c.inverseOnSurface = p.neutral.tone(20);
    c.inversePrimary = p.primary.tone(40);
    return c;
}

quint32 ColorScheme::role(const QString& name) const
{
#define KIVEL_ROLE(r) if (name == QLatin1String(#r)) return r;
    KIVEL_ROLE(primary) KIVEL_ROLE(onPrimary) KIVEL_ROLE(primaryContainer) KIVEL_ROLE(onPrimaryContainer)
    KIVEL_ROLE(secondary) KIVEL_ROLE(onSecondary) KIVEL_ROLE(secondaryContainer) KIVEL_ROLE(onSecondaryContainer)
    KIVEL_ROLE(tertiary) KIVEL_ROLE(onTertiary) KIVEL_ROLE(tertiaryContainer) KIVEL_ROLE(onTertiaryContainer)
    KIVEL_ROLE(error) KIVEL_ROLE(onError) KIVEL_ROLE(errorContainer) KIVEL_ROLE(onErrorContainer)
    KIVEL_ROLE(surface) KIVEL_ROLE(onSurface) KIVEL_ROLE(onSurfaceVariant)
    KIVEL_ROLE(surfaceContainerLowest) KIVEL_ROLE(surfaceContainerLow) KIVEL_ROLE(surfaceContainer)
    KIVEL_ROLE(surfaceContainerHigh) KIVEL_ROLE(surfaceContainerHighest)
    KIVEL_ROLE(outline) KIVEL_ROLE(outlineVariant) KIVEL_ROLE(inverseSurface) KIVEL_ROLE(inverseOnSurface)
    KIVEL_ROLE(inversePrimary)
#undef KIVEL_ROLE
    return 0;
}
