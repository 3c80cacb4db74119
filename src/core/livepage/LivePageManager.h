#pragma once
#include "core/livepage/LivePageConfig.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class StorageService;

// The one road to the stored LivePages. Cheap: every page or view that needs pages builds its
// own over its own storage facade. Nothing raises: a failure is logged and ends in an empty
// list, none or false, and the caller decides what to tell the user.
class LivePageManager {
public:
    // Without a facade the manager builds its own over the shared preferences store.
    explicit LivePageManager(std::shared_ptr<StorageService> storage = nullptr);
    ~LivePageManager();

    QList<LivePageConfig> getAllLivePages();     // most recently updated first; [] when one row is unreadable
    std::optional<LivePageConfig> getLivePageBySlug(const QString& slug);
    std::optional<LivePageConfig> getLivePageById(const QString& id);

    struct NewPage {
        QString name;
        QString slug;
        QString htmlCode;
        std::optional<QString> icon;
        bool showIcon = true;
        std::optional<QString> dataDefine;
        std::optional<QString> dataDemo;
        std::optional<QString> note;
        // The record of these values with that id, created and updated at `at`.
        LivePageConfig toConfig(const QString& id, const QDateTime& at) const;
    };
    // A new id and both times now; false when another page holds the slug. The slug's form is
    // not checked here (the editor checks it; an imported file keeps its own).
    bool createLivePage(const NewPage& page);
    // Stamps the update time; false when another page holds the slug. A record without a
    // row is inserted.
    bool updateLivePage(const LivePageConfig& page);
    bool deleteLivePage(const QString& id); // true also when no row had the id

    // ^[a-z0-9_-]+$
    static bool isValidSlug(const QString& slug);
    // False for an invalid slug without asking the store; otherwise whether no page but
    // `excludeId` holds it.
    bool isSlugAvailable(const QString& slug, const std::optional<QString>& excludeId = std::nullopt);

    StorageService& storage() { return *storage_; }

private:
    std::shared_ptr<StorageService> storage_;
};
