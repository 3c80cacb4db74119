/*
 * Holds the loaded prompt list together with the group filter, the search and the selection, and
 * turns each user action into a write to the store. `load` has to run before the list means
 * anything; later changes work on `prompts_` as last read, go out through `storage_` and mostly
 * come back through `load`, while `reorder` keeps its own new order in memory. Selection and
 * expansion are sets of ids rather than positions, so they survive a reload or a move. Import is a
 * chain of static steps that touch no state: `readImport`, then `ownPrompts` or
 * `convertSillyTavernPrompts`, then `applyImport`; only `store` writes the outcome.
 */
#include "core/prompt/InjectedPromptsModel.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/prompt/ExchangeFiles.h"
#include "core/prompt/InjectedPrompt.h"
#include "core/prompt/RegexScript.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/StorageService.h"
#include "core/store/StoreNotices.h"
#include "core/common/JsonInput.h"

#include <algorithm>

namespace {
// Ids are compared as text throughout, whatever JSON type they were stored with. A record without
// an id, or with a null one, yields the empty text instead of failing.
QString idOf(const Json& p) { return p.is_object() && p.contains("id") && !p["id"].is_null() ? jsonToString(p["id"]) : QString(); }

// A key that is present but null counts as missing; an empty text counts as a value.
bool hasValue(const Json& e, const char* key) { return e.contains(key) && !e[key].is_null(); }

// What the page shows of a write the store refused: the store's cause with it, and so the store
// does not tell it again.
QString saveFailed(const StorageService& storage)
{
    StoreNotices::claimWriteFailure();
    const QString cause = storage.preferences().lastWriteError();
    return tx("Saving the setting failed", "保存设置失败") + (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause);
}
}

InjectedPromptDraft InjectedPromptDraft::fromPrompt(const Json* prompt)
{
    // With a null `prompt` the member defaults of the draft are the answer, and `id` stays unset,
    // which `recordFromDraft` takes as a new prompt.
    InjectedPromptDraft d;
    if (!prompt) return d;
    const Json& p = *prompt;
    d.name = jsonString(p, "name");
    d.content = jsonString(p, "content");
    d.role = InjectedPrompt::role(p);
    d.position = InjectedPrompt::position(p);
    // A stored depth that is no integer opens in the editor as 1.
    d.depth = InjectedPrompt::depth(p).value_or(1);
    d.enableStatus = InjectedPrompt::status(p);
    d.group = jsonString(p, "group");
    d.id = idOf(p);
    return d;
}

// Does not read the store: until `load` runs there are no prompts and "All" is the one group.
InjectedPromptsModel::InjectedPromptsModel(StorageService& storage) : storage_(storage)
{
    selectedGroup_ = InjectedPrompt::allName();
    groups_ = {selectedGroup_};
}

void InjectedPromptsModel::load()
{
    // An unreadable list comes back from `InjectedPrompt::load` as an empty one, so the cause is
    // asked for separately; without it the page could not tell such a list from one that holds
    // nothing.
    readError_ = StorageService::storedValueError(storage_.preferences(), QString::fromLatin1(PreferenceKeys::injectedPrompts),
                                                  StorageService::Kept::objectList);
    prompts_ = InjectedPrompt::load(storage_);
    rebuildGroups();
}

QString InjectedPromptsModel::setAsideUnreadable()
{
    const QString aside = StorageService::setAsideStoredValue(storage_.preferences(), QString::fromLatin1(PreferenceKeys::injectedPrompts),
                                                              StorageService::Kept::objectList);
    // Reads again so that `prompts_`, the groups and `readError_` describe the list as it is after
    // the old text was moved away.
    load();
    return aside;
}

void InjectedPromptsModel::rebuildGroups()
{
    const QString all = InjectedPrompt::allName();
    groups_ = {all};
    for (const Json& p : prompts_) {
        if (!p.contains("group") || p["group"].is_null()) continue;
        // Groups are gathered with the text exactly as stored, because `filteredPositions`
        // compares that same untrimmed text with the selected group.
        const QString g = jsonToString(p["group"]);
        if (!g.isEmpty() && !groups_.contains(g)) groups_ << g;
    }
    // When the last prompt of the selected group is deleted or regrouped, the filter falls back to
    // "All"; otherwise the page would stay on an empty list under a group it no longer offers.
    if (!groups_.contains(selectedGroup_)) selectedGroup_ = all;
}

