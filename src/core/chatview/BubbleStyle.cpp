/*
 * Reads the display keys of a chat record into two sides, user and role, and resolves them into
 * colours to draw with. Reading keeps a colour, its opacity and its use flag apart, and the colour
 * rules combine them later. A custom colour therefore takes effect only when its flag is set and
 * the colour itself was readable. The text, bubble and nickname rules then fall back to a fixed or
 * theme colour, while the italic, bold and blockquote rules return nothing and leave the choice to
 * the caller.
 */
#include "core/chatview/BubbleStyle.h"

#include <cmath>

namespace {
std::optional<double> opacityOf(const Json& r, const std::string& key)
{
    // A value of another type, such as a number stored as text, counts as absent, so the default
    // opacity applies.
    auto it = r.find(key);
    if (it == r.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool flagOf(const Json& r, const std::string& key)
{
    return jsonBool(r, key.c_str(), false);
}

QString fontOf(const Json& r, const std::string& key)
{
    auto it = r.find(key);
    return it != r.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

BubbleSide readSide(const Json& r, const std::string& who)
{
    // For "user" the flag keys start with "use_custom_user_", while the value keys start with
    // "user_": "use_custom_user_bubble_color" switches "user_bubble_color" on.
    const std::string use = "use_custom_" + who + "_";
    BubbleSide s;
    s.bubbleColor = BubbleStyle::colorOf(r, (who + "_bubble_color").c_str());
    s.bubbleOpacity = opacityOf(r, who + "_bubble_opacity");
    s.useBubbleColor = flagOf(r, use + "bubble_color");
    s.textColor = BubbleStyle::colorOf(r, (who + "_text_color").c_str());
    s.textOpacity = opacityOf(r, who + "_text_opacity");
    s.useTextColor = flagOf(r, use + "text_color");
    s.italicColor = BubbleStyle::colorOf(r, (who + "_italic_text_color").c_str());
    s.boldColor = BubbleStyle::colorOf(r, (who + "_bold_text_color").c_str());
    s.useItalicColor = flagOf(r, use + "italic_text_color");
    s.useBoldColor = flagOf(r, use + "bold_text_color");
    s.normalFont = fontOf(r, who + "_normal_text_font");
    s.italicFont = fontOf(r, who + "_italic_text_font");
    s.boldFont = fontOf(r, who + "_bold_text_font");
    s.blockquoteColor = BubbleStyle::colorOf(r, (who + "_blockquote_background_color").c_str());
    s.useBlockquoteColor = flagOf(r, use + "blockquote_background_color");
    s.nicknameColor = BubbleStyle::colorOf(r, (who + "_nickname_background_color").c_str());
    s.useNicknameColor = flagOf(r, use + "nickname_background_color");
    return s;
}

QColor withAlpha(QColor c, double alpha)
{
    // Stored opacities are not checked when read, so they are brought into 0..1 here: 1.5 becomes
    // 1.0.
    c.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return c;
}
}

std::optional<QColor> BubbleStyle::colorOf(const Json& record, const char* key)
{
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    // Going through a signed 64-bit value lets both spellings of a colour work: -16777216 and
    // 4278190080 each become 0xFF000000, opaque black. A number stored as a double is rounded
    // first.
    const auto v = quint32(it->is_number_integer() ? it->get<long long>() : std::llround(it->get<double>()));
    return QColor::fromRgba(v);
}

BubbleStyle BubbleStyle::fromChatRecord(const Json& record)
{
    BubbleStyle s;
    if (!record.is_object()) return s;
    s.user = readSide(record, "user");
    s.role = readSide(record, "role");
    return s;
}

// Compared as a rounded 8-bit value, because the floating-point alpha need not be exactly 1.0.
bool BubbleStyle::isOpaque(const QColor& c) { return std::lround(c.alphaF() * 255) == 255; }

QColor BubbleStyle::textColor(bool isUser) const
{
    const BubbleSide& s = side(isUser);
    // Unlike the bubble rule, this replaces the alpha within the stored colour every time; without
    // a stored opacity the text is fully opaque.
    if (s.useTextColor && s.textColor) return withAlpha(*s.textColor, s.textOpacity.value_or(1.0));
    return Qt::white;
}

std::optional<QColor> BubbleStyle::italicColor(bool isUser) const
{
    const BubbleSide& s = side(isUser);
    return s.useItalicColor ? s.italicColor : std::nullopt;
}

std::optional<QColor> BubbleStyle::boldColor(bool isUser) const
{
    const BubbleSide& s = side(isUser);
    return s.useBoldColor ? s.boldColor : std::nullopt;
}

std::optional<QColor> BubbleStyle::blockquoteColor(bool isUser) const
{
    const BubbleSide& s = side(isUser);
    return s.useBlockquoteColor ? s.blockquoteColor : std::nullopt;
}

QColor BubbleStyle::bubbleColor(bool isUser, const ColorScheme& theme) const
{
    const BubbleSide& s = side(isUser);
    // The opacity applies to the default colours and to an opaque custom colour. A custom colour
    // with an alpha of its own, say 128, keeps it, and the stored opacity is then ignored.
    const double opacity = s.bubbleOpacity.value_or(isUser ? 0.6 : 0.8);
    // A flag without its colour counts as no custom colour.
    if (s.useBubbleColor && s.bubbleColor)
        return isOpaque(*s.bubbleColor) ? withAlpha(*s.bubbleColor, opacity) : *s.bubbleColor;
    if (isUser) return withAlpha(Qt::black, opacity);
    return withAlpha(QColor::fromRgba(theme.primaryContainer), opacity);
}

QColor BubbleStyle::nicknameColor(bool isUser, const ColorScheme& theme) const
{
    const BubbleSide& s = side(isUser);
    if (s.useNicknameColor && s.nicknameColor)
        return isOpaque(*s.nicknameColor) ? withAlpha(*s.nicknameColor, 0.8) : *s.nicknameColor;
    // The role's default is taken from the theme with the alpha it has there; the user's is black
    // at 0.8.
    return isUser ? withAlpha(Qt::black, 0.8) : QColor::fromRgba(theme.onPrimary);
}
