#pragma once
#include "core/common/Json.h"
#include "core/discovery/CharacterCard.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Loads the cards of every configured character hub, one hub after another, and merges them
// into one list by card id. The Discovery tab binds to it; it owns no widget, so a tab that
// goes away mid-load leaves it finishing alone.
class DiscoveryLoader : public QObject {
    Q_OBJECT
public:
    explicit DiscoveryLoader(QObject* parent = nullptr);
    ~DiscoveryLoader() override;

    // The one entry point of a load. A load started while another runs supersedes it: the
    // older one stops at its next answer and merges nothing more.
    QCoro::Task<void> fetchCharactersFromAllApis();
    // Reads `home_api_urls` again (absent: the default hub of the UI language).
    void loadApiUrls();

    const std::vector<CharacterCard>& cards() const { return cards_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::vector<Json>& hubs() const { return hubs_; }
    int currentHubIndex() const { return currentHubIndex_; }
    int hubCount() const { return hubCount_; }
    // The progress line of the loading view: "Loading data (2/3)".
    QString progressText() const;
    // "Loaded 12 roles", or empty while nothing has been collected.
    QString loadedText() const;

    // The application's build number for the diagnostic line of the version check.
    void setAppBuildNumber(std::optional<long long> build) { appBuildNumber_ = build; }

    // The cards a gender tab (0 all, 1 male, 2 female, 3 other) shows for a search text.
    static std::vector<CharacterCard> filtered(const std::vector<CharacterCard>& cards, int tab, const QString& search);
    static QStringList tabLabels();


Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> fetchCharactersFromApi(int index, quint64 generation);
    void mergeCharacters(std::vector<CharacterCard> cards);
    void checkVersionUpdate(const Json& document) const;
    void finishIfLast(int index, bool failed);

    std::vector<CharacterCard> cards_;
    bool loading_ = false;
    std::optional<QString> errorMessage_;
    QStringList failures_; // why the hubs of this load failed, each cause once
    std::vector<Json> hubs_;
    int currentHubIndex_ = 0;
    int hubCount_ = 0;
    std::optional<long long> appBuildNumber_;
    quint64 generation_ = 0;
};
