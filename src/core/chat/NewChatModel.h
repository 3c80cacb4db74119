#pragma once
#include "core/common/Json.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class StorageService;

// What the new-chat dialog holds and the record it builds: the user picks roles (one or none
// for a one-to-one chat, two or more for a group chat), an optional mask, one API
// configuration, a few switches and a system prompt; buildRecord turns that into a new chat
// record in the key order every new record has.
class NewChatModel {
public:
    // Reads the three lists and the stored display defaults. A preselected role becomes the
    // only chosen role and switches role play on. The active API configuration (else the
    // first) and the active mask are chosen. Unreadable lists are empty.
    void load(StorageService& storage, const std::optional<QString>& preselectedRoleId);

    const Json& roles() const { return roles_; }
    const Json& masks() const { return masks_; }
    const Json& apis() const { return apis_; }
    bool loaded() const { return loaded_; }

    // Choosing and unchoosing roles applies the role selection rule (ratio, memory, new-topic).
    void setRoleChosen(const QString& roleId, bool chosen);
    bool isRoleChosen(const QString& roleId) const { return selectedRoleIds_.contains(roleId); }
    const QStringList& selectedRoleIds() const { return selectedRoleIds_; }
    // Tapping the chosen mask again leaves the chat without one.
    void tapMask(const QString& maskId);
    const std::optional<QString>& selectedMaskId() const { return selectedMaskId_; }
    // An API configuration can be replaced but never unchosen.
    void selectApi(const QString& apiId) { selectedApiId_ = apiId; }
    const std::optional<QString>& selectedApiId() const { return selectedApiId_; }

    bool groupMode() const { return selectedRoleIds_.size() >= 2; }
    bool rolePlay() const { return rolePlay_; }
    void setRolePlay(bool on); // off also switches the new-topic button on
    bool longTermMemory() const { return longTermMemory_; }
    void setLongTermMemory(bool on) { longTermMemory_ = on; }
    bool newTopicButton() const { return newTopic_; }
    void setNewTopicButton(bool on) { newTopic_ = on; }
    double displayRatio() const { return displayRatio_; }
    void setDisplayRatio(double r) { displayRatio_ = r; }
    QString systemPrompt;

    // The new record. `storedDefaults` is `default_display_settings` as read at Save, `now` the
    // creation time and `id` its new id. Throws KivelError when there is no API configuration.
    Json buildRecord(const std::optional<Json>& storedDefaults, const QDateTime& now, const QString& id) const;
    // The title rule on its own (roles found in choice order, the mask or an empty map).
    static QString titleFor(const Json& foundRoles, bool groupChat, const Json& mask);

    // A configuration list read by `read`; empty (and logged) when it cannot be read.
    static Json readList(const char* what, const std::function<Json()>& read);

private:
    Json findById(const Json& list, const QString& id) const;

    Json roles_ = Json::array();
    Json masks_ = Json::array();
    Json apis_ = Json::array();
    bool loaded_ = false;
    QStringList selectedRoleIds_;
    std::optional<QString> selectedMaskId_;
    std::optional<QString> selectedApiId_;
    bool rolePlay_ = false;
    bool longTermMemory_ = false;
    bool newTopic_ = false;
    double displayRatio_ = 50.0;
};
