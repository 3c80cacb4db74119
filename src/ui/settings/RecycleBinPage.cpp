/*
 * Lists deleted conversations and roles in two tabs, where each entry can be restored or removed
 * for good. `loadDeletedConversations` fills two JSON arrays from the bin service and `rebuild`
 * turns them into cards; a completed restore or deletion runs this path again. A restore gives the
 * bin service a callback that writes the record into storage, asking the user first when its id is
 * already taken. The card buttons start their work from zero timers, because the reload deletes
 * the card that was clicked.
 */
#include "ui/settings/RecycleBinPage.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/TimeAgoUtils.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StorageService.h"
#include "ui/shell/AppTheme.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/WidgetToasts.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A missing or unreadable date leaves the time blank, so the line reads "Deleted at: " and the
// entry is still listed.
QString relativeDeletion(const Json& entry)
{
    const QDateTime when = QDateTime::fromString(jsonString(entry, "deleted_at"), Qt::ISODateWithMs);
    return tx("Deleted at", "删除时间") + QStringLiteral(": ") + (when.isValid() ? TimeAgoUtils::format(when) : QString());
}

// Builds the picture and text for a tab without entries. The stretches above and below centre them
// vertically. The widget has no parent yet; the tab widget takes ownership when it is added.
QWidget* emptyState(const QString& icon, const QString& text)
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->addStretch();
    auto* i = new QLabel(w);
    i->setPixmap(LineIcons::pixmap(icon, Qt::gray, 64));
    col->addWidget(i, 0, Qt::AlignHCenter);
    auto* t = new QLabel(text, w);
    t->setObjectName(QStringLiteral("emptyText"));
    t->setProperty("hint", true);
    col->addWidget(t, 0, Qt::AlignHCenter);
    col->addStretch();
    return w;
}
}

RecycleBinPage::RecycleBinPage(QWidget* parent) : QWidget(parent)
{
    // Done here so that it comes before the first card formats its deletion time.
    TimeAgoUtils::initialize();
    auto* frame = SettingsPageFrame::wrap(this, tx("Recycle Bin", "回收站"));
    // The button goes into the title bar that `wrap` has just created, found by its object name.
    // Without such a bar there is no button, which is why `rebuild` tests the pointer.
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) {
        emptyButton_ = new QToolButton(bar);
        emptyButton_->setObjectName(QStringLiteral("emptyBin"));
        emptyButton_->setIcon(LineIcons::icon(QStringLiteral("sweep"), Qt::white, 20));
        emptyButton_->setToolTip(tx("Empty Recycle Bin", "清空回收站"));
        emptyButton_->setAutoRaise(true);
        // Hidden until `rebuild` has seen that there is something to empty.
        emptyButton_->hide();
        bar->layout()->addWidget(emptyButton_);
        connect(emptyButton_, &QToolButton::clicked, this, &RecycleBinPage::emptyRecycleBin);
    }
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 0);
    body_ = new QStackedWidget(frame);
    auto* progress = new QProgressBar(body_);
    // An equal minimum and maximum of 0 make the bar a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setMaximumWidth(160);
    auto* loadingPage = new QWidget(body_);
    auto* lp = new QVBoxLayout(loadingPage);
    lp->addWidget(progress, 0, Qt::AlignCenter);
    // The order of adding matters: `rebuild` selects the loading page as index 0 and the tabs as
    // index 1.
    body_->addWidget(loadingPage);
    tabs_ = new QTabWidget(body_);
    tabs_->setObjectName(QStringLiteral("binTabs"));
    // Flat like the other pages' tabs: no boxed pane around the lists.
    tabs_->setDocumentMode(true);
    tabs_->tabBar()->setExpanding(true);
    tabs_->tabBar()->setDrawBase(false);
    body_->addWidget(tabs_);
    col->addWidget(body_);
    QPointer<RecycleBinPage> self(this);
    // Leaving the constructor before reading the bin gives the page a chance to appear with the
    // busy bar.
    QTimer::singleShot(0, this, [self] { if (self) self->initializeServices(); });
}

