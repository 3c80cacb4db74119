#pragma once
// The state of the injected prompts page without its widgets: the loaded list, the group and
// search filter, the reorder of a filtered list, the chip cycles, multi-select with its bulk
// actions, the editor's checks, and the prompt file (export, import, and the conversion of
// presets written by SillyTavern). Every change is written through the StorageService the
// page was given and then read back, as the page shows what is stored.
#include "core/common/Json.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class StorageService;

// What the editor's fields hold.
struct InjectedPromptDraft {
    QString name;
    QString content;
    QString role = QStringLiteral("system");
    QString position = QStringLiteral("relative");
    int depth = 1;
    QString enableStatus = QStringLiteral("global");
    QString group;
    std::optional<QString> id; // none for a new prompt

    // The fields for `prompt`, or the defaults of a new prompt.
    static InjectedPromptDraft fromPrompt(const Json* prompt);
};

struct InjectedPromptFile {
    QString fileName;
    QString text;
};

// The first look at an import text.
struct InjectedPromptImport {
    Json entries = Json::array(); // the objects of `prompts`
    bool sillyTavern = false;     // an entry has the key `identifier`
    QString warning;              // set when the import stops here
};

// What the import dialog returns.
enum class ImportMethod { merge, addNew, replace };

struct ImportOutcome {
    std::optional<Json> list; // the list to store; none when nothing is stored
    QString message;          // the info message
};

class InjectedPromptsModel {
public:
    explicit InjectedPromptsModel(StorageService& storage);

    // Loads, migrates and rebuilds the groups; a selected group that is gone returns to All.
    void load();
    const Json& prompts() const { return prompts_; }
    // Why the stored list cannot be read (then it reads as empty and no change is stored), or
    // an empty text; as of the last load().
    const QString& readError() const { return readError_; }
    // The stored list's text kept in a file of its own and the list started empty, then
    // loaded; the file's path (empty when the list read). Throws KivelError when it cannot.
    QString setAsideUnreadable();

    // "All" first, then each non-empty group once, in list order.
    const QStringList& groups() const { return groups_; }
    const QString& selectedGroup() const { return selectedGroup_; }
    void selectGroup(const QString& group);
    bool isSearching() const { return searching_; }
    void setSearching(bool on); // closing the field empties the query
    const QString& searchQuery() const { return query_; }
    void setSearchQuery(const QString& q) { query_ = q; }

    // The shown rows, as positions in prompts().
    QList<int> filteredPositions() const;
    Json filteredPrompts() const;
    // The position of the first prompt with that id, or -1.
    int positionOf(const QString& id) const;

    // A drag in the shown list from `oldIndex` to `newIndex` (counted before the row is taken
    // out). Prompts hidden by the filter keep their places. Shows the order, then stores it;
    // false when nothing moved. Throws KivelError when the store refuses the write.
    bool reorder(int oldIndex, int newIndex);

    // The chip taps; throw KivelError "Update status failed: ..." / "Update role failed: ...".
    void toggleEnableStatus(const QString& id);
    void toggleRoleType(const QString& id);
    void bulkChangeEnableStatus(const QString& status);

    bool isMultiSelectMode() const { return multiSelect_; }
    void toggleMultiSelectMode();
    const QSet<QString>& selectedIds() const { return selected_; }
    bool isSelected(const QString& id) const { return selected_.contains(id); }
    void togglePromptSelection(const QString& id);
    void selectAll(); // the shown rows only
    void deselectAll() { selected_.clear(); }
    bool isExpanded(const QString& id) const { return expanded_.contains(id); }
    void toggleExpand(const QString& id);
    // The menu's "Multi Select Mode" and "Clear Prompts" need two prompts or more.
    bool offersBulkEntries() const { return prompts_.size() >= 2; }

    // These throw KivelError when the store refuses the write.
    void deletePrompt(const QString& id);
    void deleteSelectedPrompts(); // clears the selection and leaves multi-select mode
    void clearPrompts();
    void addPrompt(Json record); // gets its id from the store, goes last
    void updatePrompt(const Json& record);

    // The editor's Save: the record to store, or KivelError "Name cannot be empty" /
    // "Content cannot be empty".
    static Json recordFromDraft(const InjectedPromptDraft& draft);

    // ---- the prompt file ----
    // {"prompts": [...]} as compact JSON, named "Injected_Prompt_" + epoch milliseconds.
    static InjectedPromptFile exportFile(const Json& prompts, const QDateTime& now);
    InjectedPromptFile exportAll(const QDateTime& now) const { return exportFile(prompts_, now); }
    InjectedPromptFile exportSelected(const QDateTime& now) const;
    // Writes the file into the temporary folder; throws KivelError "Export failed: ...".
    static QString writeExport(const InjectedPromptFile& file);

    // Reads an import text. Shapes the import stops on come back as `warning`; text that is
    // not JSON, or a `prompts` value that is not a list of objects, throws KivelError with
    // the cause (the page puts "Import failed: " before it).
    static InjectedPromptImport readImport(const QString& text);
    // The own entries with their defaults and migrated; a missing id, name or content stops
    // the whole import with its warning.
    static Json ownPrompts(const Json& entries, QString* warning);
    // A SillyTavern preset's entries as manual prompts of the group "Tavern Preset_" + the day.
    static Json convertSillyTavernPrompts(const Json& entries, const QDateTime& now);
    // The list after the import dialog; ids for "Add brand new" come from `newId`.
    static ImportOutcome applyImport(const Json& current, Json imported, ImportMethod method, const QString& group,
                                     const std::function<QString()>& newId);
    // Stores an outcome's list and reloads; throws KivelError when the store refuses it.
    void store(const ImportOutcome& outcome);

private:
    void rebuildGroups();
    void save(const Json& list, const QString& failedPrefix);
    // Applies `change` to the prompt `id`, saves and reloads; `failed` leads the error texts
    // and `notFound` says the prompt is missing.
    void changePrompt(const QString& id, const QString& failed, const QString& notFound, const std::function<void(Json&)>& change);

    StorageService& storage_;
    Json prompts_ = Json::array();
    QString readError_;
    QStringList groups_;
    QString selectedGroup_;
    bool searching_ = false;
    QString query_;
    bool multiSelect_ = false;
    QSet<QString> selected_;
    QSet<QString> expanded_;
};
