#include "support/VoiceCallFakes.h"

#include "core/l10n/Tx.h"
#include "core/media/AudioService.h"
#include "core/voice/VoiceCallEngine.h"

#include <gtest/gtest.h>

namespace {
Json chatRecord(bool stream = true)
{
    Json r = {{"id", "call-chat"},
              {"role", {{"name", "Mira"}, {"language_params", "voice=a"}, {"speech_content_filter", "outside_brackets"}}}};
    if (!stream) r["stream_enabled"] = false;
    return r;
}

// The non-system part of a request.
QStringList exchangePart(const Json& messages)
{
    QStringList out;
    for (const Json& m : messages)
        if (m["role"] != "system") out << qs(m["role"].get<std::string>()) + QStringLiteral(":") + qs(m["content"].get<std::string>());
    return out;
}
} // namespace

class VoiceCallEngineTest : public ::testing::Test {
protected:
    void make(Json record = chatRecord(), std::function<std::unique_ptr<VoiceActivityDetector>()> detectors = {})
    {
        auto p = std::make_unique<ScriptedPlayer>();
        player = p.get();
        audio = std::make_unique<AudioService>(std::move(p));
        VoiceCallDeps deps;
        deps.backend = backend;
        deps.audio = audio.get();
        deps.timers = timers;
        deps.assetFolder = QStringLiteral("/assets-for-test");
        deps.detectors = detectors ? detectors : [this]() -> std::unique_ptr<VoiceActivityDetector> {
            auto d = std::make_unique<ScriptedDetector>();
            detector = d.get();
            return d;
        };
        engine = std::make_unique<VoiceCallEngine>(record, Json{{"speechModel", "tts"}, {"asrModel", "asr"}}, deps);
        engine->open();
    }
    void answerCall()
    {
        engine->answer();
        timers->advance(600);
        ASSERT_EQ(engine->state(), CallState::listening);
        ASSERT_TRUE(detector->listening());
    }
    void speak()
    {
        Q_EMIT detector->speechEnd(QVector<float>(1600, 0.2f));
        ScriptedPlayer::settle();
    }
    // Every file queued so far plays to its end, one after another.
    void playOut()
    {
        for (int guard = 0; guard < 20 && player->playing(); ++guard) player->finish();
    }
    void TearDown() override
    {
        for (Gate* g : {&gateA, &gateB}) if (!g->isOpen) g->open();
        engine.reset();
        timers->advance(5000);
    }

    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    ScriptedPlayer* player = nullptr;
    ScriptedDetector* detector = nullptr;
    std::unique_ptr<AudioService> audio;
    std::unique_ptr<VoiceCallEngine> engine;
    Gate gateA, gateB;
};

TEST_F(VoiceCallEngineTest, RingsSilentlyThenAnswerStopsTheRingtoneAndListensWithTheCallsSettings)
{
    make();
    EXPECT_EQ(engine->state(), CallState::waiting);
    EXPECT_EQ(engine->statusText(), QString()); // the status line is empty while it rings
    engine->playRingtone();
    ASSERT_EQ(player->starts.size(), 1u);
    EXPECT_TRUE(player->starts[0].loop);
    EXPECT_DOUBLE_EQ(player->starts[0].volume, 0.7);
    EXPECT_TRUE(player->starts[0].path.endsWith(QLatin1String("ringtone.wav")));

    engine->answer();
    EXPECT_TRUE(engine->isProcessing());
    EXPECT_EQ(engine->statusText(), QStringLiteral("Connecting..."));
    EXPECT_FALSE(player->playing());
    timers->advance(499);
    EXPECT_EQ(engine->state(), CallState::waiting);
    timers->advance(60);
    EXPECT_EQ(engine->state(), CallState::listening);
    EXPECT_FALSE(engine->isProcessing());
    EXPECT_EQ(engine->statusText(), QStringLiteral("Listening..."));
    ASSERT_TRUE(detector->listening());
    EXPECT_EQ(detector->lastSettings.frameSize, 1536);
    EXPECT_EQ(detector->lastSettings.redemptionFrameCount, 8);
    EXPECT_EQ(detector->lastAssets, QStringLiteral("/assets-for-test"));
}

