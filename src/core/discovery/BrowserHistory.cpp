#include "core/discovery/BrowserHistory.h"

#include "core/l10n/Tx.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/StoreNotices.h"

#include <QDateTime>
#include <QDebug>
#include <algorithm>

void BrowserHistory::load()
{
    items.clear();
    const QString stored = Preferences::instance().getString(QString::fromLatin1(kKey)).value_or(QStringLiteral("[]"));
    try {
        const Json parsed = JsonInput::parse(stored);
        if (!parsed.is_array()) throw std::runtime_error("not a list");
        for (const Json& e : parsed)
            if (e.is_object()) items.push_back(e);
    } catch (const std::exception& e) {
        items.clear();
        qWarning() << "加载历史记录失败: " << e.what();
    }
}

bool BrowserHistory::save() const
{
    Json arr = Json::array();
    for (const Json& e : items) arr.push_back(e);
    // A stored list that cannot be read is kept, not replaced by what this one holds.
    bool ok = true;
    try {
        StorageService::writeKept(Preferences::instance(), QString::fromLatin1(kKey), StorageService::Kept::objectList, Json(arr.dump()));
    } catch (const std::exception& e) {
        ok = false;
        StoreNotices::writeFailed(errorText(e));
    }
    if (!ok) qWarning() << "保存历史记录失败: " << "the preferences file was not written";
    return ok;
}

void BrowserHistory::addVisit(const QString& url, const QString& title, qint64 nowMs)
{
    if (url.isEmpty()) return;
    const std::string u = ss(url);
    items.erase(std::remove_if(items.begin(), items.end(), [&](const Json& e) { return e.value("url", std::string()) == u; }),
                items.end());
    items.insert(items.begin(), Json{{"url", u}, {"title", ss(title.isEmpty() ? url : title)}, {"timestamp", nowMs}});
    if (int(items.size()) > kMaxEntries) items.resize(kMaxEntries);
    save();
}

void BrowserHistory::removeAt(int index)
{
    if (index < 0 || index >= int(items.size())) return;
    items.erase(items.begin() + index);
    save();
}

void BrowserHistory::clear()
{
    items.clear();
    save();
}

std::vector<int> BrowserHistory::filter(const QString& query) const
{
    std::vector<int> out;
    const QString q = query.toLower();
    for (int i = 0; i < int(items.size()); ++i) {
        const Json& e = items[size_t(i)];
        if (q.isEmpty() || jsonString(e, "title").toLower().contains(q) || jsonString(e, "url").toLower().contains(q))
            out.push_back(i);
    }
    return out;
}

QString BrowserHistory::dayLabel(const QDate& date, const QDate& today)
{
    if (date == today) return tx("Today", "今天");
    if (date == today.addDays(-1)) return tx("Yesterday", "昨天");
    return UiLanguage::isChinese() ? QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day())
                                   : QStringLiteral("%1/%2/%3").arg(date.year()).arg(date.month()).arg(date.day());
}

std::vector<BrowserHistory::DayGroup> BrowserHistory::groupByDate(const std::vector<int>& entries, const QDate& today) const
{
    std::vector<DayGroup> groups;
    for (int i : entries) {
        const QDate date = QDateTime::fromMSecsSinceEpoch(jsonInt(items[size_t(i)], "timestamp")).date();
        auto it = std::find_if(groups.begin(), groups.end(), [&](const DayGroup& g) { return g.date == date; });
        if (it == groups.end()) {
            groups.push_back(DayGroup{dayLabel(date, today), date, {}});
            it = groups.end() - 1;
        }
        it->entries.push_back(i);
    }
    // By date, newest first: comparing the labels as text would put 2024/9/5 above 2024/12/1.
    std::stable_sort(groups.begin(), groups.end(), [](const DayGroup& a, const DayGroup& b) { return a.date > b.date; });
    return groups;
}

QString BrowserHistory::timeText(qint64 timestampMs)
{
    const QTime t = QDateTime::fromMSecsSinceEpoch(timestampMs).time();
    return QStringLiteral("%1:%2").arg(t.hour()).arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString BrowserHistory::titleOf(const Json& entry)
{
    if (!entry.contains("title")) return tx("No title", "无标题");
    return jsonString(entry, "title");
}
