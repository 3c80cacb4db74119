#pragma once
#include <QString>

class ElidedLabel;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The 48-pixel bar above a page: a back arrow and the page's title, bold and a fifth larger (a
// long one ends in "…" with the whole title as its tooltip). `page` is laid out as a column
// with the bar on top; the caller adds the body below and says what the arrow does.
struct PageTitleBar {
    QVBoxLayout* column;
    QHBoxLayout* row; // the bar's row: the arrow, the title, then whatever the caller adds
    QToolButton* back;
    ElidedLabel* title;

    // The names are the object names of the bar, the arrow and the title (style sheets and
    // tests find them by these).
    static PageTitleBar build(QWidget* page, const QString& title, const QString& barName, const QString& backName,
                              const QString& titleName);
};
