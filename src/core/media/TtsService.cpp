#include "core/media/TtsService.h"

#include "core/chat/StatusBarExtractor.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/livepage/LivePageExtractor.h"
#include "core/media/MediaHttp.h"
#include "core/media/SpeechAudio.h"
#include "core/media/SpeechEndpoint.h"
#include "core/media/SpeechParams.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <memory>

Q_LOGGING_CATEGORY(lcTts, "kivel.tts", QtWarningMsg)

namespace {
bool pictograph(char32_t c)
{
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1F02F)
        || (c >= 0x1F0A0 && c <= 0x1FAFF);
}

QString documentsFolder(const char* name)
{
    const QString dir = AppPaths::documentsDir() + QLatin1Char('/') + QLatin1String(name);
    if (!QDir().mkpath(dir)) throw KivelError(tx("Cannot create the folder ", "无法创建文件夹 ") + dir);
    return dir;
}

// Atomic: a reader never sees a half-written cache file.
void writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw KivelError(tx("Cannot write ", "无法写入 ") + path + QStringLiteral(": ") + f.errorString());
}

// Raw bodies are kept for diagnosing a provider only in debug builds: release builds would
// otherwise grow a folder of every reply spoken, without limit.
void saveRawAudioForDebug(const QByteArray& bytes)
{
#ifndef NDEBUG
    try {
        const QString dir = documentsFolder("audio_debug");
        writeWhole(dir + QStringLiteral("/raw_audio_") + QString::number(Clock::nowMs()) + QStringLiteral(".mp3"), bytes);
    } catch (const std::exception& e) {
        qCDebug(lcTts) << "debug copy not written:" << e.what();
    }
#else
    Q_UNUSED(bytes);
#endif
}

QString statusError(const char* en, const char* zh, const MediaHttpAnswer& a)
{
    // No answer, or a refusal: its cause and the service's own words, as the chat clients give.
    if (a.status < 200 || a.status >= 300) return MediaHttp::causeOf(a);
    return tx(en, zh) + QString::number(a.status);
}

struct AttemptError : KivelError {
    using KivelError::KivelError;
};

}

TtsService::TtsService(QObject* parent) : QObject(parent) {}

QString TtsService::preprocessSpeechContent(const QString& text, bool enableSpeechFilter)
{
    if (!enableSpeechFilter) return text;
    QString t = StatusBarExtractor::removeStatusBarTags(text);
    t = LivePageExtractor::removeLivePageTags(t);
    static const QRegularExpression brackets(
        QString::fromUtf8("\\([^\\)]*\\)|（[^）]*）|\\[[^\\]]*\\]|【[^】]*】|<[^>]*>|\\{[^\\}]*\\}|｛[^｝]*｝"));
    t.remove(brackets);
    QString out;
    out.reserve(t.size());
    for (char32_t c : t.toUcs4())
        if (!pictograph(c)) out.append(QString::fromUcs4(&c, 1));
    return out;
}

QString TtsService::cacheFileName(const QString& preprocessed, const ApiConfig& config, const Json& role)
{
    Json key = Json::object();
    key["text"] = ss(preprocessed);
    auto model = config.find("speechModel");
    key["model"] = model == config.end() || model->is_null() ? Json() : Json(ss(jsonString(config, "speechModel")));
    key["languageParams"] = SpeechParams::parseNestedQueryString(jsonString(role, "language_params"));
    key["speechModelParams"] = SpeechParams::parseNestedQueryString(jsonString(config, "speechModelParams"));
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(key.dump()), QCryptographicHash::Sha1).toHex());
}

bool TtsService::isValidMp3(const QByteArray& b)
{
    if (b.size() < 4) return false;
    const auto u = [&](qsizetype i) { return static_cast<unsigned char>(b[i]); };
    if (u(0) == 0x49 && u(1) == 0x44 && u(2) == 0x33) return true;
    const qsizetype end = std::min<qsizetype>(1024, b.size() - 4);
    if (u(0) == 0xFF && (u(1) & 0xE0) == 0xE0) return true;
    for (qsizetype i = 0; i < end; ++i)
        if (u(i) == 0xFF && (u(i + 1) & 0xE0) == 0xE0) return true;
    return false;
}

QString TtsService::audioCacheDirectory() { return documentsFolder("audio_cache"); }

