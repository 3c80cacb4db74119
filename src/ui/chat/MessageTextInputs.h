#pragma once
#include "core/chatview/MarkdownStyle.h"
#include "core/common/Json.h"

#include <QColor>
#include <QString>
#include <optional>

// What a message text renderer is given besides the text: its size, colours and fonts (absent
// ones come from the theme) and, for LivePage cards, the conversation they belong to.
struct MessageTextInputs {
    std::optional<double> fontSize;
    bool selectable = false;
    std::optional<QColor> textColor;
    std::optional<QColor> italicTextColor;
    std::optional<QColor> boldTextColor;
    std::optional<QColor> blockquoteBackgroundColor;
    QString normalTextFont;
    QString italicTextFont;
    QString boldTextFont;
    QString chatId;
    Json chatEnvironment;
    Json api;

    // The theme's medium body size stands in for an absent size.
    static constexpr double kThemeBodySize = 14.0;
    double bodySize() const { return fontSize.value_or(kThemeBodySize); }
    MarkdownStyle markdownStyle() const;
    // The same look without the conversation (the inside of a details block).
    MessageTextInputs nested() const;
};
