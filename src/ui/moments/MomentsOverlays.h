#pragma once
// Where the single widgets in the painted moments go: the comment input in the room its
// moment's row keeps for it, and the text of the moment under the pointer, which its row then
// leaves out, so that the text is selected where it stands. Both are children of the list's
// viewport, which clips them. A row draws its text from the same document the widget shows,
// so the two wrap alike and the text does not move when the widget takes it over.
#include <QRect>
#include <QString>

class CardListView;
class QColor;
class QFont;
class QObject;
class QPixmap;
class QTextBrowser;
class QTextDocument;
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
    // A moment's text as rows and the widget lay it out: Markdown when it holds Markdown's
    // marks, plain otherwise, in `font`, without margins.
    static QTextDocument* textDocument(const QString& content, const QFont& font, QObject* parent = nullptr);
    // The text of a row, wrapped at `width`, drawn in `color` (which Markdown's own colours
    // override) on a transparent ground.
    static QPixmap drawText(const QString& content, const QFont& font, const QColor& color, int width, qreal dpr);
    // Gives the widget the moment's text; false, with the widget hidden, for an empty text.
    static bool setText(QTextBrowser* text, const QString& content, const QFont& font);
    // Puts the widget on the row's text `rect`, wrapping at its width; hides it for a null rect.
    static bool placeText(QTextBrowser* text, const QRect& rect);
    // Whether a moment's text is drawn as Markdown (it holds Markdown's marks).
    static bool looksLikeMarkdown(const QString& text);
};
