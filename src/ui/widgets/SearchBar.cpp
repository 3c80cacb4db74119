#include "ui/widgets/SearchBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QToolButton>

SearchBar::SearchBar(const QPixmap& glass, const QIcon& closeIcon, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 8);
    auto* icon = new QLabel(this);
    icon->setPixmap(glass);
    field_ = new QLineEdit(this);
    field_->setProperty("kivelNotInput", true); // what is searched for is no input a form would lose
    close_ = new QToolButton(this);
    close_->setIcon(closeIcon);
    close_->setAutoRaise(true);
    connect(close_, &QToolButton::clicked, this, &SearchBar::closeClicked);
    row->addWidget(icon);
    row->addWidget(field_, 1);
    row->addWidget(close_);
    setMaximumHeight(0);
    hide();
}

// One slide at a time: a bar reopened while it shuts must not be shut by the older slide.
void SearchBar::slideTo(int from, int to)
{
    if (slide_) slide_->stop();
    slide_ = new QPropertyAnimation(this, "maximumHeight", this);
    slide_->setDuration(kSlideMs);
    slide_->setStartValue(from);
    slide_->setEndValue(to);
    if (to == 0) connect(slide_, &QPropertyAnimation::finished, this, [this] { if (!open_) hide(); });
    slide_->start(QAbstractAnimation::DeleteWhenStopped);
}

void SearchBar::open()
{
    open_ = true;
    show();
    slideTo(0, kOpenHeight);
    field_->setFocus();
}

void SearchBar::slideShut()
{
    open_ = false;
    slideTo(height(), 0);
}

void SearchBar::shut()
{
    if (slide_) slide_->stop();
    open_ = false;
    setMaximumHeight(0);
    hide();
}
