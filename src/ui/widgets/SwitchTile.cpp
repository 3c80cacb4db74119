#include "ui/widgets/SwitchTile.h"

#include "ui/framework/AccessibleNames.h"
#include "ui/shell/AppTheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// A checkbox drawn as a switch: a track that fills with the accent colour when on and a thumb
// that moves to the right, both with contrast against the dark surface.
class ToggleBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    QSize sizeHint() const override { return QSize(44, 26); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(1, 2, 42, 22);
        const bool on = isChecked();
        const bool enabled = isEnabled();
        // Read at every paint: the switch follows a change of theme colour.
        const ColorScheme& s = AppTheme::scheme();
        QColor fill = on ? AppTheme::color(s.primary) : AppTheme::color(s.surfaceContainerHighest);
        QColor edge = on ? fill : AppTheme::color(s.outline);
        if (!enabled) {
            fill.setAlpha(90);
            edge.setAlpha(90);
        }
        p.setPen(QPen(edge, 2));
        p.setBrush(fill);
        p.drawRoundedRect(track, 11, 11);
        QColor thumb = on ? AppTheme::color(s.onPrimary) : AppTheme::color(s.outline);
        if (!enabled) thumb.setAlpha(120);
        p.setPen(Qt::NoPen);
        p.setBrush(thumb);
        const double d = on ? 16 : 12;
        const double cx = on ? track.right() - 11 : track.left() + 11;
        p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
    }
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The row as a screen reader meets it: one check box. Its labels and the drawn box are parts of
// it, not children of their own, so the state is read where the focus is.
class SwitchTileAccessible : public QAccessibleWidget {
public:
    explicit SwitchTileAccessible(SwitchTile* tile) : QAccessibleWidget(tile, QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override
    {
        const SwitchTile* s = tile();
        switch (t) {
        case QAccessible::Name:
            return !s->accessibleName().isEmpty() ? s->accessibleName() : s->title();
        case QAccessible::Description:
            return !s->accessibleDescription().isEmpty() ? s->accessibleDescription() : s->subtitle();
        default: return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.checkable = true;
        st.checked = tile()->isChecked();
        st.disabled = st.disabled || !tile()->checkBox()->isEnabled();
        return st;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (!state().disabled) names.prepend(toggleAction());
        return names;
    }
    void doAction(const QString& name) override
    {
        if (name == toggleAction() || name == pressAction()) tile()->toggleByUser();
        else QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        return name == toggleAction() ? QStringList{QStringLiteral("Space")} : QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    SwitchTile* tile() const { return static_cast<SwitchTile*>(widget()); }
};

QAccessibleInterface* switchTileFactory(const QString& key, QObject* object)
{
    if (key == QLatin1String("SwitchTile"))
        if (auto* tile = qobject_cast<SwitchTile*>(object)) return new SwitchTileAccessible(tile);
    return nullptr;
}

// Says that the state changed, so a screen reader reads it out where the focus is.
void announceChecked(SwitchTile* tile)
{
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent e(tile, changed);
    QAccessible::updateAccessibility(&e);
}
} // namespace

SwitchTile::SwitchTile(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent)
{
    static const bool factoryInstalled = (QAccessible::installFactory(switchTileFactory), true);
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(4, 6, 4, 6);
    h->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setWordWrap(true);
    title_->setStyleSheet(QStringLiteral("font-size: 15px;"));
    subtitle_ = new QLabel(subtitle, this);
    subtitle_->setWordWrap(true);
    // Grey that keeps 4.5:1 on the dark surface.
    subtitle_->setStyleSheet(QStringLiteral("color: #B0AAB6; font-size: 12px;"));
    subtitle_->setVisible(!subtitle.isEmpty());
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    h->addLayout(texts, 1);
    box_ = new ToggleBox(this);
    box_->setFocusPolicy(Qt::NoFocus);
    h->addWidget(box_, 0, Qt::AlignVCenter);
    connect(box_, &QCheckBox::clicked, this, [this](bool on) {
        announceChecked(this);
        if (onToggled) onToggled(on);
    });
    // Assistive technology that runs may have asked about the tile while it was being made, when
    // it was no tile yet: that answer is dropped, so the next question gets the check box.
    if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(this); known && known->role() != QAccessible::CheckBox)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
}

bool SwitchTile::isChecked() const { return box_->isChecked(); }

void SwitchTile::setChecked(bool on)
{
    if (box_->isChecked() == on) return;
    {
        const QSignalBlocker block(box_);
        box_->setChecked(on);
    }
    announceChecked(this);
}

void SwitchTile::setTitle(const QString& title)
{
    title_->setText(title);
    AccessibleNames::derive(this); // a name taken from the old title follows the new one
}

void SwitchTile::setSubtitle(const QString& subtitle)
{
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

QString SwitchTile::title() const { return title_->text(); }
QString SwitchTile::subtitle() const { return subtitle_->text(); }

void SwitchTile::toggleByUser()
{
    if (!isEnabled() || !box_->isEnabled()) return;
    box_->click(); // emits clicked, which reaches onToggled
}

void SwitchTile::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) toggleByUser();
    QWidget::mouseReleaseEvent(e);
}

void SwitchTile::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        toggleByUser();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SwitchTile::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange) setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::changeEvent(e);
}
