#include "core/story/StoryInfoModel.h"

#include "core/common/KivelError.h"
#include "core/common/JsonInput.h"
#include "core/l10n/Tx.h"
#include "core/story/StoryStore.h"
#include "core/store/StorageService.h"

#include <QDebug>

StoryInfoModel::StoryInfoModel(const Json& meta, StoryEntry entry)
    : entry_(entry ? std::move(entry) : std::make_shared<Json>(Json::object()))
{
    name = StoryDocument::pick(meta, "name");
    author = StoryDocument::pick(meta, "author");
    detail = StoryDocument::pick(meta, "detail");
    link = StoryDocument::pick(meta, "link");
    const bool hasContent = entry_->contains("content") && !(*entry_)["content"].is_null();
    const Json doc = hasContent ? JsonInput::tryParse(jsonString(*entry_, "content")) : Json();
    if (doc.is_object()) prompt = StoryDocument::pick(doc, "system_prompt");
    StorageService storage;
    try {
        if (!doc.is_object()) throw KivelError(QStringLiteral("the story's content is not a JSON object"));
        if (doc.contains("selectedApiId")) {
            const Json& v = doc["selectedApiId"];
            if (!v.is_null() && !v.is_string()) throw KivelError(QStringLiteral("selectedApiId is not a text"));
            hasSelectedApiId = v.is_string();
            selectedApiId = hasSelectedApiId ? qs(v.get<std::string>()) : QString();
        }
        if (doc.contains("contextCount")) contextCount = doc["contextCount"].is_null() ? 50 : jsonClampedInt(doc["contextCount"]);
        if (!hasSelectedApiId) {
            selectedApiId = jsonString(storage.getDefaultApiConfig(), "id");
            hasSelectedApiId = true;
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "StoryInfoModel: reading the story's settings failed: " + errorText(e);
        try {
            selectedApiId = jsonString(storage.getDefaultApiConfig(), "id");
            hasSelectedApiId = true;
        } catch (const std::exception& e2) {
            qWarning().noquote() << "StoryInfoModel: no default API configuration: " + errorText(e2);
        }
    }
    apiConfigs = storage.getApiConfigs();
    allRoleConfigs = storage.getRoleConfigs();
    try {
        if (!doc.is_object()) throw KivelError(QStringLiteral("no document"));
        if (doc.contains("roles") && doc["roles"].is_array()) {
            Json copy = Json::array();
            for (const Json& r : doc["roles"]) {
                if (!r.is_object()) throw KivelError(QStringLiteral("a role is not an object"));
                copy.push_back(r);
            }
            storyRoles = copy;
        }
        rolesLoaded = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "StoryInfoModel: reading the cast failed: " + errorText(e);
    }
}

bool StoryInfoModel::hasRole(const QString& id) const
{
    return StoryDocument::roleByIdText(storyRoles, id) != nullptr;
}

void StoryInfoModel::addRole(const Json& roleConfig)
{
    storyRoles.push_back(StoryStore::storyRoleFrom(roleConfig, storyRoles.empty()));
}

void StoryInfoModel::updateRole(int index, const QString& desp, const QString& personality)
{
    if (index < 0 || index >= int(storyRoles.size())) return;
    storyRoles[size_t(index)]["desp"] = ss(desp.trimmed());
    storyRoles[size_t(index)]["personality"] = ss(personality.trimmed());
}

void StoryInfoModel::setMainRole(int index)
{
    for (size_t i = 0; i < storyRoles.size(); ++i) storyRoles[i]["ismain"] = int(i) == index;
}

void StoryInfoModel::removeRole(int index)
{
    if (index < 0 || index >= int(storyRoles.size())) return;
    const bool wasMain = StoryDocument::isMain(storyRoles[size_t(index)]);
    storyRoles.erase(storyRoles.begin() + index);
    // Only a removed main role hands its mark on: marking the first role after every removal
    // would leave two main roles.
    if (wasMain && !storyRoles.empty()) storyRoles[0]["ismain"] = true;
}

Json StoryInfoModel::save()
{
    Json entry = *entry_;
    entry["title"] = ss(name);
    entry["author"] = ss(author);
    entry["description"] = ss(detail);
    Json doc = Json::object();
    if (entry_->contains("content") && !(*entry_)["content"].is_null()) {
        doc = JsonInput::tryParse(jsonString(*entry_, "content"));
        if (!doc.is_object()) throw KivelError(tx("The story's content is not a JSON object", "故事内容不是JSON对象"));
    }
    if (!doc.contains("meta") || !doc["meta"].is_object()) doc["meta"] = Json::object();
    doc["meta"]["name"] = ss(name);
    doc["meta"]["author"] = ss(author);
    doc["meta"]["detail"] = ss(detail);
    doc["meta"]["link"] = ss(link);
    doc["system_prompt"] = ss(prompt);
    doc["selectedApiId"] = hasSelectedApiId ? Json(ss(selectedApiId)) : Json();
    doc["contextCount"] = contextCount;
    if (rolesLoaded) doc["roles"] = storyRoles;
    entry["content"] = doc.dump();
    StoryStore::save(entry);
    *entry_ = entry;
    return entry;
}