RecycleBinPage::~RecycleBinPage() = default;

// Creates the storage service that restores need, then loads the lists. If the creation throws,
// `storage_` remains null: the page still leaves its loading state, but a confirmed restore ends
// without doing anything.
void RecycleBinPage::initializeServices()
{
    try {
        storage_ = std::make_unique<StorageService>();
        loadDeletedConversations();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Error initializing recycle bin services: " + errorText(e);
        loading_ = false;
        rebuild();
    }
}

// Reads both lists from the bin and shows them. Despite the name it covers roles too, so every
// completed action on either kind ends here.
void RecycleBinPage::loadDeletedConversations()
{
    try {
        auto& bin = RecycleBinService::instance();
        conversations_ = bin.getDeletedConversations();
        roles_ = bin.getDeletedRoles();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Error loading deleted items: " + errorText(e);
        // Both lists are emptied even if only one read failed. When the conversations were read
        // and the roles throw, neither is shown, and the button for emptying the bin is hidden as
        // well.
        conversations_ = Json::array();
        roles_ = Json::array();
    }
    loading_ = false;
    rebuild();
}

// Brings the whole page in line with `loading_` and the two arrays. It can be called repeatedly,
// because the old tabs are taken out before new ones are added.
void RecycleBinPage::rebuild()
{
    body_->setCurrentIndex(loading_ ? 0 : 1);
    if (emptyButton_) emptyButton_->setVisible(!loading_ && (!conversations_.empty() || !roles_.empty()));
    // Remembered before the tabs go, since removing them changes the current index. It is -1 on
    // the first call, when there are no tabs yet.
    const int current = tabs_->currentIndex();
    while (tabs_->count() > 0) {
        QWidget* w = tabs_->widget(0);
        // `removeTab` only detaches the page and does not delete it, so the widget has to be
        // released separately.
        tabs_->removeTab(0);
        w->deleteLater();
    }
    tabs_->addTab(buildConversationsTab(), tx("Conversations", "对话"));
    tabs_->addTab(buildRolesTab(), tx("Roles", "角色"));
    // Someone who restores a role on the second tab stays there after the reload instead of
    // landing on the conversations.
    if (current >= 0) tabs_->setCurrentIndex(current);
}

namespace {
// Builds the card shared by both tabs. It knows nothing about the entry's kind: the texts are
// ready made and the two callbacks carry the actions. An empty detail gets no label, so the card
// is lower.
QWidget* entryCard(const QString& title, const QString& detail, const QString& when, const QString& restoreTip,
                   std::function<void()> onRestore, std::function<void()> onDelete)
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("binEntry"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#binEntry{background:palette(base);border-radius:10px;}"));
    auto* row = new QHBoxLayout(card);
    auto* texts = new QVBoxLayout;
    // Titles and descriptions of any length end in "…" where they do not fit, the whole
    // text as tooltip.
    auto* t = new ElidedLabel(title, card);
    t->setObjectName(QStringLiteral("entryTitle"));
    QFont tf = t->font();
    tf.setBold(true);
    t->setFont(tf);
    texts->addWidget(t);
    if (!detail.isEmpty()) {
        auto* d = new ElidedLabel(detail, card);
        d->setObjectName(QStringLiteral("entryDetail"));
        d->setMaximumLines(2);
        texts->addWidget(d);
    }
    auto* w = new QLabel(when, card);
    w->setObjectName(QStringLiteral("entryWhen"));
    w->setProperty("hint", true);
    texts->addWidget(w);
    row->addLayout(texts, 1);
    auto* restore = new QToolButton(card);
    restore->setObjectName(QStringLiteral("restore"));
    restore->setIcon(LineIcons::icon(QStringLiteral("restore"), QColor(0x90, 0xCA, 0xF9), 20));
    restore->setToolTip(restoreTip);
    restore->setAutoRaise(true);
    auto* del = new QToolButton(card);
    del->setObjectName(QStringLiteral("deleteForever"));
    del->setIcon(LineIcons::icon(QStringLiteral("close"), QColor(0xE5, 0x39, 0x35), 20));
    del->setToolTip(tx("Delete Permanently", "永久删除"));
    del->setStyleSheet(AppTheme::dangerTextCss());
    del->setAutoRaise(true);
    // The callbacks are copied into the connections, and the card as context ends them when it is
    // deleted.
    QObject::connect(restore, &QToolButton::clicked, card, [onRestore] { onRestore(); });
    QObject::connect(del, &QToolButton::clicked, card, [onDelete] { onDelete(); });
    row->addWidget(restore);
    row->addWidget(del);
    return card;
}

// Puts the cards into a scroll area, which becomes their owner through the inner host widget. The
// stretch at the end keeps a few cards at the top instead of spreading them over the height.
QWidget* listOf(const QList<QWidget*>& cards)
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget;
    auto* col = new QVBoxLayout(host);
    for (QWidget* c : cards) col->addWidget(c);
    col->addStretch();
    // Comes after the host has its layout, as the scroll area requires; a layout added later would
    // leave the host without a proper size.
    scroll->setWidget(host);
    return scroll;
}
}

