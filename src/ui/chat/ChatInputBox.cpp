/*
 * Keeps the input bar in step with what the screen passes in and reports what the user does
 * through callbacks. setState() stores the screen's values and rebuilds the picture strip or the
 * suggestion panel when their contents differ; refresh() then asks InputBarRules which buttons to
 * show and enable. Those answers rest on state(), which joins the stored values with the field's
 * current text, so typing runs refresh() too. In concise mode one button takes its action from the
 * shared QuickActionState, and the sheet and title dialog run as coroutines that check the bar
 * still exists after waiting.
 */
#include "ui/chat/ChatInputBox.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/chat/InputBarParts.h"

#include "core/chatview/RemoteImageCache.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/Preferences.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/chat/ChatPopups.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/LineIcons.h"

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
// Height of the fully open suggestion panel; setState() divides by it to turn a height back into
// animation progress, so both directions must use the same value.
constexpr int kPanelHeight = 120;
constexpr int kThumb = 80;

// A disabled icon is the same white at about half opacity (128 of 255), so the two states differ
// in colour alone and setIcon() can tell them apart by it.
QColor iconColor(bool enabled) { return enabled ? QColor(Qt::white) : QColor(255, 255, 255, 128); }

QToolButton* iconButton(QWidget* parent, const QString& tooltip)
{
    auto* b = new QToolButton(parent);
    b->setFixedSize(40, 40);
    b->setIconSize(QSize(22, 22));
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tooltip);
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                    " QToolButton:hover:enabled { background: rgba(255,255,255,0.1); }"));
    return b;
}

// A button given an icon draws itself again, even the same icon; the bar is refreshed at
// every store of a streamed reply, and each such redraw was a frame of its own.
void setIcon(QAbstractButton* b, const QString& name, bool enabled)
{
    // The key joins name and colour, so "send" enabled is "send #ffffffff" and disabled is "send
    // #80ffffff". A change of either part redraws the icon; the same pair again leaves the button
    // untouched.
    const QColor color = iconColor(enabled);
    const QString drawn = name + QLatin1Char(' ') + color.name(QColor::HexArgb);
    if (b->property("kivelIconDrawn").toString() != drawn) {
        b->setProperty("kivelIconDrawn", drawn);
        b->setIcon(LineIcons::icon(name, color, 22));
    }
    // Outside the comparison on purpose of order: the enabled flag is applied on each call,
    // whether or not the icon had to be drawn.
    b->setEnabled(enabled);
}

// Makes a square preview from a data URI, a web address or a local file path. The result is a null
// pixmap when nothing could be decoded or a remote picture is not in the cache yet;
// rebuildImages() shows an error icon for that.
QPixmap thumbnail(const QString& source)
{
    QImage img;
    if (source.startsWith(QLatin1String("data:image/"))) {
        // What follows the first comma is the payload and is decoded as base64. Without a comma
        // the image stays null and falls out at the null check below.
        const int comma = int(source.indexOf(QLatin1Char(',')));
        if (comma > 0) img.loadFromData(QByteArray::fromBase64(source.mid(comma + 1).toLatin1()));
    } else if (source.startsWith(QLatin1String("http"))) {
        // The cache is asked without waiting: a picture that is not ready starts a fetch, and this
        // call returns an empty result rather than blocking the interface.
        RemoteImageCache& cache = RemoteImageCache::instance();
        if (cache.state(source) == RemoteImageCache::State::ready) img = cache.image(source);
        else cache.fetch(source);
    } else {
        img.load(source);
    }
    if (img.isNull()) return {};
    // Scaling by expanding makes the shorter side 80, then the copy cuts the rest away from the
    // right or bottom. A 400x200 picture becomes 160x80 and keeps its left 80 columns; a tall one
    // keeps its top.
    return QPixmap::fromImage(img.scaled(kThumb, kThumb, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                  .copy(0, 0, kThumb, kThumb));
}
}

