#include "ui/chat/InputBarParts.h"

#include "core/l10n/Tx.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <algorithm>
#include <cmath>

namespace InputBarParts {
QHBoxLayout* makeRow(QWidget* parent, QWidget** rowOut)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("inputRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("#inputRow { background: rgba(28,28,30,0.92); border-radius: 24px; }"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(6, 4, 6, 4);
    h->setSpacing(2);
    if (rowOut) *rowOut = row;
    return h;
}

QPlainTextEdit* makeField(QWidget* row, const QString& objectName)
{
    auto* field = new QPlainTextEdit(row);
    field->setObjectName(objectName);
    field->setPlaceholderText(tx("Input message...", "输入消息..."));
    field->setFrameShape(QFrame::NoFrame);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setTabChangesFocus(true);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit, QPlainTextEdit:focus { background: transparent; color: white; font-size: 15px;"
                                        " border: none; padding: 0; }"));
    return field;
}

void fitFieldHeight(QPlainTextEdit* field)
{
    const QFontMetrics fm(field->font());
    const int width = std::max(50, field->viewport()->width());
    int lines = 0;
    for (QTextBlock b = field->document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, int(std::ceil(fm.horizontalAdvance(b.text()) / double(width))));
    lines = std::clamp(lines, 1, 5);
    field->setFixedHeight(std::max(40, std::min(150, lines * fm.lineSpacing() + 16)));
}

void paintFade(QWidget* bar)
{
    QPainter p(bar);
    QLinearGradient g(0, 0, 0, bar->height());
    g.setColorAt(0, QColor(0, 0, 0, 0));
    g.setColorAt(1, QColor(0, 0, 0, 222));
    p.fillRect(bar->rect(), g);
}
} // namespace InputBarParts
