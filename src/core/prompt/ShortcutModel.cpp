#include "core/prompt/ShortcutModel.h"

#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"

#include <algorithm>

QString ShortcutModel::Tile::label() const { return tx(en, zh); }

const QList<ShortcutModel::Tile>& ShortcutModel::tiles()
{
    static const QList<Tile> list = {
        {"chat", "💬 Chat Settings", "💬 聊天设置", "settings"},
        {"masks", "🎭 Masks", "🎭 面具", "user"},
        {"knowledge", "📚 Knowledge", "📚 知识库", "book"},
        {"custom_prompts", "🧩 Custom Prompts", "🧩 自定义提示词", "edit"},
        {"common_texts", "📝 Common Texts", "📝 常用文字", "clipboard"},
        {"injected_prompts", "🔌 Injected Prompts", "🔌 注入提示词", "code"},
        {"eventbook", "📘 EventBook", "📘 事件书", "calendar"},
        {"mcp", "🛠 MCP", "🛠 MCP", "sliders"},
        {"livepage", "🧪 LivePage", "🧪 LivePage", "activity"},
    };
    return list;
}

const ShortcutModel::Tile* ShortcutModel::tile(const QString& key)
{
    for (const Tile& t : tiles())
        if (key == QLatin1String(t.key)) return &t;
    return nullptr;
}

QStringList ShortcutModel::tileKeys()
{
    QStringList out;
    for (const Tile& t : tiles()) out << QString::fromLatin1(t.key);
    return out;
}

QStringList ShortcutModel::defaultFavorites() { return {"chat", "common_texts", "mcp", "livepage", "knowledge"}; }

QString ShortcutModel::routeOf(const QString& key)
{
    if (key == QLatin1String("chat") || !tile(key)) return QString();
    return QStringLiteral("/creator/") + key;
}

ShortcutModel::ShortcutModel(StorageService& storage) : storage_(storage) {}

void ShortcutModel::load()
{
    favorites_ = storage_.getShortcutFavorites();
    if (favorites_.isEmpty()) favorites_ = defaultFavorites();
    others_.clear();
    for (const QString& k : tileKeys())
        if (!favorites_.contains(k)) others_ << k;
    loaded_ = true;
}

QStringList ShortcutModel::shownFavorites() const
{
    QStringList out;
    for (const QString& k : favorites_)
        if (tile(k)) out << k;
    return out;
}

void ShortcutModel::save() { storage_.saveShortcutFavorites(favorites_); }

bool ShortcutModel::dropOnTile(const QString& dragged, bool onFavorites, int position)
{
    QStringList& own = onFavorites ? favorites_ : others_;
    QStringList& other = onFavorites ? others_ : favorites_;
    const QStringList shown = onFavorites ? shownFavorites() : others_;
    if (position < 0 || position >= shown.size() || shown[position] == dragged) return false;
    if (own.contains(dragged)) {
        // Lands right after the tile it was dropped on. The order of Others is not stored.
        const int from = int(own.indexOf(dragged));
        own.removeAt(from);
        own.insert(std::clamp(from >= position ? position + 1 : position, 0, int(own.size())), dragged);
        if (onFavorites) save();
        return true;
    }
    if (!other.contains(dragged)) return false;
    other.removeAll(dragged);
    own.insert(std::clamp(position + 1, 0, int(own.size())), dragged);
    save();
    return true;
}

bool ShortcutModel::dropOnSection(const QString& dragged, bool onFavorites)
{
    QStringList& own = onFavorites ? favorites_ : others_;
    QStringList& other = onFavorites ? others_ : favorites_;
    if (own.contains(dragged) || !other.contains(dragged)) return false;
    other.removeAll(dragged);
    own << dragged;
    save();
    return true;
}