ChatInputBox::ChatInputBox(QWidget* parent) : QWidget(parent)
{
    // The bar has no background of its own, so the conversation shows through; paintEvent() draws
    // the fade over it.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(8, 8, 8, 36);
    v->setSpacing(8);

    auto* imageScroll = new QScrollArea(this);
    // Strips that fold to nothing: their buttons are the Tab stops, not the strips.
    imageScroll->setFocusPolicy(Qt::NoFocus);
    imageScroll->setFrameShape(QFrame::NoFrame);
    // Four pixels more than a tile, so the strip keeps one height however many pictures it holds.
    imageScroll->setFixedHeight(kThumb + 4);
    imageScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    imageScroll->setWidgetResizable(true);
    imageScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    images_ = imageScroll;
    auto* strip = new QWidget;
    imagesLayout_ = new QHBoxLayout(strip);
    imagesLayout_->setContentsMargins(0, 0, 0, 0);
    imagesLayout_->setSpacing(8);
    // This stretch stays the last item of the strip and pushes the tiles to the left.
    // rebuildImages() counts on it: it clears down to one item and inserts the tiles before it.
    imagesLayout_->addStretch(1);
    imageScroll->setWidget(strip);
    images_->hide();
    v->addWidget(images_);

    auto* h = InputBarParts::makeRow(this, &row_);
    newTopic_ = iconButton(row_, tx("New topic", "新话题"));
    regenerate_ = iconButton(row_, tx("Regenerate", "重写"));
    image_ = iconButton(row_, tx("Select image", "选择图片"));
    quick_ = new LongPressButton(QString(), row_);
    quick_->setFixedSize(40, 40);
    quick_->setIconSize(QSize(22, 22));
    quick_->setCursor(Qt::PointingHandCursor);
    quick_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 20px; background: transparent; padding: 0; min-height: 0; }"
                                         " QPushButton:hover:enabled { background: rgba(255,255,255,0.1); }"));
    h->addWidget(newTopic_, 0, Qt::AlignBottom);
    h->addWidget(regenerate_, 0, Qt::AlignBottom);
    h->addWidget(image_, 0, Qt::AlignBottom);
    h->addWidget(quick_, 0, Qt::AlignBottom);

    field_ = InputBarParts::makeField(row_, QStringLiteral("chatInput"));
    // Lets eventFilter() see the field's key presses before the field handles them, and its
    // resizes.
    field_->installEventFilter(this);
    h->addWidget(field_, 1);

    send_ = new QPushButton(row_);
    send_->setObjectName(QStringLiteral("sendButton"));
    suggest_ = new QPushButton(row_);
    suggest_->setObjectName(QStringLiteral("suggestButton"));
    // Both buttons share size and style because refresh() shows one in the place of the other; a
    // difference would make the row jump while typing.
    for (QPushButton* b : {send_, suggest_}) {
        b->setFixedSize(40, 40);
        b->setIconSize(QSize(22, 22));
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 20px; background: rgba(255,255,255,0.12); padding: 0; }"
                                        " QPushButton:hover:enabled { background: rgba(255,255,255,0.2); }"
                                        " QPushButton:disabled { background: transparent; }"));
        h->addWidget(b, 0, Qt::AlignBottom);
    }
    send_->setToolTip(tx("Send", "发送"));
    suggest_->setToolTip(tx("Get Reply Suggestions", "获取建议回复"));
    v->addWidget(row_);

    panel_ = new QScrollArea(this);
    panel_->setFocusPolicy(Qt::NoFocus);
    auto* panelScroll = static_cast<QScrollArea*>(panel_);
    panelScroll->setFrameShape(QFrame::NoFrame);
    panelScroll->setWidgetResizable(true);
    panelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    panelList_ = new QWidget;
    new QVBoxLayout(panelList_);
    panelList_->layout()->setContentsMargins(0, 0, 0, 0);
    panelList_->layout()->setSpacing(6);
    panelScroll->setWidget(panelList_);
    // The panel starts folded and transparent, matching showSuggestions_ being false, so the first
    // setState() that opens it animates from zero.
    panel_->setFixedHeight(0);
    // The effect belongs to the panel once set on it; the animation's handler below keeps a plain
    // pointer to it and would dangle if another effect replaced it.
    auto* fade = new QGraphicsOpacityEffect(panel_);
    fade->setOpacity(0);
    panel_->setGraphicsEffect(fade);
    v->addWidget(panel_);
    panelAnim_ = new QVariantAnimation(this);
    panelAnim_->setDuration(300);
    // One progress value from 0 to 1 drives height and opacity together: at 0.5 the panel is 60
    // pixels high and half transparent.
    connect(panelAnim_, &QVariantAnimation::valueChanged, this, [this, fade](const QVariant& value) {
        const double t = value.toDouble();
        panel_->setFixedHeight(int(std::lround(kPanelHeight * t)));
        fade->setOpacity(t);
    });

    // The handlers look up cb_ at the moment of the click, not now, so setCallbacks() may come
    // later or replace the set without reconnecting. An absent callback makes the click do
    // nothing. This button passes no title, unlike the quick action, which asks for one first.
    connect(newTopic_, &QToolButton::clicked, this, [this] { if (cb_.onNewTopic) cb_.onNewTopic(std::nullopt); });
    connect(regenerate_, &QToolButton::clicked, this, [this] { if (cb_.onRegenerate) cb_.onRegenerate(); });
    connect(image_, &QToolButton::clicked, this, [this] { if (cb_.onSelectImages) cb_.onSelectImages(); });
    connect(send_, &QPushButton::clicked, this, [this] { if (cb_.onSend) cb_.onSend(); });
    connect(suggest_, &QPushButton::clicked, this, [this] { if (cb_.onGenerateSuggestions) cb_.onGenerateSuggestions(); });
    connect(quick_, &LongPressButton::tapped, this, &ChatInputBox::tapQuickAction);
    connect(quick_, &LongPressButton::longPressed, this, &ChatInputBox::longPressQuickAction);
    // The height follows each change of text, even one made by setText(). The rest is skipped
    // while settingText_ is set, so onTextChanged reports edits made in the field and not text the
    // program put there.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        adjustFieldHeight();
        if (settingText_) return;
        refresh();
        if (cb_.onTextChanged) cb_.onTextChanged(text());
    });
    InputBarParts::keepCaretInField(this, field_);
    // Sizes the empty field and applies the default state, so the bar is consistent before the
    // first setCallbacks() or setState().
    adjustFieldHeight();
    refresh();
}

