/*
 * Compares the colour code with stored reference values in three stages, each built on a seed
 * colour: its hue, chroma and tone, then the six tonal palettes, then the finished dark roles. A
 * failure in an early stage usually explains those in the later ones, so read the results in that
 * order.
 */
#include "core/common/Json.h"
#include "core/shell/ColorScheme.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {
// Reference values computed once with @material/material-color-utilities 0.4.0
// (SchemeTonalSpot, dark, contrast 0) for the six preset seeds, black and white.
Json referenceSchemes()
{
    QFile f(QStringLiteral(KIVEL_TEST_DATA_DIR "/material_dark_schemes.json"));
    if (!f.open(QIODevice::ReadOnly)) return Json::array();
    return parseJsonOr(QString::fromUtf8(f.readAll()), Json::array());
}
// Takes the text form of the JSON file; base 16 accepts a leading 0x.
quint32 hex(const Json& v) { return quint32(qs(v.get<std::string>()).toUInt(nullptr, 16)); }
// Pads to eight digits so that a failure prints readable colours. The prefix is raised to "0X" as
// well, so both sides of a comparison must go through this function.
QString h(quint32 c) { return QStringLiteral("0x%1").arg(c, 8, 16, QLatin1Char('0')).toUpper(); }
}

TEST(ColorScheme, HueChromaToneOfSeedsMatchReference)
{
    const Json ref = referenceSchemes();
    // An unreadable file yields an empty array, and a loop over that compares nothing. This count
    // is what turns a missing file into a failure.
    ASSERT_EQ(ref.size(), 8u);
    for (const Json& r : ref) {
        const Hct hct = Hct::fromArgb(hex(r["seed"]));
        SCOPED_TRACE(r["seed"].get<std::string>());
        EXPECT_NEAR(hct.hue, r["hue"].get<double>(), 1e-3);
        EXPECT_NEAR(hct.chroma, r["chroma"].get<double>(), 1e-3);
        EXPECT_NEAR(hct.tone, r["tone"].get<double>(), 1e-3);
    }
}

TEST(ColorScheme, TonalPalettesMatchReferenceExactly)
{
    for (const Json& r : referenceSchemes()) {
        const SchemePalettes p = SchemePalettes::fromSeed(hex(r["seed"]));
        const std::pair<const char*, const TonalPalette*> palettes[] = {
            {"primary", &p.primary}, {"secondary", &p.secondary}, {"tertiary", &p.tertiary},
            {"neutral", &p.neutral}, {"neutralVariant", &p.neutralVariant}, {"error", &p.error}};
        for (const auto& [name, pal] : palettes) {
            const Json& pr = r["palettes"][name];
            EXPECT_NEAR(pal->hue(), pr["hue"].get<double>(), 1e-3) << name;
            EXPECT_DOUBLE_EQ(pal->chroma(), pr["chroma"].get<double>()) << name;
            // The tones are JSON object keys and therefore text, hence the conversion to a number.
            for (const auto& [tone, value] : pr["tones"].items())
                EXPECT_EQ(h(pal->tone(std::stoi(tone))), h(hex(value)))
                    << r["seed"].get<std::string>() << " " << name << " tone " << tone;
        }
    }
}

TEST(ColorScheme, DarkRolesMatchReference)
{
    for (const Json& r : referenceSchemes()) {
        const ColorScheme s = ColorScheme::darkFromSeed(hex(r["seed"]));
        for (const auto& [role, value] : r["roles"].items())
            EXPECT_EQ(h(s.role(qs(role))), h(hex(value))) << r["seed"].get<std::string>() << " " << role;
    }
}
