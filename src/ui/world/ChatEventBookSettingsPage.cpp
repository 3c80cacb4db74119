/*
 * Shows and edits one chat's event book settings: on or off, AI detection, the chosen book and the
 * progress of its events as expandable cards. The settings live in a ChatEventBinding, and the
 * handlers share one path: change the binding inside guarded(), turn the result into a toast with
 * report(), then call refresh() to set the controls from the binding again. The delegate that
 * draws the cards also supplies the switch rectangles rowTapped() tests, so drawing and clicking
 * share one geometry. Loading starts only after the constructor has returned.
 */
#include "ui/world/ChatEventBookSettingsPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "core/world/EventBook.h"
#include "core/chat/EventChecker.h"
#include "core/world/RowMarks.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/media/UrlImagePreview.h"
#include "ui/world/WorldUi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kPad = 12;
constexpr int kSwitchH = 28;

// Ties a drawn rectangle to the flag it changes, so a tap can be turned into an update without
// knowing the drawing order.
struct Switch {
    const char* flag;
    QRect rect;
};

// One event with its status line; expanded, its description, conditions, picture and the
// three progress switches.
class ProgressDelegate : public JsonCardDelegate<QList<Switch>> {
public:
    ProgressDelegate(SwipeListView* view, JsonRowsModel* rows, ChatEventBinding* binding, RowMarks* marks)
        : JsonCardDelegate(view, rows), binding_(binding), marks_(marks), thumbs_(new UrlImagePreviewRows(28, view->viewport()))
    {
    }

private:
    static void drawSwitch(QPainter* p, const QRect& r, const QString& label, bool on)
    {
        if (!p) return;
        // The 18 pixel track with 5 above it sits centred in a row of kSwitchH: 5 + 18 + 5 = 28.
        const QRect track(r.left(), r.top() + 5, 36, 18);
        QPainterPath path;
        path.addRoundedRect(QRectF(track), 9, 9);
        p->fillPath(path, on ? CardPainting::primary() : QColor(0x55, 0x55, 0x55));
        p->setBrush(on ? QColor(0x1a, 0x1a, 0x1a) : QColor(0xcc, 0xcc, 0xcc));
        p->setPen(Qt::NoPen);
        p->drawEllipse(QPoint(on ? track.right() - 9 : track.left() + 9, track.center().y() + 1), 7, 7);
        p->setPen(CardPainting::onSurface());
        // The 44 taken off the width is the 36 pixel track plus a gap of 8; a longer label is
        // elided.
        p->drawText(QRect(track.right() + 8, r.top(), r.width() - 44, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(p->font()).elidedText(label, Qt::ElideRight, r.width() - 44));
    }

    // Walks down the card with y and returns the height used, padding included. Without a painter
    // it only measures, so sizes and drawing come from the same steps; a new element must advance
    // y in both cases. `hits`, when given, receives the switch rectangles.
    int layout(QPainter* p, const QRect& r, const Json& e, QList<Switch>* hits) const override
    {
        const QFont base = view_->font();
        const QString id = jsonString(e, "id");
        const auto f = binding_->flags(id);
        const int left = r.left() + kPad;
        const int width = r.width() - 2 * kPad;
        int y = r.top() + kPad;
        // The two marks are independent: an active event is bold, a completed one grey, and one
        // with both flags gets both.
        QFont titleFont = f.active ? CardPainting::bold(base) : base;
        const QColor titleColor = f.complete ? QColor(0x9e, 0x9e, 0x9e) : CardPainting::onSurface();
        const int badge = CardPainting::chip(p, QPoint(left, y), CardPainting::small(base), QColor(0x30, 0x30, 0x30), Qt::white,
                                             QStringLiteral("#") + QString::number(EventBook::numberOf(e)));
        // Expansion is remembered by event id, not by row, so it stays with the event when the
        // rows are set anew.
        const bool expanded = marks_->isExpanded(id);
        // The 32 is the gap of 8 after the badge plus 24 for the arrow. With a width of 300 and a
        // badge of 30 the title gets 238 pixels and ends at 276, just before the arrow at 279.
        const int h = CardPainting::line(p, QRect(left + badge + 8, y, width - badge - 32, 0), titleFont, titleColor, jsonString(e, "title"));
        if (p) p->drawPixmap(r.right() - kPad - 20, y, LineIcons::pixmap(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                                                        CardPainting::muted(), 20));
        // The line is at least as high as the 20 pixel arrow, even when the title font is smaller.
        y += std::max(h, 20) + 4;
        y += CardPainting::line(p, QRect(left, y, width, 0), CardPainting::small(base), f.active ? CardPainting::primary() : QColor(0xa0, 0xa0, 0xa0),
                                binding_->statusLine(id));
        // A collapsed card ends here and leaves `hits` untouched, as it has no switches to click.
        if (!expanded) return y + kPad - r.top();
        const Json& events = binding_->selectedEvents();
        y += 6;
        y += CardPainting::text(p, QRect(left, y, width, 0), base, CardPainting::onSurface(), jsonString(e, "desp"), 0);
        const QFont smallFont = CardPainting::small(base);
        y += 4 + CardPainting::text(p, QRect(left, y, width, 0), smallFont, CardPainting::muted(),
                                    tx("Unlock Condition: ", "解锁条件: ") + EventChecker::getUnlockConditionText(e, events), 0);
        y += 2 + CardPainting::text(p, QRect(left, y, width, 0), smallFont, CardPainting::muted(),
                                    tx("Complete Condition: ", "完成条件: ") + EventChecker::getCompleteConditionText(e, events), 0);
        const QString image = jsonString(e, "backgroundImage");
        if (!image.isEmpty()) {
            y += 4;
            y += thumbs_->paint(p, QRect(left, y, width, 0), smallFont, tx("Background Image:", "背景图片:"), image);
        }
        y += 8;
        const int half = width / 2;
        // Two columns, with the third switch alone in the second row. The flag names travel
        // unchanged through rowTapped() to updateEventStatus(), which hands them to the binding.
        const QList<Switch> all = {{"is_unlocked", QRect(left, y, half - 4, kSwitchH)},
                                   {"is_complete", QRect(left + half, y, half, kSwitchH)},
                                   {"is_active", QRect(left, y + kSwitchH + 4, half - 4, kSwitchH)}};
        if (p) {
            // drawSwitch() changes pen and brush and elides with the painter's current font, so
            // the font is set first and the whole state is put back afterwards.
            p->save();
            p->setFont(base);
            drawSwitch(p, all[0].rect, tx("Unlocked", "已解锁"), f.unlocked);
            drawSwitch(p, all[1].rect, tx("Completed", "已完成"), f.complete);
            drawSwitch(p, all[2].rect, tx("In progress", "进行中"), f.active);
            p->restore();
        }
        if (hits) *hits = all;
        // Two rows of 28 with a gap of 4 between them, 60 in all, matching the rectangles above.
        y += 2 * kSwitchH + 4;
        return y + kPad - r.top();
    }

    ChatEventBinding* binding_;
    RowMarks* marks_;
    UrlImagePreviewRows* thumbs_; // owned by the list's viewport
};
}