void ChatInputBox::setCallbacks(Callbacks c)
{
    cb_ = std::move(c);
    // Whether regenerating is offered depends on onRegenerate being present, so new callbacks can
    // change the buttons.
    refresh();
}

QString ChatInputBox::text() const { return field_->toPlainText(); }

void ChatInputBox::setText(const QString& text)
{
    // Equal text is left alone: replacing it would throw the caret to the end and clear the undo
    // history, which would hurt when the screen hands back what was just typed.
    if (text == this->text()) return;
    // Covers the replacement so that textChanged does not call onTextChanged; the refresh it skips
    // is made once below, after the flag is cleared.
    settingText_ = true;
    field_->setPlainText(text);
    field_->moveCursor(QTextCursor::End);
    settingText_ = false;
    refresh();
}

// Three values are overwritten here whatever the caller of setState() put in them: the text from
// the field, the pending pictures from pending_ and canRegenerate from the callbacks. Code that
// needs a decision should use this and not state_, whose copies of these may be out of date.
InputBarState ChatInputBox::state() const
{
    InputBarState s = state_;
    s.text = text();
    s.hasPendingImages = !pending_.isEmpty();
    s.canRegenerate = bool(cb_.onRegenerate);
    return s;
}

void ChatInputBox::setState(const InputBarState& state, bool showSuggestions, const QStringList& suggestions,
                            const QStringList& pendingImages)
{
    state_ = state;
    // The strip is rebuilt just when the list differs, since rebuilding decodes the pictures again
    // and replaces the buttons.
    if (pendingImages != pending_) {
        pending_ = pendingImages;
        rebuildImages();
    }
    if (suggestions != suggestions_ || showSuggestions != showSuggestions_) {
        // True for a change in either direction, closing as well as opening; new suggestions in an
        // already open panel are rebuilt without moving it.
        const bool opening = showSuggestions != showSuggestions_;
        suggestions_ = suggestions;
        showSuggestions_ = showSuggestions;
        rebuildSuggestions();
        if (opening) {
            panelAnim_->stop();
            // Starts from the height the panel has now, so a reversal midway does not jump:
            // closing at 60 pixels runs from 0.5 to 0.
            panelAnim_->setStartValue(panel_->height() / double(kPanelHeight));
            panelAnim_->setEndValue(showSuggestions_ ? 1.0 : 0.0);
            panelAnim_->start();
        }
    }
    // Runs even when neither list changed, because state_ may hold a new loading flag or message
    // count.
    refresh();
}

