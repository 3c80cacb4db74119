#include "core/store/DraftStore.h"

#include "core/common/AppPaths.h"
#include "core/common/JsonInput.h"
#include "core/common/Json.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreNotices.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {
// The text of every value of a drafts object (older writers stored numbers too).
QHash<QString, QString> textsOf(const Json& map)
{
    QHash<QString, QString> out;
    for (auto it = map.begin(); it != map.end(); ++it) out.insert(qs(it.key()), jsonToString(it.value(), dumpJson(it.value())));
    return out;
}
}

DraftStore& DraftStore::instance()
{
    static DraftStore* store = [] {
        auto* s = new DraftStore;
        TestReset::add([s] { s->forget(); });
        return s;
    }();
    return *store;
}

DraftStore::DraftStore()
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { flush(); });
}

QString DraftStore::filePath() { return AppPaths::documentsDir() + QStringLiteral("/drafts.json"); }

void DraftStore::forget()
{
    timer_.stop();
    drafts_.clear();
    loadedPath_.clear();
    loaded_ = false;
    dirty_ = false;
    refuseWrites_ = false;
}

void DraftStore::ensureLoaded()
{
    const QString path = filePath();
    if (loaded_ && path == loadedPath_) return;
    // Another documents folder (a test's): what was held belongs to the other one.
    if (loaded_ && dirty_) flush();
    forget();
    loaded_ = true;
    loadedPath_ = path;
    if (QFileInfo::exists(path)) {
        QFile f(path);
        const Json j = f.open(QIODevice::ReadOnly) ? JsonInput::tryParse(f.readAll()) : Json(Json::value_t::discarded);
        if (j.is_object()) {
            drafts_ = textsOf(j);
        } else if (f.error() == QFileDevice::NoError) {
            // Read, and no drafts object: kept for the user, and the drafts start again.
            refuseWrites_ = StoreFiles::setAside(path).isEmpty();
        } else {
            qWarning().noquote() << "Drafts: cannot read " + path + ": " + f.errorString();
            refuseWrites_ = true;
        }
    }
    // Taken over from the preferences, once: the drafts are written here first, then the key goes.
    Preferences& prefs = Preferences::instance();
    const QString legacyKey = QString::fromLatin1(PreferenceKeys::draftMessages);
    if (!prefs.contains(legacyKey)) return;
    const QString legacy = prefs.string(legacyKey);
    const Json map = legacy.isEmpty() ? Json::object() : parseJsonOr(legacy, Json());
    if (!map.is_object()) {
        try {
            const QString aside = StorageService::setAsideStoredValue(prefs, legacyKey, StorageService::Kept::object);
            if (!aside.isEmpty()) StoreNotices::fileSetAside(prefs.filePath(), aside);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Drafts: the old drafts cannot be read nor set aside: " + errorText(e);
        }
        return;
    }
    takeMissing(textsOf(map));
    dirty_ = true;
    if (flush() && !prefs.remove(legacyKey)) qWarning() << "Drafts: the old drafts stay in the preferences as well";
}

bool DraftStore::takeMissing(const QHash<QString, QString>& drafts)
{
    bool taken = false;
    for (auto it = drafts.begin(); it != drafts.end(); ++it) {
        const auto local = drafts_.constFind(it.key());
        if (local != drafts_.cend() && (!local->isEmpty() || *local == it.value())) continue;
        drafts_.insert(it.key(), it.value());
        taken = true;
    }
    return taken;
}

Json DraftStore::toJson()
{
    ensureLoaded();
    return mapOf();
}

Json DraftStore::mapOf() const
{
    QStringList ids = drafts_.keys();
    ids.sort();
    Json map = Json::object();
    for (const QString& id : ids) map[ss(id)] = ss(drafts_.value(id));
    return map;
}

bool DraftStore::adopt(const Json& map)
{
    ensureLoaded();
    if (!map.is_object() || !takeMissing(textsOf(map))) return !dirty_ || flush();
    dirty_ = true;
    return flush();
}

QString DraftStore::get(const QString& chatId)
{
    ensureLoaded();
    return drafts_.value(chatId);
}

void DraftStore::save(const QString& chatId, const QString& text)
{
    ensureLoaded();
    const auto it = drafts_.constFind(chatId);
    if (it != drafts_.cend() && *it == text) return;
    drafts_.insert(chatId, text);
    schedule();
}

void DraftStore::remove(const QString& chatId)
{
    ensureLoaded();
    if (!drafts_.remove(chatId)) return;
    schedule();
}

void DraftStore::schedule()
{
    // Quitting writes what the pause still holds.
    if (!quitHooked_) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
            quitHooked_ = true;
        }
    }
    if (!dirty_) firstUnwritten_.start();
    dirty_ = true;
    const qint64 left = kMaxDelayMs - firstUnwritten_.elapsed();
    timer_.start(int(std::clamp<qint64>(left, 0, kPauseMs)));
}

bool DraftStore::flush()
{
    timer_.stop();
    if (!dirty_) return true;
    if (refuseWrites_) {
        qWarning() << "Drafts: not written over a file that cannot be read:" << loadedPath_;
        StoreNotices::writeFailed(tx("The draft was not saved: ", "草稿未能保存: ")
                                  + tx("the drafts file cannot be read and cannot be set aside: ", "草稿文件无法读取，也无法另存: ") + loadedPath_);
        return false;
    }
    try {
        StoreFiles::ensureDir(QFileInfo(loadedPath_).absolutePath());
        // In key order, so the same drafts give the same file.
        StoreFiles::writeJson(loadedPath_, mapOf());
        dirty_ = false;
        return true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Drafts: writing failed: " + errorText(e);
        StoreNotices::writeFailed(tx("The draft was not saved: ", "草稿未能保存: ") + errorText(e));
        return false;
    }
}