void InjectedPromptsModel::selectGroup(const QString& group) { selectedGroup_ = group; }

void InjectedPromptsModel::setSearching(bool on)
{
    searching_ = on;
    if (!on) query_.clear();
}

// Both filters must match: the group exactly, and the query, ignoring case, in either the name or
// the content. A blank query matches everything. `searching_` is not looked at here, which is why
// `setSearching(false)` has to empty `query_`.
QList<int> InjectedPromptsModel::filteredPositions() const
{
    QList<int> out;
    const bool byGroup = selectedGroup_ != InjectedPrompt::allName();
    const QString q = query_.trimmed().toLower();
    for (int i = 0; i < int(prompts_.size()); ++i) {
        const Json& p = prompts_[size_t(i)];
        if (byGroup && jsonString(p, "group") != selectedGroup_) continue;
        if (!q.isEmpty() && !jsonString(p, "name").toLower().contains(q) && !jsonString(p, "content").toLower().contains(q))
            continue;
        out << i;
    }
    return out;
}

Json InjectedPromptsModel::filteredPrompts() const
{
    Json out = Json::array();
    for (int i : filteredPositions()) out.push_back(prompts_[size_t(i)]);
    return out;
}

int InjectedPromptsModel::positionOf(const QString& id) const
{
    for (int i = 0; i < int(prompts_.size()); ++i)
        if (idOf(prompts_[size_t(i)]) == id) return i;
    return -1;
}

// Only writes and throws; `prompts_` is untouched, so the caller reloads afterwards to see the
// change.
void InjectedPromptsModel::save(const Json& list, const QString& failedPrefix)
{
    if (!storage_.saveInjectedPrompts(list)) throw KivelError(failedPrefix + saveFailed(storage_));
}

// Translates a drag among the shown rows into a move in the full list. With rows 0, 2 and 5 shown,
// dragging the first to index 2 lowers `newIndex` to 1 and gives `to` = 2; once position 0 is
// erased, the old row 2 sits at 1, so inserting at 2 puts the moved prompt right behind it.
bool InjectedPromptsModel::reorder(int oldIndex, int newIndex)
{
    const QList<int> shown = filteredPositions();
    if (oldIndex < 0 || oldIndex >= shown.size()) return false;
    const Json moved = prompts_[size_t(shown[oldIndex])];
    const int from = positionOf(idOf(moved));
    // `newIndex` was counted with the dragged row still in place, so on a downward drag it is one
    // too high.
    if (oldIndex < newIndex) --newIndex;
    // A target outside the shown rows means the end of the full list; the `std::min` below then
    // takes account of the erased row.
    int to = int(prompts_.size());
    if (newIndex >= 0 && newIndex < shown.size()) to = positionOf(idOf(prompts_[size_t(shown[newIndex])]));
    if (from < 0 || to < 0 || from == to) return false;
    Json copy = prompts_;
    copy.erase(copy.begin() + from);
    to = std::min(to, int(copy.size()));
    copy.insert(copy.begin() + to, moved);
    // The new order is set before the write and is not taken back if the store refuses, so a
    // caller that catches the error still holds the unsaved order until the next `load`.
    prompts_ = copy;
    if (!storage_.reorderInjectedPrompts(prompts_)) throw KivelError(saveFailed(storage_));
    return true;
}

// The change is made on a copy, and `save` throws before `load` is reached, so after a refused
// write `prompts_` still holds the old values.
void InjectedPromptsModel::changePrompt(const QString& id, const QString& failed, const QString& notFound,
                                        const std::function<void(Json&)>& change)
{
    Json copy = prompts_;
    const int at = positionOf(id);
    if (at < 0) throw KivelError(failed + notFound);
    change(copy[size_t(at)]);
    save(copy, failed);
    load();
}

