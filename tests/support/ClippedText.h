#pragma once
// Finds text a page cuts off: labels, buttons, check boxes and drop-downs whose text needs
// more room than they were given and that neither wrap nor elide it. It errs on the side of
// silence: a text counts as clipped only when it cannot fit even without any padding.
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/WrapButton.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

struct ClippedText {
    QString widget; // class and object name
    QString text;
    int needed = 0;
    int room = 0;
};

inline QString describeWidget(const QWidget* w)
{
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
}

// Widest line of `text` in `fm` (mnemonic ampersands removed for buttons).
inline int widestLine(const QFontMetrics& fm, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

inline QList<ClippedText> clippedTexts(QWidget* root)
{
    QList<ClippedText> out;
    auto shown = [root](QWidget* w) { return w->isVisibleTo(root) && w->width() > 0 && w->height() > 0; };
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!shown(l) || l->text().isEmpty() || qobject_cast<ElidedLabel*>(l)) continue;
        const bool rich = l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
        const QRect r = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        if (l->wordWrap() || rich) {
            // Wrapped text must get the height it asks for at its width.
            const int needed = l->heightForWidth(l->width());
            if (needed > l->height() + 1) out.push_back({describeWidget(l), l->text(), needed, l->height()});
            continue;
        }
        const QFontMetrics fm = l->fontMetrics();
        const int needed = widestLine(fm, l->text());
        const int room = r.width() - std::max(0, l->indent());
        if (needed > room + 1) out.push_back({describeWidget(l), l->text(), needed, room});
        else if (fm.height() > r.height() + 2) out.push_back({describeWidget(l) + QStringLiteral(" (height)"), l->text(), fm.height(), r.height()});
    }
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!shown(b) || b->text().isEmpty() || qobject_cast<WrapButton*>(b)) continue;
        if (auto* t = qobject_cast<QToolButton*>(b); t && t->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
        QString text = b->text();
        text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        int needed = widestLine(b->fontMetrics(), text);
        if (!b->icon().isNull()) needed += b->iconSize().width();
        if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) {
            const bool check = qobject_cast<QCheckBox*>(b);
            needed += b->style()->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, nullptr, b)
                + b->style()->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, nullptr, b);
        }
        if (needed > b->width()) out.push_back({describeWidget(b), b->text(), needed, b->width()});
    }
    for (QComboBox* c : root->findChildren<QComboBox*>()) {
        if (!shown(c) || c->isEditable() || c->currentText().isEmpty()) continue;
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = false;
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        int needed = c->fontMetrics().horizontalAdvance(c->currentText());
        if (!c->itemIcon(c->currentIndex()).isNull()) needed += c->iconSize().width();
        if (needed > field.width() + 2) out.push_back({describeWidget(c), c->currentText(), needed, field.width()});
    }
    // A page wider than its scroll area with no horizontal scroll bar cuts off its right edge.
    for (QScrollArea* a : root->findChildren<QScrollArea*>()) {
        if (!shown(a) || !a->widget() || !a->widget()->isVisibleTo(root)) continue;
        const int room = a->viewport()->width();
        if (a->widget()->width() > room + 1 && !a->horizontalScrollBar()->isVisible())
            out.push_back({describeWidget(a) + QStringLiteral(" (content wider than the page)"), QString(), a->widget()->width(), room});
    }
    return out;
}

inline QString describeClipped(const QList<ClippedText>& list)
{
    QStringList lines;
    for (const ClippedText& c : list)
        lines << QStringLiteral("%1 \"%2\" needs %3 px, has %4").arg(c.widget, c.text.left(80)).arg(c.needed).arg(c.room);
    return lines.join(QLatin1Char('\n'));
}
