#include "core/media/SpeechService.h"

#include "core/chat/RoleTalkFilter.h"
#include "core/common/JsonInput.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/media/MediaHttp.h"
#include "core/common/PrivateFolder.h"
#include "core/common/TextExcerpt.h"
#include "core/media/SpeechEndpoint.h"
#include "core/media/SpeechParams.h"
#include "core/store/Preferences.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>
#include <chrono>

namespace {
const QString kDaysKey = QStringLiteral("speech_cache_clear_days");
const QString kProbabilityKey = QStringLiteral("speech_cache_clear_probability");

// Keys sorted by UTF-16 code units at every level, so equal settings give equal names.
Json sortedKeys(const Json& v)
{
    if (!v.is_object()) return v;
    QStringList keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys << qs(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const QString& k : keys) out[ss(k)] = sortedKeys(v.at(ss(k)));
    return out;
}

QString cachePathOf(const QString& name) { return SpeechService::cacheDirectory() + QLatin1Char('/') + name + QStringLiteral(".mp3"); }

int clearWhere(const std::function<bool(const QFileInfo&)>& doomed)
{
    try {
        // The voice call's synthesised files follow the same clean-ups, or they would only grow.
        const QStringList dirs{SpeechService::cacheDirectory(), AppPaths::documentsDir() + QStringLiteral("/audio_cache"),
                               AppPaths::documentsDir() + QStringLiteral("/audio_debug")};
        int count = 0;
        for (const QString& dir : dirs)
            for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
                if (fi.isSymLink() || !fi.isFile()) continue;
                if (doomed(fi) && QFile::remove(fi.absoluteFilePath())) ++count;
            }
        return count;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Speech cache clean-up failed:" << e.what();
        return 0;
    }
}
}

SpeechService::SpeechService(SpeechPlayerFactory players, QObject* parent) : QObject(parent), factory_(std::move(players))
{
    if (!factory_) factory_ = &SpeechPlayers::make;
    lockTimer_.setSingleShot(true);
    connect(&lockTimer_, &QTimer::timeout, this, [this] { stateLock_ = false; });
    newPlayer();
}

SpeechService::~SpeechService()
{
    if (player_) player_->disconnect(this);
}

void SpeechService::newPlayer()
{
    player_ = factory_();
    connect(player_.get(), &SpeechPlayer::playingChanged, this, [this](bool on) {
        if (!on) currentText_.reset();
        emitStateChange(on);
    });
}

void SpeechService::lockFor(int ms)
{
    stateLock_ = true;
    lockTimer_.start(ms);
}

void SpeechService::emitStateChange(bool value)
{
    // A report of playing right after a change (the old player winding down) is held back.
    if (stateLock_ && value) return;
    if (value == playing_) return;
    playing_ = value;
    Q_EMIT playingStateChanged(value);
    lockFor(value ? 500 : 300);
}

QCoro::Task<void> SpeechService::stop()
{
    stateLock_ = true;
    if (player_) {
        std::unique_ptr<SpeechPlayer> old = std::move(player_);
        old->disconnect(this);
        old->stop();
        old.release()->deleteLater();
    }
    newPlayer();
    const bool was = playing_;
    playing_ = false;
    currentText_.reset();
    Q_EMIT playingStateChanged(false);
    Q_UNUSED(was);
    lockFor(800);
    co_return;
}

QString SpeechService::cacheDirectory() { return PrivateFolder::forUser(AppPaths::tempDir(), QStringLiteral("speech_cache")); }

