/*
 * Runs a voice call as a state machine: waiting, listening, thinking, answering and back to
 * listening until the call ends. An utterance from the detector starts a turn, which is
 * recognised, built into messages, answered and spoken; the end of playback reopens the
 * microphone. Buttons, signals, timers and coroutines share the state, processing_ and turn_. New
 * speech, an interruption, a hang-up and dispose() raise the turn number, and work from an older
 * turn finds itself out of date after a wait. open() has to come before answer(), since it creates
 * the detector.
 */
#include "core/voice/VoiceCallEngine.h"

#include "core/chat/RoleTalkFilter.h"
#include "core/chat/ThinkTagFilter.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/media/AudioService.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "core/voice/VoiceCallBackend.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcVoiceCall, "kivel.voice.call", QtWarningMsg)

namespace {
QString detectionError() { return tx("Voice detection error, please try again", "语音检测出错，请重试"); }
} // namespace

// context_ is built from the members, because the parameters have already been moved from; record_
// and api_ therefore have to be declared before it. The body fills in only the dependencies the
// caller left empty.
VoiceCallEngine::VoiceCallEngine(Json chatRecord, ApiConfig api, VoiceCallDeps deps, QObject* parent)
    : QObject(parent), record_(std::move(chatRecord)), api_(std::move(api)), deps_(std::move(deps)), context_(record_, api_)
{
    role_ = record_.is_object() && record_.value("role", Json()).is_object() ? record_["role"] : Json::object();
    if (!deps_.backend) deps_.backend = std::make_shared<VoiceCallBackend>();
    if (!deps_.audio) deps_.audio = &AudioService::instance();
    if (!deps_.detectors) deps_.detectors = [] { return VoiceActivityDetectors::create(); };
    if (!deps_.timers) deps_.timers = VoiceCallTimers::system();
    if (!deps_.embeddings) deps_.embeddings = std::make_shared<ChatEmbeddingsFactory>();
    if (deps_.assetFolder.isEmpty()) deps_.assetFolder = AppPaths::assetDir();
}

VoiceCallEngine::~VoiceCallEngine() { dispose(); }

QString VoiceCallEngine::roleName() const
{
    const QString name = jsonString(role_, "name");
    return name.isEmpty() ? tx("Assistant", "助手") : name;
}

QString VoiceCallEngine::statusFor(CallState state)
{
    switch (state) {
    case CallState::waiting: return tx("Please answer...", "请接听...");
    case CallState::listening: return tx("Listening...", "正在聆听...");
    case CallState::thinking: return tx("Thinking...", "正在思考...");
    case CallState::answering: return tx("Answering...", "正在回答...");
    case CallState::ended: return tx("Call ended", "通话结束");
    }
    return QString();
}