ChatEventBookSettingsPage::ChatEventBookSettingsPage(const Json& chatRecord, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatEventBookPage"));
    storage_ = std::make_unique<StorageService>();
    // Built from *storage_, so the storage has to be created first.
    binding_ = std::make_unique<ChatEventBinding>(*storage_, chatRecord);
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("Event book settings", "事件书设置"), &actions);
    // The bar is found by its object name and exists only once frame() has built it.
    auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"));
    reset_ = WorldPages::barButton(bar, QStringLiteral("restore"), tx("Reset event record", "重置事件记录"), QStringLiteral("resetRecord"));
    actions->addWidget(reset_);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(body);
    // The order of the pages matters: refresh() picks index 0 for loading and 1 for the controls.
    stack_->addWidget(WorldPages::loadingView(stack_));
    auto* ready = new QWidget(stack_);
    auto* rc = new QVBoxLayout(ready);
    rc->setContentsMargins(16, 8, 16, 8);
    enabled_ = new QCheckBox(tx("Enable event book", "启用事件书"), ready);
    enabled_->setObjectName(QStringLiteral("enabled"));
    rc->addWidget(enabled_);
    autoDetect_ = new QCheckBox(tx("AI detect event complete", "AI检测事件完成"), ready);
    autoDetect_->setObjectName(QStringLiteral("autoDetect"));
    rc->addWidget(autoDetect_);
    autoDetectHint_ = new QLabel(tx("Call summary model to determine, will call AI once", "调用总结模型判断，会多一次AI调用"), ready);
    autoDetectHint_->setWordWrap(true);
    autoDetectHint_->setStyleSheet(QStringLiteral("color:%1;margin-left:26px;").arg(CardPainting::muted().name()));
    rc->addWidget(autoDetectHint_);
    noBooks_ = new QLabel(tx("No event book available, please create event book first", "没有可用的事件书，请先创建事件书"), ready);
    noBooks_->setWordWrap(true);
    noBooks_->setObjectName(QStringLiteral("noBooks"));
    rc->addWidget(noBooks_);
    auto* chooseLabel = new QLabel(tx("Select event book", "选择事件书"), ready);
    chooseLabel->setObjectName(QStringLiteral("chooseLabel"));
    books_ = new QComboBox(ready);
    books_->setObjectName(QStringLiteral("bookChoice"));
    books_->setFocusPolicy(Qt::StrongFocus);
    chooseLabel->setBuddy(books_);
    rc->addWidget(chooseLabel);
    rc->addWidget(books_);
    list_ = new SwipeListView(ready);
    list_->setObjectName(QStringLiteral("progressList"));
    list_->setSwipeEnabled(false);
    rows_ = new JsonRowsModel([this](const Json& e) { return jsonString(e, "title") + QStringLiteral(" — ") + binding_->statusLine(jsonString(e, "id")); }, list_);
    list_->setModel(rows_);
    // The delegate keeps plain pointers to the binding and the marks. Replacing binding_ later
    // would leave it with a dangling one.
    list_->setItemDelegate(new ProgressDelegate(list_, rows_, binding_.get(), &marks_));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    rc->addWidget(list_, 1);
    // Without the list (no book chosen) the controls stand at the top, as on every settings
    // page, instead of spreading over the empty page.
    rc->addStretch(0);
    stack_->addWidget(ready);
    col->addWidget(stack_);

    // clicked and activated report only what the user does, not setChecked() or setCurrentIndex().
    // That lets refresh() set the controls without triggering another save.
    connect(enabled_, &QCheckBox::clicked, this, &ChatEventBookSettingsPage::toggleEventBookEnabled);
    connect(autoDetect_, &QCheckBox::clicked, this, &ChatEventBookSettingsPage::toggleAutoDetect);
    connect(books_, &QComboBox::activated, this, [this](int i) { selectEventBook(books_->itemData(i).toString()); });
    connect(reset_, &QToolButton::clicked, this, &ChatEventBookSettingsPage::resetEventBookStatus);
    connect(list_, &SwipeListView::rowTapped, this, &ChatEventBookSettingsPage::rowTapped);
    // Keys and the context menu reach the same switches as a click.
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = list_->indexAt(pos).row();
        // A click on the empty part of the list gives an invalid index, whose row is -1.
        if (row < 0) return;
        const QString id = jsonString(rows_->rowAt(row), "id");
        const auto f = binding_->flags(id);
        QMenu menu(this);
        struct Entry {
            const char* flag;
            QString label;
            bool on;
        };
        for (const Entry& e : {Entry{"is_unlocked", tx("Unlocked", "已解锁"), f.unlocked}, Entry{"is_complete", tx("Completed", "已完成"), f.complete},
                               Entry{"is_active", tx("In progress", "进行中"), f.active}}) {
            QAction* a = menu.addAction(e.label);
            a->setCheckable(true);
            a->setChecked(e.on);
            // The pointer is copied so the handler doesn't refer to the loop variable; the string
            // literal behind it lasts as long as the program.
            const char* flag = e.flag;
            // A checkable action has already flipped when it triggers, so `v` is the new state.
            // The handler holds the event's id rather than its row, and so still means the same
            // event if the rows change while the menu is open.
            connect(a, &QAction::triggered, this, [this, id, flag](bool v) { updateEventStatus(id, flag, v); });
        }
        menu.exec(list_->viewport()->mapToGlobal(pos));
    });

    // Gives the controls a consistent state first. The load waits for the event loop, and the
    // second refresh follows whether it succeeded or threw.
    refresh();
    QPointer<ChatEventBookSettingsPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        try {
            self->binding_->load();
        } catch (const std::exception& e) {
            UiServices::showError(tx("Loading the event book settings failed: ", "加载事件书设置失败: ") + errorText(e));
        }
        self->refresh();
    });
}

