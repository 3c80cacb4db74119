#pragma once
// Where the single widgets laid over the painted moments go: the comment input in the room its
// moment's row keeps for it, and the selectable copy of a moment's text exactly over the
// painted text. Both are children of the list's viewport, which clips them.
#include <QRect>
#include <QString>

class CardListView;
class QFont;
class QTextBrowser;
class QWidget;

class MomentsOverlays {
public:
    MomentsOverlays() = delete;

    // Puts the comment input `bar` into `slot` (viewport coordinates; null: no input open).
    // Scrolled out of view, an input being typed in stays where its moment is and keeps the
    // focus and the caret; one not in use is put away.
    static void placeCommentInput(CardListView* list, QWidget* bar, const QRect& slot);
    // Scrolls the list so that `slot` is wholly in view (its top first when it is taller than
    // the view); false when it already was or there is none.
    static bool reveal(CardListView* list, const QRect& slot);
    // Gives the selectable copy the moment's text (Markdown drawn as the row draws it);
    // false, with the copy hidden, for an empty text.
    static bool setText(QTextBrowser* overlay, const QString& content, const QFont& font);
    // Lays the copy over `rect`, as tall as its text needs; hides it for a null rect.
    static bool placeText(QTextBrowser* overlay, const QRect& rect);
    // Whether a moment's text is drawn as Markdown (it holds Markdown's marks).
    static bool looksLikeMarkdown(const QString& text);
};
