#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <functional>

class MemoryService;
class StorageService;
class QWidget;

// The pages of other areas that the per-chat settings page opens, as replaceable functions:
// tests answer them, and each is set to the real page of its area.
struct ChatSettingsHooks {
    // The mask editor: the mask to edit (null for a new one); `onSave` gets {id, name, avatar, desp}.
    std::function<QCoro::Task<void>(QWidget* context, Json mask, std::function<void(const Json&)> onSave)> editMask;
    // The chat's notebook rows; resolves when the page closes.
    std::function<QCoro::Task<void>(QWidget* context, QString chatId)> openNotebook;
    // The long-term memory editor; not awaited.
    std::function<void(QWidget* context, QString chatId, MemoryService* memory)> openMemoryEditor;
    // The archived topics; resolves with true when one was loaded into the chat.
    std::function<QCoro::Task<bool>(QWidget* context, StorageService* storage, QString chatId)> openTopicHistory;

    static ChatSettingsHooks& instance();
};
