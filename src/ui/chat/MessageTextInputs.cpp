#include "ui/chat/MessageTextInputs.h"

#include "ui/shell/AppTheme.h"

MarkdownStyle MessageTextInputs::markdownStyle() const
{
    return MarkdownStyle::make(bodySize(), textColor, italicTextColor, boldTextColor, blockquoteBackgroundColor,
                               normalTextFont, italicTextFont, boldTextFont, AppTheme::scheme());
}

MessageTextInputs MessageTextInputs::nested() const
{
    MessageTextInputs n = *this;
    n.selectable = true;
    n.chatId.clear();
    n.chatEnvironment = Json();
    n.api = Json();
    return n;
}
