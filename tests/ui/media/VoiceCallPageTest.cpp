// The call page over a scripted call: what it shows in each state and that hanging up closes it.
#include "core/media/AudioService.h"
#include "support/NavigatorFixture.h"
#include "support/ScriptedAudioPlayer.h"
#include "support/TaskRunner.h"
#include "support/VoiceCallFakes.h"
#include "ui/media/VoiceCallPage.h"

#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

// Runs the call page with its outside parts replaced: a scripted backend, a scripted player, a
// scripted detector and a clock moved by hand. open() wires these into VoiceCallDeps and pushes
// the page, which starts the ringtone. A test then clicks buttons or emits detector signals, moves
// the clock, and reads the labels and buttons. Scripted answers must be set before the speech that
// asks for them.
class VoiceCallPageTest : public NavigatorFixture {
protected:
    VoiceCallPage* open(Json record)
    {
        VoiceCallDeps deps;
        deps.backend = backend;
        deps.audio = &audio;
        deps.timers = timers;
        // The factory hands the detector over to the call and keeps only a raw pointer, so
        // `detector` is null until the call asks for one and dangles once the call is gone.
        deps.detectors = [this]() -> std::unique_ptr<VoiceActivityDetector> {
            auto d = std::make_unique<ScriptedDetector>();
            detector = d.get();
            return d;
        };
        auto* page = new VoiceCallPage(std::move(record), Json::object(), deps);
        pushed = std::make_unique<QCoro::Task<QVariant>>(nav->push(page));
        // Lets the pushed page appear, which is what starts the ringtone.
        QCoreApplication::processEvents();
        return page;
    }
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    // Declared before `audio`, whose initializer takes ownership of it; swapping the two would
    // pass on an unset pointer.
    ScriptedPlayer* player = new ScriptedPlayer;
    AudioService audio{std::unique_ptr<AudioFilePlayer>(player)};
    ScriptedDetector* detector = nullptr;
    std::unique_ptr<QCoro::Task<QVariant>> pushed;
};

TEST_F(VoiceCallPageTest, ShowsTheButtonsOfEachStateAndTheSentenceBeingSpoken)
{
    QPointer<VoiceCallPage> page = open(Json{{"role", {{"name", "Mira"}}}});
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("voiceCallName"))->text(), QStringLiteral("Mira"));
    EXPECT_TRUE(page->answerButton()->isVisibleTo(page));
    EXPECT_FALSE(page->interruptButton()->isVisibleTo(page));
    EXPECT_TRUE(page->hangUpButton()->isEnabled());
    ASSERT_EQ(player->starts.size(), 1u); // the ringtone once the page is on screen
    EXPECT_TRUE(player->starts[0].loop);

    page->answerButton()->click();
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("Connecting..."));
    EXPECT_FALSE(page->answerButton()->isEnabled());
    timers->advance(600);
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("Listening..."));
    EXPECT_FALSE(page->answerButton()->isVisibleTo(page));

    backend->recognized = {QStringLiteral("Hi")};
    backend->sentences = {QStringLiteral("Hello & welcome!")};
    // One utterance of 800 samples; its recognized text and the reply were scripted just above,
    // since the engine asks for them from here on.
    Q_EMIT detector->speechEnd(QVector<float>(800, 0.1f));
    ScriptedPlayer::settle();
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("Answering..."));
    EXPECT_TRUE(page->interruptButton()->isVisibleTo(page));
    EXPECT_TRUE(page->interruptButton()->isEnabled());
    // The label holds markup, so the ampersand of the sentence must appear escaped.
    EXPECT_TRUE(page->replyLabel()->text().contains(QStringLiteral("Hello &amp; welcome!")));

    page->interruptButton()->click();
    ScriptedPlayer::settle();
    EXPECT_FALSE(page->interruptButton()->isEnabled());
    timers->advance(600);
    EXPECT_EQ(page->replyLabel()->text(), QString());
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("Listening..."));

    int closing = 0;
    // Connected before the click so that no request is missed; the count also catches a second
    // one.
    QObject::connect(page->engine(), &VoiceCallEngine::closeRequested, [&closing] { ++closing; });
    page->hangUpButton()->click();
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("Call ended"));
    timers->advance(600);
    EXPECT_EQ(closing, 1);
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page.isNull();
    }, 2000));
}

TEST_F(VoiceCallPageTest, LeavingThePageEndsTheCallAtOnce)
{
    QPointer<VoiceCallPage> page = open(Json{{"role", {{"name", "Mira"}}}});
    page->engine()->answer();
    timers->advance(600);
    ASSERT_TRUE(detector->listening());
    // A guarded pointer is taken while the detector still lives, as the raw one cannot tell that
    // it was destroyed.
    QPointer<ScriptedDetector> mic(detector);
    Navigator::leave(page);
    ASSERT_TRUE(waitUntil([&] { return page.isNull(); }, 2000));
    EXPECT_TRUE(mic.isNull()); // the detector went with the call
    EXPECT_FALSE(player->playing());
}
