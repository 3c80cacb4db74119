#include "core/discovery/DiscoveryLoader.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/discovery/HubFetch.h"
#include "core/l10n/Tx.h"
#include "core/shell/DiscoveryUrlList.h"
#include "core/store/Preferences.h"

#include <QDebug>
#include <QPointer>
#include <unordered_map>

DiscoveryLoader::DiscoveryLoader(QObject* parent) : QObject(parent) {}

// A load waiting for a hub is cut off with its loader: it wakes, sees a newer generation and
// ends without touching anything.
DiscoveryLoader::~DiscoveryLoader() { ++generation_; }

void DiscoveryLoader::loadApiUrls()
{
    hubs_.clear();
    DiscoveryUrlList list;
    try {
        list.load(Preferences::instance().getString(QString::fromLatin1(DiscoveryUrlList::kKey)), Clock::nowMs());
        hubs_ = list.entries;
    } catch (const std::exception& e) {
        qWarning() << "Discovery: the hub list cannot be read:" << e.what();
    }
    hubCount_ = int(hubs_.size());
    currentHubIndex_ = 0;
}

QCoro::Task<void> DiscoveryLoader::fetchCharactersFromAllApis()
{
    const quint64 generation = ++generation_;
    loadApiUrls();
    loading_ = true;
    errorMessage_.reset();
    failures_.clear();
    cards_.clear();
    currentHubIndex_ = 0;
    if (hubs_.empty()) {
        loading_ = false;
        errorMessage_ = tx("No API URL added", "没有添加API地址");
        Q_EMIT changed();
        co_return;
    }
    Q_EMIT changed();
    QPointer<DiscoveryLoader> self(this);
    for (int i = 0; i < int(hubs_.size()); ++i) {
        auto task = fetchCharactersFromApi(i, generation);
        co_await std::move(task);
        if (!self || generation != generation_) co_return;
    }
}

QCoro::Task<void> DiscoveryLoader::fetchCharactersFromApi(int index, quint64 generation)
{
    if (index >= int(hubs_.size())) co_return;
    currentHubIndex_ = index;
    Q_EMIT changed();
    const QString base = jsonString(hubs_[size_t(index)], "url");
    QPointer<DiscoveryLoader> self(this);
    std::vector<CharacterCard> cards;
    bool failed = false;
    try {
        auto task = HubFetch::get(base + QStringLiteral("/cards.json"), HubFetch::kMaxBytes, this);
        const QByteArray body = (co_await std::move(task)).body;
        if (!self || generation != generation_) co_return;
        const Json document = readHubIndex(body);
        if (index == 0) checkVersionUpdate(document);
        cards = parseHubCardsIndex(document, base);
    } catch (const std::exception& e) {
        if (!self || generation != generation_) co_return;
        qWarning() << "Discovery: hub" << index << "failed:" << e.what();
        failed = true;
        if (const QString why = errorText(e); !failures_.contains(why)) failures_ << why;
    }
    if (!failed) mergeCharacters(std::move(cards));
    finishIfLast(index, failed);
    Q_EMIT changed();
}

void DiscoveryLoader::finishIfLast(int index, bool failed)
{
    if (index != int(hubs_.size()) - 1) return;
    loading_ = false;
    if (failed && cards_.empty())
        errorMessage_ = tx("Get all API get role data failed", "从所有API获取角色数据失败")
                        + (failures_.isEmpty() ? QString() : tx(": ", "：") + failures_.join(tx("; ", "；")));
}

void DiscoveryLoader::mergeCharacters(std::vector<CharacterCard> cards)
{
    std::unordered_map<QString, size_t> position;
    position.reserve(cards_.size() + cards.size());
    for (size_t i = 0; i < cards_.size(); ++i) position.emplace(cards_[i].id, i);
    for (CharacterCard& card : cards) {
        const auto it = position.find(card.id);
        if (it != position.end()) {
            cards_[it->second] = std::move(card);
        } else {
            position.emplace(card.id, cards_.size());
            cards_.push_back(std::move(card));
        }
    }
}

void DiscoveryLoader::checkVersionUpdate(const Json& document) const
{
    try {
        const auto version = document.find("version");
        const auto build = document.find("build");
        if (version == document.end() || build == document.end()) return;
        if (!version->is_string()) throw KivelError(QStringLiteral("version is not a string"));
        std::optional<long long> buildNumber;
        if (build->is_number_integer()) buildNumber = build->get<long long>();
        else if (build->is_string()) {
            bool ok = false;
            const long long n = qs(build->get<std::string>()).toLongLong(&ok);
            if (ok) buildNumber = n;
        }
        if (buildNumber && appBuildNumber_)
            qDebug() << "Discovery: hub build" << *buildNumber << "application build" << *appBuildNumber_;
    } catch (const std::exception& e) {
        qDebug() << "Discovery: version check failed:" << e.what();
    }
}

QString DiscoveryLoader::progressText() const
{
    return tx("Loading data (%1/%2)", "正在加载数据 (%1/%2)").arg(currentHubIndex_ + 1).arg(hubCount_);
}

QString DiscoveryLoader::loadedText() const
{
    if (cards_.empty()) return QString();
    return tx("Loaded %1 roles", "已加载 %1 个角色").arg(cards_.size());
}

QStringList DiscoveryLoader::tabLabels()
{
    return {tx("All", "全部"), tx("Male", "男性角色"), tx("Female", "女性角色"), tx("Other", "其他")};
}

std::vector<CharacterCard> DiscoveryLoader::filtered(const std::vector<CharacterCard>& cards, int tab, const QString& search)
{
    static const char* const genders[] = {nullptr, "male", "female", "other"};
    const QString q = search.trimmed().toLower();
    std::vector<CharacterCard> out;
    for (const CharacterCard& c : cards) {
        if (tab > 0 && tab < 4 && c.gender.toLower() != QLatin1String(genders[tab])) continue;
        if (!q.isEmpty() && !c.name.toLower().contains(q)) continue;
        out.push_back(c);
    }
    return out;
}
