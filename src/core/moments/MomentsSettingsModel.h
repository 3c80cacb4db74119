#pragma once
// The moments settings page without its widgets: the five global moments values (handed
// back on Save, stored by the feed) and the role's background time groups (stored here at
// once on a switch, 800 ms after the last hour change, and on Save).
//
// Saving keeps the `lastRunDate` of a group whose hour did not change, so a group that ran
// today does not run a second time only because another setting was saved. A switch or an
// hour writes only its own field onto the plan as stored at that moment (the background check
// is another process and may have stored a day since the page opened).
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class MomentsSettingsModel : public QObject {
    Q_OBJECT
public:
    struct Values {
        int maxChatRecords = 20;
        bool enableImageGeneration = false;
        QString unsplashAccessKey;
        std::optional<QString> selectedApiId;
        std::optional<QString> selectedChatId;
    };
    struct Group {
        double hour = 9.0;
        bool enabled = false;
        bool notify = true;
    };

    MomentsSettingsModel(Values values, QString roleId, QString roleName, std::shared_ptr<ChatToastSink> toasts = nullptr,
                         QObject* parent = nullptr);
    ~MomentsSettingsModel() override;

    // The three loads of opening the page; each failure is logged and leaves its part as it was.
    void load();
    void loadApiConfigs();
    void loadRoleChats();
    void loadAutoGenConfig();

    const Values& values() const { return values_; }
    const Json& apiConfigs() const { return apiConfigs_; }
    const Json& roleChats() const { return roleChats_; } // [{id, title}]
    bool autoEnabled() const { return autoEnabled_; }
    const std::array<Group, 3>& groups() const { return groups_; }
    const QString& roleId() const { return roleId_; }
    const QString& roleName() const { return roleName_; }

    void selectApi(const QString& id) { values_.selectedApiId = id; Q_EMIT changed(); }
    void selectChat(const QString& id) { values_.selectedChatId = id; Q_EMIT changed(); }
    void setMaxChatRecords(double value); // cut to a whole number
    void setEnableImageGeneration(bool on) { values_.enableImageGeneration = on; Q_EMIT changed(); }
    void setAutoEnabled(bool on);
    void setGroupEnabled(int index, bool on);
    void setGroupNotify(int index, bool on);
    void setGroupHour(int index, double hour); // stored 800 ms after the last change
    bool hasPendingSave() const { return debounce_.isActive(); }
    void setDebounceMs(int ms) { debounce_.setInterval(ms); }

    // The rule of the key field: empty (after trimming) fails while pictures are on.
    std::optional<QString> keyError(const QString& keyText) const;
    // Save: none when the key rule fails; else the auto-generation record is written and the
    // five values (the key trimmed) are returned for the feed.
    std::optional<Values> submit(const QString& keyText);
    // The typed confirmation word is exactly "clear"; otherwise a warning.
    bool confirmClear(const QString& typed);
    void saveAutoGenConfig();

    // "09:30" for 9.5, "24:00" for 24.
    static QString formatHour(double hour);

Q_SIGNALS:
    void changed();

private:
    QString autoKey(const QString& suffix) const;
    Json pagePlan(const Json& stored) const;
    void storeAutoGen(const std::function<void(Json& plan)>& edit);
    void storeEditedHours();

    Values values_;
    QString roleId_;
    QString roleName_;
    std::shared_ptr<ChatToastSink> toasts_;
    Json apiConfigs_ = Json::array();
    Json roleChats_ = Json::array();
    bool autoEnabled_ = false;
    std::array<Group, 3> groups_{Group{9.0, false, true}, Group{13.0, false, true}, Group{20.0, false, true}};
    std::array<bool, 3> hourEdited_{false, false, false};
    bool fromLegacy_ = false; // the plan shown was read under the role's name: the first write moves it whole
    QTimer debounce_;
};
