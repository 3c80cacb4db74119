#include "core/chat/ChatListModel.h"

#include "core/chat/ThinkTagFilter.h"
#include "core/l10n/Tx.h"
#include "core/shell/TimeAgoUtils.h"
#include "core/store/TimeStamp.h"

#include <algorithm>

namespace {
std::optional<QString> textOf(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return qs(it->get_ref<const std::string&>());
}
} // namespace

ChatListModel::ChatListModel(QObject* parent) : QAbstractListModel(parent) {}

QString ChatListModel::previewOf(const QString& lastMessage)
{
    const QString line = ThinkTagFilter::filter(lastMessage, true);
    return line.size() > 30 ? line.left(30) + QStringLiteral("...") : line;
}

ChatListModel::Entry ChatListModel::entryOf(const Json& s)
{
    Entry e;
    e.id = jsonString(s, "id");
    e.title = textOf(s, "title");
    if (auto it = s.find("last_message"); it != s.end() && !it->is_null())
        e.lastMessage = it->is_string() ? qs(it->get_ref<const std::string&>()) : jsonToString(*it);
    if (const auto t = textOf(s, "updated_at")) {
        e.updatedAt = *t;
        e.sortKey = TimeStamp::sortKey(*t);
    }
    auto pinned = s.find("is_pinned");
    e.pinned = pinned != s.end() && pinned->is_boolean() && pinned->get<bool>();
    auto group = s.find("is_group_chat");
    e.group = group != s.end() && group->is_boolean() && group->get<bool>();
    // A group chat stacks the avatars its roles have; one without any falls back to `role`.
    if (e.group) {
        auto roles = s.find("roles");
        if (roles != s.end() && roles->is_array()) {
            for (const Json& r : *roles) {
                if (!r.is_object()) continue;
                auto a = r.find("avatar");
                if (a != r.end() && !a->is_null()) e.stackAvatars << jsonToString(*a);
            }
        }
    }
    auto role = s.find("role");
    if (role != s.end() && role->is_object()) {
        if (const auto a = textOf(*role, "avatar")) e.roleAvatar = *a;
    }
    return e;
}

void ChatListModel::setSummaries(const Json& summaries)
{
    beginResetModel();
    entries_.clear();
    if (summaries.is_array()) {
        entries_.reserve(summaries.size());
        for (const Json& s : summaries)
            if (s.is_object()) entries_.push_back(entryOf(s));
    }
    // Pinned first, then the newest; entries without a readable time go last in their group.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if (a.pinned != b.pinned) return a.pinned;
        if (a.sortKey.has_value() != b.sortKey.has_value()) return a.sortKey.has_value();
        return a.sortKey > b.sortKey;
    });
    refilter();
    endResetModel();
}

bool ChatListModel::matches(const Entry& e, const QString& normalizedQuery)
{
    return e.title && e.title->toLower().contains(normalizedQuery);
}

void ChatListModel::setQuery(const QString& query)
{
    if (query == query_) return;
    beginResetModel();
    query_ = query;
    refilter();
    endResetModel();
}

void ChatListModel::refilter()
{
    // An empty query shows everything; a query of blanks matches every titled entry.
    normalized_ = query_.trimmed().toLower();
    shown_.clear();
    shown_.reserve(entries_.size());
    for (int i = 0; i < int(entries_.size()); ++i)
        if (query_.isEmpty() || matches(entries_[size_t(i)], normalized_)) shown_.push_back(i);
}

int ChatListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

QVariant ChatListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(shown_.size())) return {};
    const Entry& e = entries_[size_t(shown_[size_t(index.row())])];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return e.title.value_or(QString());
    case IdRole: return e.id;
    case PreviewRole:
        if (!e.lastMessage) return tx("No message", "无消息");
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

bool ChatListModel::containsId(const QString& id) const
{
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
}

int ChatListModel::rowOfId(const QString& id) const
{
    for (int r = 0; r < int(shown_.size()); ++r)
        if (entries_[size_t(shown_[size_t(r)])].id == id) return r;
    return -1;
}

QString ChatListModel::idAt(int row) const
{
    return row >= 0 && row < int(shown_.size()) ? entries_[size_t(shown_[size_t(row)])].id : QString();
}

QStringList ChatListModel::shownIds() const
{
    QStringList out;
    for (int i : shown_) out << entries_[size_t(i)].id;
    return out;
}
