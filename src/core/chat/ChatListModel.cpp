/*
 * Keeps the conversations in two layers: `entries_` holds every row in display order, and `shown_`
 * holds the indexes of those that pass the query, in ascending order. A row of the view is a
 * position in `shown_`, which leads to the entry. Binary searches rely on the ascending order, so
 * whatever inserts or removes an entry must shift the later indexes as well. Changes to the
 * visible rows are made between the begin and end calls of Qt's model protocol, since attached
 * views read the model by them.
 */
#include "core/chat/ChatListModel.h"

#include "core/chat/ThinkTagFilter.h"
#include "core/l10n/Tx.h"
#include "core/shell/TimeAgoUtils.h"
#include "core/store/TimeStamp.h"

#include <algorithm>

ChatListModel::ChatListModel(QObject* parent) : QAbstractListModel(parent) {}

QString ChatListModel::previewOf(const QString& lastMessage)
{
    // A line of 30 characters stays whole; one of 31 becomes its first 30 plus three dots.
    const QString line = ThinkTagFilter::filter(lastMessage, true);
    return line.size() > 30 ? line.left(30) + QStringLiteral("...") : line;
}

namespace {
// A strict order, as the standard algorithms need: two rows equal in all respects come before each
// other in neither direction. Two rows that both lack a sort key count as equal too.
bool displayedBefore(const ChatListRow& a, const ChatListRow& b)
{
    if (a.pinned != b.pinned) return a.pinned;
    if (a.sortKey.has_value() != b.sortKey.has_value()) return a.sortKey.has_value();
    return a.sortKey > b.sortKey;
}
bool entryBefore(const ChatListRowRef& a, const ChatListRowRef& b) { return displayedBefore(*a, *b); }
}

void ChatListModel::setRows(const ChatListRows& rows)
{
    beginResetModel();
    // The cache's rows themselves: nothing is copied but the pointers.
    entries_ = rows;
    // The cache hands them over newest first: the pinned ones move up in one pass, keeping
    // their order, and only rows in another order are sorted.
    if (!std::is_sorted(entries_.begin(), entries_.end(), entryBefore)) {
        std::stable_partition(entries_.begin(), entries_.end(), [](const ChatListRowRef& e) { return e->pinned; });
        if (!std::is_sorted(entries_.begin(), entries_.end(), entryBefore)) std::stable_sort(entries_.begin(), entries_.end(), entryBefore);
    }
    refilter();
    endResetModel();
}

// A known chat is taken out first and then placed anew, so views see a removal followed by an
// insertion. A null row changes nothing.
void ChatListModel::setRow(ChatListRowRef row)
{
    if (!row) return;
    removeRow(row->id);
    // After the entries it does not come before: a chat updated now goes on top of its group.
    const auto at = std::upper_bound(entries_.begin(), entries_.end(), row, entryBefore);
    // Computed before the insertion, which may invalidate the iterator.
    const int index = int(at - entries_.begin());
    const ChatListRow& placed = **entries_.insert(at, std::move(row));
    // Done even when the new entry stays hidden, because later entries have moved either way. With
    // `shown_` {0, 2, 3} and an insertion at 2 it becomes {0, 3, 4}, and the new entry then makes
    // it {0, 2, 3, 4}.
    for (int& i : shown_)
        if (i >= index) ++i;
    if (!query_.isEmpty() && !matches(placed, normalized_)) return;
    const int shownRow = int(std::lower_bound(shown_.begin(), shown_.end(), index) - shown_.begin());
    beginInsertRows(QModelIndex(), shownRow, shownRow);
    shown_.insert(shown_.begin() + shownRow, index);
    endInsertRows();
}