TEST_F(VoiceCallEngineTest, TwoStreamedTurnsSpeakEverySentenceAndCarryTheExchange)
{
    make();
    answerCall();
    backend->recognized = {QStringLiteral("Hello"), QStringLiteral("Tell me more")};
    backend->sentences = {QStringLiteral("Hi there! "), QStringLiteral("(smiles) Nice to hear you.")};
    speak();
    EXPECT_EQ(engine->state(), CallState::answering);
    EXPECT_FALSE(detector->listening());
    ASSERT_EQ(backend->synthesized.size(), 1);
    EXPECT_EQ(backend->synthesized[0].trimmed(), QStringLiteral("Hi there!"));
    EXPECT_EQ(engine->currentResponseText().trimmed(), QStringLiteral("Hi there!"));
    player->finish();
    // The aside in brackets is not spoken.
    ASSERT_EQ(backend->synthesized.size(), 2);
    EXPECT_EQ(backend->synthesized[1].trimmed(), QStringLiteral("Nice to hear you."));
    player->finish();
    timers->advance(600);
    EXPECT_EQ(engine->state(), CallState::listening);
    EXPECT_TRUE(detector->listening());
    EXPECT_EQ(engine->currentResponseText(), QString());

    speak();
    playOut();
    timers->advance(600);
    ASSERT_EQ(backend->streamRequests.size(), 2u);
    EXPECT_EQ(exchangePart(backend->streamRequests[0]), QStringList{QStringLiteral("user:Hello")});
    EXPECT_EQ(exchangePart(backend->streamRequests[1]),
              (QStringList{QStringLiteral("user:Hello"), QStringLiteral("assistant:Hi there! (smiles) Nice to hear you."),
                           QStringLiteral("user:Tell me more")}));
    EXPECT_EQ(engine->exchange().size(), 4u);
    EXPECT_EQ(engine->state(), CallState::listening);
}

TEST_F(VoiceCallEngineTest, InterruptWhileStreamingKeepsTheUtteranceUnansweredForTheNextTurn)
{
    make();
    answerCall();
    backend->recognized = {QStringLiteral("First"), QStringLiteral("Second")};
    backend->sentences = {QStringLiteral("One. "), QStringLiteral("Two. "), QStringLiteral("Three.")};
    backend->gateBeforeSentence = 1;
    backend->streamGate = &gateA;
    speak();
    ASSERT_TRUE(engine->canInterrupt());
    engine->interrupt();
    ScriptedPlayer::settle();
    EXPECT_TRUE(engine->isProcessing());
    EXPECT_FALSE(player->playing());
    EXPECT_FALSE(audio->hasQueuedItems());
    gateA.open();
    ScriptedPlayer::settle(); // the model goes on sending: nothing more is spoken
    timers->advance(600);
    ASSERT_EQ(backend->synthesized.size(), 1);
    EXPECT_EQ(backend->synthesized[0].trimmed(), QStringLiteral("One."));
    EXPECT_EQ(engine->state(), CallState::listening);
    EXPECT_FALSE(engine->isProcessing());
    EXPECT_EQ(engine->currentResponseText(), QString());
    ASSERT_EQ(engine->exchange().size(), 1u);

    backend->gateBeforeSentence = -1;
    backend->sentences = {QStringLiteral("Answer.")};
    speak();
    ASSERT_EQ(backend->streamRequests.size(), 2u);
    EXPECT_EQ(exchangePart(backend->streamRequests[1]), (QStringList{QStringLiteral("user:First"), QStringLiteral("user:Second")}));
}

TEST_F(VoiceCallEngineTest, ASentenceBeingSynthesisedWhenInterruptedIsNeverQueued)
{
    make();
    answerCall();
    backend->recognized = {QStringLiteral("Go")};
    backend->sentences = {QStringLiteral("Late sentence.")};
    backend->synthesisGate = &gateA;
    speak();
    engine->interrupt();
    ScriptedPlayer::settle();
    gateA.open();
    ScriptedPlayer::settle();
    timers->advance(600);
    EXPECT_TRUE(player->starts.empty());
    EXPECT_EQ(engine->exchange().size(), 1u);
    EXPECT_EQ(engine->state(), CallState::listening);
}

