// The media module: what runs on Qt Multimedia. Nothing links it; MediaFeature loads it the
// first time a player, a video or the microphone is asked for, and it hands its makers over
// as it loads.
#include "ui/media/MediaFeature.h"
#include "ui/media/multimedia/BackgroundVideo.h"
#include "ui/media/multimedia/MediaAudioFilePlayer.h"
#include "ui/media/multimedia/MediaSpeechPlayer.h"
#include "ui/media/multimedia/MicrophoneVoiceActivityDetector.h"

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

const bool provided = [] {
    MediaFeature::provide({
        [] { return std::unique_ptr<SpeechPlayer>(new MediaSpeechPlayer); },
        [] { return std::unique_ptr<AudioFilePlayer>(new MediaAudioFilePlayer); },
        [] { return std::unique_ptr<VoiceActivityDetector>(new MicrophoneVoiceActivityDetector); },
        [](const QString& source, const QString& fallback, double opacity, QWidget* parent) {
            return std::unique_ptr<ChatVideoView>(new ChatScreenVideo(source, fallback, opacity, parent));
        },
    });
    return true;
}();
}
