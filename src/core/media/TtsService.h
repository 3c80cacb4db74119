#pragma once
// Speech synthesis to MP3 files for the voice call and the LivePage overlay: one text in,
// the path of an MP3 file out. Files are kept in `audio_cache` under the documents folder,
// named after what was asked (text, model, voice parameters), and only MP3 data is kept.
// After the first failed standard attempt an instance switches, for good, to a fallback
// attempt that skips the cache and the MP3 test.
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"
#include "core/media/MediaHttp.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class TtsService : public QObject {
    Q_OBJECT
public:
    explicit TtsService(QObject* parent = nullptr);

    // The path of an existing MP3 file. Throws KivelError.
    QCoro::Task<QString> generateAudio(QString text, ApiConfig config, Json role, bool enableSpeechFilter = true);

    bool fallbackMode() const { return fallback_; }

    static QString preprocessSpeechContent(const QString& text, bool enableSpeechFilter);
    static QString cacheFileName(const QString& preprocessed, const ApiConfig& config, const Json& role);
    static bool isValidMp3(const QByteArray& bytes);
    // The audio of an answer of the synthesis endpoint: its body when the status is 200 and
    // the body not empty, else KivelError with the reason (worded for the fallback attempt
    // when `fallback`). Whether the body is MP3 is the caller's question.
    static QByteArray audioOf(const MediaHttpAnswer& answer, bool fallback);
    static QString audioCacheDirectory();
    // Installs a fresh instance per request as the application's `SpeechAudio` generator.
    static void installAsSpeechAudio();

private:
    QCoro::Task<QString> attempt(bool fallback, QString input, QString cacheName, ApiConfig config, Json role);
    bool fallback_ = false;
};
