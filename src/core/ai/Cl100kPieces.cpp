/*
 * Sorts code points into the five kinds that the piece splitter works on. ASCII has a literal
 * table and the rest of the BMP a lazily filled one, while higher code points are classified on
 * each call. The BMP table and the slow path both use classify, and the literal table must agree
 * with it, or the same character would cut differently by route.
 */
#include "core/ai/Cl100kPieces.h"

#include <array>
#include <memory>

namespace {

constexpr std::uint8_t O = Cl100kPieces::Other, L = Cl100kPieces::Letter, N = Cl100kPieces::Number,
                       S = Cl100kPieces::Space, B = Cl100kPieces::LineBreak;

bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// Line breaks are tested first because isWhiteSpace accepts them too; the other way round, B would
// not be returned.
std::uint8_t classify(char32_t c)
{
    if (c == U'\r' || c == U'\n') return B;
    if (isWhiteSpace(c)) return S;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other: return L;
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return N;
    default: return O;
    }
}

} // namespace

// clang-format off
const std::uint8_t Cl100kPieces::kAscii[128] = {
    O, O, O, O, O, O, O, O, O, S, B, S, S, B, O, O,
    O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O,
    S, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O,
    N, N, N, N, N, N, N, N, N, N, O, O, O, O, O, O,
    O, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,
    L, L, L, L, L, L, L, L, L, L, L, O, O, O, O, O,
    O, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,
    L, L, L, L, L, L, L, L, L, L, L, O, O, O, O, O,
};
// clang-format on

std::string_view Cl100kPieces::pattern()
{
    return R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
}

const std::uint8_t* Cl100kPieces::bmp()
{
    // 64 KiB, built on first use; thread-safe through the static's initialisation.
    static const std::unique_ptr<std::uint8_t[]> table = [] {
        auto t = std::make_unique<std::uint8_t[]>(0x10000);
        // The counter is wider than 16 bits so that it can reach 0x10000 and end the loop.
        for (char32_t c = 0; c < 0x10000; ++c) t[c] = classify(c);
        return t;
    }();
    return table.get();
}

Cl100kPieces::Kind Cl100kPieces::kindOfSlow(char32_t c)
{
    return Kind(classify(c));
}
