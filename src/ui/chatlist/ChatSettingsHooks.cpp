#include "ui/chatlist/ChatSettingsHooks.h"

#include "core/l10n/Tx.h"
#include "ui/framework/Navigator.h"
#include "ui/prompt/MaskSettingsPage.h"
#include "ui/shell/PlaceholderPage.h"
#include "ui/world/NotebookManagementPage.h"

#include <optional>

namespace {
QCoro::Task<void> placeholder(QWidget* context, std::function<QString()> title)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return;
    auto t = nav->push([title] { return new PlaceholderPage(title); });
    co_await std::move(t);
}
} // namespace

ChatSettingsHooks& ChatSettingsHooks::instance()
{
    // TEMPORARY: the memory editor and the topic history are placeholders until their pages land.
    static ChatSettingsHooks hooks{
        [](QWidget* context, Json mask, std::function<void(const Json&)> onSave) -> QCoro::Task<void> {
            Navigator* nav = Navigator::of(context);
            if (!nav) co_return;
            const std::optional<Json> edited = mask.is_object() ? std::optional<Json>(std::move(mask)) : std::nullopt;
            auto t = nav->push([edited, onSave] {
                return new MaskConfigDialog(edited, [onSave](Json saved) {
                    if (onSave) onSave(saved);
                });
            });
            co_await std::move(t);
        },
        [](QWidget* context, QString chatId) -> QCoro::Task<void> {
            Navigator* nav = Navigator::of(context);
            if (!nav) co_return;
            auto t = nav->push([chatId] { return new NotebookManagementPage(chatId); });
            co_await std::move(t);
        },
        [](QWidget* context, QString, MemoryService*) {
            auto t = placeholder(context, [] { return tx("Manage long term memory", "管理长期记忆"); });
            Q_UNUSED(t);
        },
        [](QWidget* context, StorageService*, QString) -> QCoro::Task<bool> {
            auto t = placeholder(context, [] { return tx("Topic history", "历史话题"); });
            co_await std::move(t);
            co_return false;
        },
    };
    return hooks;
}
