/*
 * Builds the form for adding or editing one event of a book and keeps the working copy in
 * `draft_`. Each field writes its edits straight into the draft, so the unlock and completion
 * areas can be torn down and rebuilt from it without losing input. The chosen type of each area
 * decides its contents: a note, a text field, an event picker or a list of condition cards.
 * Rebuilds started from inside an area run on a zero timer, after the signal that asked for them
 * has returned. Saving turns the draft into JSON, hands it to the model, notifies the caller and
 * closes the page.
 */
#include "ui/world/EventEditorDialog.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/world/EventBook.h"
#include "core/world/EventBookEditorModel.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/media/UrlImagePreview.h"
#include "ui/world/WorldUi.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Number 3 with the title "Gate" gives "#3 Gate"; both the picker rows and the chips use this
// form.
QString eventLabel(const Json& e) { return QStringLiteral("#") + QString::number(EventBook::numberOf(e)) + QLatin1Char(' ') + jsonString(e, "title"); }

QLabel* centred(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:%1;padding:8px;").arg(CardPainting::muted().name()));
    return l;
}

// Replaces what `area` shows by `content`.
void setContent(QWidget* area, QWidget* content)
{
    // The cast is unchecked: `area` must already carry a QVBoxLayout, as the constructor gives
    // both condition areas.
    auto* lay = static_cast<QVBoxLayout*>(area->layout());
    while (QLayoutItem* item = lay->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so the old widget is hidden at once; otherwise it
            // could still be drawn beside its replacement.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands the layout item to the caller. Deleting it frees the item alone; the
        // widget it held is owned by its parent and goes through deleteLater().
        delete item;
    }
    // A null `content` leaves the area empty, which is how a type without a branch of its own
    // appears.
    if (content) lay->addWidget(content);
}

QComboBox* typeBox(const QStringList& types, const std::function<QString(const QString&)>& label, const QString& current, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    // Focus comes by Tab or click but not by the mouse wheel, so scrolling the form over a box
    // does not move focus into it.
    box->setFocusPolicy(Qt::StrongFocus);
    for (const QString& t : types) box->addItem(label(t), t);
    box->setCurrentIndex(int(types.indexOf(current))); // a stored type outside the list shows no entry
    return box;
}
}