void ChatInputBox::refresh()
{
    const InputBarState s = state();
    // Read-only rather than disabled, so the text can still be selected while a reply is loading.
    field_->setReadOnly(s.isLoading);
    const bool concise = s.conciseInputMode;
    // Concise mode hides the three left buttons whatever their own rules say, and shows the quick
    // action in their place.
    newTopic_->setVisible(!concise && InputBarRules::showNewTopic(s));
    setIcon(newTopic_, QStringLiteral("chat_add"), InputBarRules::newTopicEnabled(s));
    regenerate_->setVisible(!concise && InputBarRules::showRegenerate(s));
    setIcon(regenerate_, QStringLiteral("restore"), InputBarRules::regenerateEnabled(s));
    image_->setVisible(!concise && InputBarRules::showImage(s));
    setIcon(image_, QStringLiteral("image"), InputBarRules::imageEnabled(s));
    quick_->setVisible(concise);
    // Skipped in the full layout, so the shared choice is not loaded and availableAtLastDraw_ is
    // not updated until a concise bar is drawn.
    if (concise) drawQuickAction();
    // One answer decides both buttons, so exactly one of send and suggest takes the place at the
    // right.
    const bool sendShown = InputBarRules::showsSendButton(s);
    send_->setVisible(sendShown);
    suggest_->setVisible(!sendShown);
    setIcon(send_, QStringLiteral("send"), InputBarRules::sendEnabled(s));
    setIcon(suggest_, QStringLiteral("sparkle"), InputBarRules::suggestEnabled(s));
}

void ChatInputBox::drawQuickAction()
{
    const InputBarState s = state();
    // Remembered for openActionsSheet(), which enables its entries by what was available when the
    // button was last drawn.
    availableAtLastDraw_ = InputBarRules::availableActions(s);
    QuickActionState& q = QuickActionState::instance();
    if (q.beginLoad()) {
        // The stored choice is read once, right after the first concise bar is drawn.
        const QStringList available = availableAtLastDraw_;
        // The bar may be destroyed before the timer fires, hence the guarded pointer and the
        // copied list.
        QPointer<ChatInputBox> self(this);
        // Applying the stored choice comes before the check on the bar: the choice is shared, so
        // it must be applied even if this bar is gone. The redraw follows if the choice was
        // applied and the bar is still there.
        QTimer::singleShot(0, this, [self, available] {
            if (QuickActionState::instance().applyStoredChoice(available, Preferences::instance()) && self) self->refresh();
        });
    }
    const QString icon = InputBarRules::icon(q.currentId());
    // As in setIcon(), the same icon is not set again. The null check covers the first draw, when
    // the button has no icon yet.
    if (icon != quickIcon_ || quick_->icon().isNull()) quick_->setIcon(LineIcons::icon(icon, Qt::white, 22));
    quickIcon_ = icon;
    quick_->setToolTip(InputBarRules::label(q.currentId()));
    quick_->setEnabled(!s.isLoading);
}

void ChatInputBox::tapQuickAction()
{
    // The actions can also be called directly through this public method, where the disabled
    // button gives no protection during loading.
    if (state().isLoading) return;
    // The shared id picks the action, and an id that matches none of the four opens the sheet. A
    // new topic asks for a title here, while the full layout's button and the sheet go to the
    // callback without one.
    const QString id = QuickActionState::instance().currentId();
    if (id == QLatin1String("image")) {
        if (cb_.onSelectImages) cb_.onSelectImages();
    } else if (id == QLatin1String("new_topic")) {
        askNewTopicTitle();
    } else if (id == QLatin1String("regenerate")) {
        if (cb_.onRegenerate) cb_.onRegenerate();
    } else if (id == QLatin1String("suggestions")) {
        if (cb_.onGenerateSuggestions) cb_.onGenerateSuggestions();
    } else {
        openActionsSheet();
    }
}

