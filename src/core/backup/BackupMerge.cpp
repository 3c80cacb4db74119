#include "core/backup/BackupMerge.h"

#include <cmath>
#include <unordered_map>

namespace BackupMerge {

std::string idKey(const Json& id)
{
    if (id.is_number_float()) {
        // An integral number is the integer it equals, whichever way it was written.
        const double d = id.get<double>();
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return std::to_string(static_cast<long long>(d));
        return id.dump();
    }
    if (id.is_object()) {
        std::string out = "{";
        for (auto it = id.begin(); it != id.end(); ++it) out += Json(it.key()).dump() + ':' + idKey(it.value()) + ',';
        return out + '}';
    }
    if (id.is_array()) {
        std::string out = "[";
        for (const Json& e : id) out += idKey(e) + ',';
        return out + ']';
    }
    return id.dump();
}

Json mergeById(Json local, Json backup)
{
    Json out = local.is_array() ? std::move(local) : Json::array();
    if (!backup.is_array()) return out;
    // Where the first element of each id stands: the one a backup element of that id replaces.
    std::unordered_map<std::string, size_t> firstOf;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i].is_object() && out[i].contains("id")) firstOf.emplace(idKey(out[i]["id"]), i);
    for (Json& e : backup) {
        if (e.is_object() && e.contains("id")) {
            const auto [at, added] = firstOf.emplace(idKey(e["id"]), out.size());
            if (!added) {
                out[at->second] = std::move(e);
                continue;
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

Json mergeObject(const Json& local, const Json& backup)
{
    Json out = local.is_object() ? local : Json::object();
    if (backup.is_object())
        for (auto it = backup.begin(); it != backup.end(); ++it) out[it.key()] = it.value();
    return out;
}

QString fileId(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

QStringList fileIds(const QString& fileName)
{
    QStringList ids{fileId(fileName)};
    static const QString vec = QStringLiteral(".vector.json");
    if (fileName.endsWith(vec) && fileName.size() > vec.size()) ids << fileId(fileName.chopped(vec.size()));
    return ids;
}

QString idText(const Json& value)
{
    if (value.is_string()) return qs(value.get<std::string>());
    if (value.is_null()) return QString();
    return qs(value.dump());
}

QString itemKey(const Json& item)
{
    const QString id = item.is_object() && item.contains("id") ? idText(item["id"]) : QString();
    QString label;
    for (const char* k : {"name", "title", "fileName"}) {
        if (item.is_object() && item.contains(k) && !item[k].is_null()) {
            label = jsonToString(item[k]);
            break;
        }
    }
    if (label.isNull()) label = QStringLiteral("unnamed");
    return id + QLatin1Char(':') + label;
}

QStringList selectedIds(const Json& selection)
{
    QStringList out;
    if (!selection.is_object()) return out;
    for (auto it = selection.begin(); it != selection.end(); ++it) {
        if (!(it.value().is_boolean() && it.value().get<bool>())) continue;
        const QString key = qs(it.key());
        out << key.section(QLatin1Char(':'), 0, 0);
    }
    return out;
}

const Json* itemChoice(const Json& detailed, const char* category)
{
    if (!detailed.is_object()) return nullptr;
    const auto it = detailed.find(category);
    if (it == detailed.end() || !it->is_object() || it->empty()) return nullptr;
    return &*it;
}

} // namespace BackupMerge
