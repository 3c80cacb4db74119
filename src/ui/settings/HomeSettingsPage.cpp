/*
 * Edits an ordered list of addresses, with one swipe row per entry, and tries to store the list
 * after each change. A row action finds its entry by id, changes `list_`, then has the rows
 * rebuilt and the list saved. Those rebuilds run from zero timers, because they discard the very
 * row whose handler started them. When the stored text cannot be read, `unreadable_` is set and
 * `saveSettings` writes nothing until a later load succeeds.
 */
#include "ui/settings/HomeSettingsPage.h"

#include "ui/framework/InWindowSheet.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/PanelHiddenScope.h"
#include "ui/widgets/SwipeRow.h"
#include "core/store/StorageService.h"
#include "ui/widgets/WidgetToasts.h"
#include "ui/widgets/LineIcons.h"

#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The drag handle at the start of a row: a vertical drag moves the row.
class DragHandle : public QLabel {
public:
    std::function<void(int)> onDropped; // global y of the release
    DragHandle(QWidget* parent) : QLabel(parent)
    {
        setPixmap(LineIcons::pixmap(QStringLiteral("drag"), palette().color(QPalette::WindowText), 20));
        setCursor(Qt::SizeVerCursor);
        setFixedWidth(28);
        setAlignment(Qt::AlignCenter);
        QFont f = font();
        f.setPixelSize(20);
        setFont(f);
    }

protected:
    // Accepting the press makes the handle receive the release too, even when the pointer is over
    // another row by then, and keeps the press from the widgets underneath.
    void mousePressEvent(QMouseEvent* e) override { pressY_ = e->globalPosition().y(); e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Movement of up to 8 pixels counts as a click: a press at 300 released at 308 does
        // nothing, while a release at 309 reports a drop. Direction does not matter here, since
        // the receiver works out the target from the release position alone.
        if (std::abs(e->globalPosition().y() - pressY_) > 8 && onDropped) onDropped(int(e->globalPosition().y()));
    }

private:
    double pressY_ = 0;
};
}

HomeSettingsPage::HomeSettingsPage(QWidget* parent) : QWidget(parent)
{
    auto* body = SettingsPageFrame::wrap(this, tx("Discover Page Settings", "发现页设置"));
    auto* col = new QVBoxLayout(body);
    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(tx("API URL Settings", "API地址设置"), body);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    header->addWidget(heading, 1);
    auto* add = new QPushButton(tx("Add API URL", "添加API地址"), body);
    add->setIcon(LineIcons::icon(QStringLiteral("add"), palette().color(QPalette::Highlight), 18));
    add->setObjectName(QStringLiteral("addUrl"));
    header->addWidget(add);
    col->addLayout(header);
    auto* hint = new QLabel(tx("Get data in order from top to bottom, cards with the same ID will be overwritten by the ones below",
                               "按顺序从上到下获取数据，ID相同的角色卡片将被后面的覆盖"), body);
    hint->setWordWrap(true);
    hint->setProperty("hint", true);
    col->addWidget(hint);
    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rowsHost = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rowsHost);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    // The stretch stays the last item of this layout. `rebuildRows` inserts in front of it, which
    // keeps a short list at the top.
    rowsLayout_->addStretch();
    scroll->setWidget(rowsHost);
    col->addWidget(scroll, 1);
    connect(add, &QPushButton::clicked, this, [this] { showAddDialog(); });
    QPointer<HomeSettingsPage> self(this);
    // The constructor returns with an empty list; reading starts once the event loop runs.
    QTimer::singleShot(0, this, [self] { if (self) self->loadSettings(); });
}

// Fills `list_` from the preferences and shows it. The earlier failure text is cleared first, so a
// load that succeeds allows saving again.
void HomeSettingsPage::loadSettings()
{
    unreadable_.clear();
    try {
        list_.load(Preferences::instance().getString(QString::fromLatin1(DiscoveryUrlList::kKey)), Clock::nowMs());
    } catch (const std::exception& e) {
        // The list stays empty, and the stored text is kept: nothing is written over it.
        qWarning().noquote() << "home_api_urls could not be read:" << errorText(e);
        // Entries taken over before the exception are dropped as well, so a partly read list is
        // never shown.
        list_.entries.clear();
        unreadable_ = tx("Stored value cannot be read: ", "无法读取存储的值: ") + QString::fromLatin1(DiscoveryUrlList::kKey);
        WidgetToasts::error(unreadable_);
    }
    rebuildRows();
}

