#include "ui/widgets/ChoiceChip.h"
#include "ui/shell/AppTheme.h"
#include "ui/framework/ViewBinding.h"

#include "ui/roles/AvatarWidget.h"
#include "ui/widgets/LineIcons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kHeight = 40;
constexpr int kAvatar = 30;
// The theme's tonal pair for a selected chip, its text and outline colours for the others: each
// solved for contrast against the surface whatever the seed colour.
QColor selectedFill() { return AppTheme::color(AppTheme::scheme().secondaryContainer); }
QColor selectedText() { return AppTheme::color(AppTheme::scheme().onSecondaryContainer); }
QColor plainText() { return AppTheme::color(AppTheme::scheme().onSurface); }
QColor border() { return AppTheme::color(AppTheme::scheme().outline); }
}

ChoiceChip::ChoiceChip(const QString& text, const QString* avatar, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setToolTip(text);
    setCheckable(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    if (avatar) {
        avatar_ = new AvatarWidget(*avatar, kAvatar, false, false, this);
        avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setFixedHeight(kHeight);
    ViewBinding::bind(this, [this] { update(); });
}

ChoiceChip* ChoiceChip::iconChip(const QString& iconName, const QString& tooltip, QWidget* parent)
{
    auto* c = new ChoiceChip(QString(), nullptr, parent);
    c->iconName_ = iconName;
    c->setToolTip(tooltip);
    c->setAccessibleName(tooltip);
    c->setFixedSize(kHeight, kHeight);
    return c;
}

QSize ChoiceChip::sizeHint() const
{
    if (!iconName_.isEmpty()) return QSize(kHeight, kHeight);
    const int textW = fontMetrics().horizontalAdvance(text());
    const int w = 12 + (avatar_ ? kAvatar + 8 : 22) + textW + 14;
    return QSize(std::min(w, kMaxWidth), kHeight);
}

QSize ChoiceChip::minimumSizeHint() const { return QSize(iconName_.isEmpty() ? 60 : kHeight, kHeight); }

void ChoiceChip::resizeEvent(QResizeEvent*)
{
    if (avatar_) avatar_->move(6, (height() - avatar_->height()) / 2);
}

void ChoiceChip::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void ChoiceChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, iconName_.isEmpty() ? 8 : r.height() / 2, iconName_.isEmpty() ? 8 : r.height() / 2);
    const bool selected = isChecked() && iconName_.isEmpty();
    const QColor ink = selected ? selectedText() : plainText();
    p.fillPath(path, selected ? selectedFill() : QColor(0, 0, 0, 0));
    p.setPen(QPen(hasFocus() ? AppTheme::color(AppTheme::scheme().primary) : (selected ? selectedFill() : border()), hasFocus() ? 2 : 1));
    p.drawPath(path);
    if (underMouse()) p.fillPath(path, QColor(255, 255, 255, 14));
    if (!iconName_.isEmpty()) {
        const QPixmap pm = LineIcons::pixmap(iconName_, ink, 20);
        p.drawPixmap(QPointF((width() - 20) / 2.0, (height() - 20) / 2.0), pm);
        return;
    }
    int x = avatar_ ? 6 + kAvatar + 8 : 12;
    if (selected && !avatar_) {
        p.drawPixmap(QPointF(x - 2, (height() - 16) / 2.0), LineIcons::pixmap(QStringLiteral("check"), ink, 16));
        x += 18;
    }
    p.setPen(ink);
    const QRect textRect(x, 0, width() - x - 12, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}
