#include "ui/media/MediaFeature.h"

#include "core/media/TtsService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/media/MediaAudioFilePlayer.h"
#include "ui/media/MediaSpeechPlayer.h"
#include "ui/media/MicrophoneVoiceActivityDetector.h"
#include "ui/media/VoiceCallPage.h"

void MediaFeature::install()
{
    SpeechPlayers::setFactory([] { return std::unique_ptr<SpeechPlayer>(new MediaSpeechPlayer); });
    AudioFilePlayers::setFactory([] { return std::unique_ptr<AudioFilePlayer>(new MediaAudioFilePlayer); });
    TtsService::installAsSpeechAudio();
    // The chat screen's "voice" action (its menu entry and app-bar button) opens the call.
    ChatDetailPage::setSidePage(QStringLiteral("voice"), [](ChatDetailPage& screen) -> QWidget* {
        const Json& record = screen.chatRecord();
        return new VoiceCallPage(record, record.is_object() ? record.value("api", Json::object()) : Json::object());
    });
    VoiceActivityDetectors::setFactory(
        [] { return std::unique_ptr<VoiceActivityDetector>(new MicrophoneVoiceActivityDetector); });
}
