#pragma once
#include "core/common/Json.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class DbService;
class StorageService;

// What the notebook edit screen hands back, trimmed.
struct NotebookDraft {
    QString key;
    QString category;
    QString value;
    // The screen's save checks on the typed texts; throws KivelError "Key cannot be empty" or
    // "Value cannot be empty"; else the three texts trimmed.
    static NotebookDraft fromTyped(const QString& key, const QString& category, const QString& value);
};

// The notebook page of one chat id: the `kvdata` rows of that chat, the category and search
// filters, the auto-load set of categories, and the edits, each written at once.
class NotebookModel {
public:
    NotebookModel(DbService& db, StorageService& storage, const QString& chatId);

    static QString allLabel(); // "All Categories" / "全部分类"
    const QString& chatId() const { return chatId_; }

    // Reads every row of the chat and the category choices; throws KivelError
    // ("Operation failed: ...") and keeps what it had on a failure.
    void load();
    void loadAutoLoadCategories();
    const Json& entries() const { return entries_; } // category, then key
    const Json& listed() const { return listed_; }   // after the filters
    const QStringList& categories() const { return categories_; } // the label first
    const QString& selectedCategory() const { return selected_; }
    bool labelSelected() const { return selected_ == allLabel(); }
    void selectCategory(const QString& category);
    const QString& searchText() const { return search_; }
    void setSearchText(const QString& text);
    bool isExpanded(const QString& key) const { return expanded_.contains(key); }
    void toggleExpand(const QString& key);

    // The stored entry that writing `draft` would replace: another row with the same category
    // and key (for an edit, not the edited row itself); none when nothing is overwritten.
    std::optional<Json> overwrittenEntry(const NotebookDraft& draft, const Json* edited) const;
    // Each writes, then loads again; a failure throws KivelError and changes nothing.
    void add(const NotebookDraft& draft);
    // Replaces the edited row by the draft in one transaction, so a failure keeps the old row.
    void edit(const Json& entry, const NotebookDraft& draft);
    void deleteEntry(const Json& entry);
    // With the label selected: every loaded entry, one by one (a failure stops there); else
    // the whole selected category. Returns the message to show.
    QString clear();

    bool autoLoads(const QString& category) const { return autoLoad_.contains(category); }
    const QStringList& autoLoadCategories() const { return autoLoad_; }
    // Switches the selected category in or out of the auto-load set and saves the set;
    // returns "Auto-load enabled" or "Auto-load disabled". Nothing while the label is selected.
    std::optional<QString> toggleAutoLoad();

    // The edit screen's category menu: character, scene, item and the chat's categories,
    // distinct and sorted; the three alone when the read fails.
    static QStringList menuCategories(DbService& db, const QString& chatId);

private:
    void applyFilters();

    DbService& db_;
    StorageService& storage_;
    QString chatId_;
    Json entries_ = Json::array();
    Json listed_ = Json::array();
    QStringList categories_;
    QString selected_;
    QString search_;
    QSet<QString> expanded_;
    QStringList autoLoad_;
};
