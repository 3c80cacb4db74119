/*
 * Keeps one chat's notebook entries in memory and filters them for display, with the database as
 * the source of truth. load() reads the rows, rebuilds the category choices and derives the
 * visible list from the selected category and the search text. Adding, editing, deleting and
 * clearing write to the database first and then load again, so the lists follow what was stored.
 * Database failures in these steps are rethrown with a common message.
 */
#include "core/world/NotebookModel.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"

#include <QDebug>
#include <algorithm>

namespace {
// Returns whatever the callable returns, or nothing for a void one, so reads and writes can share
// the same error wrapping.
template <typename F>
decltype(auto) operation(F&& f)
{
    try {
        return f();
    } catch (const std::exception& e) {
        throw KivelError(tx("Operation failed: ", "操作失败：") + errorText(e));
    }
}
}

// Key and value must hold more than whitespace, while the category may be empty. All three are
// stored trimmed.
NotebookDraft NotebookDraft::fromTyped(const QString& key, const QString& category, const QString& value)
{
    if (key.trimmed().isEmpty()) throw KivelError(tx("Key cannot be empty", "键不能为空"));
    if (value.trimmed().isEmpty()) throw KivelError(tx("Value cannot be empty", "值不能为空"));
    return {key.trimmed(), category.trimmed(), value.trimmed()};
}

NotebookModel::NotebookModel(DbService& db, StorageService& storage, const QString& chatId)
    : db_(db), storage_(storage), chatId_(chatId), categories_{allLabel()}, selected_(allLabel())
{
}

QString NotebookModel::allLabel() { return tx("All Categories", "全部分类"); }

void NotebookModel::load()
{
    // The read comes before any member changes, so a failure leaves the shown entries and
    // categories as they were.
    const Json rows = operation([&] { return db_.getAllKvData(chatId_); });
    QStringList choices{allLabel()};
    for (const Json& r : rows) {
        const QString c = jsonString(r, "category");
        if (!c.isEmpty() && !choices.contains(c)) choices << c;
    }
    entries_ = rows;
    categories_ = choices;
    if (!categories_.contains(selected_)) selected_ = allLabel();
    applyFilters();
}

void NotebookModel::loadAutoLoadCategories() { autoLoad_ = storage_.getNotebookAutoLoadCategories(chatId_); }

void NotebookModel::selectCategory(const QString& category)
{
    selected_ = category;
    applyFilters();
}

void NotebookModel::setSearchText(const QString& text)
{
    search_ = text;
    applyFilters();
}

void NotebookModel::toggleExpand(const QString& key)
{
    if (expanded_.contains(key)) expanded_.remove(key);
    else expanded_.insert(key);
}

// The category must match exactly, while the search ignores case and needs a hit in the key or the
// value. Needs running after a change to the entries, the category or the search text.
void NotebookModel::applyFilters()
{
    Json out = Json::array();
    const QString q = search_.toLower();
    for (const Json& e : entries_) {
        if (!labelSelected() && jsonString(e, "category") != selected_) continue;
        if (!q.isEmpty() && !jsonString(e, "key").toLower().contains(q) && !jsonString(e, "value").toLower().contains(q)) continue;
        out.push_back(e);
    }
    listed_ = std::move(out);
}

std::optional<Json> NotebookModel::overwrittenEntry(const NotebookDraft& draft, const Json* edited) const
{
    // The rows on screen may be older than the table: ask the table.
    const Json row = operation([&] { return db_.getKvDataByKey(chatId_, draft.category, draft.key); });
    if (!row.is_object()) return std::nullopt;
    // Saving an entry under its own category and key overwrites only itself, so there is nothing
    // to warn about.
    if (edited && jsonString(*edited, "category") == draft.category && jsonString(*edited, "key") == draft.key) return std::nullopt;
    return row;
}

void NotebookModel::add(const NotebookDraft& draft)
{
    operation([&] { db_.setKvData(chatId_, draft.category, draft.key, draft.value); });
    load();
}

void NotebookModel::edit(const Json& entry, const NotebookDraft& draft)
{
    const QString oldCategory = jsonString(entry, "category");
    const QString oldKey = jsonString(entry, "key");
    operation([&] {
        // Both steps share one transaction, so a failed write does not cost the user the old
        // entry.
        db_.database().transaction([&] {
            // The write goes to the new category and key, so after a move the old row would stay
            // behind as a second entry.
            if (oldCategory != draft.category || oldKey != draft.key) db_.deleteKvDataByKey(chatId_, oldCategory, oldKey);
            db_.setKvData(chatId_, draft.category, draft.key, draft.value);
        });
    });
    load();
}

void NotebookModel::deleteEntry(const Json& entry)
{
    operation([&] { db_.deleteKvDataByKey(chatId_, jsonString(entry, "category"), jsonString(entry, "key")); });
    load();
}

// Goes by the category alone: entries hidden by the search text are deleted too.
QString NotebookModel::clear()
{
    QString message;
    if (labelSelected()) {
        const Json all = entries_;
        operation([&] {
            for (const Json& e : all) db_.deleteKvDataByKey(chatId_, jsonString(e, "category"), jsonString(e, "key"));
        });
        message = tx("All data cleared", "所有数据已清空");
    } else {
        operation([&] { db_.deleteKvDataByCategory(chatId_, selected_); });
        // Built before load(), which switches the selection back to the "all" label once the
        // emptied category is gone; the message would then name the wrong one.
        message = tx("Category \"", "分类 \"") + selected_ + tx("\" data cleared", "\" 数据已清空");
    }
    load();
    return message;
}

std::optional<QString> NotebookModel::toggleAutoLoad()
{
    if (labelSelected()) return std::nullopt;
    // The change is made on a copy and taken over only after saving, so a failed save leaves the
    // flags in memory as stored.
    QStringList copy = autoLoad_;
    const bool present = copy.contains(selected_);
    if (present) copy.removeAll(selected_);
    else copy << selected_;
    operation([&] { storage_.saveNotebookAutoLoadCategories(chatId_, copy); });
    autoLoad_ = copy;
    return present ? tx("Auto-load disabled", "已关闭自动加载") : tx("Auto-load enabled", "已开启自动加载");
}

QStringList NotebookModel::menuCategories(DbService& db, const QString& chatId)
{
    QStringList out{QStringLiteral("character"), QStringLiteral("scene"), QStringLiteral("item")};
    try {
        for (const QString& c : db.getKvDataCategories(chatId))
            if (!c.isEmpty() && !out.contains(c)) out << c;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Notebook: reading the categories failed: " + errorText(e);
        // A failed read still yields a usable menu: the three built-in categories, without any
        // found before the error.
        return {QStringLiteral("character"), QStringLiteral("scene"), QStringLiteral("item")};
    }
    // Sorting mixes the built-in names with the chat's own: with "diary" stored, the menu reads
    // character, diary, item, scene.
    std::sort(out.begin(), out.end());
    return out;
}