void InjectedPromptsModel::toggleEnableStatus(const QString& id)
{
    changePrompt(id, tx("Update status failed: ", "更新状态失败: "), tx("Prompt not found", "找不到提示词"),
                 [](Json& p) { p["enableStatus"] = ss(InjectedPrompt::nextStatus(InjectedPrompt::status(p))); });
}

void InjectedPromptsModel::toggleRoleType(const QString& id)
{
    changePrompt(id, tx("Update role failed: ", "更新角色失败: "), tx("Prompt with specified ID not found", "找不到指定ID的提示词"),
                 [](Json& p) { p["role"] = ss(InjectedPrompt::nextRole(InjectedPrompt::role(p))); });
}

// Works on every selected id, including rows the current filter hides, and leaves the selection
// and the multi-select mode as they are.
void InjectedPromptsModel::bulkChangeEnableStatus(const QString& status)
{
    Json copy = prompts_;
    for (Json& p : copy)
        if (selected_.contains(idOf(p))) p["enableStatus"] = ss(status);
    save(copy, tx("Update status failed: ", "更新状态失败: "));
    load();
}

void InjectedPromptsModel::toggleMultiSelectMode()
{
    multiSelect_ = !multiSelect_;
    // Cleared on entering as well as on leaving, so that each round starts with nothing selected.
    selected_.clear();
}

void InjectedPromptsModel::togglePromptSelection(const QString& id)
{
    // `remove` returns false when the id was not in the set, so one call both tests and toggles.
    if (!selected_.remove(id)) selected_.insert(id);
}

void InjectedPromptsModel::selectAll()
{
    // Adds to the selection: ids picked earlier under another filter stay selected.
    for (int i : filteredPositions()) selected_.insert(idOf(prompts_[size_t(i)]));
}

void InjectedPromptsModel::toggleExpand(const QString& id)
{
    if (!expanded_.remove(id)) expanded_.insert(id);
}

void InjectedPromptsModel::deletePrompt(const QString& id)
{
    const bool ok = storage_.deleteInjectedPrompt(id);
    // Reloads before throwing, so that the page shows what is really stored even when the deletion
    // was refused. The other writers below keep the same order.
    load();
    if (!ok) throw KivelError(saveFailed(storage_));
}

void InjectedPromptsModel::deleteSelectedPrompts()
{
    bool ok = true;
    // The deletion stands left of `&&` on purpose: with `ok` first, one failure would
    // short-circuit and skip the remaining prompts.
    for (const QString& id : std::as_const(selected_)) ok = storage_.deleteInjectedPrompt(id) && ok;
    selected_.clear();
    multiSelect_ = false;
    load();
    if (!ok) throw KivelError(saveFailed(storage_));
}

// Empties the whole stored list, whatever group or search is active.
void InjectedPromptsModel::clearPrompts()
{
    const bool ok = storage_.saveInjectedPrompts(Json::array());
    load();
    if (!ok) throw KivelError(saveFailed(storage_));
}

void InjectedPromptsModel::addPrompt(Json record)
{
    const bool ok = storage_.addInjectedPrompt(record);
    load();
    if (!ok) throw KivelError(saveFailed(storage_));
}

void InjectedPromptsModel::updatePrompt(const Json& record)
{
    storage_.updateInjectedPrompt(record); // false when no prompt has the id: nothing to change
    load();
}

// Name and content are checked trimmed, so blanks alone are refused. Name and group are also
// stored trimmed, but the content is stored as typed, since leading or trailing whitespace may be
// part of the prompt.
Json InjectedPromptsModel::recordFromDraft(const InjectedPromptDraft& d)
{
    if (d.name.trimmed().isEmpty()) throw KivelError(tx("Name cannot be empty", "名称不能为空"));
    if (d.content.trimmed().isEmpty()) throw KivelError(tx("Content cannot be empty", "内容不能为空"));
    Json r = Json::object();
    // The key is left out for a new prompt, whose id comes from the store in `addPrompt`.
    if (d.id) r["id"] = ss(*d.id);
    r["name"] = ss(d.name.trimmed());
    r["content"] = ss(d.content);
    r["role"] = ss(d.role);
    r["position"] = ss(d.position);
    r["depth"] = d.depth;
    r["enableStatus"] = ss(d.enableStatus);
    r["group"] = ss(d.group.trimmed());
    return r;
}