void ChatInputBox::longPressQuickAction()
{
    if (state().isLoading) return;
    // Moves to another of the actions available at this moment and hands over the preferences
    // along with them. The choice is shared, but the refresh below redraws this bar alone; another
    // concise bar picks the change up at its own next refresh.
    const QString id = QuickActionState::instance().cycle(InputBarRules::availableActions(state()), Preferences::instance());
    ToastUtils::showInfo(tx("        Quick button switched to ", "        快捷按钮已切换为 ") + InputBarRules::label(id));
    refresh();
}

void ChatInputBox::openActionsSheet()
{
    PopupDialog* sheet = ChatPopups::bottomSheet();
    const InputBarState s = state();
    const QStringList& available = availableAtLastDraw_;
    // Picture and new topic are left out entirely when they cannot apply: no vision model, or no
    // topic allowed or no messages. Regenerate and suggestions are always listed and are greyed
    // out when not available.
    if (s.hasVisionModel)
        ChatPopups::addSheetEntry(sheet, QStringLiteral("image"), InputBarRules::label("image"), QStringLiteral("image"), !s.isLoading);
    if (s.allowNewTopic && s.messageCount > 0)
        ChatPopups::addSheetEntry(sheet, QStringLiteral("chat_add"), InputBarRules::label("new_topic"), QStringLiteral("new_topic"),
                                  available.contains(QStringLiteral("new_topic")));
    ChatPopups::addSheetEntry(sheet, QStringLiteral("restore"), InputBarRules::label("regenerate"), QStringLiteral("regenerate"),
                              available.contains(QStringLiteral("regenerate")));
    ChatPopups::addSheetEntry(sheet, QStringLiteral("sparkle"), InputBarRules::label("suggestions"), QStringLiteral("suggestions"),
                              available.contains(QStringLiteral("suggestions")));
    QPointer<ChatInputBox> self(this);
    // The coroutine gets its values as parameters, which are copied into its frame. Captures would
    // live in the lambda object, which is gone at the end of this statement while the coroutine is
    // still waiting.
    AppErrorHandler::spawn([](QPointer<ChatInputBox> self, PopupDialog* sheet) -> QCoro::Task<void> {
        Navigator* nav = Navigator::of(self);
        if (!nav) co_return;
        auto shown = nav->showPopup(sheet);
        const QString chosen = (co_await std::move(shown)).toString();
        // The bar can be destroyed while the sheet is open, so nothing of it may be touched before
        // this check.
        if (!self) co_return;
        const Callbacks& cb = self->cb_;
        // The ids are those given to the entries above and must stay the same in both places. A
        // result matching none of them, as when the sheet is dismissed, does nothing.
        if (chosen == QLatin1String("image") && cb.onSelectImages) cb.onSelectImages();
        else if (chosen == QLatin1String("new_topic") && cb.onNewTopic) cb.onNewTopic(std::nullopt);
        else if (chosen == QLatin1String("regenerate") && cb.onRegenerate) cb.onRegenerate();
        else if (chosen == QLatin1String("suggestions") && cb.onGenerateSuggestions) cb.onGenerateSuggestions();
    }(self, sheet));
}

