#include "ui/media/MediaFeature.h"

#include "core/media/TtsService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/media/BackgroundVideo.h"
#include "ui/media/MediaAudioFilePlayer.h"
#include "ui/media/MediaSpeechPlayer.h"
#include "ui/media/MicrophoneVoiceActivityDetector.h"
#include "ui/media/VoiceCallPage.h"

#include <QPointer>

namespace {
// The chat screen's standing or talking video, a BackgroundVideo with the role's picture as
// its fallback.
class ChatScreenVideo : public ChatVideoView {
public:
    ChatScreenVideo(const QString& source, const QString& fallback, double opacity, QWidget* parent)
        : video_(new BackgroundVideo(parent))
    {
        video_->setObjectName(QStringLiteral("backgroundVideo"));
        video_->setAttribute(Qt::WA_TransparentForMouseEvents);
        video_->setFallbackImage(fallback);
        video_->setOpacity(opacity);
        video_->setSource(source);
    }
    ~ChatScreenVideo() override { delete video_.data(); }
    QWidget* widget() override { return video_; }
    void play() override
    {
        if (video_) video_->play();
    }
    void pause() override
    {
        if (video_) video_->pause();
    }
    void stop() override
    {
        if (video_) video_->stop();
    }

private:
    QPointer<BackgroundVideo> video_;
};
}

void MediaFeature::chooseBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

void MediaFeature::install()
{
    chooseBackend();
    SpeechPlayers::setFactory([] { return std::unique_ptr<SpeechPlayer>(new MediaSpeechPlayer); });
    AudioFilePlayers::setFactory([] { return std::unique_ptr<AudioFilePlayer>(new MediaAudioFilePlayer); });
    TtsService::installAsSpeechAudio();
    ChatDetailPage::setVideoFactory([](const QString& source, const QString& fallback, double opacity, QWidget* parent) {
        return std::unique_ptr<ChatVideoView>(new ChatScreenVideo(source, fallback, opacity, parent));
    });
    VoiceActivityDetectors::setFactory(
        [] { return std::unique_ptr<VoiceActivityDetector>(new MicrophoneVoiceActivityDetector); });
    // The chat screen's "voice" action (its menu entry and app-bar button) opens the call.
    ChatDetailPage::setSidePage(QStringLiteral("voice"), [](ChatDetailPage& screen) -> QWidget* {
        const Json& record = screen.chatRecord();
        return new VoiceCallPage(record, record.is_object() ? record.value("api", Json::object()) : Json::object());
    });
}