// Stores the whole list and reports the outcome as a toast. Exceptions end here, so callers can
// rebuild the rows first and need no handling of their own.
void HomeSettingsPage::saveSettings()
{
    if (!unreadable_.isEmpty()) {
        WidgetToasts::error(unreadable_);
        return;
    }
    try {
        // The list is kept as text: the result of `save()` is wrapped as one JSON string, the form
        // that `loadSettings` reads back with `getString`.
        StorageService::writeKept(Preferences::instance(), QString::fromLatin1(DiscoveryUrlList::kKey), StorageService::Kept::objectList,
                                  Json(ss(list_.save())));
        WidgetToasts::info(tx("Settings saved", "设置已保存"));
    } catch (const std::exception& e) {
        WidgetToasts::error(errorText(e));
    }
}

// Replaces all rows, so that `rows_[i]` stands for `list_.entries[i]` again. Call it after every
// change to the list, because the drop handler measures the rows to find a list position.
void HomeSettingsPage::rebuildRows()
{
    for (SwipeRow* r : rows_) r->deleteLater();
    rows_.clear();
    for (int i = 0; i < int(list_.entries.size()); ++i) {
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("urlCard"));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QStringLiteral("#urlCard{background:palette(base);border-radius:12px;}"));
        auto* row = new QHBoxLayout(card);
        auto* handle = new DragHandle(card);
        row->addWidget(handle);
        auto* url = new QLabel(jsonString(list_.entries[size_t(i)], "url"), card);
        url->setObjectName(QStringLiteral("url"));
        row->addWidget(url, 1);
        auto* swipe = new SwipeRow(card);
        swipe->setMinimumHeight(52);
        const QString id = jsonString(list_.entries[size_t(i)], "id");
        // A row remembers its id instead of its index and looks up the position when it is used.
        // The result is -1 when the entry has gone; with equal ids the first entry is taken.
        auto indexOfId = [this, id] {
            for (int k = 0; k < int(list_.entries.size()); ++k)
                if (jsonString(list_.entries[size_t(k)], "id") == id) return k;
            return -1;
        };
        swipe->onEdit = [this, indexOfId] {
            const int k = indexOfId();
            if (k >= 0) showEditDialog(k);
        };
        // Returns false when the user backs out and true once the deletion is confirmed. The
        // removal itself waits for the timer, after this handler has returned.
        swipe->onDelete = [this, indexOfId] {
            if (!confirmDelete()) return false;
            const int k = indexOfId();
            if (k >= 0) QTimer::singleShot(0, this, [this, k] { removeApiUrl(k); });
            return true;
        };
        // The target is the first row whose centre lies below the release point, or the row count
        // when there is none. With centres at 126, 178 and 230, a release at 200 gives 2 and one
        // at 250 gives 3. The dragged row is counted too, so the target refers to the order before
        // the move.
        handle->onDropped = [this, indexOfId](int globalY) {
            const int from = indexOfId();
            int target = int(rows_.size());
            for (int k = 0; k < rows_.size(); ++k) {
                const QRect g(rows_[k]->mapToGlobal(QPoint(0, 0)), rows_[k]->size());
                if (globalY < g.center().y()) {
                    target = k;
                    break;
                }
            }
            if (from >= 0) QTimer::singleShot(0, this, [this, from, target] { reorder(from, target); });
        };
        // Discarded rows stay in the layout until the event loop deletes them. The new ones go
        // behind them, directly ahead of the stretch.
        rowsLayout_->insertWidget(rowsLayout_->count() - 1, swipe);
        rows_.append(swipe);
    }
}

// Both indexes refer to the list before the move. The rows are rebuilt before saving, so the new
// order is visible even if the write fails.
void HomeSettingsPage::reorder(int oldIndex, int newIndex)
{
    list_.reorder(oldIndex, newIndex);
    rebuildRows();
    saveSettings();
}

