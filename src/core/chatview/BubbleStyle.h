#pragma once
#include "core/common/Json.h"
#include "core/shell/ColorScheme.h"

#include <QColor>
#include <QString>
#include <optional>

// The display values of a conversation's bubbles, read from the chat record's display keys
// (keys beginning "user_" style the user's messages, "role_" every other one), and the rules
// that turn them into the colours a bubble is drawn with. An absent colour or opacity stays
// absent (the rules supply their defaults); an absent flag is false.
struct BubbleSide {
    std::optional<QColor> bubbleColor;
    std::optional<double> bubbleOpacity;
    bool useBubbleColor = false;
    std::optional<QColor> textColor;
    std::optional<double> textOpacity;
    bool useTextColor = false;
    std::optional<QColor> italicColor;
    std::optional<QColor> boldColor;
    bool useItalicColor = false;
    bool useBoldColor = false;
    QString normalFont; // as stored; "" when absent
    QString italicFont;
    QString boldFont;
    std::optional<QColor> blockquoteColor;
    bool useBlockquoteColor = false;
    std::optional<QColor> nicknameColor;
    bool useNicknameColor = false;
};

struct BubbleStyle {
    BubbleSide user;
    BubbleSide role;

    const BubbleSide& side(bool isUser) const { return isUser ? user : role; }

    static BubbleStyle fromChatRecord(const Json& record);
    // A stored 32-bit ARGB integer as a colour; none when absent or not a number.
    static std::optional<QColor> colorOf(const Json& record, const char* key);

    // Colour rules of a bubble of one side.
    static bool isOpaque(const QColor& c);
    QColor textColor(bool isUser) const;
    std::optional<QColor> italicColor(bool isUser) const;
    std::optional<QColor> boldColor(bool isUser) const;
    std::optional<QColor> blockquoteColor(bool isUser) const;
    QColor bubbleColor(bool isUser, const ColorScheme& theme) const;
    QColor nicknameColor(bool isUser, const ColorScheme& theme) const;
};
