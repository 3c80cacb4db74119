/*
 * Holds the role editor's state and tells whether it contains input not handed over yet. The
 * constructor fills the form from the initial record, normalizes the regex rules and remembers the
 * record this would build; later edits change the form, and hasUnsavedInput builds a record again
 * and compares the two. The book list is separate: readAvailableBooks collects it,
 * setAvailableBooks stores it and derives the groups, and filteredBooks applies the selected
 * group.
 */
#include "core/roles/RoleFormModel.h"

#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"

namespace {
// The label is also the value selectedGroup_ holds when no filter applies, so the comparisons
// below work on this text.
QString allGroup() { return tx("All", "全部"); }
}

RoleFormModel::RoleFormModel(const Json& initial) : initial_(initial.is_object() ? initial : Json())
{
    // Anything but an object was turned into null above, which marks a new role.
    hasInitial_ = initial_.is_object();
    form = RoleForm::fromRole(initial_);
    if (!hasInitial_) form.alternateGreetings = {QString()};
    // Elements that are no rules stay in the text the role is saved with.
    storedRules = StoredRuleList::read(Json(ss(form.regexSettingsJson)));
    // Rewritten before the fingerprint is taken, so a mere change in how the rules are written out
    // does not count as unsaved input.
    form.regexSettingsJson = storedRules.text(storedRules.rules);
    bookGroups_ = {allGroup()};
    selectedGroup_ = allGroup();
    // Has to come before notStored_ is set, because it clears that flag.
    markSaved(form);
    // A record without an id of its own is stored nowhere yet: an importer (a card, a picture)
    // filled the form, and what it brought is lost on leaving as typed text would be.
    notStored_ = hasInitial_ && RoleConfig::text(initial_, RoleConfig::kId).isEmpty();
}

QString RoleFormModel::title() const { return hasInitial_ ? tx("Edit role", "编辑角色") : tx("Add role", "添加角色"); }

QStringList RoleFormModel::menuEntries() const
{
    if (hasInitial_)
        return {QStringLiteral("translate"), QStringLiteral("import"), QStringLiteral("export_json"),
                QStringLiteral("export_png"), QStringLiteral("export_avatar_png"), QStringLiteral("ai_update")};
    return {QStringLiteral("translate"), QStringLiteral("import"), QStringLiteral("ai_update")};
}

void RoleFormModel::addGreeting(const QString& text) { form.alternateGreetings << text; }

void RoleFormModel::removeGreeting(int index)
{
    if (index < 0 || index >= form.alternateGreetings.size()) return;
    form.alternateGreetings.removeAt(index);
}

void RoleFormModel::replaceGreetings(const QStringList& texts) { form.alternateGreetings = RoleConfig::greetingBoxes(texts); }

Json RoleFormModel::readAvailableBooks(StorageService& storage)
{
    const Json books = storage.getKnowledgeBooksWithMeta();
    const QStringList selected = storage.getSelectedKnowledgeBooks();
    Json available = Json::array();
    if (books.is_array())
        for (const Json& b : books) {
            const QString file = jsonString(b, "fileName");
            // A book needs both: its vectors and its selection in the knowledge settings.
            if (storage.isVectorized(file) && selected.contains(file)) available.push_back(b);
        }
    return available;
}

void RoleFormModel::setAvailableBooks(const Json& books)
{
    availableBooks_ = books.is_array() ? books : Json::array();
    // Groups appear in the order first met, each once: books in "B", "", "A", "B" give All, B, A.
    QStringList groups{allGroup()};
    for (const Json& b : availableBooks_) {
        const QString g = jsonString(b, "group");
        if (!g.isEmpty() && !groups.contains(g)) groups << g;
    }
    bookGroups_ = groups;
    // Without this, a selection whose group has gone would leave filteredBooks empty.
    if (!bookGroups_.contains(selectedGroup_)) selectedGroup_ = allGroup();
}

Json RoleFormModel::filteredBooks() const
{
    if (selectedGroup_ == allGroup()) return availableBooks_;
    Json out = Json::array();
    for (const Json& b : availableBooks_)
        if (jsonString(b, "group") == selectedGroup_) out.push_back(b);
    return out;
}

void RoleFormModel::setBookEnabled(const QString& fileName, bool on)
{
    if (on) {
        // Avoids a second entry when a book is switched on twice. Switching off removes every
        // copy, and works for a book that is no longer on offer.
        if (!form.enabledKnowledgeBooks.contains(fileName)) form.enabledKnowledgeBooks << fileName;
    } else {
        form.enabledKnowledgeBooks.removeAll(fileName);
    }
}

QString RoleFormModel::nameError(const QString& name)
{
    return name.isEmpty() ? tx("Please enter role name", "请输入角色名称") : QString();
}

QString RoleFormModel::maxRecallError(const QString& text)
{
    if (text.isEmpty()) return tx("Please enter max recall count value cannot be empty", "请输入最大召回条数");
    bool isInt = false;
    // " 3 " passes; "0", "-2", "2.5" and numbers too large for an int do not. Text made only of
    // spaces gets past the empty check and fails here.
    const int n = text.trimmed().toInt(&isInt);
    if (!isInt || n < 1) return tx("Please enter max recall count value cannot be less than one", "请输入大于0的整数");
    return QString();
}

bool RoleFormModel::nameClashes(const Json& storedRoles, const QString& name) const
{
    // Without a string id there is nothing to recognize the edited role by, so any stored role
    // with the name counts as a clash.
    const bool hasOwnId = hasInitial_ && initial_.contains(RoleConfig::kId) && initial_[RoleConfig::kId].is_string();
    const QString ownId = hasOwnId ? RoleConfig::text(initial_, RoleConfig::kId) : QString();
    if (!storedRoles.is_array()) return false;
    for (const Json& r : storedRoles) {
        if (!r.is_object() || !r.contains(RoleConfig::kName) || RoleConfig::text(r, RoleConfig::kName) != name) continue;
        // Editing id "a" named "Mia": the stored "a" is passed over, but a stored "b" named "Mia"
        // is a clash.
        const bool sameId = hasOwnId && r.contains(RoleConfig::kId) && RoleConfig::text(r, RoleConfig::kId) == ownId;
        if (!sameId) return true;
    }
    return false;
}

// Comparing built records rather than forms ignores edits that do not reach the record, such as
// spaces around a greeting.
Json RoleFormModel::fingerprint(const RoleForm& f) const
{
    // A fixed id: a new role draws a fresh one for every record it builds.
    return RoleConfig::buildConfig(initial_, f, QStringLiteral("unsaved"));
}

// An imported record counts as input even when the form is untouched, so the flag is tested before
// the comparison.
bool RoleFormModel::hasUnsavedInput(const RoleForm& shown) const { return notStored_ || fingerprint(shown) != saved_; }

void RoleFormModel::markSaved(const RoleForm& saved)
{
    notStored_ = false;
    saved_ = fingerprint(saved);
}
