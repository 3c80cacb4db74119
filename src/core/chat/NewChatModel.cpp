#include "core/chat/NewChatModel.h"

#include "core/chat/ChatRecord.h"
#include "core/chat/DisplaySettings.h"
#include "core/chat/PromptTemplates.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QDebug>

namespace {
using CR = ChatRecord;

QString firstActiveId(const Json& list)
{
    for (const Json& e : list)
        if (jsonString(e, "isActive") == QLatin1String("true")) return jsonString(e, "id");
    return QString();
}

} // namespace

Json NewChatModel::readList(const char* what, const std::function<Json()>& read)
{
    try {
        Json l = read();
        return l.is_array() ? l : Json::array();
    } catch (const std::exception& e) {
        qWarning() << "Reading the" << what << "failed:" << e.what();
        return Json::array();
    }
}

void NewChatModel::load(StorageService& storage, const std::optional<QString>& preselectedRoleId)
{
    roles_ = readList("roles", [&] { return storage.getRoleConfigs(); });
    masks_ = readList("masks", [&] { return storage.getMaskConfigs(); });
    apis_ = readList("API configurations", [&] { return storage.getApiConfigs(); });
    rolePlay_ = preselectedRoleId.has_value();
    selectedRoleIds_.clear();
    if (preselectedRoleId) selectedRoleIds_ << *preselectedRoleId;
    if (!apis_.empty()) {
        const QString active = firstActiveId(apis_);
        selectedApiId_ = active.isEmpty() ? jsonString(apis_.front(), "id") : active;
    }
    if (!masks_.empty()) {
        const QString active = firstActiveId(masks_);
        if (!active.isEmpty()) selectedMaskId_ = active;
    }
    const std::optional<Json> defaults = storage.getDefaultDisplaySettings();
    if (defaults) {
        if (auto it = defaults->find(CR::kChatDisplayRatio); it != defaults->end() && it->is_number())
            displayRatio_ = it->get<double>();
        if (auto it = defaults->find(CR::kAllowNewTopic); it != defaults->end() && it->is_boolean())
            newTopic_ = it->get<bool>();
    }
    loaded_ = true;
}

void NewChatModel::setRoleChosen(const QString& roleId, bool chosen)
{
    if (chosen) {
        if (!selectedRoleIds_.contains(roleId)) selectedRoleIds_ << roleId;
        rolePlay_ = true;
    } else {
        selectedRoleIds_.removeAll(roleId);
        if (selectedRoleIds_.isEmpty()) {
            rolePlay_ = false;
            newTopic_ = true;
        }
    }
    if (selectedRoleIds_.size() >= 2) {
        displayRatio_ = 100.0;
        longTermMemory_ = false;
        newTopic_ = false;
    } else if (selectedRoleIds_.isEmpty()) {
        displayRatio_ = 50.0;
        longTermMemory_ = false;
        newTopic_ = true;
    }
}

void NewChatModel::tapMask(const QString& maskId)
{
    if (selectedMaskId_ == maskId) selectedMaskId_.reset();
    else selectedMaskId_ = maskId;
}

void NewChatModel::setRolePlay(bool on)
{
    rolePlay_ = on;
    if (!on) newTopic_ = true;
}

Json NewChatModel::findById(const Json& list, const QString& id) const
{
    for (const Json& e : list)
        if (jsonString(e, "id") == id) return e;
    return Json();
}

QString NewChatModel::titleFor(const Json& foundRoles, bool groupChat, const Json& mask)
{
    QString title;
    if (groupChat && !foundRoles.empty()) {
        title = QStringLiteral("[") + tx("Group", "群") + QStringLiteral("] ");
        if (foundRoles.size() > 2) {
            title += tx("Group chat with %1 people", "等%1人群聊").arg(foundRoles.size());
        } else {
            QStringList names;
            for (const Json& r : foundRoles) names << jsonString(r, "name");
            title += names.join(QStringLiteral(" & "));
        }
    } else if (!foundRoles.empty()) {
        title = jsonString(foundRoles.front(), "name");
    }
    if (!groupChat && mask.is_object() && !mask.empty()) {
        const QString maskName = jsonString(mask, "name");
        if (!maskName.isEmpty()) title = title.isEmpty() ? maskName : title + QStringLiteral(" & ") + maskName;
    }
    return title.isEmpty() ? tx("New conversation", "新对话") : title;
}

