#pragma once
// The voice call with the role of a one-to-one chat, without widgets: it rings until
// answered, then runs turns — the detector hears an utterance, recognition makes it text,
// the chat model answers (streamed as sentences unless the chat switched streaming off),
// each sentence is synthesised and queued for playback — until the user hangs up. The user
// may cut a reply short. The call keeps its exchange in memory only: the chat's stored
// messages are neither read nor written.
//
// Every pause, awaited result and detector or player event checks first that the call is
// still alive (`dispose` ends it) and that it still belongs to the turn it was started for:
// a turn carries a token that an interruption, a hang-up and the next turn replace, so a
// late reply is neither added to the exchange nor played.
#include "core/ai/ApiConfig.h"
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"
#include "core/media/VoiceActivityDetector.h"
#include "core/voice/VoiceCallContext.h"
#include "core/voice/VoiceCallTimers.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class AudioService;
class StorageService;
class VoiceCallBackend;

enum class CallState { waiting, listening, thinking, answering, ended };

struct VoiceCallDeps {
    std::shared_ptr<VoiceCallBackend> backend;           // default: the account's endpoints
    AudioService* audio = nullptr;                        // default: AudioService::instance()
    VoiceActivityDetectorFactory detectors;               // default: VoiceActivityDetectors::create
    std::shared_ptr<VoiceCallTimers> timers;              // default: the event loop's timers
    std::shared_ptr<ChatEmbeddingsFactory> embeddings;    // default: the embeddings endpoint
    QString assetFolder;                                  // default: the application's assets
};

class VoiceCallEngine : public QObject {
    Q_OBJECT
public:
    VoiceCallEngine(Json chatRecord, ApiConfig api, VoiceCallDeps deps = {}, QObject* parent = nullptr);
    ~VoiceCallEngine() override;

    // Loads the settings, makes the detector and listens to the player. Call once.
    void open();
    // The looping ringtone (after the page is first shown). When it cannot play, the call
    // still rings, silently, and `soundProblem` says why.
    void playRingtone();

    // The three buttons. Answer acts while ringing, interrupt while answering (both only
    // while no step is under way); hang-up acts in every state but `ended`.
    void answer();
    void interrupt();
    void hangup();
    // Ends everything at once; whatever arrives later finds the call gone. Idempotent.
    void dispose();

    CallState state() const { return state_; }
    QString statusText() const { return statusText_; }
    bool isProcessing() const { return processing_; }
    bool isListening() const { return listening_; }
    QString currentResponseText() const { return currentResponseText_; }
    // Why the call cannot be heard (the ringtone or a reply could not be played, with the
    // player's cause); empty while sound plays. The call goes on without sound.
    QString soundProblem() const { return soundProblem_; }
    const Json& exchange() const { return exchange_; }
    const VoiceCallContext& context() const { return context_; }
    bool canAnswer() const { return state_ == CallState::waiting && !processing_; }
    bool canInterrupt() const { return state_ == CallState::answering && !processing_; }
    bool canHangUp() const { return state_ != CallState::ended; }
    QString roleName() const;

    // The text to speak: every "<pat/>" tag (any case, blanks before the slash, slash
    // optional) removed; `count` receives how many there were.
    static QString removePatTags(const QString& text, int* count = nullptr);
    static QString statusFor(CallState state);

Q_SIGNALS:
    void changed();
    void errorToast(const QString& text);
    void infoToast(const QString& text);
    // 500 ms after hang-up: the page should close.
    void closeRequested();

private:
    void setState(CallState s);
    void updateStatusText();
    void setStatus(const QString& text);
    QCoro::Task<void> startListening();
    void stopListening();
    void onSpeechStart();
    void onSpeechEnd(const QVector<float>& samples);
    void onDetectorError(const QString& message);
    void onMicrophoneFailed(const QString& message);
    void noteSoundProblem(const QString& cause);
    void onPlayingState(bool playing);
    void processPlaybackState(bool playing);
    void backToListening(bool clearResponse);
    QCoro::Task<void> answerTask();
    QCoro::Task<void> interruptTask();
    QCoro::Task<void> processVoiceSamples(std::vector<double> samples, quint64 turn);
    QCoro::Task<void> streamedReply(Json messages, quint64 turn);
    QCoro::Task<void> wholeReply(Json messages, quint64 turn);
    void handleProcessingError(quint64 turn);
    bool live(quint64 turn) const { return active_ && turn == turn_; }
    void later(int ms, std::function<void()> fn);

    Json record_;
    ApiConfig api_;
    Json role_;
    VoiceCallDeps deps_;
    VoiceCallContext context_;
    std::unique_ptr<StorageService> storage_;
    std::unique_ptr<VoiceActivityDetector> detector_;
    VadSettings vadSettings_;
    CallState state_ = CallState::waiting;
    QString statusText_;
    bool processing_ = false;
    bool listening_ = false;
    bool active_ = true;
    bool vadInitialized_ = false;
    bool interrupted_ = false;
    bool streaming_ = false;
    bool recheckPending_ = false;
    quint64 turn_ = 0;
    quint64 streamingTurn_ = 0;
    std::optional<qint64> lastPlaybackStateTime_;
    std::optional<qint64> lastPlayingTime_;
    QString currentResponseText_;
    QString soundProblem_;
    Json exchange_ = Json::array();
};