EventEditorDialog::EventEditorDialog(EventBookEditorModel& model, const std::optional<Json>& event, std::function<void()> onSaved,
                                     QWidget* parent)
    : QWidget(parent), model_(model), onSaved_(std::move(onSaved))
{
    setObjectName(QStringLiteral("eventEditor"));
    // Must come before the fields are made, since each reads its initial text from the draft. A
    // null pointer stands for a new event.
    draft_ = EventDraft::forEvent(event ? &*event : nullptr, model_.events());
    QPushButton* saveButton = nullptr;
    QVBoxLayout* col = WorldPages::formFrame(this, event ? tx("Edit Event", "编辑事件") : tx("Add Event", "添加事件"), &saveButton);
    QWidget* host = col->parentWidget();
    auto line = [&](const QString& label, const QString& hint, const QString& name, const QString& value) {
        return WorldPages::labelledField(col, host, label, hint, name, value);
    };
    number_ = line(tx("Event Number", "事件编号"), tx("Please enter the event number", "请输入事件编号"), QStringLiteral("number"), draft_.numberText);
    // Only a hint for on-screen keyboards. It does not restrict what is typed, and the draft keeps
    // the number as text until it is built.
    number_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    title_ = line(tx("Event Name", "事件名称"), tx("Please enter the event name", "请输入事件名称"), QStringLiteral("title"), draft_.title);
    scene_ = new TextareaWithFullScreen({tx("Event Scene", "事件场景"),
                                         tx("Please enter the event scene (will replace the scene field in the character card)",
                                            "请输入事件场景（将替换角色卡中的场景字段）"),
                                         10},
                                        host);
    scene_->setObjectName(QStringLiteral("scene"));
    scene_->setText(draft_.scene);
    col->addWidget(scene_);
    process_ = new TextareaWithFullScreen({tx("Process Prompt", "过程提示词"),
                                           tx("Please enter the process prompt (will replace the process prompt in the character card)",
                                              "请输入过程提示词（将替换角色卡中的过程提示词）"),
                                           10},
                                          host);
    process_->setObjectName(QStringLiteral("processPrompt"));
    process_->setText(draft_.processPrompt);
    col->addWidget(process_);
    background_ = line(tx("Background Image", "背景图片"), tx("Please enter the background image URL(optional)", "请输入背景图片URL（可选）"),
                       QStringLiteral("backgroundImage"), draft_.backgroundImage);
    auto* help = new QLabel(tx("When the event is active, this image will be displayed above the chat interface background",
                               "事件激活时，此图片将显示在聊天界面背景之上"),
                            host);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("color:%1;").arg(CardPainting::muted().name()));
    col->addWidget(help);
    preview_ = new UrlImagePreview(32, tx("Preview:", "预览:"), host);
    // Set by hand, because the connection that forwards later edits to the preview is not made
    // yet.
    preview_->setReference(draft_.backgroundImage);
    col->addWidget(preview_);

    col->addSpacing(8);
    col->addWidget(HeadingLabel::create(tx("Unlock Type:", "解锁类型:"), host));
    unlockType_ = typeBox(EventBook::unlockTypes(), EventBook::unlockTypeLabel, draft_.unlockType, host);
    unlockType_->setObjectName(QStringLiteral("unlockType"));
    col->addWidget(unlockType_);
    col->addWidget(HeadingLabel::create(tx("Unlock Condition:", "解锁条件:"), host));
    // An empty container with a fixed place in the form: rebuilds swap its contents, so the fields
    // around it stay where they are.
    unlockArea_ = new QWidget(host);
    unlockArea_->setObjectName(QStringLiteral("unlockArea"));
    (new QVBoxLayout(unlockArea_))->setContentsMargins(0, 0, 0, 0);
    col->addWidget(unlockArea_);

    col->addSpacing(8);
    col->addWidget(HeadingLabel::create(tx("Complete Type:", "完成类型:"), host));
    completeType_ = typeBox(EventBook::completeTypes(), EventBook::completeTypeLabel, draft_.completeType, host);
    completeType_->setObjectName(QStringLiteral("completeType"));
    col->addWidget(completeType_);
    col->addWidget(HeadingLabel::create(tx("Complete Condition:", "完成条件:"), host));
    completeArea_ = new QWidget(host);
    completeArea_->setObjectName(QStringLiteral("completeArea"));
    (new QVBoxLayout(completeArea_))->setContentsMargins(0, 0, 0, 0);
    col->addWidget(completeArea_);
    col->addStretch();

    // The edit handlers are attached after the stored values are filled in, so filling the form
    // does not write back into the draft.
    connect(number_, &QLineEdit::textChanged, this, [this](const QString& t) { draft_.numberText = t; });
    connect(title_, &QLineEdit::textChanged, this, [this](const QString& t) { draft_.title = t; });
    scene_->onChanged = [this](const QString& t) { draft_.scene = t; };
    process_->onChanged = [this](const QString& t) { draft_.processPrompt = t; };
    connect(background_, &QLineEdit::textChanged, this, [this](const QString& t) {
        draft_.backgroundImage = t;
        preview_->setReference(t);
    });
    // `activated` fires on a user's choice, not on setCurrentIndex(). A stored type missing from
    // the list therefore stays in the draft until the user picks another.
    connect(unlockType_, &QComboBox::activated, this, [this](int i) {
        draft_.unlockType = unlockType_->itemData(i).toString();
        rebuildUnlock();
    });
    connect(completeType_, &QComboBox::activated, this, [this](int i) {
        draft_.completeType = completeType_->itemData(i).toString();
        rebuildComplete();
    });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    rebuildUnlock();
    rebuildComplete();
    // Comes last, when the fields and both areas have been filled from the draft.
    rememberTypedInput(this);
}