TEST_F(VoiceCallEngineTest, AnInterruptedWholeReplyIsNeitherAddedNorPlayed)
{
    make(chatRecord(false));
    answerCall();
    backend->recognized = {QStringLiteral("Hi"), QStringLiteral("Again")};
    backend->wholeGate = &gateA;
    speak();
    ASSERT_EQ(engine->state(), CallState::answering);
    engine->interrupt();
    ScriptedPlayer::settle();
    timers->advance(600);
    ASSERT_EQ(engine->state(), CallState::listening);
    gateA.open();
    ScriptedPlayer::settle(); // the reply of the abandoned turn arrives late
    timers->advance(100);
    EXPECT_TRUE(player->starts.empty());
    EXPECT_TRUE(backend->synthesized.isEmpty());
    EXPECT_EQ(engine->exchange().size(), 1u);
    EXPECT_EQ(engine->state(), CallState::listening);
}

TEST_F(VoiceCallEngineTest, AWholeReplyIsPlayedUnseenAndThePlayerBringsTheCallBack)
{
    make(chatRecord(false));
    answerCall();
    backend->recognized = {QStringLiteral("Hi")};
    backend->whole = QStringLiteral("<think>plan</think>Hello <pat/>friend.");
    speak();
    ASSERT_EQ(player->starts.size(), 1u);
    EXPECT_DOUBLE_EQ(player->starts[0].volume, 1.0);
    EXPECT_EQ(backend->synthesized, QStringList{QStringLiteral("Hello friend.")});
    EXPECT_EQ(engine->currentResponseText(), QString()); // never shown
    ASSERT_EQ(engine->exchange().size(), 2u);
    EXPECT_EQ(engine->exchange()[1]["content"], "Hello <pat/>friend.");
    timers->advance(3000); // a long file
    EXPECT_EQ(engine->state(), CallState::answering);
    player->finish();
    timers->advance(900);
    EXPECT_EQ(engine->state(), CallState::answering); // not before a second has passed
    timers->advance(1500);
    EXPECT_EQ(engine->state(), CallState::listening);
    EXPECT_TRUE(detector->listening());
}

TEST_F(VoiceCallEngineTest, SpeechEndWithoutSamplesListensAgain)
{
    make();
    answerCall();
    const int starts = detector->startCount;
    Q_EMIT detector->speechEnd(QVector<float>());
    timers->advance(100);
    EXPECT_EQ(engine->state(), CallState::listening);
    EXPECT_FALSE(engine->isProcessing());
    EXPECT_TRUE(detector->listening());
    EXPECT_EQ(detector->startCount, starts + 1);
    EXPECT_TRUE(engine->exchange().empty());
}

TEST_F(VoiceCallEngineTest, HangUpEndsTheCallInEveryState)
{
    enum class At { waiting, listening, thinking, answering };
    for (At at : {At::waiting, At::listening, At::thinking, At::answering}) {
        SCOPED_TRACE(int(at));
        backend = std::make_shared<ScriptedBackend>();
        Gate recognition;
        make();
        engine->playRingtone();
        if (at != At::waiting) answerCall();
        if (at == At::thinking) backend->recognitionGate = &recognition;
        backend->recognized = {QStringLiteral("Words")};
        backend->sentences = {QStringLiteral("Spoken. "), QStringLiteral("More.")};
        if (at == At::thinking || at == At::answering) speak();
        ASSERT_EQ(engine->state() == CallState::thinking, at == At::thinking);
        int closing = 0;
        QObject::connect(engine.get(), &VoiceCallEngine::closeRequested, [&closing] { ++closing; });
        ASSERT_TRUE(engine->canHangUp());
        engine->hangup();
        EXPECT_EQ(engine->state(), CallState::ended);
        EXPECT_EQ(engine->statusText(), QStringLiteral("Call ended"));
        EXPECT_FALSE(player->playing());
        EXPECT_FALSE(detector && detector->listening());
        recognition.open(); // a late recognition finds the call over
        timers->advance(600);
        EXPECT_EQ(closing, 1);
        EXPECT_EQ(engine->state(), CallState::ended);
        EXPECT_FALSE(detector && detector->listening());
        EXPECT_LE(backend->synthesized.size(), 1);
        engine.reset();
        detector = nullptr;
    }
}

