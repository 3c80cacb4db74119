#include "ui/moments/MomentsOverlays.h"

#include "core/chatview/MarkdownDocument.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"

#include <QApplication>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <cmath>

bool MomentsOverlays::looksLikeMarkdown(const QString& text)
{
    static const QRegularExpression marks(QStringLiteral("[*_`#>\\[\\]|~<]|^\\s*([-+]|\\d+\\.)\\s"), QRegularExpression::MultilineOption);
    return marks.match(text).hasMatch();
}

void MomentsOverlays::placeCommentInput(CardListView* list, QWidget* bar, const QRect& slot)
{
    const bool typing = bar->isVisible() && bar->isAncestorOf(QApplication::focusWidget());
    if (slot.isNull() || (!slot.intersects(list->viewport()->rect()) && !typing)) {
        bar->hide();
        return;
    }
    bar->setGeometry(slot);
    bar->show();
    bar->raise();
}

bool MomentsOverlays::reveal(CardListView* list, const QRect& slot)
{
    const QRect view = list->viewport()->rect();
    if (slot.isNull() || view.contains(slot)) return false;
    constexpr int kMargin = 8;
    QScrollBar* bar = list->verticalScrollBar();
    if (slot.top() < view.top() || slot.height() > view.height()) bar->setValue(bar->value() + slot.top() - view.top() - kMargin);
    else bar->setValue(bar->value() + slot.bottom() - view.bottom() + kMargin);
    return true;
}

bool MomentsOverlays::setText(QTextBrowser* overlay, const QString& content, const QFont& font)
{
    if (content.isEmpty()) {
        overlay->hide();
        return false;
    }
    const auto& s = AppTheme::scheme();
    QTextDocument* doc = nullptr;
    if (looksLikeMarkdown(content)) {
        MarkdownStyle style = MarkdownStyle::make(15.0, AppTheme::color(s.onSurface, 0.9), std::nullopt, std::nullopt, std::nullopt, QString(),
                                                  QString(), QString(), s);
        doc = new MarkdownDocument(content, style, overlay);
    } else {
        doc = new QTextDocument(overlay);
        doc->setPlainText(content);
    }
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    // The browser deletes a document of its own when it is replaced; ours are let go here.
    QTextDocument* old = overlay->document();
    const bool ours = old && old->parent() == overlay;
    overlay->setDocument(doc);
    if (ours) old->deleteLater();
    QPalette pal = overlay->palette();
    pal.setColor(QPalette::Base, AppTheme::color(s.surfaceContainerLow));
    pal.setColor(QPalette::Text, AppTheme::color(s.onSurface, 0.9));
    overlay->setPalette(pal);
    overlay->viewport()->setPalette(pal);
    return true;
}

bool MomentsOverlays::placeText(QTextBrowser* overlay, const QRect& rect)
{
    if (rect.isNull()) {
        overlay->hide();
        return false;
    }
    overlay->document()->setTextWidth(rect.width());
    const int h = std::max(rect.height(), int(std::ceil(overlay->document()->size().height())));
    overlay->setGeometry(rect.x(), rect.y(), rect.width(), h);
    overlay->show();
    return true;
}
