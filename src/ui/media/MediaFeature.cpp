#include "ui/media/MediaFeature.h"

#include "core/media/TtsService.h"
#include "ui/media/MediaSpeechPlayer.h"
#include "ui/media/MicrophoneVoiceActivityDetector.h"

void MediaFeature::install()
{
    SpeechPlayers::setFactory([] { return std::unique_ptr<SpeechPlayer>(new MediaSpeechPlayer); });
    TtsService::installAsSpeechAudio();
    VoiceActivityDetectors::setFactory(
        [] { return std::unique_ptr<VoiceActivityDetector>(new MicrophoneVoiceActivityDetector); });
}