// ---------------------------------------------------------------- the prompt file

InjectedPromptFile InjectedPromptsModel::exportFile(const Json& prompts, const QDateTime& now)
{
    InjectedPromptFile f;
    QString name = tx("Injected_Prompt_", "注入提示词_") + QString::number(now.toMSecsSinceEpoch()) + QStringLiteral(".json");
    f.fileName = name.replace(QLatin1Char(' '), QLatin1Char('_'));
    // The inner pair starts with a text, so the JSON library builds an object with the key
    // `prompts` here and not a nested array.
    f.text = dumpJson(Json{{"prompts", prompts}});
    return f;
}

InjectedPromptFile InjectedPromptsModel::exportSelected(const QDateTime& now) const
{
    // Walks `prompts_` and not the id set, because a `QSet` has no order; the file thus keeps the
    // display order.
    Json chosen = Json::array();
    for (const Json& p : prompts_)
        if (selected_.contains(idOf(p))) chosen.push_back(p);
    return exportFile(chosen, now);
}

QString InjectedPromptsModel::writeExport(const InjectedPromptFile& file)
{
    return ExchangeFiles::writeTemp(file.fileName, file.text, tx("Export failed: ", "导出失败: "));
}

// Text that does not parse and wrongly shaped entries throw, while a missing, null or empty
// `prompts` only sets `warning`.
InjectedPromptImport InjectedPromptsModel::readImport(const QString& text)
{
    InjectedPromptImport out;
    Json doc;
    try {
        doc = JsonInput::parse(ss(text));
    } catch (const std::exception& e) {
        throw KivelError(jsonErrorText(e));
    }
    if (!doc.is_object() || !doc.contains("prompts")) {
        out.warning = tx("Invalid injected prompt format", "不是有效的注入提示词格式");
        return out;
    }
    const Json& list = doc["prompts"];
    if (!list.is_null()) {
        if (!list.is_array()) throw KivelError(QStringLiteral("\"prompts\" is not a list"));
        for (const Json& e : list) {
            if (!e.is_object()) throw KivelError(QStringLiteral("an entry of \"prompts\" is not an object"));
            // A single entry with `identifier` marks the whole file as a preset.
            out.sillyTavern = out.sillyTavern || e.contains("identifier");
            out.entries.push_back(e);
        }
    }
    if (out.entries.empty()) out.warning = tx("No prompts in imported file", "导入的文件中没有提示词");
    return out;
}

// All or nothing: the first entry lacking a field discards those already accepted, and the warning
// names only the first field missing, checked as id, name, content.
Json InjectedPromptsModel::ownPrompts(const Json& entries, QString* warning)
{
    Json out = Json::array();
    for (const Json& e : entries) {
        QString missing;
        if (!hasValue(e, "id")) missing = tx("Missing ID field", "缺少ID字段");
        else if (!hasValue(e, "name")) missing = tx("Missing name field", "缺少名称字段");
        else if (!hasValue(e, "content")) missing = tx("Missing content field", "缺少内容字段");
        if (!missing.isEmpty()) {
            if (warning) *warning = missing;
            return Json::array();
        }
        // The defaults are what the page shows for a missing value; migrate sets them.
        out.push_back(InjectedPrompt::migrate(e));
    }
    return out;
}