// The player keeps reporting for a while after a hang-up (a stop is not instant, a file may
// still be finishing): neither a report handled at once nor one deferred by the debounce, nor
// one long after, may bring the call back to "answering".
TEST_F(VoiceCallEngineTest, NoPlayerReportAfterHangUpBringsTheCallBack)
{
    enum class At { listening, answering };
    struct Report {
        int afterMs; // since the hang-up (or the report before)
        bool playing;
    };
    const std::vector<std::vector<Report>> bursts = {
        {{0, true}},                           // at once: the debounce passes it straight on
        {{0, true}, {100, true}},              // a burst: the second is read again 800 ms later
        {{0, false}, {300, true}, {100, true}},
        {{2000, true}},                        // long after
    };
    for (At at : {At::listening, At::answering})
        for (size_t b = 0; b < bursts.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "state " << int(at) << ", burst " << b);
            backend = std::make_shared<ScriptedBackend>();
            make();
            answerCall();
            if (at == At::answering) {
                backend->recognized = {QStringLiteral("Words")};
                backend->sentences = {QStringLiteral("Spoken. "), QStringLiteral("More.")};
                speak();
                ASSERT_EQ(engine->state(), CallState::answering);
            }
            engine->hangup();
            ASSERT_EQ(engine->state(), CallState::ended);
            for (const Report& r : bursts[b]) {
                timers->advance(r.afterMs);
                player->report(r.playing);
                EXPECT_EQ(engine->state(), CallState::ended);
            }
            timers->advance(3000);
            EXPECT_EQ(engine->state(), CallState::ended);
            EXPECT_EQ(engine->statusText(), QStringLiteral("Call ended"));
            EXPECT_FALSE(detector->listening());
            engine.reset();
            detector = nullptr;
        }
}

TEST_F(VoiceCallEngineTest, ResultsArrivingAfterTheCallIsGoneTouchNothing)
{
    make();
    answerCall();
    backend->recognized = {QStringLiteral("Hello")};
    backend->recognitionGate = &gateA;
    backend->sentences = {QStringLiteral("Reply.")};
    speak();
    engine.reset(); // the page closed mid-turn
    gateA.open();
    ScriptedPlayer::settle();
    timers->advance(2000);
    EXPECT_TRUE(backend->streamRequests.empty());
    EXPECT_TRUE(player->starts.empty());
}

TEST_F(VoiceCallEngineTest, SentencesWithNothingToSpeakQueueNothingAndTheCallListensAgain)
{
    make();
    answerCall();
    backend->recognized = {QStringLiteral("Hi")};
    backend->sentences = {QStringLiteral("(waves)"), QStringLiteral("<pat/>")};
    speak();
    EXPECT_TRUE(player->starts.empty());
    EXPECT_EQ(engine->currentResponseText(), QString());
    timers->advance(499);
    EXPECT_EQ(engine->state(), CallState::answering);
    timers->advance(100);
    EXPECT_EQ(engine->state(), CallState::listening);
    ASSERT_EQ(engine->exchange().size(), 2u);
    EXPECT_EQ(engine->exchange()[1]["content"], "(waves)<pat/>");
}

TEST_F(VoiceCallEngineTest, AFailedStreamFallsBackToTheWholeReplyWithTheSameMessages)
{
    make();
    QStringList info;
    QObject::connect(engine.get(), &VoiceCallEngine::infoToast, [&info](const QString& t) { info << t; });
    answerCall();
    backend->recognized = {QStringLiteral("Hi")};
    backend->sentences = {};
    backend->streamFailure = QStringLiteral("Stream message error: 500");
    speak();
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info[0], QStringLiteral("Streaming API failed, trying to use non-streaming API"));
    ASSERT_EQ(backend->wholeRequests.size(), 1u);
    EXPECT_EQ(backend->wholeRequests[0], backend->streamRequests[0]);
    EXPECT_EQ(player->starts.size(), 1u);
}

TEST_F(VoiceCallEngineTest, FailedRecognitionToastsInChineseAndListensAgain)
{
    make();
    QStringList errors;
    QObject::connect(engine.get(), &VoiceCallEngine::errorToast, [&errors](const QString& t) { errors << t; });
    answerCall();
    backend->recognized = {};
    speak();
    timers->advance(100);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("Speech recognition error: recognition refused"));
    EXPECT_EQ(engine->state(), CallState::listening);
    EXPECT_TRUE(detector->listening());
    EXPECT_TRUE(engine->exchange().empty());
}

