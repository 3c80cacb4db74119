#include "core/store/ChatMetaManager.h"

#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/store/TimeStamp.h"

#include <QDebug>
#include <algorithm>
#include <limits>

namespace {
ChatMetaManager*& slot()
{
    static ChatMetaManager* s = nullptr;
    return s;
}
const bool registered = (TestReset::add([] {
                             delete slot();
                             slot() = nullptr;
                         }),
                         true);
}

ChatMetaManager& ChatMetaManager::instance()
{
    // The rows are read when first asked for: the Chat tab, the first to ask, reloads them
    // at once, and reading them here as well made its first open read every chat twice.
    if (!slot()) slot() = new ChatMetaManager;
    return *slot();
}

void ChatMetaManager::loadChatRows()
{
    rows_ = storage_.getChatListRows();
    rowsLoaded_ = true;
    rowsSorted_ = true;
    if (onChatsChanged_) onChatsChanged_(rows_);
}

const ChatListRows& ChatMetaManager::cachedChatRows()
{
    if (!rowsLoaded_) loadChatRecords();
    if (!rowsSorted_) {
        // Newest updated_at first, as a reload orders them.
        std::stable_sort(rows_.begin(), rows_.end(), [](const ChatListRowRef& a, const ChatListRowRef& b) {
            return a->sortKey.value_or(std::numeric_limits<qint64>::min()) > b->sortKey.value_or(std::numeric_limits<qint64>::min());
        });
        rowsSorted_ = true;
    }
    return rows_;
}

void ChatMetaManager::loadChatRecords()
{
    // After a write that went through, a failed reload leaves the list as it was.
    try {
        loadChatRows();
    } catch (const std::exception& e) {
        qWarning().noquote() << QString::fromUtf8("ChatMetaManager - 加载聊天记录失败: ") + errorText(e);
    }
}

Json ChatMetaManager::sortedForDisplay(const Json& summaries)
{
    struct Keyed {
        bool pinned;
        qint64 updated;
        const Json* summary;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(summaries.size());
    for (const Json& s : summaries) {
        const auto pin = s.find("is_pinned");
        const bool pinned = pin != s.end() && pin->is_boolean() && pin->get<bool>();
        // A time that does not read sorts last within its group rather than failing the list.
        const auto at = s.find("updated_at");
        const auto key = at != s.end() && at->is_string() ? TimeStamp::sortKey(qs(at->get_ref<const std::string&>())) : std::nullopt;
        keyed.push_back({pinned, key.value_or(std::numeric_limits<qint64>::min()), &s});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.updated > b.updated;
    });
    Json out = Json::array();
    for (const Keyed& k : keyed) out.push_back(*k.summary);
    return out;
}

Json ChatMetaManager::getSortedChatRecords() { return sortedForDisplay(storage_.getChatConfigs()); }

const ChatListRows& ChatMetaManager::refreshChatRows()
{
    loadChatRows();
    return rows_;
}

void ChatMetaManager::addChatRecord(Json& record)
{
    storage_.saveChatRecord(record);
    reloadRow(jsonString(record, "id"));
}

void ChatMetaManager::updateChatRecord(Json& record)
{
    storage_.updateChatConfig(record);
    reloadRow(jsonString(record, "id"));
}

void ChatMetaManager::deleteChatRecord(const QString& chatId)
{
    storage_.deleteChatRecord(chatId);
    reloadRow(chatId);
}

void ChatMetaManager::reloadRow(const QString& chatId)
{
    // After a write that went through, a failed read leaves the list as it was.
    ChatListRowRef row;
    try {
        row = storage_.getChatListRow(chatId);
    } catch (const std::exception& e) {
        qWarning().noquote() << QString::fromUtf8("ChatMetaManager - 加载聊天记录失败: ") + errorText(e);
        return;
    }
    if (!rowsLoaded_) {
        // Nothing cached yet to change: the whole list, when read, has the change.
        if (onChatChanged_) onChatChanged_(chatId, row);
        else if (onChatsChanged_) loadChatRecords();
        return;
    }
    // Found by a scan of the ids: a tenth of a millisecond for 10,000 chats, where an index
    // of them cost a reload (or the first change after one) some milliseconds to make.
    const auto at = std::find_if(rows_.begin(), rows_.end(), [&chatId](const ChatListRowRef& r) { return r->id == chatId; });
    // The old row is let go, not changed: the listener may still hold it.
    if (at != rows_.end()) {
        if (row) {
            *at = row;
        } else {
            if (at + 1 != rows_.end()) *at = std::move(rows_.back());
            rows_.pop_back();
        }
        rowsSorted_ = false;
    } else if (row) {
        rows_.push_back(row);
        rowsSorted_ = false;
    }
    if (onChatChanged_) onChatChanged_(chatId, row);
    else if (onChatsChanged_) onChatsChanged_(cachedChatRows());
}

Json ChatMetaManager::getChatRecord(const QString& chatId) { return storage_.getChatRecord(chatId); }

Json ChatMetaManager::getLatestChatRecord(const QString& chatId) { return storage_.getLatestChatRecordById(chatId); }
