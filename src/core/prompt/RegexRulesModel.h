#pragma once
// The non-visual state of the regex rules editor: groups and their filter, the list edits,
// the rule editor's checks, the live test, and the exchange with rule files. The component
// owns nothing: every edit returns the complete new list for the owner to keep and pass back.
#include "core/prompt/RegexScript.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the rule editor's fields hold, as typed.
struct RegexRuleDraft {
    QString scriptName;
    QString findRegex;
    QString replaceString;
    QString group;
    QString minDepth;
    QString maxDepth;
    RegexPlacement placement = RegexPlacement::beforeToApi;
    bool enabled = true;

    static RegexRuleDraft fromRule(const RegexScript* rule); // empty fields for a new rule
};

struct RegexTestOutcome {
    QString result;  // for the result field
    QString message; // info message: matched or not
    bool changed = false;
};

// The rules read from an import text, split against the existing list.
struct RegexImportPlan {
    QList<RegexScript> fresh;      // in file order
    QList<RegexScript> duplicates; // same id, or same pattern and replacement, as an existing rule
    int rejected = 0;              // rules of the file that fail the editor's checks, left out
};

struct RegexExportFile {
    QString fileName;
    QString text;
    QString shareText; // "Regex Rules Export - " + the exported group
};

class RegexRulesModel {
public:
    // The filter choice that stands for every rule ("All" / "全部").
    static QString allName();

    // Takes a new list from the owner and recomputes the groups; the selection stays while
    // its group exists, else it falls back to the All name.
    void setRules(const QList<RegexScript>& rules);
    void updateGroups();
    const QList<RegexScript>& rules() const { return rules_; }

    // The non-empty groups in order of first appearance, then the All name (once).
    const QStringList& groups() const { return groups_; }
    const QString& selectedGroup() const { return selectedGroup_; }
    bool groupsLoaded() const { return groupsLoaded_; }
    void selectGroup(const QString& group);
    bool allSelected() const { return selectedGroup_ == allName(); }

    QList<RegexScript> filteredScripts() const;
    // The text shown when no rule is shown.
    QString emptyText() const;
    // Position in `rules` of the first rule equal to `rule`, or -1.
    int positionOf(const RegexScript& rule) const;

    // List edits; each gives the complete new list.
    QList<RegexScript> withShownEnabled(bool enabled) const;
    QList<RegexScript> withRuleEnabled(int position, bool enabled) const;
    QList<RegexScript> withoutRule(int position) const;
    QList<RegexScript> withSavedRule(const RegexScript& rule, std::optional<int> position) const;

    // The editor's Save checks, in order; throws KivelError with the first failing message.
    static RegexScript ruleFromDraft(const RegexRuleDraft& draft, const RegexScript* edited);
    // The editor's live test; throws KivelError with the message to show on failure.
    static RegexTestOutcome testRegex(const QString& pattern, const QString& replacement, const QString& testText);

    // The text of a chosen import file (UTF-8); throws KivelError ("Import failed: ...").
    static QString readImportFile(const QString& path);
    // Reads an import text (a rule file); throws KivelError with the message to show.
    RegexImportPlan planImport(const QString& text) const;
    // The list after an import: accepted duplicates replace their old copies, and the rules
    // go to the end, new ones first.
    QList<RegexScript> withImport(const RegexImportPlan& plan, bool acceptDuplicates) const;

    // The rule file of the shown rules; throws KivelError when there are none.
    RegexExportFile exportFile(const QDateTime& now) const;
    // Writes exportFile() into the temporary folder and returns its path; throws KivelError
    // ("Export failed: ...").
    QString writeExport(const QDateTime& now) const;

    // The row tag "Depth: min-max", or empty when the rule has no bounds.
    static QString depthTag(const RegexScript& rule);

private:
    QList<RegexScript> rules_;
    QStringList groups_;
    QString selectedGroup_;
    bool groupsLoaded_ = false;
};
