#pragma once
// Reading one chat message aloud: the speakable part of the message (the role's speech
// content filter) is synthesised through the account's speech endpoint, or taken from the
// speech cache, and played from memory. `speak` completes when playback has ended.
#include "core/ai/ApiConfig.h"
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"
#include "core/media/SpeechPlayer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class SpeechService : public QObject, public ChatSpeech {
    Q_OBJECT
public:
    // `players` makes each new player (one after every stop); the default plays through Qt
    // Multimedia.
    explicit SpeechService(SpeechPlayerFactory players = {}, QObject* parent = nullptr);
    ~SpeechService() override;

    // Throws KivelError "Speech model config incomplete" or "Speech synthesis failed: …".
    QCoro::Task<void> speak(QString text, ApiConfig api, Json role, QString contentFilter) override;
    QCoro::Task<void> stop() override;
    bool isPlaying(const QString& text) const { return playing_ && currentText_ && *currentText_ == text; }
    bool playing() const { return playing_; }

    // The cache folder: "speech_cache-<uid>" in the temporary folder, private to the user.
    static QString cacheDirectory();
    static QString cacheFileName(const QString& filtered, const ApiConfig& api, const Json& role);
    // "Status Code: …" with the most telling part of the body.
    static QString errorDetail(int status, const QByteArray& body);
    static int clearCacheFiles();    // by age; 0 on any failure
    static int clearAllCacheFiles(); // every file; 0 on any failure
    static int getCacheClearDays();
    static bool setCacheClearDays(int days); // whether it was stored
    static double getCacheClearProbability();
    static bool setCacheClearProbability(double p);

Q_SIGNALS:
    void playingStateChanged(bool playing);

private:
    void newPlayer();
    void emitStateChange(bool value);
    void lockFor(int ms);
    static void randomlyClearCache();

    SpeechPlayerFactory factory_;
    std::unique_ptr<SpeechPlayer> player_;
    bool playing_ = false;
    std::optional<QString> currentText_;
    bool stateLock_ = false;
    QTimer lockTimer_;
};