// One card per entry, or the empty state. Conversations without a title get a substitute text.
QWidget* RecycleBinPage::buildConversationsTab()
{
    if (conversations_.empty()) return emptyState(QStringLiteral("delete"), tx("Recycle bin is empty", "回收站为空"));
    QList<QWidget*> cards;
    for (const Json& e : conversations_) {
        const QString title = jsonString(e, "title");
        // The buttons need their own copy, because a reload replaces `conversations_` and a
        // reference into it would dangle.
        const Json entry = e;
        // Each button only starts a timer. The question and the reload then run after the click
        // handler has returned, when the card may be deleted.
        cards << entryCard(title.isEmpty() ? tx("Untitled", "Untitled") : title, jsonString(e, "last_message"),
                           relativeDeletion(e), tx("Restore Conversation", "恢复对话"),
                           [this, entry] { QTimer::singleShot(0, this, [this, entry] { restoreConversation(entry); }); },
                           [this, entry] { QTimer::singleShot(0, this, [this, entry] { deletePermanently(entry, false); }); });
    }
    return listOf(cards);
}

// Works like the conversations tab, with the name as title and `desp` as detail. The `true` given
// to `deletePermanently` marks a role.
QWidget* RecycleBinPage::buildRolesTab()
{
    if (roles_.empty()) return emptyState(QStringLiteral("person_off"), tx("No deleted roles in recycle bin", "回收站中没有角色"));
    QList<QWidget*> cards;
    for (const Json& e : roles_) {
        const QString name = jsonString(e, "name");
        // Copied for the same reason as in the conversations tab: `roles_` is replaced on reload.
        const Json entry = e;
        cards << entryCard(name.isEmpty() ? tx("Unnamed Role", "Unnamed Role") : name, jsonString(e, "desp"),
                           relativeDeletion(e), tx("Restore Role", "恢复角色"),
                           [this, entry] { QTimer::singleShot(0, this, [this, entry] { restoreRole(entry); }); },
                           [this, entry] { QTimer::singleShot(0, this, [this, entry] { deletePermanently(entry, true); }); });
    }
    return listOf(cards);
}

