/*
 * Reads the masks from the JSON text of one preference, computes changed copies of the list and
 * writes them back. A `List` from `load` carries either the masks or an error; the `with...`
 * functions take and return plain lists without touching the store, and `save` needs the original
 * `List` as well as the changed one to merge them with what is stored by then. Values are kept as
 * text, flags included, and the editing functions see to it that adding or editing a mask does not
 * change which one is active.
 */
#include "core/prompt/MaskConfig.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/ConfigListMerge.h"
#include "core/store/PathUtils.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/StorageService.h"

#include <QDebug>
#include <QUuid>

namespace {
// `save` keeps the promise made in this text: it throws it before anything is written.
QString unreadable(const QString& cause)
{
    return tx("The stored masks cannot be read, so none is changed: ", "无法读取已保存的面具，因此不做任何修改: ") + cause;
}
}

MaskConfig::List MaskConfig::load(const StorageService& storage)
{
    return parse(storage.preferences().getString(QString::fromLatin1(PreferenceKeys::maskConfigs)));
}

// Accepts the list whole or not at all. One bad entry empties `masks` and sets `error`, since a
// partial list handed back to `save` would look as if the other masks had been deleted. A missing
// or empty text is a readable list without masks.
MaskConfig::List MaskConfig::parse(const std::optional<QString>& text)
{
    List out;
    if (!text || text->isEmpty()) return out; // the empty text holds nothing
    const Json j = parseJsonOr(*text, Json());
    if (!j.is_array()) {
        out.error = unreadable(tx("not a JSON list", "不是 JSON 列表"));
        qWarning().noquote() << "MaskConfig - stored masks are not a list";
        return out;
    }
    for (size_t i = 0; i < j.size(); ++i) {
        const Json& e = j[i];
        if (!e.is_object()) {
            // Entries are numbered from 1 in the messages.
            out.error = unreadable(tx("entry %1 is not an object", "第 %1 项不是对象").arg(i + 1));
            out.masks = Json::array();
            return out;
        }
        Json mask = Json::object();
        for (auto it = e.begin(); it != e.end(); ++it) {
            // Values are flattened to text below, and an object or array would not survive that as
            // a structure, so it is refused.
            if (it->is_structured()) {
                out.error = unreadable(tx("entry %1 holds a nested value under \"%2\"", "第 %1 项的 \"%2\" 是嵌套的值")
                                           .arg(i + 1)
                                           .arg(qs(it.key())));
                out.masks = Json::array();
                return out;
            }
            // Another writer may have stored a flag as a boolean: read it as its text.
            mask[it.key()] = ss(jsonToString(*it));
        }
        out.masks.push_back(std::move(mask));
    }
    return out;
}

// `from` is the list the edit started from and `masks` the result. The returned list is the merged
// one, which can differ from `masks`, so callers should go on with it.
Json MaskConfig::save(StorageService& storage, const List& from, const Json& masks)
{
    if (!from.readable()) throw KivelError(from.error);
    Json merged;
    // Onto the list as stored now, under the store's lock: masks another process added or
    // changed since `from` was read stay.
    const bool ok = storage.preferences().update(QString::fromLatin1(PreferenceKeys::maskConfigs), [&](const Json* current) -> std::optional<Json> {
        const List now = parse(current && current->is_string() ? std::optional<QString>(qs(current->get_ref<const std::string&>())) : std::nullopt);
        // The stored text may have become unreadable since `from` was read; throwing here leaves
        // the update before a new value is handed over.
        if (!now.readable()) throw KivelError(now.error);
        merged = ConfigListMerge::byId(from.masks, masks, now.masks, "isActive");
        return Json(ss(dumpJson(merged)));
    });
    StorageService::checkWrite(storage.preferences(), ok, QString::fromLatin1(PreferenceKeys::maskConfigs));
    return merged;
}

QString MaskConfig::setAsideUnreadable(StorageService& storage)
{
    // `scalarObjectList` matches what `parse` accepts: a list of objects without nested values.
    return StorageService::setAsideStoredValue(storage.preferences(), QString::fromLatin1(PreferenceKeys::maskConfigs),
                                               StorageService::Kept::scalarObjectList);
}

