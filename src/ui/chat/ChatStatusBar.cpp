#include "ui/chat/ChatStatusBar.h"

#include "core/chatview/StatusBarEntry.h"
#include "ui/shell/AppTheme.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
constexpr int kSideSpace = 16;

QLabel* shadowed(const QString& text, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(color.name(QColor::HexArgb)));
    // Legible over any picture.
    auto* shadow = new QGraphicsDropShadowEffect(l);
    shadow->setColor(QColor(0, 0, 0, 200));
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(3);
    l->setGraphicsEffect(shadow);
    return l;
}
}

ChatStatusBar::ChatStatusBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    row_ = new QWidget;
    row_->setAttribute(Qt::WA_TranslucentBackground);
    layout_ = new QHBoxLayout(row_);
    layout_->setContentsMargins(12, 4, 12, 4);
    layout_->setSpacing(0);
    scroll_->setWidget(row_);
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(opacity_);
    setGraphicsEffect(effect);
    hide();
}

void ChatStatusBar::setStripOpacity(double opacity)
{
    opacity_ = opacity;
    static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->setOpacity(opacity);
}

void ChatStatusBar::setFields(const Json& fields)
{
    while (QLayoutItem* item = layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    count_ = 0;
    if (fields.is_object()) {
        const QColor prefixColor = AppTheme::color(AppTheme::scheme().onSurface);
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (count_ > 0) {
                QLabel* dot = shadowed(QStringLiteral("·"), Qt::white, row_);
                dot->setObjectName(QStringLiteral("separator"));
                dot->setContentsMargins(8, 0, 8, 0);
                layout_->addWidget(dot);
            }
            const StatusBarEntry e = StatusBarEntry::of(qs(it.key()), jsonToString(it.value()));
            auto* entry = new QWidget(row_);
            entry->setObjectName(QStringLiteral("entry"));
            auto* h = new QHBoxLayout(entry);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(4);
            if (e.decorated()) {
                h->addWidget(shadowed(e.prefix, prefixColor, entry));
                h->addWidget(shadowed(e.value, Qt::white, entry));
                entry->setProperty("shown", e.prefix + QLatin1Char(' ') + e.value);
            } else {
                h->addWidget(shadowed(e.name + QStringLiteral(": ") + e.value, Qt::white, entry));
                entry->setProperty("shown", e.name + QStringLiteral(": ") + e.value);
            }
            layout_->addWidget(entry);
            ++count_;
        }
    }
    row_->adjustSize();
    scroll_->setGeometry(boxRect());
    setVisible(count_ > 0);
    updateGeometry();
    update();
}

QStringList ChatStatusBar::entryTexts() const
{
    QStringList out;
    for (int i = 0; i < layout_->count(); ++i)
        if (QWidget* w = layout_->itemAt(i)->widget(); w && w->objectName() == QLatin1String("entry"))
            out << w->property("shown").toString();
    return out;
}

int ChatStatusBar::separatorCount() const
{
    int n = 0;
    for (int i = 0; i < layout_->count(); ++i)
        if (QWidget* w = layout_->itemAt(i)->widget(); w && w->objectName() == QLatin1String("separator")) ++n;
    return n;
}

QSize ChatStatusBar::sizeHint() const
{
    if (count_ == 0) return QSize(0, 0);
    return QSize(row_->sizeHint().width() + 2 * kSideSpace, row_->sizeHint().height());
}

QRect ChatStatusBar::boxRect() const
{
    const int boxW = std::max(0, std::min(width() - 2 * kSideSpace, row_->sizeHint().width()));
    return QRect((width() - boxW) / 2, 0, boxW, height());
}

void ChatStatusBar::resizeEvent(QResizeEvent*) { scroll_->setGeometry(boxRect()); }

void ChatStatusBar::paintEvent(QPaintEvent*)
{
    if (count_ == 0) return;
    const QRect box = boxRect();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    p.fillPath(path, QColor(0, 0, 0, 153));
    p.setPen(QPen(QColor(255, 255, 255, 51), 1));
    p.drawPath(path);
}

void ChatStatusBar::wheelEvent(QWheelEvent* e)
{
    // The wheel moves the strip sideways when it is wider than the screen.
    QScrollBar* bar = scroll_->horizontalScrollBar();
    if (bar->maximum() > 0) {
        bar->setValue(bar->value() - e->angleDelta().y() / 2 - e->angleDelta().x() / 2);
        e->accept();
        return;
    }
    e->ignore();
}