// Turns the chosen button into the word the restore callbacks compare with: 1 gives "replace" and
// 2 gives "keep_both". Any other result counts as "cancel", so nothing stored is overwritten
// without a clear choice.
QString RecycleBinPage::askConflict(bool role)
{
    const QString question = role
        ? tx("A role with the same ID already exists. What would you like to do?", "已存在相同ID的角色。您希望如何处理？")
        : tx("A conversation with the same ID already exists. What would you like to do?", "已存在相同ID的对话。您希望如何处理？");
    const int choice = ChoiceDialog::askInWindow(this, tx("ID Conflict Detected", "ID冲突检测"), question,
                                         {tx("Cancel", "取消"),
                                          role ? tx("Replace Existing", "替换现有角色") : tx("Replace Existing", "替换现有对话"),
                                          role ? tx("Keep Both", "保留两个角色") : tx("Keep Both", "保留两个对话")});
    if (choice == 1) return QStringLiteral("replace");
    if (choice == 2) return QStringLiteral("keep_both");
    return QStringLiteral("cancel");
}

// Asks first, then lets the bin service read the entry's file and pass the record to the callback,
// which decides how it goes back into storage. The callback returns true on all its paths,
// including the cancelled one.
void RecycleBinPage::restoreConversation(const Json& entry)
{
    const int ok = ChoiceDialog::askInWindow(this, tx("Restore Conversation", "恢复对话"),
                                     tx("Are you sure you want to restore this conversation?", "确认恢复这个对话吗？"),
                                     {tx("Cancel", "取消"), tx("Restore Conversation", "恢复对话")});
    // Only button 1 confirms. Without a storage service there is nowhere to restore to.
    if (ok != 1 || !storage_) return;
    QPointer<RecycleBinPage> self(this);
    bool cancelled = false;
    try {
        auto& bin = RecycleBinService::instance();
        bin.restoreConversation(jsonString(entry, "file_path"), [&](Json& record) {
            const QString id = jsonString(record, "id");
            bool exists = false;
            for (const Json& chat : storage_->getChatConfigs())
                if (jsonString(chat, "id") == id) exists = true;
            if (exists) {
                const QString choice = askConflict(false);
                if (choice == QLatin1String("cancel")) {
                    // Back into the bin as a new entry; the old entry file goes.
                    bin.moveToRecycleBin(record);
                    cancelled = true;
                    return true;
                }
                // Deleting has to come before the save below: both use the same id, so the other
                // order would remove the record just restored.
                if (choice == QLatin1String("replace")) {
                    storage_->deleteChatRecord(id); // the stored chat goes to the bin first
                } else {
                    // Keeping both gives the restored chat a new id, the current time in
                    // milliseconds as text, such as "1700000000000". The stored chat keeps its
                    // own.
                    record["id"] = ss(QString::number(Clock::nowMs()));
                }
            }
            storage_->saveChatRecord(record);
            return true;
        });
    } catch (const std::exception& e) {
        qWarning().noquote() << "Restore conversation failed: " + errorText(e);
        WidgetToasts::error(tx("Restore failed: ", "恢复失败: ") + errorText(e));
        return;
    }
    // The conflict question waits for the user, and the page may have been closed meanwhile.
    // `self` is then null and the members must not be touched.
    if (!self || cancelled) return;
    WidgetToasts::info(tx("Data restored", "数据已恢复"));
    loadDeletedConversations();
}

