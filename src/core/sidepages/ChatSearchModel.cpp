/*
 * Runs the keyword search of one chat and then shows a chosen result among its neighbours.
 * ChatSearchModel asks StorageService for the matches, records the keyword and keeps the filtered
 * results for the list. ChatSearchResultModel starts from the id of the chosen message, cuts a
 * window that ends at it out of the stored conversation, and appends later pages on request. Both
 * drop continuation messages through ChatEngine::filterContinueMessages() and announce new state
 * with changed(). Each model needs its initServices() called once before its data is of use.
 */
#include "core/sidepages/ChatSearchModel.h"

#include "core/chat/ChatEngine.h"
#include "core/chat/ChatRecord.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/MessageManager.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QDebug>

ChatSearchModel::ChatSearchModel(QString chatId, QString roleName, QString userName, std::shared_ptr<ChatToastSink> toasts, QObject* parent)
    : QObject(parent), chatId_(std::move(chatId)), roleName_(std::move(roleName)), userName_(std::move(userName)),
      toasts_(toasts ? std::move(toasts) : std::make_shared<ChatToastSink>())
{
}

QString ChatSearchModel::roleLabel(const QString& roleName) { return roleName.isEmpty() ? QStringLiteral("AI") : roleName; }

QString ChatSearchModel::userLabel(const QString& userName)
{
    // The default name is compared in the current UI language, so a default saved under the other
    // language is shown as an ordinary name.
    if (userName.isEmpty() || userName == tx("User", "用户")) return tx("ME", "我");
    return userName;
}

QString ChatSearchModel::preview(const QString& content)
{
    constexpr qsizetype kMax = 100;
    if (content.size() <= kMax) return content;
    // With 101 units and a high surrogate at index 99, the cut moves from 100 to 99 and the whole
    // pair is left out.
    qsizetype cut = kMax;
    // Never half of a surrogate pair.
    if (content.at(cut - 1).isHighSurrogate()) --cut;
    return content.left(cut) + QStringLiteral("...");
}

QString ChatSearchModel::timeText(const Json& message)
{
    const QString raw = jsonString(message, "timestamp");
    if (raw.isEmpty()) return QString();
    const auto t = TimeStamp::parse(raw);
    return t ? t->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : raw;
}

QString ChatSearchModel::backgroundPath() const { return jsonString(ChatRecord(chatRecord_).role(), "background"); }

void ChatSearchModel::initServices()
{
    StorageService storage;
    try {
        // A chat without a record, or one whose reading throws, leaves chatRecord_ as it was, at
        // first an empty object. The keyword history is read in either case.
        if (auto record = storage.getChatMetaData(chatId_)) chatRecord_ = std::move(*record);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Chat search: reading the chat failed:" << errorText(e);
    }
    history_ = storage.getSearchKeywordHistory();
    Q_EMIT changed();
}

void ChatSearchModel::performSearch(const QString& keyword)
{
    // Trimming serves only this check. The search and the history get the keyword as typed, outer
    // spaces included.
    if (keyword.trimmed().isEmpty()) {
        toasts_->showWarning(tx("Please enter search keyword", "请输入搜索关键词"));
        return;
    }
    searching_ = true;
    searched_ = true;
    Q_EMIT changed();
    try {
        StorageService storage;
        // The order matters on failure: a search that throws records no keyword, and results_ is
        // assigned last, so the previous results stay when any of these store calls throws.
        const Json found = storage.searchChatMessages(chatId_, keyword);
        storage.saveSearchKeywordHistory(keyword);
        history_ = storage.getSearchKeywordHistory();
        results_ = ChatEngine::filterContinueMessages(found);
        // The count is taken after filtering, so the toast names as many messages as the list
        // shows.
        if (results_.empty()) toasts_->showInfo(tx("No matching messages found", "未找到匹配的消息"));
        else
            toasts_->showInfo(UiLanguage::isChinese() ? QStringLiteral("找到 %1 条匹配的消息").arg(results_.size())
                                                      : QStringLiteral("Found %1 matching messages").arg(results_.size()));
    } catch (const std::exception& e) {
        toasts_->showError(tx("Search failed: ", "搜索失败: ") + errorText(e));
    }
    searching_ = false;
    Q_EMIT changed();
}