// Creates the new content before setContent() retires the old. revealLastCondition() relies on
// that order, because the newest widgets are then last among the area's children.
void EventEditorDialog::rebuildUnlock()
{
    const QString t = draft_.unlockType;
    QWidget* content = nullptr;
    if (t == QLatin1String("none")) {
        content = centred(tx("This event does not need unlock condition", "此事件不需要解锁条件"), unlockArea_);
    } else if (t == QLatin1String("events")) {
        // The picked list and the search text are members, so both are still there when the user
        // switches to another type and back. 300 is the tallest the list may grow, in pixels.
        content = picker(draft_.pickedUnlockEvents, unlockQuery_, 300, true);
    } else if (t == QLatin1String("status")) {
        content = conditions(draft_.unlockConditions, tx("Status Condition", "状态条件"), true);
    } else if (t == QLatin1String("keywords")) {
        auto* k = new TextareaWithFullScreen({tx("Keywords", "关键词"), tx("Please enter the keywords", "请输入关键词"), 5}, unlockArea_);
        k->setObjectName(QStringLiteral("keywords"));
        k->setText(draft_.keywords);
        k->onChanged = [this](const QString& text) { draft_.keywords = text; };
        content = k;
    }
    // An unlock type matching no branch arrives here with null content and clears the area.
    setContent(unlockArea_, content);
}

// The counterpart of rebuildUnlock() for completion. Here "none" means completion by hand, and the
// event list is limited to 200 pixels.
void EventEditorDialog::rebuildComplete()
{
    const QString t = draft_.completeType;
    QWidget* content = nullptr;
    if (t == QLatin1String("none")) {
        content = centred(tx("This event needs manual completion", "此事件需要手动完成"), completeArea_);
    } else if (t == QLatin1String("status")) {
        content = conditions(draft_.completeConditions, tx("Status Condition:", "状态条件:"), false);
    } else if (t == QLatin1String("prompt")) {
        auto* k = new TextareaWithFullScreen({tx("Complete Prompt", "完成提示词"), tx("Please enter the complete prompt", "请输入完成提示词"), 5},
                                             completeArea_);
        k->setObjectName(QStringLiteral("completePrompt"));
        k->setText(draft_.completionPrompt);
        k->onChanged = [this](const QString& text) { draft_.completionPrompt = text; };
        content = k;
    } else if (t == QLatin1String("events")) {
        content = picker(draft_.pickedCompleteEvents, completeQuery_, 200, false);
    }
    setContent(completeArea_, content);
}