Json NewChatModel::buildRecord(const std::optional<Json>& storedDefaults, const QDateTime& now, const QString& id) const
{
    if (apis_.empty()) throw KivelError(tx("Please add API configuration first", "请先添加API配置"));
    const bool group = groupMode();

    Json found = Json::array();
    Json role = Json::object();
    if (group) {
        for (const QString& rid : selectedRoleIds_) {
            const Json r = findById(roles_, rid);
            if (r.is_object()) found.push_back(r);
        }
    } else if (!selectedRoleIds_.isEmpty()) {
        const Json r = findById(roles_, selectedRoleIds_.front());
        if (r.is_object()) {
            role = r;
            found.push_back(r);
        }
    }
    Json mask = Json::object();
    if (selectedMaskId_) {
        const Json m = findById(masks_, *selectedMaskId_);
        if (m.is_object()) mask = m;
    }
    Json api = selectedApiId_ ? findById(apis_, *selectedApiId_) : Json();
    if (!api.is_object()) api = apis_.front();

    const QString created = TimeStamp::format(now);
    Json messages = Json::array();
    if (!group && !role.empty() && rolePlay_) {
        const QString greeting = jsonString(role, "first_message");
        if (!greeting.isEmpty()) {
            const QString maskName = jsonString(mask, "name");
            // {{char}}, {{user}} and the time of the clock, as every greeting is filled.
            const PromptVars vars{{QStringLiteral("char"), jsonString(role, "name")},
                                  {QStringLiteral("user"), maskName.isEmpty() ? tx("User", "用户") : maskName}};
            const QString content = PromptTemplates::evalWithTime(greeting, vars);
            messages.push_back(Json{{"role", "assistant"}, {"content", ss(content)}, {"timestamp", ss(created)}});
        }
    }

    ChatRecord r;
    r.setText(CR::kId, id);
    r.setText(CR::kTitle, titleFor(found, group, mask));
    r.setText(CR::kCreatedAt, created);
    r.setText(CR::kUpdatedAt, created);
    r.set(CR::kMessages, messages);
    r.set(CR::kApi, api);
    r.setBool(CR::kRolePlayEnabled, group ? true : rolePlay_);
    r.setBool(CR::kLongTermMemoryEnabled, group ? false : longTermMemory_);
    r.setReal(CR::kChatDisplayRatio, group ? 100.0 : displayRatio_);
    r.setBool(CR::kAllowNewTopic, group ? false : newTopic_);
    r.setBool(CR::kIsGroupChat, group);
    r.setBool(CR::kStreamEnabled, true);
    r.setReal(CR::kBackgroundOpacity, 1.0);
    r.setBool(CR::kAutoExtractMemory, true);
    r.setBool(CR::kAddTimeToMemory, true);
    r.setWhole(CR::kMaxMemories, CR::kDefaultMaxMemories);
    r.setBool(CR::kShowRoleAvatar, false);
    r.setBool(CR::kShowMaskAvatar, true);
    r.setBool(CR::kShowRoleName, true);
    r.setBool(CR::kShowStatusBar, true);
    r.setBool(CR::kEnableTimePrompt, true);
    if (group) {
        r.set(CR::kRoles, found);
        if (!mask.empty()) r.set(CR::kMask, mask);
    } else {
        r.set(CR::kRole, role);
        r.set(CR::kMask, mask);
    }
    if (!systemPrompt.isEmpty()) r.setText(CR::kSystemPrompt, systemPrompt);
    Json out = std::move(r).take();
    DisplaySettings::writeNewChatBlock(out, storedDefaults);
    Json pinned = Json::array();
    for (const QString& b : CR::defaultPinnedButtons()) pinned.push_back(ss(b));
    out[CR::kPinnedButtons] = pinned;
    return out;
}
