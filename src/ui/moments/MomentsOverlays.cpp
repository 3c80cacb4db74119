#include "ui/moments/MomentsOverlays.h"

#include "core/chatview/MarkdownDocument.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <cmath>
#include <memory>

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

QTextDocument* MomentsOverlays::textDocument(const QString& content, const QFont& font, QObject* parent)
{
    QTextDocument* doc = nullptr;
    if (looksLikeMarkdown(content)) {
        const auto& s = AppTheme::scheme();
        MarkdownStyle style = MarkdownStyle::make(15.0, AppTheme::color(s.onSurface, 0.9), std::nullopt, std::nullopt, std::nullopt, QString(),
                                                  QString(), QString(), s);
        doc = new MarkdownDocument(content, style, parent);
    } else {
        doc = new QTextDocument(parent);
        doc->setPlainText(content);
    }
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    return doc;
}

QPixmap MomentsOverlays::drawText(const QString& content, const QFont& font, const QColor& color, int width, qreal dpr)
{
    std::unique_ptr<QTextDocument> doc(textDocument(content, font));
    doc->setTextWidth(width);
    const QSize size(width, std::max(1, int(std::ceil(doc->size().height()))));
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, color);
    doc->documentLayout()->draw(&painter, context);
    return pm;
}

bool MomentsOverlays::setText(QTextBrowser* text, const QString& content, const QFont& font)
{
    if (content.isEmpty()) {
        text->hide();
        return false;
    }
    QTextDocument* doc = textDocument(content, font, text);
    // The browser deletes a document of its own when it is replaced; ours are let go here.
    QTextDocument* old = text->document();
    const bool ours = old && old->parent() == text;
    text->setDocument(doc);
    if (ours) old->deleteLater();
    const auto& s = AppTheme::scheme();
    // The row's card shows through: the widget is the row's text, not a patch over it.
    QPalette pal = text->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, AppTheme::color(s.onSurface, 0.9));
    text->setPalette(pal);
    text->viewport()->setPalette(pal);
    return true;
}

bool MomentsOverlays::placeText(QTextBrowser* text, const QRect& rect)
{
    if (rect.isNull()) {
        text->hide();
        return false;
    }
    text->setLineWrapMode(QTextEdit::FixedPixelWidth);
    text->setLineWrapColumnOrWidth(rect.width());
    text->setGeometry(rect);
    text->show();
    return true;
}