void ChatSearchModel::clearSearchHistory()
{
    StorageService().clearSearchKeywordHistory();
    history_.clear();
    toasts_->showInfo(tx("Clear search history", "已清空搜索历史"));
    Q_EMIT changed();
}

// ---- result page ----------------------------------------------------------------------------

namespace {
qsizetype indexOfId(const Json& messages, const QString& id)
{
    for (size_t i = 0; i < messages.size(); ++i)
        if (jsonString(messages[i], "id") == id) return qsizetype(i);
    return -1;
}
}

// The page size is read once, so a later change of the global setting doesn't affect an open page.
// At least 1 is enforced; with 0 the first window would leave out the target itself.
ChatSearchResultModel::ChatSearchResultModel(QString chatId, QString targetId, std::shared_ptr<ChatToastSink> toasts, QObject* parent)
    : QObject(parent), chatId_(std::move(chatId)), targetId_(std::move(targetId)),
      toasts_(toasts ? std::move(toasts) : std::make_shared<ChatToastSink>()), pageSize_(std::max(1, MessageManager::globalPageSize()))
{
}

void ChatSearchResultModel::initServices()
{
    loading_ = true;
    Q_EMIT changed();
    try {
        loadMessagesFromTarget();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Chat search: loading the result failed:" << errorText(e);
        toasts_->showError(tx("Load message failed", "加载消息失败"));
    }
    loading_ = false;
    Q_EMIT changed();
}

void ChatSearchResultModel::loadMessagesFromTarget()
{
    const Json all = StorageService().getChatMessages(chatId_);
    const qsizetype target = indexOfId(all, targetId_);
    if (target < 0) {
        toasts_->showError(tx("Target message not found", "未找到目标消息"));
        return;
    }
    // The window ends at the target and holds at most pageSize_ messages. With a page size of 100,
    // target 250 gives 151 to 250, and target 20 gives 0 to 20.
    const qsizetype from = std::max<qsizetype>(0, target - pageSize_ + 1);
    messages_ = ChatEngine::filterContinueMessages(Json(all.begin() + from, all.begin() + target + 1));
    // Judged on the stored list, before filtering, because positions in messages_ no longer match
    // those in the store.
    moreAfter_ = target < qsizetype(all.size()) - 1;
    // Emitted while loading_ is still true; initServices() clears it and emits changed()
    // afterwards.
    Q_EMIT scrollToBottomRequested();
}

void ChatSearchResultModel::loadMoreMessages()
{
    if (!moreAfter_) {
        toasts_->showInfo(tx("No more messages", "没有更多消息了"));
        return;
    }
    // A listener of the changed() below may ask for more again. The flag is set before that
    // signal, so such a nested call ends here and no page is appended twice.
    if (loadingMore_) return;
    loadingMore_ = true;
    Q_EMIT changed();
    try {
        const Json all = StorageService().getChatMessages(chatId_);
        // The store is read afresh and the place found by id, so messages added or removed since
        // the last page don't shift the next one. When filtering left nothing to show, the
        // target's id stands in.
        const QString lastId = messages_.empty() ? targetId_ : jsonString(messages_.back(), "id");
        const qsizetype index = indexOfId(all, lastId);
        if (index < 0) {
            moreAfter_ = false;
            toasts_->showError(tx("Cannot find the latest message position", "无法找到最新消息位置"));
        } else if (index == qsizetype(all.size()) - 1) {
            moreAfter_ = false;
            toasts_->showInfo(tx("No more messages", "没有更多消息了"));
        } else {
            // `end` is exclusive. With index 250, a page of 100 and 300 messages it is min(351,
            // 300) = 300: messages 251 to 299 are taken and moreAfter_ turns false. With 400
            // messages it is 351 and more remain.
            const qsizetype end = std::min<qsizetype>(index + 1 + pageSize_, qsizetype(all.size()));
            for (const Json& m : ChatEngine::filterContinueMessages(Json(all.begin() + index + 1, all.begin() + end))) messages_.push_back(m);
            moreAfter_ = end < qsizetype(all.size());
        }
    } catch (const std::exception& e) {
        toasts_->showError(tx("Load more message failed: ", "加载更多消息失败: ") + errorText(e));
    }
    loadingMore_ = false;
    Q_EMIT changed();
}
