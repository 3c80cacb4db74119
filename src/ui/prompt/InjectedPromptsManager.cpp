/*
 * Shows one chat's manually enabled prompts as cards with switches and hands the whole list of
 * enabled ids to a callback after a switch changes. Clicks and group choices go into model_;
 * rebuild() then copies the current group into rows_, and the list draws its cards through
 * buildRow(). Opening a card or choosing a group changes only the view, so the callback is not
 * called for those. The prompts are read once, in the constructor. install() registers a side page
 * that passes each reported list on to the chat page.
 */
#include "ui/prompt/InjectedPromptsManager.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/prompt/InjectedPrompt.h"
#include "core/store/StorageService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/prompt/PromptPageParts.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"

#include <QDebug>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QColor c(quint32 argb, double alpha = 1.0) { return AppTheme::color(argb, alpha); }
// A missing or null id gives an empty string, so prompts without an id share one switch state and
// one expanded state.
QString idOf(const Json& p) { return p.contains("id") && !p["id"].is_null() ? jsonToString(p["id"]) : QString(); }
}

InjectedPromptsManager::InjectedPromptsManager(QStringList enabledPromptIds, std::function<void(const QStringList&)> onChanged,
                                               std::shared_ptr<StorageService> storage, QWidget* parent)
    : QWidget(parent), model_(std::move(enabledPromptIds)), onChanged_(std::move(onChanged)),
      storage_(storage ? std::move(storage) : std::make_shared<StorageService>())
{
    setObjectName(QStringLiteral("injectedPromptsManager"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 4, 8, 4);
    groupsHost_ = new QVBoxLayout;
    groupsHost_->setContentsMargins(0, 0, 0, 0);
    col->addLayout(groupsHost_);
    // The list asks buildRow() for a card at a given width, so positions are worked out per call
    // and not stored here.
    const auto parts = PromptPageParts::cardList(this, col, QStringLiteral("switchList"), QStringLiteral("emptyText"),
                                                 [this](const QModelIndex& index, int width) { return buildRow(index.row(), width); });
    stack_ = parts.stack;
    empty_ = parts.message;
    empty_->setText(tx("No manual prompts: set a prompt to Manual in Settings → Advanced Settings → Prompt Injection",
                       "没有可用的手动启用提示词：请在「设置」→「进阶设置」→「提示词注入」中将提示词设为手动启用"));
    rows_ = parts.rows;
    list_ = parts.list;
    list_->setSwipeEnabled(false);
    connect(list_, &CardListView::itemClicked, this, [this](int row, const QString& key) {
        // The id is taken before rebuild() replaces the rows, after which the same row number may
        // mean another prompt.
        const QString id = idOf(rows_->row(row));
        if (key == QLatin1String("switch")) {
            model_.setEnabled(id, !model_.isEnabled(id));
            if (onChanged_) onChanged_(model_.enabledIds());
        } else {
            // A click with any key other than "switch" opens or closes the card.
            model_.toggleExpanded(id);
        }
        rebuild();
    });
    try {
        // A failed read is logged only; rebuild() still runs and shows whatever the model holds.
        model_.load(*storage_);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Reading the injected prompts failed:" << errorText(e);
    }
    rebuild();
}

InjectedPromptsManager::~InjectedPromptsManager() = default;

void InjectedPromptsManager::switchGroup(const QString& group)
{
    model_.switchGroup(group);
    rebuild();
}

void InjectedPromptsManager::switchWholeGroup(bool on)
{
    // The callback runs once for the whole batch, not once per prompt.
    model_.switchWholeGroup(on);
    if (onChanged_) onChanged_(model_.enabledIds());
    rebuild();
}

void InjectedPromptsManager::rebuild()
{
    if (groups_) {
        groups_->hide();
        // The "Enable all" and "Disable all" actions reach this point while the old selector's
        // menu is still handling the click, so the selector may only be deleted once control is
        // back in the event loop.
        groups_->deleteLater();
        groups_ = nullptr;
    }
    // With one group or none there is nothing to choose, so no selector is made and
    // groupSelector() returns null.
    if (model_.groups().size() > 1) {
        GroupSelector::Params gp;
        gp.groups = model_.groups();
        gp.selectedGroup = model_.selectedGroup();
        gp.padding = QMargins(4, 2, 4, 2);
        QPointer<InjectedPromptsManager> self(this);
        gp.onSelected = [self](const QString& g) {
            // The choice comes from inside the selector that rebuild() replaces, so the switch is
            // queued until its handler has returned.
            QMetaObject::invokeMethod(self, [self, g] { if (self) self->switchGroup(g); }, Qt::QueuedConnection);
        };
        QMenu* menu = nullptr;
        gp.menuButton = PromptPageParts::menuButton(nullptr, QStringLiteral("groupMenu"), &menu);
        menu->addAction(tx("Enable all", "全部启用"), this, [this] { switchWholeGroup(true); });
        menu->addAction(tx("Disable all", "全部停用"), this, [this] { switchWholeGroup(false); });
        groups_ = new GroupSelector(gp, this);
        groups_->setObjectName(QStringLiteral("groupSelector"));
        groupsHost_->addWidget(groups_);
    }
    rows_->setRows(model_.currentGroupPrompts());
    // The test covers all of the model's prompts, not the current group: a group without rows
    // would show an empty list, not the message.
    stack_->setCurrentWidget(model_.prompts().empty() ? static_cast<QWidget*>(empty_) : list_);
    // Switch and expanded states live in the model, not in the row data, so the cards are laid out
    // again even when the rows are the same.
    list_->refreshRows();
}

CardRow InjectedPromptsManager::buildRow(int row, int width) const
{
    const auto& s = AppTheme::scheme();
    const Json& p = rows_->row(row);
    const QString id = idOf(p);
    CardRow r;
    r.background = c(s.surfaceContainerHigh);
    // The right 96 pixels are kept for switch and arrow: at width 400 the title gets 400 - 14 - 96
    // = 290 pixels, and never less than 10.
    const CardItem title = CardRows::line(PromptSwitchesModel::title(p), CardRows::font(font(), 16, true), c(s.onSurface), 14, 10,
                                          std::max(10, width - 14 - 96));
    r.items << title;
    QFont tagFont = font();
    tagFont.setPixelSize(12);
    int x = 14;
    const int y = title.rect.bottom() + 6;
    const QStringList tags = PromptSwitchesModel::tags(p);
    const QColor colours[] = {c(s.primary), c(s.secondary), c(s.tertiary ? s.tertiary : s.secondary), c(s.primary)};
    const bool depthTag = InjectedPrompt::position(p) == QLatin1String("chat_history");
    for (int i = 0; i < tags.size(); ++i) {
        // For a chat_history prompt the tags take colours 0, 1, 2, 3, 3 and so on; for others 0,
        // 1, 3, 3. Entry 3 is the primary colour again.
        const int colour = i < 2 ? i : (depthTag && i == 2 ? 2 : 3);
        const QColor fg = colours[colour];
        QColor ground = fg;
        ground.setAlphaF(0.1f);
        CardItem tag = CardRows::chip(tags[i], fg, ground, tagFont, x, y);
        if (tag.rect.right() > width - 96) break; // the row of tags is cut at the switch
        r.items << tag;
    }
    int bottom = y + QFontMetrics(tagFont).height() + 6;
    CardItem sw;
    sw.kind = CardItem::Kind::toggle;
    sw.on = model_.isEnabled(id);
    sw.bg = c(s.primary);
    // At width 400 the switch starts at x 312 and is 44 wide, which leaves 8 pixels before the
    // arrow at 364.
    sw.rect = QRect(width - 88, 12, 44, 28);
    sw.key = QStringLiteral("switch");
    sw.text = tx("Enabled in this chat", "在本聊天中启用");
    r.items << sw;
    const bool open = model_.isExpanded(id);
    CardItem arrow;
    arrow.kind = CardItem::Kind::icon;
    arrow.pixmap = LineIcons::pixmap(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), QColor(0x9E, 0x9E, 0x9E), 18);
    arrow.rect = QRect(width - 36, 17, 18, 18);
    r.items << arrow;
    if (open) {
        CardItem box;
        box.kind = CardItem::Kind::box;
        QFont contentFont = font();
        contentFont.setPixelSize(14);
        box.font = contentFont;
        box.text = jsonString(p, "content");
        box.fg = c(s.onSurface);
        box.bg = c(s.surfaceContainerHighest);
        // The box is width - 20 wide but its text is measured at width - 40, which leaves 10
        // pixels on either side. Both widths must change together or the text is cut.
        box.rect = QRect(10, bottom + 8, width - 20, CardRows::wrappedHeight(box.text, contentFont, width - 40) + 16);
        r.items << box;
        bottom = box.rect.bottom();
    }
    r.height = bottom + 10;
    return r;
}

QWidget* InjectedPromptsManager::page(const QStringList& enabledPromptIds, std::function<void(const QStringList&)> onChanged)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("injectedPromptsManagerPage"));
    QWidget* body = SettingsPageFrame::wrap(page, tx("Injected prompts manager", "提示词注入管理"));
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    // The null storage makes the manager create a StorageService of its own.
    col->addWidget(new InjectedPromptsManager(enabledPromptIds, std::move(onChanged), nullptr, body));
    return page;
}

void InjectedPromptsManager::install()
{
    ChatDetailPage::setSidePage(QStringLiteral("prompts"), [](ChatDetailPage& screen) -> QWidget* {
        // The callback holds the chat page weakly, so a report that comes after the page is gone
        // is dropped.
        QPointer<ChatDetailPage> chat(&screen);
        return page(screen.enabledPromptIds(), [chat](const QStringList& ids) {
            if (chat) chat->setEnabledPromptIds(ids);
        });
    });
}