// Follows the same steps as a conversation, but roles are stored as one list, so the callback
// changes a copy of that list and merges it back.
void RecycleBinPage::restoreRole(const Json& entry)
{
    const int ok = ChoiceDialog::askInWindow(this, tx("Restore Role", "恢复角色"),
                                     tx("Are you sure you want to restore this role?", "确认恢复这个角色吗？"),
                                     {tx("Cancel", "取消"), tx("Restore Role", "恢复角色")});
    if (ok != 1 || !storage_) return;
    QPointer<RecycleBinPage> self(this);
    bool cancelled = false;
    try {
        auto& bin = RecycleBinService::instance();
        bin.restoreRole(jsonString(entry, "file_path"), [&](Json& role) {
            Json roles = storage_->getRoleConfigs();
            // Taken before any change, so the merge can compare the list as it was read with the
            // list as this restore leaves it.
            const Json loaded = roles;
            const QString id = jsonString(role, "id");
            int existing = -1;
            // Finds the position of the first role with this id, or leaves -1. For stored ids a,
            // b, c and a restored b, `existing` becomes 1, the slot that a replacement overwrites.
            for (int i = 0; i < int(roles.size()); ++i)
                if (jsonString(roles[size_t(i)], "id") == id) {
                    existing = i;
                    break;
                }
            if (existing < 0) {
                roles.push_back(role);
            } else {
                const QString choice = askConflict(true);
                if (choice == QLatin1String("cancel")) {
                    bin.moveRoleToRecycleBin(role);
                    // Returning here skips the merge, so the stored role list is not written at
                    // all.
                    cancelled = true;
                    return true;
                }
                if (choice == QLatin1String("replace")) {
                    roles[size_t(existing)] = role; // overwritten in place; nothing goes to the bin
                } else {
                    // The new id must be set before `push_back`, which copies the role; a later
                    // change would not reach the list.
                    role["id"] = ss(QString::number(Clock::nowMs()));
                    roles.push_back(role);
                }
            }
            // The question above waits for the user: roles stored meanwhile stay.
            storage_->mergeRoleConfigs(loaded, roles);
            return true;
        });
    } catch (const std::exception& e) {
        qWarning().noquote() << "Restore role failed: " + errorText(e);
        WidgetToasts::error(tx("Restore failed: ", "恢复失败: ") + errorText(e));
        return;
    }
    if (!self || cancelled) return;
    WidgetToasts::info(tx("Data restored", "数据已恢复"));
    loadDeletedConversations();
}

// `isRole` only selects the wording; the entry itself is identified by its `file_path`, whatever
// its kind. If the deletion throws, the page is not reloaded and the card stays where it was.
void RecycleBinPage::deletePermanently(const Json& entry, bool isRole)
{
    const QString text = isRole
        ? tx("Are you sure you want to permanently delete this role? This action cannot be undone.", "确认永久删除这个角色吗？此操作无法撤销。")
        : tx("Are you sure you want to permanently delete this conversation? This action cannot be undone.", "确认永久删除这个对话吗？此操作无法撤销。");
    const int ok = ChoiceDialog::askInWindow(this, tx("Delete Permanently", "永久删除"), text,
                                     {tx("Cancel", "取消"), tx("Delete Permanently", "永久删除")}, {1});
    if (ok != 1) return;
    try {
        RecycleBinService::instance().deletePermanently(jsonString(entry, "file_path"));
    } catch (const std::exception& e) {
        WidgetToasts::error(tx("Permanent deletion failed: ", "永久删除失败: ") + errorText(e));
        return;
    }
    WidgetToasts::info(isRole ? tx("Role permanently deleted", "角色已永久删除")
                              : tx("Conversation permanently deleted", "对话已永久删除"));
    loadDeletedConversations();
}

void RecycleBinPage::emptyRecycleBin()
{
    // Emptying removes the role entries too, so the question names both.
    const int ok = ChoiceDialog::askInWindow(
        this, tx("Empty Recycle Bin", "清空回收站"),
        tx("Are you sure you want to empty the recycle bin? This will permanently delete all conversations and roles in the recycle bin and cannot be undone.",
           "确认清空回收站吗？此操作将永久删除所有回收站中的对话和角色，无法撤销。"),
        {tx("Cancel", "取消"), tx("Empty Recycle Bin", "清空回收站")}, {1});
    if (ok != 1) return;
    try {
        RecycleBinService::instance().emptyRecycleBin();
    } catch (const std::exception& e) {
        WidgetToasts::error(tx("Failed to empty recycle bin: ", "清空回收站失败: ") + errorText(e));
        return;
    }
    // Reached only when nothing was thrown. The reload that follows also hides the button again if
    // both lists come back empty.
    WidgetToasts::info(tx("Recycle bin emptied", "回收站已清空"));
    loadDeletedConversations();
}