// Runs the dialog modally and returns the trimmed text, or no value when it closes any other way
// than through a valid confirmation.
std::optional<QString> HomeSettingsPage::entryDialog(const QString& title, const QString& actionText, const QString& initial)
{
    PanelHiddenScope hidePanel;
    QDialog dlg(window());
    dlg.setWindowTitle(title);
    dlg.setMinimumWidth(380);
    auto* col = new QVBoxLayout(&dlg);
    auto* t = new QLabel(title, &dlg);
    QFont tf = t->font();
    tf.setBold(true);
    t->setFont(tf);
    col->addWidget(t);
    col->addWidget(new QLabel(tx("API URL", "API地址"), &dlg));
    auto* field = new QLineEdit(initial, &dlg);
    field->setObjectName(QStringLiteral("urlField"));
    col->addWidget(field);
    auto* scan = new QPushButton(LineIcons::icon(QStringLiteral("qr"), dlg.palette().color(QPalette::ButtonText), 18),
                                 tx("Scan QR Code", "扫描二维码"), &dlg);
    col->addWidget(scan, 0, Qt::AlignLeft);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(tx("Cancel", "取消"), &dlg);
    auto* ok = new QPushButton(actionText, &dlg);
    // Enter in the field answers the question; Enter on a focused button presses that one.
    scan->setAutoDefault(false);
    cancel->setAutoDefault(false);
    ok->setAutoDefault(false);
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    col->addLayout(row);
    // Scanning needs a camera; on the desktop the scan page only explains that and gives no text.
    connect(scan, &QPushButton::clicked, &dlg, [&dlg] {
        ChoiceDialog::ask(&dlg, tx("Scan QR Code", "扫描二维码"),
                          QStringLiteral("QR code scanning is not available on desktop platforms.\n"
                                         "Please use the mobile app (Android/iOS) for QR code scanning."),
                          {tx("Back", "返回")});
    });
    connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    std::optional<QString> accepted;
    // A rejected address only brings a warning; the dialog stays open with the text as typed.
    // Capturing locals by reference works because `exec()` below does not return before the dialog
    // has closed.
    connect(ok, &QPushButton::clicked, &dlg, [&] {
        const QString warning = DiscoveryUrlList::validationError(field->text());
        if (!warning.isEmpty()) {
            WidgetToasts::warning(warning);
            return;
        }
        accepted = field->text().trimmed();
        dlg.accept();
    });
    InWindowSheet::adopt(&dlg, this);
    field->setFocus();
    dlg.exec();
    return accepted;
}

// Returns false when the dialog was cancelled. True means the entry is in `list_`, whether or not
// the write succeeded.
bool HomeSettingsPage::showAddDialog()
{
    const auto url = entryDialog(tx("Add API URL", "添加API地址"), tx("Add", "添加"), QString());
    if (!url) return false;
    list_.add(*url, Clock::nowMs());
    rebuildRows();
    saveSettings();
    return true;
}

// An index outside the list is ignored without opening the dialog.
void HomeSettingsPage::showEditDialog(int index)
{
    if (index < 0 || index >= int(list_.entries.size())) return;
    const auto url = entryDialog(tx("Edit API URL", "编辑API地址"), tx("Save", "保存"),
                                 jsonString(list_.entries[size_t(index)], "url"));
    if (!url) return;
    list_.setUrl(index, *url);
    // The address is already changed in `list_`; only the rebuild and the write wait, since this
    // method is called from the edit handler of a row that the rebuild discards.
    QTimer::singleShot(0, this, [this] {
        rebuildRows();
        saveSettings();
    });
}

// Asks for a typed word rather than a click. Surrounding spaces are dropped but case counts: "
// delete " passes and "Delete" does not. The word is the same in both languages.
bool HomeSettingsPage::confirmDelete()
{
    ConfirmWordDialog::Params p;
    p.title = tx("Confirm Delete", "确认删除");
    p.lines = {tx("Are you sure you want to delete this API URL?", "确定要删除这个API地址吗？"),
               tx("Please enter \"delete\" to confirm deleting", "请输入 \"delete\" 以确认删除")};
    p.hint = p.lines[1];
    p.cancelText = tx("Cancel", "取消");
    p.confirmText = tx("Delete", "删除");
    p.accepts = [](const QString& t) { return t.trimmed() == QLatin1String("delete"); };
    p.wrongWordWarning = tx("The input confirmation word is incorrect", "输入的确认词不正确");
    return ConfirmWordDialog::ask(this, p);
}

// Does no range check of its own; the delete handler passes an index it has just found by id.
void HomeSettingsPage::removeApiUrl(int index)
{
    list_.removeAt(index);
    rebuildRows();
    saveSettings();
}
