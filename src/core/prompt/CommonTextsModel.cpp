/*
 * Edits an in-memory copy of the stored list and writes the whole list back after each change to
 * its entries. load() has to come before the first change, because the copy starts empty and a
 * save would store just that. Selection and expansion marks are kept in memory only and cause no
 * save.
 */
#include "core/prompt/CommonTextsModel.h"

#include "core/store/PreferenceKeys.h"
#include "core/store/StorageService.h"

#include <algorithm>

CommonTextsModel::CommonTextsModel(StorageService& storage) : storage_(storage) {}

void CommonTextsModel::load()
{
    // The reason is asked for separately, since an unreadable list comes back merely as an empty
    // one.
    readError_ = StorageService::storedValueError(storage_.preferences(), QString::fromLatin1(PreferenceKeys::commonTexts),
                                                  StorageService::Kept::flatObjectList);
    entries_ = storage_.getCommonTexts();
    loaded_ = true;
}

QString CommonTextsModel::setAsideUnreadable()
{
    const QString aside = StorageService::setAsideStoredValue(storage_.preferences(), QString::fromLatin1(PreferenceKeys::commonTexts),
                                                              StorageService::Kept::flatObjectList);
    // Brings the entries and the read error in line with the store again. If setting aside throws,
    // this is not reached and the old state stays.
    load();
    return aside;
}

// Runs after the change in memory, so when it throws, entries_ still holds the change.
void CommonTextsModel::save() { storage_.saveCommonTexts(entries_); }

// The dots are added to short texts too: "Hi" gives "Hi...".
QString CommonTextsModel::derivedName(const QString& text) { return text.trimmed().left(10) + QStringLiteral("..."); }

QString CommonTextsModel::displayName(const Json& entry)
{
    const QString name = jsonString(entry, "name").trimmed();
    return name.isEmpty() ? derivedName(jsonString(entry, "text")) : name;
}

std::optional<Json> CommonTextsModel::entryFromDialog(const QString& name, const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    Json e = Json::object();
    e["name"] = ss(name.trimmed());
    e["text"] = ss(t);
    return e;
}

bool CommonTextsModel::clearWordMatches(const QString& typed) { return typed.trimmed() == QLatin1String("delete"); }

std::optional<QString> CommonTextsModel::copyAndPromote(int position)
{
    if (position < 0 || position >= size()) return std::nullopt;
    const QString text = jsonString(entries_[size_t(position)], "text");
    if (text.isEmpty()) return std::nullopt;
    // Copied out before the erase, which would destroy it. Position 2 of A, B, C gives C, A, B.
    Json moved = entries_[size_t(position)];
    entries_.erase(entries_.begin() + position);
    entries_.insert(entries_.begin(), std::move(moved));
    save();
    return text;
}

void CommonTextsModel::create(const Json& entry)
{
    entries_.insert(entries_.begin(), entry);
    save();
}

void CommonTextsModel::edit(int position, const Json& entry)
{
    if (position < 0 || position >= size()) return;
    entries_[size_t(position)] = entry;
    save();
}

void CommonTextsModel::deleteItem(int position)
{
    if (position < 0 || position >= size()) return;
    entries_.erase(entries_.begin() + position);
    save();
}

void CommonTextsModel::deleteSelected()
{
    QList<int> order(selected_.begin(), selected_.end());
    // Highest first, because an erase shifts the later entries down. With 1 and 3 selected,
    // removing 1 first would put the wrong entry at 3.
    std::sort(order.begin(), order.end(), std::greater<int>());
    for (int p : order)
        if (p >= 0 && p < size()) entries_.erase(entries_.begin() + p);
    selected_.clear();
    multiSelect_ = false;
    save();
}

void CommonTextsModel::clear()
{
    entries_ = Json::array();
    save();
}

void CommonTextsModel::toggleMultiSelectMode()
{
    // The selection is dropped both on entering and on leaving, so old positions never carry over.
    multiSelect_ = !multiSelect_;
    selected_.clear();
}

void CommonTextsModel::toggleSelect(int position)
{
    // remove() returns true when the position was marked, so one call both tests and unmarks.
    if (!selected_.remove(position)) selected_.insert(position);
}

void CommonTextsModel::toggleExpanded(int position)
{
    if (!expanded_.remove(position)) expanded_.insert(position);
}
