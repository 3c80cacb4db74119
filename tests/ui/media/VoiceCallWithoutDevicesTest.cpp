// The call page on the real players and microphone of a machine with no sound devices: the
// private sound server of tests/support/with-pulse.sh with its sinks and its source taken away.
#include "core/common/AppPaths.h"
#include "core/l10n/Tx.h"
#include "core/media/AudioService.h"
#include "support/NavigatorFixture.h"
#include "support/TaskRunner.h"
#include "support/VoiceCallFakes.h"
#include "ui/media/MediaFeature.h"
#include "ui/media/VoiceCallPage.h"
#include "ui/media/multimedia/MediaAudioFilePlayer.h"
#include "ui/media/multimedia/MicrophoneVoiceActivityDetector.h"

#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QToolButton>
#include <gtest/gtest.h>
#include <optional>

namespace {
[[maybe_unused]] const bool kBackendChosen = [] {
    MediaFeature::chooseBackend();
    return true;
}();

// pactl's output, or nullopt when it failed; `why` gets what it said. A loaded machine may keep
// it waiting for the server far longer than an idle one.
std::optional<QString> pactl(const QStringList& args, QString* why = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("pactl"), args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QString out = QString::fromUtf8(p.readAll());
    if (ok) return out;
    if (why) *why = out;
    return std::nullopt;
}

bool loaded(const char* module)
{
    const std::optional<QString> list = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    return list && list->contains(QLatin1String(module));
}
} // namespace

class VoiceCallWithoutDevices : public NavigatorFixture {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KIVEL_PULSE_MIC_SINK")) << "run under tests/support/with-pulse.sh";
        NavigatorFixture::SetUp();
        // The sink that stands in for a missing one goes first, or it would come back.
        for (const char* module : {"module-always-sink", "module-remap-source", "module-null-sink"}) {
            ASSERT_TRUE(waitUntil([&] { return loaded(module); }, 30000)) << module << " was never loaded";
            QString why;
            ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QString::fromLatin1(module)}, &why)) << module << ": " << why.toStdString();
            ASSERT_FALSE(loaded(module)) << module;
        }
        ASSERT_TRUE(waitUntil([] { return QMediaDevices::audioOutputs().isEmpty() && QMediaDevices::audioInputs().isEmpty(); }, 30000))
            << "the sound server still offers devices";
    }
    void TearDown() override
    {
        UiLanguage::setChinese(false);
        NavigatorFixture::TearDown();
    }
    VoiceCallPage* open()
    {
        VoiceCallDeps deps;
        deps.backend = backend;
        deps.audio = &audio;
        deps.timers = timers;
        deps.detectors = [] { return std::make_unique<MicrophoneVoiceActivityDetector>(); };
        auto* page = new VoiceCallPage(Json{{"role", {{"name", "Mira"}}}}, Json::object(), deps);
        pushed.push_back(std::make_unique<QCoro::Task<QVariant>>(nav->push(page)));
        QCoreApplication::processEvents();
        return page;
    }
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    AudioService audio{std::make_unique<MediaAudioFilePlayer>()};
    std::vector<std::unique_ptr<QCoro::Task<QVariant>>> pushed;
};

TEST_F(VoiceCallWithoutDevices, TheCallSaysThatItCannotBeHeardNorHearAndStillGoesOn)
{
    struct Case {
        bool chinese;
        QString sound, microphone;
    } cases[] = {
        {false, QStringLiteral("Sound cannot be played: No audio output device"), QStringLiteral("No microphone is available")},
        {true, QStringLiteral("无法播放声音：没有音频输出设备"), QStringLiteral("没有可用的麦克风")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chinese ? "Chinese" : "English");
        UiLanguage::setChinese(c.chinese);
        QPointer<VoiceCallPage> page = open();
        // The ringtone is tried once the page is on screen.
        ASSERT_TRUE(waitUntil([&] { return page->soundProblemLabel()->isVisibleTo(page); }, 3000));
        EXPECT_EQ(page->soundProblemLabel()->text(), c.sound);
        EXPECT_FALSE(page->statusLabel()->isVisibleTo(page)); // nothing else to say while it rings

        page->answerButton()->click();
        timers->advance(600);
        EXPECT_EQ(page->engine()->state(), CallState::listening);
        EXPECT_FALSE(page->engine()->isListening());
        EXPECT_EQ(page->statusLabel()->text(), c.microphone);
        EXPECT_EQ(page->soundProblemLabel()->text(), c.sound);
        EXPECT_TRUE(page->hangUpButton()->isEnabled());
        page->hangUpButton()->click();
        timers->advance(600);
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return page.isNull();
        }, 2000));
    }
}