void ChatInputBox::askNewTopicTitle()
{
    auto* d = new PopupDialog(tx("New topic title", "新话题标题"), true);
    QLineEdit* field = d->addField(tx("Please enter topic title( can be empty )", "请输入标题（可留空）"));
    // Shared by the dialog and the coroutine: the text must outlive the field, which may be gone
    // by the time the coroutine resumes.
    auto typed = std::make_shared<QString>();
    QPushButton* cancel = d->addButton(tx("Cancel", "取消"), QString::fromLatin1(kCancelResult));
    (void)cancel;
    QPushButton* cont = d->addButton(tx("Continue", "继续"), QStringLiteral("continue"), PopupDialog::ButtonStyle::filled);
    // Enter clicks the button, so it ends the dialog by the same path and with the same "continue"
    // result.
    connect(field, &QLineEdit::returnPressed, cont, [cont] { cont->click(); });
    // Copies the text as the dialog closes, while the field still exists; the coroutine reads the
    // copy afterwards.
    connect(d, &PopupDialog::closed, d, [field, typed](const QVariant&) { *typed = field->text(); });
    field->setFocus();
    QPointer<ChatInputBox> self(this);
    AppErrorHandler::spawn([](QPointer<ChatInputBox> self, PopupDialog* d, std::shared_ptr<QString> typed) -> QCoro::Task<void> {
        Navigator* nav = Navigator::of(self);
        if (!nav) co_return;
        auto shown = nav->showPopup(d);
        const QVariant v = co_await std::move(shown);
        if (!self || !self->cb_.onNewTopic) co_return;
        // Cancel has a result of its own so that it can be told from a dismissal, which goes on to
        // the callback without a title.
        if (v.toString() == QLatin1String(kCancelResult)) co_return;
        // "Continue" with a title archives under it; an empty title or a dismissed dialog asks the
        // engine's own confirmation.
        std::optional<QString> title;
        // Blanks around the title are dropped: "  Trip " is passed on as "Trip", while three
        // spaces count as empty and leave the title unset.
        if (v.toString() == QLatin1String("continue") && !typed->trimmed().isEmpty()) title = typed->trimmed();
        self->cb_.onNewTopic(title);
    }(self, d, typed));
}

void ChatInputBox::rebuildImages()
{
    // Comes before the tiles are taken out, because a remove button among them may hold the
    // keyboard focus.
    InputBarParts::moveFocusOutOf(images_, field_);
    // Takes from the front until the closing stretch is the one item left.
    while (imagesLayout_->count() > 1) {
        QLayoutItem* item = imagesLayout_->takeAt(0);
        // Taking the layout item does not remove its widget, so the two are disposed of
        // separately. The widget is not deleted on the spot: this may run inside the click of one
        // of these very buttons, by way of onRemoveImage and setState().
        InputBarParts::dropLater(item->widget());
        delete item;
    }
    for (int i = 0; i < pending_.size(); ++i) {
        auto* tile = new QLabel;
        tile->setFixedSize(kThumb, kThumb);
        const QPixmap pm = thumbnail(pending_.at(i));
        if (pm.isNull()) {
            tile->setStyleSheet(QStringLiteral("background: #616161; border-radius: 8px;"));
            tile->setAlignment(Qt::AlignCenter);
            tile->setPixmap(LineIcons::pixmap(QStringLiteral("error"), Qt::white, 24));
        } else {
            tile->setPixmap(pm);
        }
        auto* close = new QPushButton(tile);
        close->setObjectName(QStringLiteral("removeImage"));
        close->setIcon(LineIcons::icon(QStringLiteral("close"), Qt::white, 12));
        close->setFixedSize(20, 20);
        // Puts the 20-pixel button at x 58 of the 80-pixel tile, leaving 2 pixels to the top and
        // right edges.
        close->move(kThumb - 22, 2);
        close->setCursor(Qt::PointingHandCursor);
        close->setStyleSheet(QStringLiteral("QPushButton { background: #E53935; border-radius: 10px; padding: 0; min-height: 0; }"));
        // The captured index is a position in pending_. It stays right because a changed list
        // rebuilds the whole strip with new indexes.
        connect(close, &QPushButton::clicked, this, [this, i] { if (cb_.onRemoveImage) cb_.onRemoveImage(i); });
        // Inserting at i keeps the order of pending_ and leaves the stretch behind the last tile.
        imagesLayout_->insertWidget(i, tile);
    }
    images_->setVisible(!pending_.isEmpty());
}

QList<QPushButton*> ChatInputBox::removeImageButtons() const { return images_->findChildren<QPushButton*>(QStringLiteral("removeImage")); }