// `picked` and `query` are captured by reference in the handlers, so they must outlive the
// returned widget; pass members of the dialog, not locals. Both areas share this code and differ
// in parent, height limit and scroll bar.
QWidget* EventEditorDialog::picker(Json& picked, QString& query, int maxHeight, bool isUnlock)
{
    QWidget* area = isUnlock ? unlockArea_ : completeArea_;
    const Json& events = model_.events();
    if (!draft_.hasOtherEvents(events)) return centred(tx("No other events to select", "没有其他事件可选"), area);
    auto* w = new QWidget(area);
    w->setObjectName(QStringLiteral("eventPicker"));
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(tx("Search Event", "搜索事件"), w);
    // Starts with the remembered query, which the first fill at the end of this method applies to
    // the list.
    auto* search = new QLineEdit(query, w);
    search->setProperty("kivelNotInput", true); // a filter of the list, not a part of the event
    search->setObjectName(QStringLiteral("pickerSearch"));
    search->setPlaceholderText(tx("Please enter the event number, title or description", "请输入事件编号、标题或描述"));
    search->addAction(LineIcons::icon(QStringLiteral("search"), CardPainting::muted()), QLineEdit::LeadingPosition);
    label->setBuddy(search);
    col->addWidget(label);
    col->addWidget(search);
    auto* list = new QListWidget(w);
    list->setObjectName(QStringLiteral("pickerList"));
    // Kept on the widget so that the refill can read the limit back when it computes the height.
    list->setProperty("limit", maxHeight);
    list->setWordWrap(false);
    list->setTextElideMode(Qt::ElideRight);
    if (!isUnlock) list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    col->addWidget(list);
    auto* chips = new QWidget(w);
    chips->setObjectName(QStringLiteral("pickedChips"));
    auto* chipCol = new QVBoxLayout(chips);
    chipCol->setContentsMargins(0, 4, 0, 0);
    col->addWidget(chips);

    // The connections below own the refill; the refill itself holds it weakly (a lambda
    // holding its own shared_ptr is a cycle that outlives the picker).
    auto fill = std::make_shared<std::function<void()>>();
    const std::weak_ptr<std::function<void()>> weakFill = fill;
    // A refill queued on a timer can run after a type change has destroyed this picker. The guards
    // then read null and the refill does nothing.
    QPointer<QListWidget> listGuard(list);
    QPointer<QWidget> chipsGuard(chips);
    *fill = [this, &picked, &query, listGuard, chipsGuard, weakFill] {
        if (!listGuard || !chipsGuard) return;
        const Json& events = model_.events();
        // Adding rows and setting their check states would emit itemChanged, whose handler queues
        // another refill; without the blocker the list would keep refilling itself.
        const QSignalBlocker block(listGuard);
        listGuard->clear();
        // The rows are indices into the model's events, already filtered by the query.
        for (int i : draft_.pickerRows(events, query)) {
            const Json& e = events[size_t(i)];
            QString desp = jsonString(e, "desp");
            // Line breaks become spaces so that the description takes one line under the label;
            // the tooltip keeps the original text.
            desp.replace(QLatin1Char('\n'), QLatin1Char(' '));
            auto* item = new QListWidgetItem(eventLabel(e) + (desp.isEmpty() ? QString() : QStringLiteral("\n") + desp), listGuard);
            // Without the selectable flag a row can be ticked but not highlighted.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(EventDraft::isPicked(picked, e) ? Qt::Checked : Qt::Unchecked);
            // With a filter on, row position and event index differ: if events 0 and 3 match, the
            // second row stores 3. The check handler uses this value to find the event.
            item->setData(Qt::UserRole, i);
            item->setToolTip(jsonString(e, "desp"));
        }
        // As tall as its rows, up to the picker's limit.
        int rows = 4;
        for (int r = 0; r < listGuard->count(); ++r) rows += listGuard->sizeHintForRow(r);
        // With a limit of 300, three rows of 40 give 4 + 120 = 124, an empty list is raised from 4
        // to 48, and ten such rows are cut from 404 to 300 and scroll. The limit must be at least
        // 48, as std::clamp needs ordered bounds.
        listGuard->setFixedHeight(std::clamp(rows, 48, listGuard->property("limit").toInt()));
        auto* lay = static_cast<QVBoxLayout*>(chipsGuard->layout());
        // The chips are rebuilt from `picked` on each refill. They ignore the query, so an event
        // that the search hides from the list can still be removed here.
        while (QLayoutItem* it = lay->takeAt(0)) {
            if (QWidget* cw = it->widget()) {
                cw->hide();
                cw->deleteLater();
            }
            delete it;
        }
        if (picked.empty()) {
            auto* none = new QLabel(tx("Please select the event to complete", "请选择要完成的事件"), chipsGuard);
            none->setStyleSheet(QStringLiteral("color:%1;").arg(CardPainting::muted().name()));
            lay->addWidget(none);
            return;
        }
        auto* head = new QLabel(tx("Selected Events:", "已选事件:"), chipsGuard);
        head->setStyleSheet(QStringLiteral("color:%1;font-weight:bold;").arg(CardPainting::primary().name()));
        lay->addWidget(head);
        for (const Json& e : picked) {
            auto* chip = new QPushButton(LineIcons::icon(QStringLiteral("close"), Qt::white, 14), eventLabel(e), chipsGuard);
            chip->setObjectName(QStringLiteral("pickedChip"));
            chip->setToolTip(tx("Remove", "移除"));
            // A copy is needed: `e` refers into `picked`, the very list that setPicked() changes
            // when the chip is clicked.
            const Json picked1 = e;
            connect(chip, &QPushButton::clicked, this, [&picked, picked1, weakFill, this] {
                EventDraft::setPicked(picked, picked1, false);
                // The refill replaces the clicked chip, so it waits until the click has been
                // handled. The weak pointer is locked at the click, which keeps the refill alive
                // for the timer; it is null if the picker has already gone.
                QTimer::singleShot(0, this, [fill = weakFill.lock()] {
                    if (fill) (*fill)();
                });
            });
            lay->addWidget(chip, 0, Qt::AlignLeft);
        }
    };
    // This refill can run at once, since it leaves the search field, the sender of the signal,
    // untouched.
    connect(search, &QLineEdit::textChanged, w, [&query, fill](const QString& t) {
        query = t;
        (*fill)();
    });
    // The refill clears the list and so deletes `item`, which the view is still using while this
    // signal runs. The tick is stored now and the refill postponed.
    connect(list, &QListWidget::itemChanged, w, [this, &picked, fill](QListWidgetItem* item) {
        const Json e = model_.events()[size_t(item->data(Qt::UserRole).toInt())];
        EventDraft::setPicked(picked, e, item->checkState() == Qt::Checked);
        QTimer::singleShot(0, this, [fill] { (*fill)(); });
    });
    (*fill)();
    return w;
}