void ChatListModel::removeRow(const QString& id)
{
    const auto at = findId(id);
    if (at == entries_.end()) return;
    const int index = int(at - entries_.begin());
    const auto shownAt = std::lower_bound(shown_.begin(), shown_.end(), index);
    // For a hidden entry the search stops at the next visible one or at the end, so the index
    // itself has to be compared.
    const bool shown = shownAt != shown_.end() && *shownAt == index;
    const int shownRow = int(shownAt - shown_.begin());
    if (shown) beginRemoveRows(QModelIndex(), shownRow, shownRow);
    entries_.erase(at);
    if (shown) shown_.erase(shown_.begin() + shownRow);
    // Closes the gap in the numbering: taking entry 2 from {0, 2, 3} leaves {0, 3}, which must
    // become {0, 2}.
    for (int& i : shown_)
        if (i > index) --i;
    if (shown) endRemoveRows();
}

// The query must already be trimmed and lower-cased; only the title is converted here.
bool ChatListModel::matches(const ChatListRow& e, const QString& normalizedQuery)
{
    return e.title && e.title->toLower().contains(normalizedQuery);
}

void ChatListModel::setQuery(const QString& query)
{
    // An unchanged text returns early, sparing the views a full reset.
    if (query == query_) return;
    beginResetModel();
    query_ = query;
    refilter();
    endResetModel();
}

// Rebuilds `shown_` from the start and announces nothing itself, so callers wrap it in a model
// reset. Walking the entries upwards gives the ascending order the binary searches need.
void ChatListModel::refilter()
{
    // An empty query shows everything; a query of blanks matches every titled entry.
    normalized_ = query_.trimmed().toLower();
    shown_.clear();
    shown_.reserve(entries_.size());
    for (int i = 0; i < int(entries_.size()); ++i)
        if (query_.isEmpty() || matches(*entries_[size_t(i)], normalized_)) shown_.push_back(i);
}

// A flat list: a valid parent is a row, and rows have no children.
int ChatListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

QVariant ChatListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(shown_.size())) return {};
    const ChatListRow& e = *entries_[size_t(shown_[size_t(index.row())])];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return e.title.value_or(QString());
    case IdRole: return e.id;
    case PreviewRole:
        if (!e.lastMessage) return tx("No message", "无消息");
        // The preview is made at the first request and kept in the shared row, so later draws do
        // not filter the message again.
        if (!e.preview) e.preview = previewOf(*e.lastMessage);
        return *e.preview;
    case UpdatedAtRole: return TimeStamp::parse(e.updatedAt).value_or(QDateTime());
    case TimeAgoRole: {
        // Made when drawn: it follows the clock and the UI language.
        const auto when = TimeStamp::parse(e.updatedAt);
        return when ? TimeAgoUtils::format(*when) : QString();
    }
    case PinnedRole: return e.pinned;
    case GroupRole: return e.group;
    case StackAvatarsRole: return e.stackAvatars;
    case RoleAvatarRole: return e.roleAvatar;
    default: return {};
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {{IdRole, "id"},         {TitleRole, "title"},   {PreviewRole, "preview"},
            {UpdatedAtRole, "updatedAt"}, {TimeAgoRole, "timeAgo"}, {PinnedRole, "pinned"},
            {GroupRole, "group"},   {StackAvatarsRole, "stackAvatars"}, {RoleAvatarRole, "roleAvatar"}};
}

ChatListRows::const_iterator ChatListModel::findId(const QString& id) const
{
    // A scan of the ids: a tenth of a millisecond for 10,000 chats, where an index of them
    // cost every new list some milliseconds to make.
    return std::find_if(entries_.begin(), entries_.end(), [&id](const ChatListRowRef& e) { return e->id == id; });
}

bool ChatListModel::containsId(const QString& id) const { return findId(id) != entries_.end(); }

// Searches the visible rows only: a chat hidden by the query gives -1 here although containsId
// finds it.
int ChatListModel::rowOfId(const QString& id) const
{
    for (int r = 0; r < int(shown_.size()); ++r)
        if (entries_[size_t(shown_[size_t(r)])]->id == id) return r;
    return -1;
}

// A row outside the list gives an empty id.
QString ChatListModel::idAt(int row) const
{
    return row >= 0 && row < int(shown_.size()) ? entries_[size_t(shown_[size_t(row)])]->id : QString();
}

QStringList ChatListModel::shownIds() const
{
    QStringList out;
    for (int i : shown_) out << entries_[size_t(i)]->id;
    return out;
}