void ChatInputBox::rebuildSuggestions()
{
    InputBarParts::moveFocusOutOf(panelList_, field_);
    QLayout* l = panelList_->layout();
    // No stretch is kept here, unlike in the picture strip, so the layout is emptied completely.
    while (QLayoutItem* item = l->takeAt(0)) {
        InputBarParts::dropLater(item->widget());
        delete item;
    }
    for (const QString& s : suggestions_) {
        // An empty string stands for a suggestion still on its way: it gets a box with a spinner
        // that cannot be pressed.
        if (s.isEmpty()) {
            auto* box = new QWidget;
            box->setObjectName(QStringLiteral("suggestionPending"));
            box->setAttribute(Qt::WA_StyledBackground);
            box->setStyleSheet(QStringLiteral("#suggestionPending { background: rgba(30,30,30,0.9); border: 1px solid rgba(255,255,255,0.25); border-radius: 10px; }"));
            auto* h = new QHBoxLayout(box);
            h->setContentsMargins(12, 10, 12, 10);
            h->addWidget(new BusySpinner(16, Qt::white, box));
            h->addStretch(1);
            l->addWidget(box);
            continue;
        }
        // The text is an elided label inside the button: a long suggestion ends in "…" within the
        // panel, and the whole of it is the tooltip and the button's name.
        auto* b = new LongPressButton(QString());
        b->setObjectName(QStringLiteral("suggestion"));
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(s);
        b->setAccessibleName(s);
        b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; color: white; font-size: 16px; padding: 10px 12px;"
                                        " background: rgba(30,30,30,0.9); border: 1px solid rgba(255,255,255,0.25); border-radius: 10px; }"));
        auto* row = new QHBoxLayout(b);
        row->setContentsMargins(12, 10, 12, 10);
        auto* label = new ElidedLabel(s, b);
        label->setObjectName(QStringLiteral("suggestionText"));
        // Presses must pass through the label to the button beneath, or tapping on the text would
        // do nothing.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("color: white; font-size: 16px; background: transparent;"));
        row->addWidget(label);
        // The button has no text of its own and would not size itself to the label in its layout.
        // The 20 is the row's top and bottom margins of 10: a label 22 high gives a button of 42.
        b->setMinimumHeight(label->sizeHint().height() + 20);
        // A tap selects first and then sends, in that order, since the callback has to place the
        // suggestion before onSend runs. A long press selects with the focus requested and leaves
        // sending to the user. The text is captured by value, so it survives a change of
        // suggestions_.
        connect(b, &LongPressButton::tapped, this, [this, s] {
            if (cb_.onSelectSuggestion) cb_.onSelectSuggestion(s, false);
            if (cb_.onSend) cb_.onSend();
        });
        connect(b, &LongPressButton::longPressed, this, [this, s] { if (cb_.onSelectSuggestion) cb_.onSelectSuggestion(s, true); });
        l->addWidget(b);
    }
}

QList<QWidget*> ChatInputBox::suggestionEntries() const
{
    // The entries come in display order and include the spinner boxes of suggestions still
    // pending, so they are not all buttons.
    QList<QWidget*> out;
    QLayout* l = panelList_->layout();
    for (int i = 0; i < l->count(); ++i)
        if (QWidget* w = l->itemAt(i)->widget()) out << w;
    return out;
}

void ChatInputBox::adjustFieldHeight() { InputBarParts::fitFieldHeight(field_); }

bool ChatInputBox::eventFilter(QObject* o, QEvent* e)
{
    if (o == field_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Whether Enter sends is worked out afresh from the current state. A handled key stops
        // here, so the field does not insert a line break as well.
        if (InputBarParts::handleEnter(field_, k, InputBarRules::shortcutSends(state()), cb_.onSend)) return true;
    }
    // A new width wraps the text differently and so changes the height it needs. The event still
    // goes on to the field.
    if (o == field_ && e->type() == QEvent::Resize) adjustFieldHeight();
    return QWidget::eventFilter(o, e);
}

bool ChatInputBox::focusNextPrevChild(bool next)
{
    // The caret's return to the field is tried first; the usual Tab order applies when that
    // declines.
    return InputBarParts::caretBackToField(this, field_) || QWidget::focusNextPrevChild(next);
}

void ChatInputBox::paintEvent(QPaintEvent*) { InputBarParts::paintFade(this); }
