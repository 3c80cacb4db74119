#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

class StorageService;

// What applies to every LivePage: the account used to create pages with the model, the
// global variables every page finds in window.kivel.env, and the hosts on this computer or
// the local network that pages may fetch from. Read once, stored only by save().
class LivePageSettingsModel {
public:
    explicit LivePageSettingsModel(std::shared_ptr<StorageService> storage = nullptr);

    // Throws KivelError when the settings cannot be read; the model then stays empty.
    void load();

    Json apiConfigs = Json::array();            // every account, in stored order
    std::optional<QString> selectedApiConfigId; // the stored choice, else the active account's id
    using Variable = std::pair<QString, QString>;
    QList<Variable> variables; // in stored order
    QStringList allowedHosts;

    // The variables as stored: names and values trimmed, rows without a name dropped, a
    // repeated name taking the later value at the first one's place.
    static Json variablesObject(const QList<Variable>& rows);
    // Hosts trimmed and lower-cased, blanks and repeats dropped.
    static QStringList cleanHosts(const QStringList& hosts);

    struct Outcome {
        bool saved = false;
        QString message; // a warning when nothing was stored, else the confirmation
    };
    // Stores the choice, the rows and the hosts. Throws KivelError "Save failed: ..." when the
    // preferences cannot be written.
    Outcome save(const QList<Variable>& rows, const QStringList& hosts);

private:
    std::shared_ptr<StorageService> storage_;
};
