#include "core/media/AudioFilePlayer.h"

#include "core/l10n/Tx.h"

#include <stdexcept>

namespace {
class UnavailablePlayer : public AudioFilePlayer {
public:
    void start(const QString&, bool) override
    {
        throw std::runtime_error(tx("Audio playback is not available", "音频播放不可用").toStdString());
    }
    void stop() override {}
    void setVolume(double) override {}
    bool playing() const override { return false; }
};

AudioFilePlayerFactory& factory()
{
    static AudioFilePlayerFactory f;
    return f;
}
} // namespace

std::unique_ptr<AudioFilePlayer> AudioFilePlayers::make()
{
    if (factory()) return factory()();
    return std::make_unique<UnavailablePlayer>();
}

void AudioFilePlayers::setFactory(AudioFilePlayerFactory f) { factory() = std::move(f); }
