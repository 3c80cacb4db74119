/*
 * Runs the bar's controls from two inputs: the state handed to setState and the text in the field.
 * Either one ends in refresh, which works out again what is enabled, so no handler switches a
 * button by itself. Edits by the user travel from textChanged to onChanged, while setText mutes
 * that path and reports once on its own. Role names are turned into chips just when the list
 * differs, and the strip that holds them opens and closes by animating its fixed height.
 */
#include "ui/group/GroupChatInputBox.h"
#include "ui/chat/InputBarParts.h"

#include "core/l10n/Tx.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <cmath>

namespace {
QToolButton* barButton(QWidget* parent, const QString& tooltip, const QString& objectName)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    // A 40 pixel square with a 20 pixel corner radius makes the hover background a full circle.
    b->setFixedSize(40, 40);
    b->setIconSize(QSize(22, 22));
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tooltip);
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; color: white;"
                                    " font-size: 20px; font-weight: bold; }"
                                    " QToolButton:hover:enabled { background: rgba(255,255,255,0.1); }"
                                    " QToolButton:disabled { color: rgba(255,255,255,0.5); }"));
    return b;
}
}

GroupChatInputBox::GroupChatInputBox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(8, 8, 8, 12);
    v->setSpacing(6);

    strip_ = new QScrollArea(this);
    strip_->setObjectName(QStringLiteral("roleChips"));
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setWidgetResizable(true);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    chips_ = new QWidget;
    chipsLayout_ = new QHBoxLayout(chips_);
    chipsLayout_->setContentsMargins(4, 8, 4, 8);
    chipsLayout_->setSpacing(8);
    // This stretch keeps the chips to the left and has to stay the last item: rebuildChips stops
    // clearing at one remaining item and inserts the new chips before it.
    chipsLayout_->addStretch(1);
    strip_->setWidget(chips_);
    // Height 0 is the closed strip, matching showRoles_ being false at the start.
    strip_->setFixedHeight(0);
    v->addWidget(strip_);
    stripAnim_ = new QVariantAnimation(this);
    stripAnim_->setDuration(300);
    stripAnim_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(stripAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& h) { strip_->setFixedHeight(h.toInt()); });

    QWidget* row = nullptr;
    auto* h = InputBarParts::makeRow(this, &row);
    regenerate_ = barButton(row, tx("Regenerate", "重新生成"), QStringLiteral("regenerate"));
    rolesToggle_ = barButton(row, tx("@Role", "@角色"), QStringLiteral("mention"));
    rolesToggle_->setText(QStringLiteral("@"));
    h->addWidget(regenerate_, 0, Qt::AlignBottom);
    h->addWidget(rolesToggle_, 0, Qt::AlignBottom);
    field_ = InputBarParts::makeField(row, QStringLiteral("groupInput"));
    field_->installEventFilter(this);
    h->addWidget(field_, 1);
    send_ = barButton(row, tx("Send", "发送"), QStringLiteral("send"));
    h->addWidget(send_, 0, Qt::AlignBottom);
    v->addWidget(row);

    // The callback is looked up at the click, so callbacks may be set or replaced after
    // construction, and an empty one is skipped.
    connect(regenerate_, &QToolButton::clicked, this, [this] { if (cb_.onRegenerate) cb_.onRegenerate(); });
    connect(rolesToggle_, &QToolButton::clicked, this, &GroupChatInputBox::toggleRolesList);
    connect(send_, &QToolButton::clicked, this, [this] { if (cb_.onSend) cb_.onSend(); });
    // Connected after the three buttons exist, because refresh touches them all. Height and
    // buttons follow every change of text, but onChanged is held back while setText is writing.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        adjustFieldHeight();
        refresh();
        if (!settingText_ && cb_.onChanged) cb_.onChanged(text());
    });
    InputBarParts::keepCaretInField(this, field_);
    // No text change has fired yet, so the first height and button states are set by hand.
    adjustFieldHeight();
    refresh();
}

bool GroupChatInputBox::focusNextPrevChild(bool next)
{
    // The shared helper gets the first say; Qt's own focus step runs just when it returns false.
    return InputBarParts::caretBackToField(this, field_) || QWidget::focusNextPrevChild(next);
}

QString GroupChatInputBox::text() const { return field_->toPlainText(); }

void GroupChatInputBox::setText(const QString& text, int caret)
{
    // The room asked for it; the room hears of it through its own call, not as an edit.
    settingText_ = true;
    // Writing equal text again would still clear the undo history, so it is skipped.
    if (field_->toPlainText() != text) field_->setPlainText(text);
    settingText_ = false;
    QTextCursor c = field_->textCursor();
    // A caret outside the text goes to its end: for the 8 characters of "hi @Ann ", both -1 and 20
    // become 8, while 3 stays 3. The cursor is a copy, so it takes effect with setTextCursor
    // below.
    c.setPosition(caret < 0 || caret > text.size() ? int(text.size()) : caret);
    field_->setTextCursor(c);
    if (cb_.onChanged) cb_.onChanged(text);
}

