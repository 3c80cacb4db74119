#pragma once
#include "core/shell/Hct.h"

#include <QString>
#include <QtGlobal>

// The dark Material 3 colour scheme of one seed colour (the "tonal spot" variant: the seed's
// hue at moderate chroma for the accents, near-grey surfaces tinted by the same hue).
struct ColorScheme {
    quint32 primary, onPrimary, primaryContainer, onPrimaryContainer;
    quint32 secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    quint32 tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    quint32 error, onError, errorContainer, onErrorContainer;
    quint32 surface, onSurface, onSurfaceVariant;
    quint32 surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    quint32 outline, outlineVariant, inverseSurface, inverseOnSurface, inversePrimary;

    static ColorScheme darkFromSeed(quint32 seedArgb);
    // The value of a role by its name ("primary", "onSurface", ...); 0 for an unknown name.
    quint32 role(const QString& name) const;
};

// The six tonal palettes a scheme draws from.
struct SchemePalettes {
    TonalPalette primary, secondary, tertiary, neutral, neutralVariant, error;
    static SchemePalettes fromSeed(quint32 seedArgb);
};