TEST_F(VoiceCallEngineTest, AnEmptyUtteranceMakesATurnWithoutGoingIntoTheRequest)
{
    make();
    answerCall();
    backend->recognized = {QString()};
    backend->sentences = {QStringLiteral("Pardon?")};
    speak();
    ASSERT_EQ(backend->streamRequests.size(), 1u);
    EXPECT_TRUE(exchangePart(backend->streamRequests[0]).isEmpty());
    ASSERT_GE(engine->exchange().size(), 1u);
    EXPECT_EQ(engine->exchange()[0]["content"], "");
}

TEST_F(VoiceCallEngineTest, DetectorFailuresShowTheirStatus)
{
    struct Case {
        const char* why;
        bool created;
        bool startFails;
        QString status;
    } cases[] = {
        {"undefined OrtGetApiBase", false, false,
         QStringLiteral("VAD voice detection is not available in the current environment, possibly due to App Store version restrictions")},
        {"symbol not found: x", false, false,
         QStringLiteral("VAD voice detection is not available in the current environment, possibly due to App Store version restrictions")},
        {"model file missing", false, false, QStringLiteral("VAD voice detection initialization failed")},
        {"", true, true, QStringLiteral("Voice detection error, please try again")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.created) {
            make(chatRecord(), [this, &c]() -> std::unique_ptr<VoiceActivityDetector> {
                auto d = std::make_unique<ScriptedDetector>();
                d->failStart = c.startFails;
                detector = d.get();
                return d;
            });
        } else {
            const std::string why = c.why;
            make(chatRecord(), [why]() -> std::unique_ptr<VoiceActivityDetector> { throw std::runtime_error(why); });
            EXPECT_EQ(engine->statusText(), c.status);
        }
        engine->answer();
        timers->advance(600);
        EXPECT_EQ(engine->state(), CallState::listening);
        EXPECT_FALSE(engine->isListening());
        EXPECT_EQ(engine->statusText(), QStringLiteral("Voice detection error, please try again"));
        EXPECT_TRUE(engine->canHangUp());
        engine.reset();
        detector = nullptr;
    }
}

TEST_F(VoiceCallEngineTest, ADetectorErrorToastsAndKeepsTheState)
{
    make();
    QStringList errors;
    QObject::connect(engine.get(), &VoiceCallEngine::errorToast, [&errors](const QString& t) { errors << t; });
    answerCall();
    Q_EMIT detector->error(QStringLiteral("overrun"));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(engine->statusText(), QStringLiteral("Voice detection error, please try again"));
    EXPECT_EQ(engine->state(), CallState::listening);
    EXPECT_TRUE(engine->isListening());
}

