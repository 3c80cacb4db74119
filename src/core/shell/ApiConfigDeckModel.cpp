#include "core/shell/ApiConfigDeckModel.h"

#include <algorithm>

bool ApiConfigDeckModel::isActive(const Json& c)
{
    return c.is_object() && c.contains("isActive") && c["isActive"].is_string() && c["isActive"] == "true";
}

QString ApiConfigDeckModel::maskedKey(const QString& key)
{
    if (key.size() < 13) return QString();
    return key.left(8) + QStringLiteral("...") + key.right(4);
}

void ApiConfigDeckModel::sortConfigs()
{
    std::stable_sort(configs.begin(), configs.end(),
                     [](const Json& a, const Json& b) { return !isActive(a) && isActive(b); });
}

std::vector<int> ApiConfigDeckModel::filtered(const QString& query) const
{
    std::vector<int> out;
    if (query.isEmpty()) {
        for (int i = 0; i < int(configs.size()); ++i) out.push_back(i);
        return out;
    }
    const QString q = query.trimmed().toLower();
    for (int i = 0; i < int(configs.size()); ++i) {
        const Json& c = configs[size_t(i)];
        for (const char* key : {"name", "apiBaseUrl", "chatModel", "embeddingModel"}) {
            if (jsonString(c, key).toLower().contains(q)) {
                out.push_back(i);
                break;
            }
        }
    }
    return out;
}

void ApiConfigDeckModel::activate(int index)
{
    if (index < 0 || index >= int(configs.size())) return;
    for (Json& c : configs) c["isActive"] = "false";
    configs[size_t(index)]["isActive"] = "true";
}

void ApiConfigDeckModel::removeAt(int index)
{
    if (index < 0 || index >= int(configs.size())) return;
    const bool wasActive = isActive(configs[size_t(index)]);
    configs.erase(configs.begin() + index);
    if (wasActive && !configs.empty()) configs.front()["isActive"] = "true";
}

void ApiConfigDeckModel::add(Json config)
{
    for (Json& c : configs) c["isActive"] = "false";
    config["isActive"] = "true";
    configs.push_back(std::move(config));
    sortConfigs();
}

Json ApiConfigDeckModel::replace(const Json& tracked, Json edited)
{
    auto it = std::find(configs.begin(), configs.end(), tracked);
    if (it == configs.end()) return tracked;
    edited["isActive"] = (it->contains("isActive") && (*it)["isActive"].is_string()) ? (*it)["isActive"] : Json("false");
    *it = edited;
    sortConfigs();
    return edited;
}

int ApiConfigDeckModel::deckHeight(int n, bool spread)
{
    if (n == 0) return spread ? 0 : kCardHeight;
    return spread ? kSpreadPitch * n : kStackPitch * n + kCardHeight;
}
