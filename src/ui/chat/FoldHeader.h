#pragma once
#include "ui/widgets/ClickableWidget.h"

#include <QColor>

class QHBoxLayout;
class QLabel;

// The header of a block that folds (reasoning, details): an arrow that points right while
// folded and down while open, then a bold title; a tap toggles. Further widgets may follow the
// title in `row()`.
class FoldHeader : public ClickableWidget {
public:
    FoldHeader(const QColor& color, int pixelSize, const QString& fontFamily, bool wrapTitle, QWidget* parent);
    void setExpanded(bool expanded);
    QLabel* title() const { return title_; }
    QHBoxLayout* row() const { return row_; }

private:
    QColor color_;
    QLabel* arrow_;
    QLabel* title_;
    QHBoxLayout* row_;
};
