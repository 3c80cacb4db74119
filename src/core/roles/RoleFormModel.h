#pragma once
// The role editor's form without its widgets: the form state (the widgets' texts are read into
// it before it is used), the greeting boxes, the knowledge books on offer and their groups,
// the regex rules as stored, the checks of the fields, a clash of the name with another stored
// role, and whether the form holds input that was not handed over yet.
#include "core/common/Json.h"
#include "core/prompt/RegexScript.h"
#include "core/roles/RoleConfig.h"

#include <QString>
#include <QStringList>

class StorageService;

class RoleFormModel {
public:
    // `initial`: the record to edit, or anything but an object for a new role.
    explicit RoleFormModel(const Json& initial);

    const Json& initial() const { return initial_; }
    bool hasInitial() const { return hasInitial_; }
    QString title() const;
    // The menu entries by value, in menu order: exports only for a role that exists.
    QStringList menuEntries() const;

    RoleForm form;
    StoredRuleList storedRules; // what could not be read stays for the save

    // ---- greeting boxes of `form`
    void addGreeting(const QString& text);
    void removeGreeting(int index); // out of range: nothing
    // The boxes after a replacement: trimmed, blanks dropped, one empty box when none remains.
    void replaceGreetings(const QStringList& texts);

    // ---- knowledge books
    // The books the knowledge settings switched on that have vectors, as stored with their meta.
    static Json readAvailableBooks(StorageService& storage);
    // Takes the books on offer; the groups follow them, a group that left falls back to All.
    void setAvailableBooks(const Json& books);
    const Json& availableBooks() const { return availableBooks_; }
    const QStringList& bookGroups() const { return bookGroups_; } // All first
    const QString& selectedGroup() const { return selectedGroup_; }
    void selectGroup(const QString& group) { selectedGroup_ = group; }
    Json filteredBooks() const; // the books of the selected group
    void setBookEnabled(const QString& fileName, bool on);

    // ---- checks (empty: the text passes)
    static QString nameError(const QString& name);
    static QString maxRecallError(const QString& text);
    // Whether a change may be handed over on its own: the role has a name and an avatar.
    bool canAutoSave() const { return !form.name.trimmed().isEmpty() && !form.avatar.isEmpty(); }
    // Another stored role carries `name` (the edited role itself does not count).
    bool nameClashes(const Json& storedRoles, const QString& name) const;

    // The record the form builds now.
    Json buildConfig() const { return RoleConfig::buildConfig(initial_, form); }

    // ---- input not handed over
    // Whether `shown` (the form with the widgets' texts) differs from what was handed over
    // last, or from the opening state when nothing was; an imported record (one without an
    // id) counts as input until it is handed over.
    bool hasUnsavedInput(const RoleForm& shown) const;
    void markSaved(const RoleForm& saved);

private:
    Json fingerprint(const RoleForm& f) const;

    Json initial_;
    bool hasInitial_ = false;
    Json availableBooks_ = Json::array();
    QStringList bookGroups_;
    QString selectedGroup_;
    Json saved_;
    bool notStored_ = false;
};
