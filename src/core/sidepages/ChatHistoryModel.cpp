/*
 * Keeps the list of one chat's snapshots and carries out the actions on it through StorageService.
 * Each change is written to the store first, and the list is then read again by
 * loadChatHistories(), which emits changed() for the views. Exceptions from the store end in an
 * error toast and, for the actions, in false. reloadSnapshot() is static and uses none of the
 * model's state: it works on the chat's MessageManager, obtained at its start and released at its
 * end.
 */
#include "core/sidepages/ChatHistoryModel.h"

#include "core/chat/ChatRecord.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/ChatHistoryFiles.h"
#include "core/store/FileNameUtils.h"
#include "core/store/MessageManager.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QDebug>
#include <QFileInfo>

ChatHistoryModel::ChatHistoryModel(QString chatId, std::shared_ptr<ChatToastSink> toasts, QObject* parent)
    : QObject(parent), chatId_(std::move(chatId)), toasts_(toasts ? std::move(toasts) : std::make_shared<ChatToastSink>())
{
}

QString ChatHistoryModel::entryTitle(const Json& snapshot)
{
    auto it = snapshot.find("title");
    // Only a missing or null title gets the fallback text. An empty string counts as a title and
    // is shown as it is.
    if (it == snapshot.end() || it->is_null()) return tx("History record", "历史记录");
    return jsonToString(*it);
}

QString ChatHistoryModel::entrySubtitle(const Json& snapshot)
{
    const auto at = TimeStamp::parse(jsonString(snapshot, "created_at"));
    // A date that does not parse is shown as stored, so a snapshot with an unusual date still has
    // a subtitle.
    QString out = at ? at->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : jsonString(snapshot, "created_at");
    out += QStringLiteral(" · ");
    auto it = snapshot.find("message_count");
    if (it != snapshot.end() && !it->is_null()) out += tx("Message count: ", "消息数量: ") + jsonToString(*it);
    return out;
}

void ChatHistoryModel::loadChatHistories()
{
    // changed() goes out twice, once with the flag set so that a view can show the loading state
    // and once with the outcome. When reading throws, histories_ keeps the list of the last
    // successful load.
    isLoading_ = true;
    Q_EMIT changed();
    try {
        histories_ = StorageService().getChatHistories(chatId_);
    } catch (const std::exception& e) {
        toasts_->showError(tx("Load history record failed: ", "加载历史记录失败: ") + errorText(e));
    }
    isLoading_ = false;
    Q_EMIT changed();
}

bool ChatHistoryModel::updateTitle(const QString& snapshotId, const QString& title)
{
    try {
        StorageService().updateChatHistoryTitle(chatId_, snapshotId, title);
    } catch (const std::exception& e) {
        toasts_->showError(tx("Update title failed: ", "更新标题失败: ") + errorText(e));
        return false;
    }
    // Reached only after the write went through. A failed rename returns above with the list
    // untouched and no changed() emitted.
    loadChatHistories();
    return true;
}

bool ChatHistoryModel::deleteHistory(const QString& snapshotId)
{
    try {
        StorageService().deleteChatHistory(chatId_, snapshotId);
    } catch (const std::exception& e) {
        toasts_->showError(tx("Delete history record failed: ", "删除历史记录失败: ") + errorText(e));
        return false;
    }
    loadChatHistories();
    toasts_->showInfo(tx("History record deleted", "历史记录已删除"));
    return true;
}

bool ChatHistoryModel::clearAll()
{
    try {
        StorageService().clearAllChatHistories(chatId_);
    } catch (const std::exception& e) {
        toasts_->showError(tx("Clear history record failed: ", "清空历史记录失败: ") + errorText(e));
        return false;
    }
    toasts_->showInfo(tx("All history records cleared", "已清空所有历史记录"));
    loadChatHistories();
    return true;
}

bool ChatHistoryModel::reloadSnapshot(const QString& chatId, const QString& snapshotId, ChatToastSink& toasts)
{
    // Paired with releaseInstance() at the end. The checks below throw instead of returning, so
    // that their failures also pass the release; an early return added here would skip it.
    auto manager = MessageManager::obtain(chatId);
    bool ok = false;
    try {
        // Read and check first: a missing or broken snapshot leaves the conversation alone.
        const QString file = FileNameUtils::childPath(ChatHistoryFiles::historyDirectory(chatId), snapshotId + QStringLiteral(".json"));
        // A missing file is told apart from an unreadable one here, so the user gets a different
        // message for each.
        if (!QFileInfo(file).isFile()) throw KivelError(tx("History file not found", "历史文件不存在"));
        const auto snapshot = ChatHistoryFiles().getChatHistory(chatId, snapshotId);
        if (!snapshot) throw KivelError(tx("The history record is damaged", "历史记录已损坏"));
        const auto list = snapshot->find("messages");
        if (list == snapshot->end() || !list->is_array()) throw KivelError(tx("The history record is damaged", "历史记录已损坏"));
        // One bad message refuses the whole snapshot. Each needs a string `role`; `content` may be
        // absent, but when present it must be a string, so a null content is refused too.
        for (const Json& m : *list)
            if (!m.is_object() || !m.contains("role") || !m["role"].is_string() || (m.contains("content") && !m["content"].is_string()))
                throw KivelError(tx("The history record is damaged", "历史记录已损坏"));

        // The chat's stored switch is put on the manager before the clear and the load, and the
        // check after them relies on it to decide whether the index is built again.
        const auto record = StorageService().getChatMetaData(chatId);
        if (record && ChatRecord(*record).persistentMemoryEnabled()) manager->setPersistentMemoryEnabled();
        // The current conversation is given up from here on. Whatever can refuse the snapshot has
        // to stay above this line.
        manager->clearMessages();
        manager->loadChatHistory(snapshotId);
        // The index was emptied with the conversation: the restored messages are found again.
        if (manager->persistentMemoryEnabled()) manager->rebuildPersistentMemoryIndexWithProgress({});
        ok = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Archived topics: reloading a topic failed:" << errorText(e);
        toasts.showError(tx("Load history record failed: ", "加载历史记录失败: ") + errorText(e));
    }
    MessageManager::releaseInstance(chatId);
    return ok;
}
