#include "core/livepage/LivePageManager.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/store/StorageService.h"

#include <QDebug>
#include <QRegularExpression>
#include <QUuid>

namespace {
template<typename T, typename Fn>
T logged(const char* op, T failure, Fn&& fn)
{
    try {
        return fn();
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("[LivePageManager] %1 failed: %2").arg(QLatin1String(op), errorText(e));
        return failure;
    }
}

std::optional<LivePageConfig> rowToConfig(const Json& row)
{
    if (row.is_null()) return std::nullopt;
    return LivePageConfig::fromJson(row);
}
}

LivePageConfig LivePageManager::NewPage::toConfig(const QString& id, const QDateTime& at) const
{
    LivePageConfig c;
    c.id = id;
    c.name = name;
    c.slug = slug;
    c.icon = icon;
    c.showIcon = showIcon;
    c.htmlCode = htmlCode;
    c.dataDefine = dataDefine;
    c.dataDemo = dataDemo;
    c.note = note;
    c.createdAt = at;
    c.updatedAt = at;
    return c;
}

LivePageManager::LivePageManager(std::shared_ptr<StorageService> storage)
    : storage_(storage ? std::move(storage) : std::make_shared<StorageService>())
{
}

LivePageManager::~LivePageManager() = default;

QList<LivePageConfig> LivePageManager::getAllLivePages()
{
    return logged("getAllLivePages", QList<LivePageConfig>(), [&] {
        QList<LivePageConfig> out;
        for (const Json& row : storage_->getLivePages()) out << LivePageConfig::fromJson(row);
        return out;
    });
}

std::optional<LivePageConfig> LivePageManager::getLivePageBySlug(const QString& slug)
{
    return logged("getLivePageBySlug", std::optional<LivePageConfig>(),
                  [&] { return rowToConfig(storage_->getLivePageBySlug(slug)); });
}

std::optional<LivePageConfig> LivePageManager::getLivePageById(const QString& id)
{
    return logged("getLivePageById", std::optional<LivePageConfig>(),
                  [&] { return rowToConfig(storage_->getLivePageById(id)); });
}

bool LivePageManager::createLivePage(const NewPage& p)
{
    return logged("createLivePage", false, [&] {
        if (storage_->livePageSlugExists(p.slug)) {
            qWarning().noquote() << "[LivePageManager] slug already exists:" << p.slug;
            return false;
        }
        storage_->saveLivePage(p.toConfig(QUuid::createUuid().toString(QUuid::WithoutBraces), Clock::now()).toJson());
        return true;
    });
}

bool LivePageManager::updateLivePage(const LivePageConfig& page)
{
    return logged("updateLivePage", false, [&] {
        if (storage_->livePageSlugExists(page.slug, page.id)) {
            qWarning().noquote() << "[LivePageManager] slug held by another page:" << page.slug;
            return false;
        }
        LivePageConfig::Changes ch;
        ch.updatedAt = Clock::now();
        storage_->saveLivePage(page.copyWith(ch).toJson());
        return true;
    });
}

bool LivePageManager::deleteLivePage(const QString& id)
{
    return logged("deleteLivePage", false, [&] {
        storage_->deleteLivePage(id);
        return true;
    });
}

bool LivePageManager::isValidSlug(const QString& slug)
{
    // \z, not $: "$" would also accept a slug that ends in a line break.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z0-9_-]+\\z"));
    return pattern.match(slug).hasMatch();
}

bool LivePageManager::isSlugAvailable(const QString& slug, const std::optional<QString>& excludeId)
{
    if (!isValidSlug(slug)) return false;
    return logged("isSlugAvailable", false, [&] { return !storage_->livePageSlugExists(slug, excludeId); });
}