ChatEventBookSettingsPage::~ChatEventBookSettingsPage() = default;

void ChatEventBookSettingsPage::install()
{
    // Registers a factory, so the page is built from the record of the screen passed in. It is
    // returned without a parent, and the caller has to take it over.
    ChatDetailPage::setSidePage(QStringLiteral("eventbook"), [](ChatDetailPage& screen) -> QWidget* {
        return new ChatEventBookSettingsPage(screen.chatRecord());
    });
}

// Sets the controls from the binding alone. A click has already flipped its check box, so running
// this after a failed save as well brings the box back to what the binding holds.
void ChatEventBookSettingsPage::refresh()
{
    stack_->setCurrentIndex(binding_->loading() ? 0 : 1);
    const bool on = binding_->enabled();
    enabled_->setChecked(on);
    autoDetect_->setChecked(binding_->autoDetect());
    autoDetect_->setVisible(on);
    autoDetectHint_->setVisible(on);
    const bool anyBook = !binding_->books().empty();
    // With the event book on but no books, only the hint shows; with at least one, the label and
    // the drop-down take its place. Switched off, all three are hidden.
    noBooks_->setVisible(on && anyBook == false);
    books_->setVisible(on && anyBook);
    findChild<QLabel*>(QStringLiteral("chooseLabel"))->setVisible(on && anyBook);
    {
        // Clearing and refilling moves the current index, so the signals of books_ are held back
        // until the selection is restored.
        const QSignalBlocker block(books_);
        books_->clear();
        for (const Json& b : binding_->books()) books_->addItem(EventBook::displayName(b), jsonString(b, "id"));
        const auto& sel = binding_->selectedBookId();
        // findData() gives -1 for an id that is not among the books, which leaves the drop-down
        // without a selection.
        books_->setCurrentIndex(sel ? books_->findData(*sel) : -1);
    }
    // Depends on the id alone, so the button can show while the book itself can't be found;
    // resetEventBookStatus() checks for that.
    reset_->setVisible(binding_->selectedBookId().has_value());
    const bool showList = on && binding_->selectedBook() && !binding_->selectedEvents().empty();
    // A hidden list is emptied too, so no rows of an earlier book remain in the model.
    rows_->setRows(showList ? binding_->selectedEvents() : Json::array());
    list_->setVisible(showList);
    list_->refreshRowHeights();
}