// Builds one card per entry of `list`, which must outlive the widget because the handlers hold it
// by reference. They also hold the entry's index, so adding or removing an entry has to be
// followed by a rebuild.
QWidget* EventEditorDialog::conditions(Json& list, const QString& header, bool isUnlock)
{
    QWidget* area = isUnlock ? unlockArea_ : completeArea_;
    auto* w = new QWidget(area);
    w->setObjectName(QStringLiteral("conditionEditor"));
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(header, w), 1);
    auto* add = new QPushButton(LineIcons::icon(QStringLiteral("add"), Qt::white), tx("Add Condition", "添加条件"), w);
    add->setObjectName(QStringLiteral("addCondition"));
    add->setFlat(true);
    head->addWidget(add);
    col->addLayout(head);
    // Postponed because the rebuild retires the button or box whose signal is being handled.
    auto rebuild = [this, isUnlock] { QTimer::singleShot(0, this, [this, isUnlock] { isUnlock ? rebuildUnlock() : rebuildComplete(); }); };
    // The entry is added at once and shown on the next pass of the event loop. Revealing shares
    // the timer call with the rebuild, since it must find the new card's key field.
    connect(add, &QPushButton::clicked, this, [this, &list, isUnlock] {
        list.push_back(EventDraft::newCondition());
        QTimer::singleShot(0, this, [this, isUnlock] {
            isUnlock ? rebuildUnlock() : rebuildComplete();
            revealLastCondition(isUnlock ? unlockArea_ : completeArea_);
        });
    });
    if (list.empty()) col->addWidget(centred(tx("Please add status condition", "请添加状态条件"), w));
    for (size_t i = 0; i < list.size(); ++i) {
        auto* card = new QFrame(w);
        card->setObjectName(QStringLiteral("conditionCard"));
        card->setFrameShape(QFrame::StyledPanel);
        auto* cc = new QVBoxLayout(card);
        auto* top = new QHBoxLayout;
        top->addWidget(new QLabel(tx("Condition #", "条件 #") + QString::number(i + 1), card), 1);
        auto* remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("removeCondition"));
        remove->setIcon(LineIcons::icon(QStringLiteral("delete"), QColor(0xEF, 0x9A, 0x9A)));
        remove->setToolTip(tx("Delete condition", "删除条件"));
        remove->setAutoRaise(true);
        top->addWidget(remove);
        cc->addLayout(top);
        Json& c = list[i];
        // Replaces a malformed entry in the draft itself, so that the handlers can later set its
        // members by name. The reference `c` serves only while the card is built; handlers look up
        // `list[i]` afresh, as a growing list may move its entries.
        if (!c.is_object()) c = EventDraft::newCondition();
        auto* keyLabel = new QLabel(tx("Key", "键"), card);
        auto* key = new QLineEdit(jsonString(c, "key"), card);
        key->setObjectName(QStringLiteral("conditionKey"));
        keyLabel->setBuddy(key);
        cc->addWidget(keyLabel);
        cc->addWidget(key);
        auto* opLabel = new QLabel(tx("Operator", "运算符"), card);
        // An entry without an operator is shown as "eq", but nothing is written to it until the
        // user chooses one.
        const QString op = jsonString(c, "op", QStringLiteral("eq"));
        auto* ops = typeBox(EventBook::operators(), EventBook::operatorLabel, op, card);
        ops->setObjectName(QStringLiteral("conditionOp"));
        opLabel->setBuddy(ops);
        cc->addWidget(opLabel);
        cc->addWidget(ops);
        // Operators that need no value get no value field. A value entered earlier stays in the
        // entry and reappears when the user returns to an operator that takes one.
        if (EventBook::operatorTakesValue(op)) {
            auto* valueLabel = new QLabel(tx("Value", "值"), card);
            auto* value = new QLineEdit(jsonString(c, "value"), card);
            value->setObjectName(QStringLiteral("conditionValue"));
            valueLabel->setBuddy(value);
            cc->addWidget(valueLabel);
            cc->addWidget(value);
            connect(value, &QLineEdit::textChanged, this, [&list, i](const QString& t) { list[i]["value"] = ss(t); });
        }
        connect(key, &QLineEdit::textChanged, this, [&list, i](const QString& t) { list[i]["key"] = ss(t); });
        // A rebuild is needed here because the new operator may add or drop the value field.
        connect(ops, &QComboBox::activated, this, [&list, i, ops, rebuild](int at) {
            list[i]["op"] = ss(ops->itemData(at).toString());
            rebuild();
        });
        connect(remove, &QToolButton::clicked, this, [&list, i, rebuild] {
            // Later entries move down by one: after index 1 of three is removed, the old index 2
            // becomes 1 while its card still refers to 2. The rebuild renumbers the cards and
            // their handlers.
            list.erase(list.begin() + std::ptrdiff_t(i));
            rebuild();
        });
        col->addWidget(card);
    }
    return w;
}

