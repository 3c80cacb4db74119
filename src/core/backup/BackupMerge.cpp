#include "core/backup/BackupMerge.h"

namespace BackupMerge {

Json mergeById(const Json& local, const Json& backup)
{
    Json out = local.is_array() ? local : Json::array();
    if (!backup.is_array()) return out;
    for (const Json& e : backup) {
        if (e.is_object() && e.contains("id")) {
            bool replaced = false;
            for (Json& l : out) {
                if (l.is_object() && l.contains("id") && l["id"] == e["id"]) {
                    l = e;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) out.push_back(e);
        } else {
            out.push_back(e);
        }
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