// Turns the result of a save into a toast; a result other than Refused or Saved passes silently.
void ChatEventBookSettingsPage::report(ChatEventBinding::Save result, const QString& success)
{
    if (result == ChatEventBinding::Save::Refused) UiServices::showWarning(tx("Data structure error, save failed", "数据结构异常，保存失败"));
    else if (result == ChatEventBinding::Save::Saved) UiServices::showInfo(success);
}

namespace {
// Shows a std::exception as an error toast and returns normally, so the refresh after it in the
// handlers still runs. As report() is called inside, a save that throws shows no success message.
template <typename F>
void guarded(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
}
}

void ChatEventBookSettingsPage::selectEventBook(const QString& bookId)
{
    // An exception skips report() but not the refresh below, which puts the drop-down back on the
    // binding's selection.
    guarded([&] { report(binding_->selectEventBook(bookId), tx("Event book settings saved", "事件书设置已保存")); });
    refresh();
}

void ChatEventBookSettingsPage::toggleEventBookEnabled(bool on)
{
    guarded([&] { report(binding_->setEnabled(on), tx("Event book settings saved", "事件书设置已保存")); });
    refresh();
}

void ChatEventBookSettingsPage::toggleAutoDetect(bool on)
{
    guarded([&] { report(binding_->setAutoDetect(on), tx("Event book settings saved", "事件书设置已保存")); });
    refresh();
}

