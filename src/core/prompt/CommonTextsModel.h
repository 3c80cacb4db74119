#pragma once
// The list of common texts ({name, text} entries under the preference `common_texts`, position 0
// first) as its page edits it: ordered by use (a new or copied entry goes first, an edited one
// keeps its place), with selection and expansion marks that belong to positions, not entries.
#include "core/common/Json.h"

#include <QSet>
#include <QString>
#include <optional>

class StorageService;

class CommonTextsModel {
public:
    explicit CommonTextsModel(StorageService& storage);

    void load();
    bool isLoaded() const { return loaded_; }
    // Why the stored list cannot be read (it then reads as empty and no change is stored), or
    // an empty text; as of the last load().
    const QString& readError() const { return readError_; }
    // The stored list's text kept in a file of its own and the list started empty, then
    // loaded; the file's path (empty when the list read). Throws KivelError when it cannot.
    QString setAsideUnreadable();
    const Json& entries() const { return entries_; }
    int size() const { return int(entries_.size()); }

    // The trimmed name, else the first 10 characters of the trimmed text and "...".
    static QString displayName(const Json& entry);
    static QString derivedName(const QString& text);
    // What the create and edit dialogs' Save gives: {name, text}, both trimmed; none when the
    // text is empty after trimming.
    static std::optional<Json> entryFromDialog(const QString& name, const QString& text);
    // Clear all's confirmation: the word, trimmed, must be exactly "delete".
    static bool clearWordMatches(const QString& typed);

    // Each change saves the whole list; KivelError when the store refuses it.
    // The text to put on the clipboard (none when empty); the entry moves to the top.
    std::optional<QString> copyAndPromote(int position);
    void create(const Json& entry);
    void edit(int position, const Json& entry);
    void deleteItem(int position);
    // Removes the selected positions that still exist, highest first; ends multi-select.
    void deleteSelected();
    void clear();

    bool isMultiSelectMode() const { return multiSelect_; }
    void toggleMultiSelectMode();
    const QSet<int>& selected() const { return selected_; }
    void toggleSelect(int position);
    bool isExpanded(int position) const { return expanded_.contains(position); }
    void toggleExpanded(int position);

private:
    void save();

    StorageService& storage_;
    Json entries_ = Json::array();
    QString readError_;
    bool loaded_ = false;
    bool multiSelect_ = false;
    QSet<int> selected_;
    QSet<int> expanded_;
};
