#include "core/chatview/ChatMessageListModel.h"

#include <algorithm>

ChatMessageListModel::ChatMessageListModel(QObject* parent) : QAbstractListModel(parent)
{
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, &ChatMessageListModel::flushPendingChanges);
}

QString ChatMessageListModel::idOf(const Json& m) { return jsonString(m, "id"); }
bool ChatMessageListModel::isUser(const Json& m) { return jsonString(m, "role") == QLatin1String("user"); }
bool ChatMessageListModel::isSystem(const Json& m) { return jsonString(m, "role") == QLatin1String("system"); }
bool ChatMessageListModel::isPending(const Json& m)
{
    if (isUser(m)) return false;
    // Looked at on every frame of a streamed reply: its text is not copied to be measured.
    const auto it = m.is_object() ? m.find("content") : m.end();
    if (it != m.end() && it->is_string()) return it->get_ref<const std::string&>().empty();
    return jsonString(m, "content").isEmpty();
}

void ChatMessageListModel::reindex()
{
    indexOfId_.clear();
    for (int i = 0; i < int(messages_.size()); ++i) indexOfId_.insert(idOf(messages_[size_t(i)]), i);
}

void ChatMessageListModel::setMessages(const Json& list)
{
    writeTexts();
    std::vector<Json> next;
    if (list.is_array()) next.assign(list.begin(), list.end());
    QHash<QString, int> nextIndex;
    for (int i = 0; i < int(next.size()); ++i) nextIndex.insert(idOf(next[size_t(i)]), i);

    // Messages that are gone leave, bottom first so the rows above keep their numbers.
    for (int i = int(messages_.size()) - 1; i >= 0; --i) {
        const QString id = idOf(messages_[size_t(i)]);
        if (nextIndex.contains(id)) continue;
        const int row = headerRows() + i;
        beginRemoveRows(QModelIndex(), row, row);
        messages_.erase(messages_.begin() + i);
        pending_.remove(id);
        revisions_.remove(id);
        endRemoveRows();
    }
    // What stays must keep its order; otherwise the list starts over.
    int last = -1;
    bool ordered = true;
    for (const Json& m : messages_) {
        const int at = nextIndex.value(idOf(m), -1);
        if (at <= last) {
            ordered = false;
            break;
        }
        last = at;
    }
    if (!ordered) {
        beginResetModel();
        messages_ = std::move(next);
        pending_.clear();
        revisions_.clear();
        for (const Json& m : messages_) touch(idOf(m));
        reindex();
        shownLoadMore_ = hasMore_;
        shownTopics_ = messages_.empty() && hasHistories_ && !hasMore_;
        endResetModel();
        return;
    }
    // New messages go in where they stand, each run of them at once.
    size_t k = 0; // position in messages_
    for (size_t i = 0; i < next.size();) {
        if (k < messages_.size() && idOf(messages_[k]) == idOf(next[i])) {
            if (messages_[k] != next[i]) {
                messages_[k] = next[i];
                pending_.insert(idOf(next[i]));
                touch(idOf(next[i]));
            }
            ++k;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < next.size() && !(k < messages_.size() && idOf(messages_[k]) == idOf(next[j]))) ++j;
        const int row = headerRows() + int(k);
        beginInsertRows(QModelIndex(), row, row + int(j - i) - 1);
        messages_.insert(messages_.begin() + k, next.begin() + i, next.begin() + j);
        for (size_t a = i; a < j; ++a) touch(idOf(next[a]));
        endInsertRows();
        k += j - i;
        i = j;
    }
    reindex();
    syncHeader();
    // A new list comes with the stores of a streamed reply, between its texts: it waits a whole
    // frame and goes with the next text rather than drawing a frame of its own.
    if (!pending_.isEmpty() && !frame_.isActive()) frame_.start(kFrameMs);
}

void ChatMessageListModel::setMessageContent(const QString& id, const QString& content)
{
    if (!indexOfId_.contains(id)) return;
    pendingText_.insert(id, content);
    scheduleFrame();
}

void ChatMessageListModel::writeTexts() const
{
    if (pendingText_.isEmpty() && shownText_.isEmpty()) return;
    // The unreported text is the newer one.
    QHash<QString, QString> texts = std::exchange(shownText_, {});
    for (auto it = pendingText_.begin(); it != pendingText_.end(); ++it) texts.insert(it.key(), it.value());
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        const int i = indexOfId_.value(it.key(), -1);
        if (i < 0) continue;
        Json& m = messages_[size_t(i)];
        std::string text = it.value().toStdString();
        if (m.contains("content") && m["content"].is_string() && m["content"].get_ref<const std::string&>() == text) {
            pendingText_.remove(it.key());
            continue;
        }
        m["content"] = std::move(text);
        // Not reported yet: the next frame still tells the view.
        if (pendingText_.remove(it.key())) pending_.insert(it.key());
    }
}

