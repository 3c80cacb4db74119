#include "core/discovery/BrowserBookmarks.h"

#include "core/l10n/Tx.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/StoreNotices.h"

#include <QDateTime>
#include <QDebug>
#include <algorithm>

namespace {
Json entry(const char* title, const char* url, qint64 nowMs)
{
    return Json{{"url", url}, {"title", title}, {"timestamp", nowMs}};
}

// Steps 1 and 2 of the dialogs: both texts given, a scheme in front of the address.
QString checked(QString& title, QString& url)
{
    title = title.trimmed();
    url = url.trimmed();
    if (title.isEmpty() || url.isEmpty()) return tx("Please fill in all information", "请填写完整信息");
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        url = QStringLiteral("https://") + url;
    return QString();
}
}

std::vector<Json> BrowserBookmarks::defaultSet(qint64 nowMs)
{
    return {entry(UiLanguage::isChinese() ? "Pixiv 插画" : "Pixiv Illustrations", "https://www.pixiv.net/illustrations", nowMs),
            entry("X (Twitter)", "https://x.com", nowMs),
            entry("DeviantArt", "https://www.deviantart.com", nowMs),
            entry("Pinterest", "https://www.pinterest.com", nowMs),
            entry("Civitai Images", "https://civitai.com/images", nowMs),
            entry("chub.ai", "https://chub.ai/search", nowMs),
            entry("JanitorAI", "https://janitorai.com", nowMs),
            entry("Pygmalion Chat", "https://pygmalion.chat/explore", nowMs),
            entry("AI Character", "https://aicharactercards.com", nowMs),
            entry("Risuai", "https://realm.risuai.net", nowMs)};
}

std::vector<Json> BrowserBookmarks::importSetEntries(qint64 nowMs)
{
    std::vector<Json> all = defaultSet(nowMs);
    std::vector<Json> out(all.begin(), all.begin() + 6);
    Json pyg = all[7];
    pyg["title"] = "Pygmalion";
    out.push_back(pyg);
    out.push_back(all[8]);
    return out;
}

void BrowserBookmarks::load(qint64 nowMs)
{
    items.clear();
    const auto stored = Preferences::instance().getString(QString::fromLatin1(kKey));
    if (!stored) {
        items = defaultSet(nowMs);
        save();
        return;
    }
    try {
        const Json parsed = JsonInput::parse(*stored);
        if (!parsed.is_array()) throw std::runtime_error("not a list");
        for (const Json& e : parsed)
            if (e.is_object()) items.push_back(e);
    } catch (const std::exception& e) {
        items.clear();
        qWarning() << "加载书签失败: " << e.what();
    }
}

bool BrowserBookmarks::save() const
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
    if (!ok) qWarning() << "保存书签失败: " << "the preferences file was not written";
    return ok;
}

BrowserBookmarks::AddResult BrowserBookmarks::addPage(const QString& url, const QString& title, qint64 nowMs)
{
    if (url.isEmpty() || title.isEmpty()) return AddResult::ignored;
    const std::string u = ss(url);
    for (const Json& e : items)
        if (e.value("url", std::string()) == u) return AddResult::alreadyThere;
    items.insert(items.begin(), Json{{"url", u}, {"title", ss(title)}, {"timestamp", nowMs}});
    save();
    return AddResult::added;
}

QString BrowserBookmarks::add(const QString& titleIn, const QString& urlIn, qint64 nowMs)
{
    QString title = titleIn, url = urlIn;
    if (QString error = checked(title, url); !error.isEmpty()) return error;
    items.insert(items.begin(), Json{{"title", ss(title)}, {"url", ss(url)}, {"timestamp", nowMs}});
    save();
    return QString();
}

QString BrowserBookmarks::edit(int index, const QString& titleIn, const QString& urlIn)
{
    if (index < 0 || index >= int(items.size())) return QString();
    QString title = titleIn, url = urlIn;
    if (QString error = checked(title, url); !error.isEmpty()) return error;
    const Json old = items[size_t(index)];
    Json updated = Json{{"title", ss(title)}, {"url", ss(url)}};
    updated["timestamp"] = old.contains("timestamp") ? old["timestamp"] : Json(0);
    items[size_t(index)] = std::move(updated);
    save();
    return QString();
}

void BrowserBookmarks::remove(int index)
{
    if (index < 0 || index >= int(items.size())) return;
    items.erase(items.begin() + index);
    save();
}

void BrowserBookmarks::move(int from, int to)
{
    if (from < 0 || from >= int(items.size())) return;
    if (from < to) --to;
    to = std::clamp(to, 0, int(items.size()) - 1);
    if (from == to) return;
    Json moved = items[size_t(from)];
    items.erase(items.begin() + from);
    items.insert(items.begin() + to, std::move(moved));
    save();
}

void BrowserBookmarks::importSet(qint64 nowMs)
{
    items = importSetEntries(nowMs);
    save();
}

QString BrowserBookmarks::addedAtText(qint64 timestampMs)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(timestampMs);
    return tx("Added at", "添加于") + QLatin1Char(' ')
           + QStringLiteral("%1/%2 %3:%4")
                 .arg(t.date().month())
                 .arg(t.date().day())
                 .arg(t.time().hour())
                 .arg(t.time().minute(), 2, 10, QLatin1Char('0'));
}