TEST_F(VoiceCallEngineTest, AMissingMicrophoneIsNamedWhileOtherStartFailuresStayADetectionError)
{
    struct Case {
        const char* what;
        QString microphoneMissing;
        bool startFails;
        QString status;
    } cases[] = {
        {"no microphone", QStringLiteral("No microphone is available"), false, QStringLiteral("No microphone is available")},
        {"microphone not opened", QStringLiteral("The microphone cannot be started: the microphone cannot be opened"), false,
         QStringLiteral("The microphone cannot be started: the microphone cannot be opened")},
        {"detection itself", QString(), true, QStringLiteral("Voice detection error, please try again")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(chatRecord(), [this, &c]() -> std::unique_ptr<VoiceActivityDetector> {
            auto d = std::make_unique<ScriptedDetector>();
            d->microphoneMissing = c.microphoneMissing;
            d->failStart = c.startFails;
            detector = d.get();
            return d;
        });
        engine->answer();
        timers->advance(600);
        EXPECT_EQ(engine->state(), CallState::listening);
        EXPECT_FALSE(engine->isListening());
        EXPECT_EQ(engine->statusText(), c.status);
        EXPECT_TRUE(engine->canHangUp());
        engine.reset();
        detector = nullptr;
    }
}

TEST_F(VoiceCallEngineTest, AMicrophoneThatStopsSaysSoAndIsNotListenedToAnyMore)
{
    make();
    QStringList errors;
    QObject::connect(engine.get(), &VoiceCallEngine::errorToast, [&errors](const QString& t) { errors << t; });
    answerCall();
    const QString why = QStringLiteral("The microphone stopped: the microphone stopped delivering sound");
    Q_EMIT detector->microphoneFailed(why);
    EXPECT_EQ(engine->statusText(), why);
    EXPECT_EQ(errors, QStringList{why});
    EXPECT_FALSE(engine->isListening());
    EXPECT_FALSE(detector->listening());
    EXPECT_EQ(engine->state(), CallState::listening);
}

TEST_F(VoiceCallEngineTest, WithoutSoundTheCallSaysWhyAndGoesOnInText)
{
    struct Case {
        const char* what;
        bool startFails;       // the player refuses every file
        QString failsWhileRinging; // or gives up on the ringtone once it rings
        QString problem;
    } cases[] = {
        {"no output device", true, QString(), QStringLiteral("Sound cannot be played: no audio device")},
        {"output lost", false, QStringLiteral("output lost"), QStringLiteral("Sound cannot be played: output lost")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        player->failStart = c.startFails;
        EXPECT_EQ(engine->soundProblem(), QString());
        engine->playRingtone();
        ScriptedPlayer::settle();
        if (!c.failsWhileRinging.isEmpty()) {
            EXPECT_EQ(engine->soundProblem(), QString()); // it rings
            player->fail(c.failsWhileRinging);
        }
        EXPECT_EQ(engine->soundProblem(), c.problem);
        EXPECT_EQ(engine->statusText(), QString()); // the status line is still the call's
        answerCall();
        if (c.startFails) {
            // A reply that cannot be heard is still shown and kept, and the call listens again.
            backend->recognized = {QStringLiteral("Hello")};
            backend->sentences = {QStringLiteral("Hi there!")};
            speak();
            EXPECT_EQ(engine->currentResponseText().trimmed(), QStringLiteral("Hi there!"));
            timers->advance(600);
            EXPECT_EQ(engine->state(), CallState::listening);
            EXPECT_TRUE(detector->listening());
            ASSERT_EQ(engine->exchange().size(), 2u);
            EXPECT_EQ(engine->exchange()[1]["content"], "Hi there!");
            EXPECT_EQ(engine->soundProblem(), c.problem);
        }
        engine.reset();
        detector = nullptr;
    }
}

TEST_F(VoiceCallEngineTest, SpeechStartWhileAnsweringStopsPlaybackWithoutAChangeOfState)
{
    make();
    answerCall();
    backend->recognized = {QStringLiteral("Hi")};
    backend->sentences = {QStringLiteral("A long sentence. "), QStringLiteral("Next one.")};
    speak();
    ASSERT_TRUE(player->playing());
    const int stops = player->stops;
    Q_EMIT detector->speechStart();
    ScriptedPlayer::settle();
    EXPECT_GT(player->stops, stops);
    // The sentence cut short is gone; the reply goes on with the next one.
    ASSERT_EQ(player->starts.size(), 2u);
    EXPECT_NE(player->starts[1].path, player->starts[0].path);
    EXPECT_EQ(engine->state(), CallState::answering);
    EXPECT_EQ(engine->statusText(), QStringLiteral("Listening..."));
}

TEST(VoiceCallPatTags, RemovesEveryFormAndCountsThem)
{
    struct Case {
        QString in;
        QString out;
        int count;
    } cases[] = {
        {QStringLiteral("Hi<pat/><pat/>"), QStringLiteral("Hi"), 2},
        {QStringLiteral("Hi <PAT />"), QStringLiteral("Hi "), 1},
        {QStringLiteral("<Pat>there"), QStringLiteral("there"), 1},
        {QStringLiteral("<pat/>"), QString(), 1},
        {QStringLiteral("<patting/> no tag"), QStringLiteral("<patting/> no tag"), 0},
    };
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_EQ(VoiceCallEngine::removePatTags(c.in, &n), c.out) << c.in.toStdString();
        EXPECT_EQ(n, c.count) << c.in.toStdString();
    }
}

TEST(VoiceCallStatus, FollowsTheUiLanguage)
{
    EXPECT_EQ(VoiceCallEngine::statusFor(CallState::thinking), QStringLiteral("Thinking..."));
    UiLanguage::setChinese(true);
    EXPECT_EQ(VoiceCallEngine::statusFor(CallState::thinking), QStringLiteral("正在思考..."));
    EXPECT_EQ(VoiceCallEngine::statusFor(CallState::ended), QStringLiteral("通话结束"));
}
