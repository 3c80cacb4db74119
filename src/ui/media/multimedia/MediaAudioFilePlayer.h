#pragma once
// The playback queue's player on Qt Multimedia: QMediaPlayer with a QAudioOutput, one local
// file at a time.
#include "core/media/AudioFilePlayer.h"

class QAudioOutput;
class QMediaPlayer;

class MediaAudioFilePlayer : public AudioFilePlayer {
    Q_OBJECT
public:
    explicit MediaAudioFilePlayer(QObject* parent = nullptr);
    ~MediaAudioFilePlayer() override;

    // Throws KivelError when the system has no audio output to play into.
    static void requireOutputDevice();
    void start(const QString& path, bool loop) override;
    void stop() override;
    void setVolume(double volume) override;
    bool playing() const override { return playing_; }

private:
    void setPlaying(bool on);
    QMediaPlayer* player_;
    QAudioOutput* output_;
    bool playing_ = false;
    bool active_ = false; // a started file has not yet finished, failed or been stopped
    bool loop_ = false;
};