// Markers and entries with blank content are dropped; the rest become "manual", so none takes part
// in a request until a chat enables its id.
Json InjectedPromptsModel::convertSillyTavernPrompts(const Json& entries, const QDateTime& now)
{
    const qint64 t = now.toMSecsSinceEpoch();
    // The day is that of the month: an import on the 14th goes into "Tavern Preset_14".
    const QString group = tx("Tavern Preset", "酒馆预设") + QLatin1Char('_') + QString::number(now.date().day());
    Json out = Json::array();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Json& e = entries[i];
        if (e.contains("marker") && e["marker"].is_boolean() && e["marker"].get<bool>()) continue;
        const QString content = jsonString(e, "content").trimmed();
        if (content.isEmpty()) continue;
        QString name;
        if (hasValue(e, "name")) name = jsonToString(e["name"]).trimmed();
        else if (hasValue(e, "identifier")) name = jsonToString(e["identifier"]);
        else name = tx("Unnamed Prompt", "未命名提示词");
        // A preset places an entry inside the chat only with injection position 1, counting its
        // depth from the newest message as 0; here the newest message's place is depth 1.
        const bool inChat = hasValue(e, "injection_position") && jsonInt(e, "injection_position", 0) == 1;
        int depth = 1;
        // Depth 0 becomes 1 and 4 becomes 5; a negative one counts as 0, and the upper bound keeps
        // the narrowing to `int` and the added 1 from overflowing.
        if (inChat) depth = int(std::clamp<long long>(hasValue(e, "injection_depth") ? jsonInt(e, "injection_depth", 0) : 0, 0, 9998)) + 1;
        Json r = Json::object();
        // The entry index keeps ids distinct within one import even though all share the same
        // time; skipped entries leave gaps, so with `t` = 1000 and the second entry dropped the
        // ids are 1000 and 1002.
        r["id"] = ss(QString::number(t + qint64(i)));
        r["name"] = ss(name);
        r["content"] = ss(content);
        r["role"] = ss(hasValue(e, "role") ? jsonToString(e["role"]) : QStringLiteral("system"));
        r["position"] = inChat ? "chat_history" : "relative";
        r["depth"] = depth;
        r["enableStatus"] = "manual";
        r["group"] = ss(group);
        out.push_back(std::move(r));
    }
    return out;
}

ImportOutcome InjectedPromptsModel::applyImport(const Json& current, Json imported, ImportMethod method, const QString& group,
                                                const std::function<QString()>& newId)
{
    const QString g = group.trimmed();
    // A blank group leaves each imported prompt in its own group; prompts already in the list are
    // not regrouped.
    if (!g.isEmpty())
        for (Json& p : imported) p["group"] = ss(g);
    ImportOutcome out;
    auto successfully = [](int n) {
        return tx("Successfully imported ", "成功导入") + QString::number(n) + tx(" new prompts", "个新提示词");
    };
    switch (method) {
    case ImportMethod::replace:
        out.list = imported;
        out.message = tx("Successfully imported and replaced all prompts", "成功导入并替换所有提示词");
        break;
    // Prompts already present win: with a and b in the list and b and c imported, the result is a,
    // b, c and the message counts 1.
    case ImportMethod::merge: {
        QSet<QString> known;
        for (const Json& p : current) known.insert(idOf(p));
        Json kept = Json::array();
        for (const Json& p : imported)
            if (!known.contains(idOf(p))) kept.push_back(p);
        if (kept.empty()) {
            // `out.list` stays unset, so `store` writes nothing and only the message is shown.
            out.message = tx("No new prompts to import", "没有新的提示词需要导入");
            break;
        }
        Json list = current;
        for (const Json& p : kept) list.push_back(p);
        out.list = list;
        out.message = successfully(int(kept.size()));
        break;
    }
    case ImportMethod::addNew: {
        Json list = current;
        for (Json& p : imported) {
            // With a fresh id for each entry nothing is matched against the list, so importing the
            // same file twice adds its prompts twice.
            p["id"] = ss(newId());
            list.push_back(p);
        }
        out.list = list;
        out.message = successfully(int(imported.size()));
        break;
    }
    }
    return out;
}

void InjectedPromptsModel::store(const ImportOutcome& outcome)
{
    if (!outcome.list) return;
    const bool ok = storage_.saveInjectedPrompts(*outcome.list);
    load();
    if (!ok) throw KivelError(saveFailed(storage_));
}