void EventEditorDialog::revealLastCondition(QWidget* area)
{
    // A new condition opens below the fold: bring it into view, ready for its key.
    const auto keys = area->findChildren<QLineEdit*>(QStringLiteral("conditionKey"));
    if (keys.isEmpty()) return;
    // Cards awaiting deletion may still be children of the area, but they were created earlier, so
    // the last match belongs to the newly built content.
    QLineEdit* key = keys.last();
    key->setFocus();
    // Walks up to the nearest enclosing scroll area. If there is none, the key field keeps the
    // focus and no scrolling takes place.
    auto* scroll = [key]() -> QScrollArea* {
        for (QWidget* p = key->parentWidget(); p; p = p->parentWidget())
            if (auto* s = qobject_cast<QScrollArea*>(p)) return s;
        return nullptr;
    }();
    if (!scroll) return;
    // Once the new widgets are shown and laid out, the card has its place and the form its height.
    QTimer::singleShot(0, scroll, [scroll, card = QPointer<QWidget>(key->parentWidget())] {
        // Delivers the pending layout requests now, so the scroll area works with the form's new
        // height instead of the one from before the card was added.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The guarded pointer covers a further rebuild that deletes the card before this timer
        // runs. A margin of 8 pixels is kept above and below it.
        if (card) scroll->ensureWidgetVisible(card, 0, 8);
    });
}

// Returns true only after the event is stored and the page told to close. On either kind of
// failure the form stays open with the draft intact.
bool EventEditorDialog::save()
{
    Json built;
    try {
        // Building checks the draft against the other events and throws when it refuses, so
        // nothing reaches the model in that case.
        built = draft_.build(model_.events());
    } catch (const EventDraftRefused& r) {
        // A number conflict gets a dialog that must be answered; other refusals show only a
        // warning.
        if (r.kind() != EventDraftRefused::Kind::NumberConflict) {
            UiServices::showWarning(r.message());
            return false;
        }
        ChoiceDialog::ask(window(), tx("Number Conflict", "编号冲突"),
                          r.message() + QLatin1Char('\n') + tx("Please modify event number and retry.", "请修改事件编号后重试。"),
                          {tx("Return to modify", "返回修改")});
        return false;
    }
    try {
        // Failures while storing are caught apart from refusals of the draft, so the user sees
        // them as a failed save and can try again.
        model_.saveEvent(draft_, built);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Save failed: ", "保存失败: ") + errorText(e));
        return false;
    }
    // The callback may be empty. It runs before closing, while the page that owns it still exists.
    if (onSaved_) onSaved_();
    WorldPages::close(this);
    return true;
}