QString SpeechService::cacheFileName(const QString& filtered, const ApiConfig& api, const Json& role)
{
    QString url = jsonString(api, "speechApiUrl");
    if (url.isEmpty()) url = jsonString(api, "apiBaseUrl");
    Json key = Json::object();
    key["apiUrl"] = ss(url);
    key["languageParams"] = SpeechParams::parseNestedQueryString(jsonString(role, "language_params"));
    key["model"] = ss(jsonString(api, "speechModel"));
    key["speechModelParams"] = SpeechParams::parseNestedQueryString(jsonString(api, "speechModelParams"));
    key["text"] = ss(filtered);
    const QByteArray bytes = QByteArray::fromStdString(sortedKeys(key).dump());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString SpeechService::errorDetail(int status, const QByteArray& body)
{
    QString out = QStringLiteral("Status Code: ") + QString::number(status);
    if (body.isEmpty()) return out;
    // A refusal may carry a megabyte: a message shows a readable start of it.
    const auto shown = [](const QString& text) { return TextExcerpt::cut(text, TextExcerpt::kShown); };
    const Json j = JsonInput::tryParse(body);
    if (!j.is_discarded() && j.is_object()) {
        for (const char* k : {"error", "message", "detail", "description"})
            if (j.contains(k)) return out + QStringLiteral("\nError: ") + shown(jsonToString(j[k], qs(j[k].dump())));
        return out + QStringLiteral("\nResponse: ") + shown(qs(j.dump()));
    }
    return out + QStringLiteral("\nResponse: ") + TextExcerpt::cut(body, TextExcerpt::kShown);
}

QCoro::Task<void> SpeechService::speak(QString text, ApiConfig api, Json role, QString contentFilter)
{
    QPointer<SpeechService> self(this);
    if (playing_) {
        auto s = stop();
        co_await std::move(s);
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        if (!self) co_return;
    }
    const QString filtered = RoleTalkFilter::filterByType(text, contentFilter);
    if (filtered.trimmed().isEmpty()) co_return;
    randomlyClearCache();
    if (!api.is_object() || !api.contains("speechModel") || api["speechModel"].is_null())
        throw KivelError(tx("Speech model config incomplete", "语音模型配置不完整"));
    if (!role.is_object() || role.empty()) role = Json{{"language_params", ""}};
    const auto failed = [](const QString& why) {
        return KivelError(withPrefix(tx("Speech synthesis failed: ", "语音合成失败："), why));
    };
    QByteArray audio;
    try {
        const QString name = cacheFileName(filtered, api, role);
        QString path;
        try {
            path = cachePathOf(name);
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) audio = f.readAll();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Speech cache not readable:" << e.what();
        }
        if (audio.isEmpty()) {
            const SpeechEndpoint endpoint = SpeechEndpoint::resolve(api, "speechApiUrl", "speechApiKey", QStringLiteral("/audio/speech"));
            const Json body = SpeechParams::requestBody(jsonString(api, "speechModel"), filtered, jsonString(api, "speechModelParams"),
                                                        jsonString(role, "language_params"));
            AIHttpRequest req;
            req.url = QUrl(endpoint.url);
            req.headers = {{"Content-Type", "application/json"}};
            endpoint.authorize(req);
            req.body = QByteArray::fromStdString(body.dump());
            auto post = MediaHttp::post(req, MediaHttp::kAudioBytes);
            const MediaHttpAnswer a = co_await std::move(post);
            if (!self) co_return;
            if (a.status == 0) throw KivelError(a.errorText);
            if (a.status != 200) throw failed(errorDetail(a.status, a.body));
            audio = a.body;
            if (!path.isEmpty()) {
                QSaveFile f(path);
                if (!(f.open(QIODevice::WriteOnly) && f.write(audio) == audio.size() && f.commit()))
                    qWarning().noquote() << "Speech cache not written:" << f.errorString();
            }
        }
    } catch (const std::exception& e) {
        throw failed(errorText(e));
    }
    if (!player_) newPlayer();
    currentText_ = text;
    auto play = player_->play(audio);
    co_await std::move(play);
}

void SpeechService::randomlyClearCache()
{
    try {
        if (QRandomGenerator::global()->generateDouble() < getCacheClearProbability()) clearCacheFiles();
    } catch (...) {
    }
}

int SpeechService::clearCacheFiles()
{
    const QDateTime limit = Clock::now().addSecs(-qint64(getCacheClearDays()) * 24 * 3600);
    return clearWhere([&](const QFileInfo& fi) { return fi.lastModified() < limit; });
}

int SpeechService::clearAllCacheFiles()
{
    return clearWhere([](const QFileInfo&) { return true; });
}

int SpeechService::getCacheClearDays() { return int(Preferences::instance().integer(kDaysKey, 7)); }
bool SpeechService::setCacheClearDays(int days) { return Preferences::instance().setInt(kDaysKey, days); }
double SpeechService::getCacheClearProbability() { return Preferences::instance().number(kProbabilityKey, 0.1); }
bool SpeechService::setCacheClearProbability(double p) { return Preferences::instance().setDouble(kProbabilityKey, p); }
