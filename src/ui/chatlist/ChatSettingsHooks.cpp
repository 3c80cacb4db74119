#include "ui/chatlist/ChatSettingsHooks.h"

#include "ui/framework/Navigator.h"
#include "ui/prompt/MaskSettingsPage.h"
#include "ui/sidepages/ChatHistoryPage.h"
#include "ui/sidepages/MemoryManagementPage.h"
#include "ui/world/NotebookManagementPage.h"

#include <optional>

ChatSettingsHooks& ChatSettingsHooks::instance()
{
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
        [](QWidget* context, QString chatId, MemoryService*) {
            Navigator* nav = Navigator::of(context);
            if (!nav) return;
            auto t = nav->push([chatId] { return new MemoryManagementPage(chatId); });
            Q_UNUSED(t);
        },
        [](QWidget* context, StorageService*, QString chatId) -> QCoro::Task<bool> {
            auto t = ChatHistoryPage::open(context, chatId);
            co_return co_await std::move(t);
        },
    };
    return hooks;
}