// Shared by the context menu and the card's switches. `flag` is one of the three names
// is_unlocked, is_complete and is_active, and `value` is the wanted state, not a toggle.
void ChatEventBookSettingsPage::updateEventStatus(const QString& eventId, const char* flag, bool value)
{
    guarded([&] { report(binding_->updateEventStatus(eventId, flag, value), tx("Event book settings saved", "事件书设置已保存")); });
    rows_->refresh();
    refresh();
}

// Asks for a typed word before anything changes; leaving the dialog unconfirmed returns without
// touching the binding. The word is "reset" in both languages, so the prompt and the word passed
// to confirmWord() must be changed together.
void ChatEventBookSettingsPage::resetEventBookStatus()
{
    const QString name = binding_->selectedBookName();
    const QString ask = tx("Please enter \"reset\" to confirm reset", "请输入\"reset\"以确认重置");
    if (!WorldPages::confirmWord(this, tx("Confirm Reset", "确认重置"),
                                 {tx("You are about to reset all event records for event book ", "您即将重置事件书") + QStringLiteral("\"") + name
                                      + QStringLiteral("\"") + tx(", resetting will result in lost progress", "的所有事件记录，重置后进度将会丢失"),
                                  ask},
                                 ask, tx("Reset", "重置"), QStringLiteral("reset"), tx("Input incorrect", "输入不正确")))
        return;
    // A selected id may have no book behind it, in which case there is nothing to reset.
    if (!binding_->selectedBook()) {
        UiServices::showWarning(tx("No selected event book", "找不到选中的事件书"));
        return;
    }
    guarded([&] { report(binding_->resetEventBookStatus(), tx("Event record reset success", "事件记录已重置")); });
    rows_->refresh();
    refresh();
}

// A tap on a switch of an expanded card flips that flag; elsewhere it expands or collapses the
// card. A negative x skips the switches, so such a call only toggles the card.
void ChatEventBookSettingsPage::rowTapped(int row, QPoint at)
{
    const QString id = jsonString(rows_->rowAt(row), "id");
    RowMarks& marks = marks_;
    if (marks.isExpanded(id) && at.x() >= 0) {
        // The cast relies on the constructor having set a ProgressDelegate; another delegate on
        // this list would break it.
        for (const Switch& s : static_cast<ProgressDelegate*>(list_->itemDelegate())->hits(row)) {
            if (!s.rect.contains(at)) continue;
            const auto f = binding_->flags(id);
            // The card holds only the drawn switch, so the present value is read from the binding
            // and its opposite is sent: a tap on Completed while f.complete is false stores true.
            // A name other than the first two counts as is_active.
            const bool current = QLatin1String(s.flag) == QLatin1String("is_unlocked") ? f.unlocked
                : QLatin1String(s.flag) == QLatin1String("is_complete")                 ? f.complete
                                                                                        : f.active;
            updateEventStatus(id, s.flag, !current);
            // Leaves before the toggle below, so using a switch doesn't collapse the card.
            return;
        }
    }
    marks.toggleExpand(id);
    rows_->refresh();
    // Opening or closing changes the height layout() returns, so the row heights have to be worked
    // out again.
    list_->refreshRowHeights();
}