void GroupChatInputBox::setState(bool isSending, bool hasNoMessages, const Json& roles)
{
    isSending_ = isSending;
    hasNoMessages_ = hasNoMessages;
    QStringList names;
    if (roles.is_array())
        for (const Json& r : roles) names << (r.is_object() ? jsonString(r, "name") : QString());
    // Chips are rebuilt just for a changed list, order included. A call that changes nothing but
    // the sending flag leaves them, and any focus on them, alone.
    if (names != names_) {
        names_ = names;
        rebuildChips();
    }
    refresh();
}

QStringList GroupChatInputBox::chipNames() const { return names_; }

void GroupChatInputBox::rebuildChips()
{
    // Has to come before the deletion, while a chip that may hold the focus still exists.
    InputBarParts::moveFocusOutOf(chips_, field_);
    while (chipsLayout_->count() > 1) {
        // takeAt hands over the layout item, and deleting that item does not delete its widget, so
        // both are deleted here.
        QLayoutItem* item = chipsLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < names_.size(); ++i) {
        const QString name = names_[i];
        auto* chip = new QPushButton(name, chips_);
        chip->setObjectName(QStringLiteral("roleChip"));
        chip->setCursor(Qt::PointingHandCursor);
        // Qt draws square corners when the radius exceeds half the height, so the height is fixed.
        chip->setFixedHeight(kChipHeight);
        chip->setStyleSheet(QStringLiteral("QPushButton { background: rgba(28,28,30,0.92); color: white; border: 1px solid rgba(255,255,255,0.4);"
                                           " border-radius: 15px; padding: 0 14px; min-height: 0; font-size: 13px; font-weight: normal; }"
                                           " QPushButton:hover { background: rgba(60,60,64,0.95); }"));
        // The name is captured by value, so the chip keeps its own copy when names_ is replaced.
        connect(chip, &QPushButton::clicked, this, [this, name] { selectRole(name); });
        chipsLayout_->insertWidget(i, chip);
    }
}

void GroupChatInputBox::selectRole(const QString& name)
{
    if (cb_.onMentionRole) cb_.onMentionRole(name);
    // Toggling without this test would open a closed strip when the method is called from outside.
    if (showRoles_) toggleRolesList();
}

void GroupChatInputBox::toggleRolesList()
{
    showRoles_ = !showRoles_;
    stripAnim_->stop();
    // Starting from the present height lets a toggle in mid-animation turn round without a jump:
    // closing at height 25 runs from 25 to 0, not from kStripHeight. showRoles_ has flipped
    // already and does not wait for the animation.
    stripAnim_->setStartValue(strip_->height());
    stripAnim_->setEndValue(showRoles_ ? kStripHeight : 0);
    stripAnim_->start();
}

void GroupChatInputBox::refresh()
{
    const bool canRegenerate = !isSending_ && !hasNoMessages_;
    // Text of nothing but spaces or line breaks counts as empty.
    const bool canSend = !isSending_ && !text().trimmed().isEmpty();
    regenerate_->setEnabled(canRegenerate);
    rolesToggle_->setEnabled(!isSending_);
    send_->setEnabled(canSend);
    field_->setReadOnly(isSending_);
    const QColor off(255, 255, 255, 128);
    // The style sheet's disabled colour reaches just the text of a button, so the icons are drawn
    // again in the colour of their state.
    regenerate_->setIcon(LineIcons::icon(QStringLiteral("restore"), canRegenerate ? QColor(Qt::white) : off, 22));
    const QColor primary = AppTheme::color(AppTheme::scheme().primary);
    send_->setIcon(LineIcons::icon(QStringLiteral("send"), canSend ? primary : off, 22));
}

void GroupChatInputBox::adjustFieldHeight() { InputBarParts::fitFieldHeight(field_); }

bool GroupChatInputBox::eventFilter(QObject* o, QEvent* e)
{
    if (o == field_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Enter gets the same condition as the send button, so the keyboard cannot send when the
        // button is disabled. A true result swallows the key before the field sees it.
        if (InputBarParts::handleEnter(field_, k, !isSending_ && !text().trimmed().isEmpty(), cb_.onSend)) return true;
    }
    // A new width wraps the lines differently, so the height is fitted again even though the text
    // is the same.
    if (o == field_ && e->type() == QEvent::Resize) adjustFieldHeight();
    return QWidget::eventFilter(o, e);
}

void GroupChatInputBox::paintEvent(QPaintEvent*) { InputBarParts::paintFade(this); }
