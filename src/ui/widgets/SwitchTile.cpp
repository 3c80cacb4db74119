#include "ui/widgets/SwitchTile.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

SwitchTile::SwitchTile(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent)
{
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
    box_ = new QCheckBox(this);
    box_->setFocusPolicy(Qt::NoFocus);
    box_->setAccessibleName(title);
    h->addWidget(box_, 0, Qt::AlignVCenter);
    connect(box_, &QCheckBox::clicked, this, [this](bool on) { if (onToggled) onToggled(on); });
}

bool SwitchTile::isChecked() const { return box_->isChecked(); }

void SwitchTile::setChecked(bool on)
{
    const QSignalBlocker block(box_);
    box_->setChecked(on);
}

void SwitchTile::setTitle(const QString& title)
{
    title_->setText(title);
    box_->setAccessibleName(title);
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
