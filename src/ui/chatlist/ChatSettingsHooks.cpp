#include "ui/chatlist/ChatSettingsHooks.h"

#include "core/l10n/Tx.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/PlaceholderPage.h"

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
    // TEMPORARY: each placeholder gives way to its area's page when that lands.
    static ChatSettingsHooks hooks{
        [](QWidget* context, Json, std::function<void(const Json&)>) -> QCoro::Task<void> {
            auto t = placeholder(context, [] { return tx("Mask", "面具"); });
            co_await std::move(t);
        },
        [](QWidget* context, QString) -> QCoro::Task<void> {
            auto t = placeholder(context, [] { return tx("Notebook Management", "记事本管理"); });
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