void ChatMessageListModel::scheduleFrame()
{
    if (frame_.isActive()) return;
    // A change after a quiet spell is reported in this turn of the event loop; later ones wait
    // for the rest of the frame. (A fixed wait would add a wake-up and up to a frame of delay to
    // every text handed on at the frame's own pace.)
    const qint64 since = lastFrame_.isValid() ? lastFrame_.elapsed() : qint64(kFrameMs);
    frame_.start(int(std::clamp<qint64>(kFrameMs - since, 0, kFrameMs)));
}

void ChatMessageListModel::flushPendingChanges()
{
    frame_.stop();
    lastFrame_.start();
    // A reported text waits beside its message: the view takes it as it is, and the message
    // gets it when something reads the message whole.
    for (auto it = pendingText_.begin(); it != pendingText_.end(); ++it) {
        const int i = indexOfId_.value(it.key(), -1);
        if (i < 0) continue;
        const auto shown = shownText_.constFind(it.key());
        const bool same = shown != shownText_.constEnd() ? *shown == it.value()
                                                         : jsonString(messages_[size_t(i)], "content") == it.value();
        if (same) continue;
        shownText_.insert(it.key(), it.value());
        pending_.insert(it.key());
    }
    pendingText_.clear();
    const QSet<QString> ids = std::exchange(pending_, {});
    for (const QString& id : ids) {
        const int row = rowOfId(id);
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row));
    }
}

void ChatMessageListModel::syncHeader()
{
    const bool wantLoadMore = hasMore_;
    const bool wantTopics = messages_.empty() && hasHistories_ && !hasMore_;
    if (shownLoadMore_ && !wantLoadMore) {
        beginRemoveRows(QModelIndex(), 1, 1);
        shownLoadMore_ = false;
        endRemoveRows();
    }
    if (shownTopics_ && !wantTopics) {
        beginRemoveRows(QModelIndex(), 1, 1);
        shownTopics_ = false;
        endRemoveRows();
    }
    if (wantLoadMore && !shownLoadMore_) {
        beginInsertRows(QModelIndex(), 1, 1);
        shownLoadMore_ = true;
        endInsertRows();
    }
    if (wantTopics && !shownTopics_) {
        beginInsertRows(QModelIndex(), 1, 1);
        shownTopics_ = true;
        endInsertRows();
    }
}

void ChatMessageListModel::setHasMore(bool hasMore)
{
    if (hasMore_ == hasMore) return;
    hasMore_ = hasMore;
    syncHeader();
}

void ChatMessageListModel::setHasChatHistories(bool has)
{
    if (hasHistories_ == has) return;
    hasHistories_ = has;
    syncHeader();
}

void ChatMessageListModel::setLoadingMore(bool loading)
{
    if (loadingMore_ == loading) return;
    loadingMore_ = loading;
    if (shownLoadMore_) Q_EMIT dataChanged(index(1), index(1));
}

int ChatMessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : headerRows() + int(messages_.size());
}

ChatMessageListModel::Entry ChatMessageListModel::entryAt(int row) const
{
    if (row <= 0) return Entry::closingHint;
    if (row == 1 && shownLoadMore_) return Entry::loadMore;
    if (row == 1 && shownTopics_) return Entry::topics;
    return Entry::message;
}

int ChatMessageListModel::firstMessageRow() const { return headerRows(); }

const Json* ChatMessageListModel::messageOf(int row) const
{
    const int i = row - headerRows();
    return i >= 0 && i < int(messages_.size()) ? &messages_[size_t(i)] : nullptr;
}

const Json& ChatMessageListModel::messageAt(int row) const
{
    static const Json none;
    writeTexts();
    const Json* m = messageOf(row);
    return m ? *m : none;
}

QString ChatMessageListModel::idAt(int row) const
{
    const Json* m = messageOf(row);
    return m ? idOf(*m) : QString();
}

QString ChatMessageListModel::textAt(int row) const
{
    const Json* m = messageOf(row);
    if (!m) return {};
    const auto shown = shownText_.constFind(idOf(*m));
    return shown != shownText_.constEnd() ? *shown : jsonString(*m, "content");
}

bool ChatMessageListModel::isPendingAt(int row) const
{
    const Json* m = messageOf(row);
    if (!m) return false;
    const auto shown = shownText_.constFind(idOf(*m));
    return shown != shownText_.constEnd() ? !isUser(*m) && shown->isEmpty() : isPending(*m);
}

quint64 ChatMessageListModel::revisionAt(int row) const
{
    const Json* m = messageOf(row);
    return m ? revisions_.value(idOf(*m), 0) : 0;
}

int ChatMessageListModel::rowOfId(const QString& id) const
{
    const int i = indexOfId_.value(id, -1);
    return i < 0 ? -1 : headerRows() + i;
}

QVariant ChatMessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry entry = entryAt(index.row());
    if (role == EntryRole) return int(entry);
    if (role == LoadingMoreRole) return loadingMore_;
    if (entry != Entry::message) return {};
    const Json& m = *messageOf(index.row());
    switch (role) {
    case IdRole: return idOf(m);
    case Qt::DisplayRole:
    case ContentRole: return textAt(index.row());
    case IsUserRole: return isUser(m);
    case IsSystemRole: return isSystem(m);
    case IsPendingRole: return isPendingAt(index.row());
    default: return {};
    }
}