// Only the exact text "true" counts. A boolean flag works for lists that came through `parse`,
// which has turned it into text.
bool MaskConfig::isActive(const Json& mask) { return jsonString(mask, "isActive") == QLatin1String("true"); }

std::optional<Json> MaskConfig::active(const Json& masks)
{
    if (!masks.is_array()) return std::nullopt;
    // Should several masks be marked active, the first in list order is taken.
    for (const Json& m : masks)
        if (isActive(m)) return m;
    return std::nullopt;
}

// The placeholder stands in for a missing or null name only; an empty name is returned as it is.
QString MaskConfig::displayName(const Json& mask)
{
    if (!mask.is_object() || !mask.contains("name") || mask["name"].is_null()) return tx("Unnamed Mask", "未命名面具");
    return jsonString(mask, "name");
}

QString MaskConfig::shortDescription(const Json& mask)
{
    if (!mask.is_object() || !mask.contains("desp") || mask["desp"].is_null()) return tx("No description", "暂无描述");
    const QString d = jsonString(mask, "desp");
    // Up to 20 UTF-16 units are shown whole; a text of 21 is cut to 20 and the dots are added.
    return d.size() <= 20 ? d : d.left(20) + QStringLiteral("...");
}

// The new mask goes first and starts inactive whatever flag it brings, so the active mask stays
// the same.
Json MaskConfig::withAdded(const Json& masks, Json mask)
{
    mask["isActive"] = "false";
    Json out = Json::array();
    out.push_back(std::move(mask));
    for (const Json& m : masks) out.push_back(m);
    return out;
}

Json MaskConfig::withEdited(const Json& masks, int index, Json mask)
{
    Json out = masks;
    if (index < 0 || size_t(index) >= out.size()) return out;
    // The dialog's record has no `isActive`, so the flag is carried over from the entry being
    // replaced; without this, editing the active mask would switch it off.
    mask["isActive"] = ss(isActive(out[size_t(index)]) ? QStringLiteral("true") : QStringLiteral("false"));
    out[size_t(index)] = std::move(mask);
    return out;
}

Json MaskConfig::withoutIndex(const Json& masks, int index)
{
    Json out = masks;
    if (index >= 0 && size_t(index) < out.size()) out.erase(out.begin() + index);
    return out;
}

// Keeps at most one mask active. From true, false, false, toggling index 2 clears all three and
// then sets the last; toggling it again leaves none active.
Json MaskConfig::withActiveToggled(const Json& masks, int index)
{
    Json out = masks;
    if (index < 0 || size_t(index) >= out.size()) return out;
    if (isActive(out[size_t(index)])) {
        out[size_t(index)]["isActive"] = "false";
        return out;
    }
    for (Json& m : out) m["isActive"] = "false";
    out[size_t(index)]["isActive"] = "true";
    return out;
}

// An edited mask keeps its id, by which `save` merges it; a new one gets a fresh UUID. `isActive`
// is left to `withAdded` and `withEdited`.
Json MaskConfig::fromDialog(const Json* edited, const QString& name, const QString& storedAvatar, const QString& desp)
{
    const bool keepsId = edited && edited->is_object() && edited->contains("id");
    const QString id = keepsId ? jsonString(*edited, "id") : QUuid::createUuid().toString(QUuid::WithoutBraces);
    Json m = Json::object();
    m["id"] = ss(id);
    m["name"] = ss(name);
    m["avatar"] = ss(storedAvatar);
    m["desp"] = ss(desp);
    return m;
}

std::optional<QString> MaskConfig::localAvatarPath(const Json& mask)
{
    const QString avatar = jsonString(mask, "avatar");
    if (!avatar.startsWith(QLatin1String("file://")) && !avatar.startsWith(QLatin1String("rel://"))) return std::nullopt;
    const QString abs = PathUtils::getAbsolutePath(avatar);
    if (abs.isEmpty()) return std::nullopt;
    return abs;
}