QString VoiceCallEngine::removePatTags(const QString& text, int* count)
{
    static const QRegularExpression pat(QStringLiteral("<pat\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    if (count) {
        int n = 0;
        for (auto it = pat.globalMatch(text); it.hasNext(); it.next()) ++n;
        *count = n;
    }
    QString out = text;
    out.remove(pat);
    return out;
}

void VoiceCallEngine::later(int ms, std::function<void()> fn)
{
    // The guard drops the callback once the engine is deleted or disposed of, which is why callers
    // may capture this. It knows nothing of turns, so callbacks tied to one compare the number
    // themselves.
    QPointer<VoiceCallEngine> self(this);
    deps_.timers->after(ms, [self, fn = std::move(fn)] {
        if (self && self->active_) fn();
    });
}

// Emits nothing: changed() goes out with the status text, so callers set the state and processing_
// first and update the status last, and listeners see all of it at once.
void VoiceCallEngine::setState(CallState s) { state_ = s; }

void VoiceCallEngine::setStatus(const QString& text)
{
    statusText_ = text;
    Q_EMIT changed();
}

void VoiceCallEngine::updateStatusText() { setStatus(statusFor(state_)); }

// ---- opening and closing -----------------------------------------------------------------

void VoiceCallEngine::open()
{
    // A failure here does not stop the call: processVoiceSamples() tries to open the storage again
    // when a turn needs it.
    try {
        storage_ = std::make_unique<StorageService>();
        context_.loadChatConfigs(*storage_);
    } catch (const std::exception& e) {
        qCWarning(lcVoiceCall).noquote() << "Settings not loaded:" << errorText(e);
    }
    context_.initializeKnowledgeSettings(*deps_.embeddings);
    try {
        detector_ = deps_.detectors();
        if (!detector_) throw std::runtime_error("no detector");
        connect(detector_.get(), &VoiceActivityDetector::speechStart, this, &VoiceCallEngine::onSpeechStart);
        connect(detector_.get(), &VoiceActivityDetector::speechEnd, this, &VoiceCallEngine::onSpeechEnd);
        connect(detector_.get(), &VoiceActivityDetector::error, this, &VoiceCallEngine::onDetectorError);
        connect(detector_.get(), &VoiceActivityDetector::microphoneFailed, this, &VoiceCallEngine::onMicrophoneFailed);
        // Raised last, so it is true only with a detector that is fully connected; the catch below
        // puts both back, and startListening() then reports the problem instead of starting.
        vadInitialized_ = true;
    } catch (const std::exception& e) {
        vadInitialized_ = false;
        detector_.reset();
        const QString why = errorText(e);
        qCWarning(lcVoiceCall).noquote() << "Voice detection unavailable:" << why;
        // A missing ONNX Runtime entry point or symbol is told from other failures by the
        // exception's text alone.
        setStatus(why.contains(QLatin1String("OrtGetApiBase")) || why.contains(QLatin1String("symbol not found"))
                      ? tx("VAD voice detection is not available in the current environment, possibly due to App Store version restrictions",
                           "VAD语音检测在当前环境不可用，可能是App Store版本限制")
                      : tx("VAD voice detection initialization failed", "VAD语音检测初始化失败"));
    }
    connect(deps_.audio, &AudioService::playingStateChanged, this, &VoiceCallEngine::onPlayingState);
    // A player that gives up after it started (its output went away, the file would not
    // decode) ends its playback as if it had played: only this says so.
    connect(deps_.audio, &AudioService::playbackFailed, this, [this](const QString& why) {
        if (active_) noteSoundProblem(why);
    });
}

void VoiceCallEngine::noteSoundProblem(const QString& cause)
{
    const QString text = tx("Sound cannot be played: %1", "无法播放声音：%1").arg(cause);
    // Sentence after sentence can fail for the same cause; listeners are told once, and again only
    // when the text changes.
    if (text == soundProblem_) return;
    soundProblem_ = text;
    Q_EMIT changed();
}

void VoiceCallEngine::playRingtone()
{
    if (!active_ || state_ != CallState::waiting) return;
    // The lambda takes its values as parameters because a coroutine keeps those in its frame;
    // captures would die with the temporary lambda at the end of this statement, while the
    // ringtone may still be awaited.
    AppErrorHandler::spawn([](QPointer<VoiceCallEngine> self, AudioService* audio) -> QCoro::Task<void> {
        try {
            auto ring = audio->playAsset();
            co_await std::move(ring);
        } catch (const std::exception& e) {
            qCWarning(lcVoiceCall).noquote() << "Ringtone failed:" << e.what();
            if (self && self->active_) self->noteSoundProblem(errorText(e));
        }
    }(QPointer<VoiceCallEngine>(this), deps_.audio));
}

void VoiceCallEngine::dispose()
{
    if (!active_) return;
    // Cleared before anything is stopped, because delayed callbacks and suspended coroutines test
    // it. The early return above makes a second call, such as the destructor's, do nothing.
    active_ = false;
    interrupted_ = true;
    ++turn_;
    if (deps_.audio) {
        // Disconnected first, so playback signals caused by stopping no longer reach the engine.
        deps_.audio->disconnect(this);
        AppErrorHandler::spawn(deps_.audio->stop());
    }
    if (detector_) {
        detector_->disconnect(this);
        if (listening_) {
            try {
                // Called on the detector directly, since the engine's own stopListening() would
                // also emit changed() while closing.
                detector_->stopListening();
            } catch (const std::exception& e) {
                qCWarning(lcVoiceCall).noquote() << "Detector did not stop:" << e.what();
            }
        }
        detector_.reset();
    }
    listening_ = false;
}

// ---- buttons -----------------------------------------------------------------------------

void VoiceCallEngine::answer()
{
    if (!canAnswer() || !active_) return;
    AppErrorHandler::spawn(answerTask());
}

QCoro::Task<void> VoiceCallEngine::answerTask()
{
    QPointer<VoiceCallEngine> self(this);
    // processing_ stays up through the connecting pause; startListening() refuses to run while it
    // is set, so it has to come down before that call.
    processing_ = true;
    setStatus(tx("Connecting...", "正在接通..."));
    auto stopped = deps_.audio->stop();
    co_await std::move(stopped);
    if (!self) co_return;
    co_await deps_.timers->delay(500);
    // The call may have been hung up or closed during the pause; without this test it would be
    // brought back to listening.
    if (!self || !active_ || state_ != CallState::waiting) co_return;
    setState(CallState::listening);
    processing_ = false;
    updateStatusText();
    co_await startListening();
}

void VoiceCallEngine::interrupt()
{
    if (!canInterrupt() || !active_) return;
    AppErrorHandler::spawn(interruptTask());
}

QCoro::Task<void> VoiceCallEngine::interruptTask()
{
    QPointer<VoiceCallEngine> self(this);
    processing_ = true;
    // streamedReply() checks both this flag and the turn, wholeReply() only the turn, so the flag
    // alone would let a late whole reply through.
    interrupted_ = true;
    const quint64 turn = ++turn_; // the reply under way, streamed or whole, is abandoned
    Q_EMIT changed();
    auto stopped = deps_.audio->stop();
    co_await std::move(stopped);
    if (!self) co_return;
    auto cleared = deps_.audio->clearQueue();
    co_await std::move(cleared);
    if (!self) co_return;
    co_await deps_.timers->delay(500);
    if (!self || !live(turn) || state_ != CallState::answering) co_return;
    setState(CallState::listening);
    processing_ = false;
    currentResponseText_.clear();
    updateStatusText();
    co_await startListening();
}

void VoiceCallEngine::hangup()
{
    if (!canHangUp() || !active_) return;
    ++turn_;
    interrupted_ = true;
    // Done while the state is still the old one, as it writes a status of its own; the call-ended
    // text then comes last.
    stopListening();
    AppErrorHandler::spawn(deps_.audio->stop());
    setState(CallState::ended);
    processing_ = false;
    currentResponseText_.clear();
    updateStatusText();
    // Leaves the ended status on show for half a second; if the engine is disposed of earlier, the
    // request is never sent.
    later(500, [this] { Q_EMIT closeRequested(); });
}

// ---- listening ---------------------------------------------------------------------------

QCoro::Task<void> VoiceCallEngine::startListening()
{
    QPointer<VoiceCallEngine> self(this);
    // Several paths lead here, so the conditions are tested before the pause and again after it;
    // only the second test still holds when the detector starts.
    if (listening_ || state_ != CallState::listening || processing_ || !active_) co_return;
    stopListening();
    co_await deps_.timers->delay(50);
    if (!self || !active_) co_return;
    // Another path may have started it, or the call moved on, during the pause.
    if (listening_ || state_ != CallState::listening || processing_) co_return;
    if (!vadInitialized_ || !detector_) {
        setStatus(detectionError());
        co_return;
    }
    try {
        detector_->startListening(vadSettings_, deps_.assetFolder);
        listening_ = true;
        updateStatusText();
    } catch (const MicrophoneUnavailable& e) {
        // Trying again will not help until a microphone is there: say what is missing.
        qCWarning(lcVoiceCall).noquote() << "Microphone unavailable:" << e.message();
        listening_ = false;
        setStatus(e.message());
    } catch (const std::exception& e) {
        qCWarning(lcVoiceCall).noquote() << "Detector did not start:" << e.what();
        listening_ = false;
        setStatus(detectionError());
    }
}

void VoiceCallEngine::stopListening()
{
    if (!listening_) return;
    if (vadInitialized_ && detector_) {
        try {
            detector_->stopListening();
        } catch (const std::exception& e) {
            qCWarning(lcVoiceCall).noquote() << "Detector did not stop:" << e.what();
        }
    }
    // Cleared even when the detector threw, or startListening() would refuse from then on.
    listening_ = false;
    updateStatusText();
}

void VoiceCallEngine::backToListening(bool clearResponse)
{
    // The state and processing_ are set before the spawn because startListening() tests both.
    // Keeping the response text leaves it in place until the next utterance has been recognised.
    setState(CallState::listening);
    processing_ = false;
    if (clearResponse) currentResponseText_.clear();
    updateStatusText();
    AppErrorHandler::spawn(startListening());
}

// ---- detector events ---------------------------------------------------------------------

void VoiceCallEngine::onSpeechStart()
{
    if (!active_) return;
    setStatus(tx("Listening...", "正在聆听..."));
    if (state_ == CallState::answering) AppErrorHandler::spawn(deps_.audio->stop());
}

void VoiceCallEngine::onSpeechEnd(const QVector<float>& samples)
{
    // Speech that ends in another state is dropped, so a turn cannot start while one is being
    // thought over or answered.
    if (!active_ || state_ != CallState::listening) return;
    stopListening();
    if (samples.isEmpty()) {
        // Nothing to recognise: listen again rather than sit in "thinking" with every
        // button disabled.
        backToListening(false);
        return;
    }
    setState(CallState::thinking);
    processing_ = true;
    updateStatusText();
    AppErrorHandler::spawn(processVoiceSamples(std::vector<double>(samples.begin(), samples.end()), ++turn_));
}

void VoiceCallEngine::onDetectorError(const QString& message)
{
    if (!active_) return;
    qCWarning(lcVoiceCall).noquote() << "Detector error:" << message;
    setStatus(detectionError());
    Q_EMIT errorToast(detectionError());
}

void VoiceCallEngine::onMicrophoneFailed(const QString& message)
{
    if (!active_) return;
    qCWarning(lcVoiceCall).noquote() << "Microphone failed:" << message;
    stopListening(); // no new attempt until the call next returns to listening
    // Comes after stopListening(), whose own status update would replace the message.
    setStatus(message);
    Q_EMIT errorToast(message);
}

// ---- one turn ----------------------------------------------------------------------------

void VoiceCallEngine::handleProcessingError(quint64 turn)
{
    if (!live(turn)) return;
    backToListening(false);
}

QCoro::Task<void> VoiceCallEngine::processVoiceSamples(std::vector<double> samples, quint64 turn)
{
    QPointer<VoiceCallEngine> self(this);
    Json messages;
    try {
        auto recognized = deps_.backend->recognize(std::move(samples), api_);
        const QString text = co_await std::move(recognized);
        if (!self || !live(turn)) co_return;
        currentResponseText_.clear();
        // Has to be in the exchange before build(), which treats the last entry as the one being
        // answered. It stays there if the turn fails later, so the next request can still carry
        // it.
        exchange_.push_back(Json{{"role", "user"}, {"content", ss(text)}});
        if (!storage_) storage_ = std::make_unique<StorageService>();
        auto built = context_.build(exchange_, *storage_);
        messages = co_await std::move(built);
        if (!self || !live(turn)) co_return;
        if (state_ == CallState::thinking) {
            // Lowered with the move to answering, since processPlaybackState() ignores the end of
            // playback while it is set.
            processing_ = false;
            setState(CallState::answering);
            updateStatusText();
        }
        stopListening();
    } catch (const std::exception& e) {
        if (!self || !live(turn)) co_return;
        qCWarning(lcVoiceCall).noquote() << "Turn failed:" << e.what();
        Q_EMIT errorToast(tx("Speech recognition error: ", "语音识别出错，") + errorText(e));
        handleProcessingError(turn);
        co_return;
    }
    const bool stream = !(record_.contains("stream_enabled") && record_["stream_enabled"] == Json(false));
    if (stream) {
        co_await streamedReply(std::move(messages), turn);
    } else {
        AppErrorHandler::spawn(wholeReply(std::move(messages), turn));
    }
}

QCoro::Task<void> VoiceCallEngine::streamedReply(Json messages, quint64 turn)
{
    QPointer<VoiceCallEngine> self(this);
    // Sentences left from an earlier turn must not be spoken as part of this one.
    auto cleared = deps_.audio->clearQueue();
    co_await std::move(cleared);
    if (!self || !live(turn)) co_return;
    // Lowered only after the turn has proved current, so an interruption during the wait above is
    // not wiped out.
    interrupted_ = false;
    streaming_ = true;
    // Lets a coroutine that finishes late see whether streaming_ still belongs to it: a newer
    // stream may have raised it again.
    streamingTurn_ = turn;
    const QString filterType = jsonString(role_, "speech_content_filter", QStringLiteral("outside_brackets"));
    QString reply;
    std::optional<QString> failure;
    {
        // The messages are copied, not moved: a failed stream needs them again for the whole
        // reply. The enclosing block ends the stream before that request is made.
        AIChatStream stream = deps_.backend->streamReply(api_, messages, context_.temperature());
        auto it = co_await stream.begin();
        if (!self) co_return;
        while (it != stream.end()) {
            if (!live(turn) || interrupted_) break; // dropping the stream cancels the request
            const AIStreamEvent event = *it;
            if (event.isError()) {
                failure = event.error;
                break;
            }
            const QString sentence = event.chunk.content;
            // Collects the sentence as received, including parts the speech filter leaves out, for
            // the exchange.
            reply += sentence;
            // A sentence that fails to be filtered or synthesised is skipped and the stream goes
            // on; a playback failure is caught further in, after the text has been shown.
            try {
                const QString speakable = RoleTalkFilter::filterByType(sentence, filterType);
                if (speakable.trimmed().isEmpty()) {
                    qCDebug(lcVoiceCall) << "Sentence without speakable text skipped";
                } else {
                    int pats = 0;
                    const QString spoken = removePatTags(speakable, &pats);
                    // The desktop has no vibrator: the tags are only taken out of the speech.
                    auto synth = deps_.backend->synthesize(spoken, api_, role_);
                    const QString path = co_await std::move(synth);
                    if (!self) co_return;
                    if (!live(turn) || interrupted_) break;
                    currentResponseText_ = spoken;
                    Q_EMIT changed();
                    try {
                        auto queued = deps_.audio->enqueue(path);
                        co_await std::move(queued);
                    } catch (const std::exception& e) {
                        if (!self) co_return;
                        // The sentence stays on screen: the call goes on as text.
                        qCWarning(lcVoiceCall).noquote() << "Sentence not played:" << e.what();
                        if (active_) noteSoundProblem(errorText(e));
                    }
                    if (!self) co_return;
                }
            } catch (const std::exception& e) {
                if (!self) co_return;
                qCWarning(lcVoiceCall).noquote() << "Sentence skipped:" << e.what();
            }
            if (!live(turn) || interrupted_) break;
            co_await ++it;
            if (!self) co_return;
        }
    }
    if (!self) co_return;
    if (streamingTurn_ == turn) streaming_ = false;
    if (failure) {
        qCWarning(lcVoiceCall).noquote() << "Streamed reply failed:" << *failure;
        // Nothing of the broken stream is added to the exchange; the fallback asks for the
        // complete reply with the same messages.
        if (live(turn) && !interrupted_) {
            Q_EMIT infoToast(tx("Streaming API failed, trying to use non-streaming API", "流式API失败，尝试使用普通API"));
            co_await wholeReply(std::move(messages), turn);
        }
        co_return;
    }
    const bool abandoned = interrupted_ || turn != turn_;
    if (!abandoned && !reply.isEmpty()) exchange_.push_back(Json{{"role", "assistant"}, {"content", ss(ThinkTagFilter::filter(reply))}});
    if (abandoned) {
        // Reached when the flag is up but the turn has not changed; in a newer turn the text
        // belongs to that turn and is left alone.
        if (active_ && turn == turn_) {
            currentResponseText_.clear();
            Q_EMIT changed();
        }
        co_return;
    }
    // With items still queued nothing is scheduled: streaming_ is down by now, so the end of
    // playback reopens the microphone through processPlaybackState().
    if (!deps_.audio->hasQueuedItems() && active_ && state_ == CallState::answering) {
        later(500, [this, turn] {
            if (turn != turn_ || state_ != CallState::answering) return;
            backToListening(true);
        });
    }
}

QCoro::Task<void> VoiceCallEngine::wholeReply(Json messages, quint64 turn)
{
    QPointer<VoiceCallEngine> self(this);
    QString reply;
    try {
        auto call = deps_.backend->wholeReply(api_, messages, context_.temperature());
        reply = co_await std::move(call);
    } catch (const std::exception& e) {
        if (!self) co_return;
        qCWarning(lcVoiceCall).noquote() << "Whole reply failed:" << e.what();
        handleProcessingError(turn);
        co_return;
    }
    // An interrupted or hung-up turn keeps nothing of its late reply.
    if (!self || !live(turn)) co_return;
    const QString text = ThinkTagFilter::filter(reply);
    // Stored before synthesis, so later requests include the reply even if it cannot be spoken.
    exchange_.push_back(Json{{"role", "assistant"}, {"content", ss(text)}});
    // Tests the turn itself because it also runs from a timer, by when the call may have moved on.
    auto toListening = [this, turn] {
        if (live(turn) && state_ == CallState::answering) backToListening(false);
    };
    QString path;
    try {
        const QString speakable = RoleTalkFilter::filter(text, role_);
        if (speakable.trimmed().isEmpty()) {
            toListening();
            co_return;
        }
        auto synth = deps_.backend->synthesize(removePatTags(speakable), api_, role_);
        path = co_await std::move(synth);
    } catch (const std::exception& e) {
        if (!self) co_return;
        qCWarning(lcVoiceCall).noquote() << "Whole reply not synthesised:" << e.what();
        toListening();
        co_return;
    }
    if (!self || !live(turn)) co_return;
    try {
        // On success nothing here returns to listening; the player's state signal leads to that.
        // Only a failure schedules it.
        auto played = deps_.audio->play(path);
        co_await std::move(played);
    } catch (const std::exception& e) {
        if (!self) co_return;
        qCWarning(lcVoiceCall).noquote() << "Whole reply not played:" << e.what();
        if (live(turn) && state_ == CallState::answering) later(500, toListening);
    }
}

// ---- playback state ----------------------------------------------------------------------

void VoiceCallEngine::onPlayingState(bool playing)
{
    if (!active_) return;
    const qint64 now = deps_.timers->nowMs();
    // Take a first update at 0 ms: it is handled at once, one at 300 ms books a reading for 1100
    // ms, and one at 500 ms is dropped. The reading asks the player itself, so its state at that
    // moment counts and not the skipped updates.
    if (!lastPlaybackStateTime_ || now - *lastPlaybackStateTime_ >= 800) {
        lastPlaybackStateTime_ = now;
        processPlaybackState(playing);
        return;
    }
    // At most one fresh reading of the player for every burst of updates.
    if (recheckPending_) return;
    recheckPending_ = true;
    later(800, [this] {
        recheckPending_ = false;
        processPlaybackState(deps_.audio->isPlaying());
    });
}

void VoiceCallEngine::processPlaybackState(bool playing)
{
    // Ringing is the ringtone; after hang-up nothing may bring the call back.
    if (state_ == CallState::waiting || state_ == CallState::ended) return;
    if (playing) {
        lastPlayingTime_ = deps_.timers->nowMs();
        if (state_ != CallState::answering && !processing_) {
            setState(CallState::answering);
            updateStatusText();
        }
        // The microphone is closed while a reply plays, so the call does not take its own voice
        // for an utterance.
        if (listening_) stopListening();
        return;
    }
    if (state_ != CallState::answering || processing_) return;
    const quint64 turn = turn_;
    // Silence may be just the gap between two queued sentences, so the wait of one second is
    // followed by a fresh look at the queue, the state and the player.
    later(1000, [this, turn] {
        // A streamed reply brings the call back itself once its last sentence has played.
        if (streaming_ || turn != turn_) return;
        if (deps_.audio->hasQueuedItems()) return;
        if (state_ != CallState::answering || processing_ || deps_.audio->isPlaying()) return;
        const qint64 now = deps_.timers->nowMs();
        if (lastPlayingTime_ && now - *lastPlayingTime_ < 1500) return;
        lastPlaybackStateTime_ = now;
        backToListening(true);
    });
}