QCoro::Task<QString> TtsService::generateAudio(QString text, ApiConfig config, Json role, bool enableSpeechFilter)
{
    if (text.trimmed().isEmpty()) throw KivelError(tx("The text is empty: there is nothing to speak", "文本为空，无法生成语音"));
    const QString input = preprocessSpeechContent(text, enableSpeechFilter);
    if (input.trimmed().isEmpty()) throw KivelError(tx("Nothing is left to speak once the text is filtered", "预处理后文本为空，无法生成语音"));
    const QString cacheName = cacheFileName(input, config, role);

    if (!fallback_) {
        const QString path = audioCacheDirectory() + QLatin1Char('/') + cacheName + QStringLiteral(".mp3");
        QFile f(path);
        if (f.exists()) {
            if (f.size() == 0) {
                f.remove();
            } else if (f.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = f.readAll();
                f.close();
                if (isValidMp3(bytes)) co_return path;
                f.remove();
            } else {
                f.remove();
            }
        }
    }
    if (!config.contains("speechModel") || config["speechModel"].is_null() || !role.is_object() || !role.contains("language_params")
        || role["language_params"].is_null())
        throw KivelError(tx("Speech model config incomplete", "语音模型配置不完整"));
    // Parameter texts that cannot be read fail here, before any request or change of mode.
    SpeechParams::requestBody(QString(), QString(), jsonString(config, "speechModelParams"), jsonString(role, "language_params"));

    QPointer<TtsService> self(this);
    const bool ranInFallback = fallback_;
    std::exception_ptr first;
    try {
        auto task = attempt(ranInFallback, input, cacheName, config, role);
        co_return co_await std::move(task);
    } catch (const std::exception& e) {
        if (!self) throw;
        if (ranInFallback || fallback_)
            throw KivelError(withPrefix(tx("Speech synthesis failed: ", "语音合成失败："), errorText(e)));
        fallback_ = true;
    }
    try {
        auto task = attempt(true, input, cacheName, config, role);
        co_return co_await std::move(task);
    } catch (const std::exception& e) {
        qCDebug(lcTts) << "fallback attempt failed:" << e.what();
        // The second attempt went where the first did: its cause is the call's.
        throw KivelError(tx("Speech synthesis failed, both methods failed", "语音合成失败，标准方法和备用方法均失败") + tx(": ", "：")
                         + errorText(e));
    }
}

QCoro::Task<QString> TtsService::attempt(bool fallback, QString input, QString cacheName, ApiConfig config, Json role)
{
    QPointer<TtsService> self(this);
    const SpeechEndpoint endpoint = SpeechEndpoint::resolve(config, "speechApiUrl", "speechApiKey", QStringLiteral("/audio/speech"));
    Json body = SpeechParams::requestBody(jsonString(config, "speechModel"), input, jsonString(config, "speechModelParams"),
                                          jsonString(role, "language_params"));
    body["response_format"] = "mp3";
    AIHttpRequest req;
    req.url = QUrl(endpoint.url);
    req.headers = {{"Content-Type", "application/json"}, {"Accept", "audio/mpeg"}};
    endpoint.authorize(req);
    req.body = QByteArray::fromStdString(body.dump());
    auto post = MediaHttp::post(req, MediaHttp::kAudioBytes);
    const MediaHttpAnswer a = co_await std::move(post);
    const QByteArray audio = audioOf(a, fallback);
    saveRawAudioForDebug(audio);
    const QString dir = audioCacheDirectory();
    if (fallback) {
        const QString path = dir + QStringLiteral("/fallback_") + cacheName + QStringLiteral(".mp3");
        writeWhole(path, audio);
        co_return path;
    }
    if (!isValidMp3(audio)) {
        if (self) self->fallback_ = true;
        throw AttemptError(tx("The audio the API returned is not a valid MP3 file", "API返回的音频数据不是有效的MP3格式"));
    }
    const QString path = dir + QLatin1Char('/') + cacheName + QStringLiteral(".mp3");
    writeWhole(path, audio);
    co_return path;
}

QByteArray TtsService::audioOf(const MediaHttpAnswer& a, bool fallback)
{
    if (a.redirectRefused) throw AttemptError(a.errorText);
    if (a.status != 200)
        throw AttemptError(fallback ? statusError("Speech synthesis fallback failed: ", "备用语音合成失败: ", a)
                                    : statusError("Speech synthesis failed: ", "语音合成失败：", a));
    if (a.body.isEmpty())
        throw AttemptError(fallback ? tx("API return empty audio data by fallback", "备用API返回的音频数据为空")
                                    : tx("API return empty audio data", "API返回的音频数据为空"));
    return a.body;
}

void TtsService::installAsSpeechAudio()
{
    SpeechAudio::setGenerator([](QString text, ApiConfig config, Json role, bool filter) -> QCoro::Task<QString> {
        // Each request starts in standard mode, as every page request is its own.
        auto service = std::make_unique<TtsService>();
        auto task = service->generateAudio(std::move(text), std::move(config), std::move(role), filter);
        co_return co_await std::move(task);
    });
}
