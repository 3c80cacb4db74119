#include "ui/media/multimedia/MediaAudioFilePlayer.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QAudioOutput>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

MediaAudioFilePlayer::MediaAudioFilePlayer(QObject* parent)
    : AudioFilePlayer(parent), player_(new QMediaPlayer(this)), output_(new QAudioOutput(this))
{
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
        // A looping file stops at its end only to start again at once: no pause is published.
        if (s == QMediaPlayer::StoppedState && active_ && loop_) return;
        setPlaying(s == QMediaPlayer::PlayingState);
    });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (!active_) return;
        if (s == QMediaPlayer::EndOfMedia && loop_) {
            // Qt 6.4's FFmpeg player ignores its own loop count and ends after one pass, so the
            // loop is made here, from the event loop (inside this signal the player is still
            // ending). A stop or another file in between keeps it from restarting.
            QTimer::singleShot(0, player_, [this] {
                if (!active_ || !loop_ || player_->playbackState() != QMediaPlayer::StoppedState) return;
                player_->setPosition(0);
                player_->play();
            });
        } else if (s == QMediaPlayer::EndOfMedia) {
            active_ = false;
            setPlaying(false);
            Q_EMIT finished();
        } else if (s == QMediaPlayer::InvalidMedia) {
            active_ = false;
            setPlaying(false);
            Q_EMIT failed(player_->errorString().isEmpty() ? QStringLiteral("invalid media") : player_->errorString());
        }
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        if (!active_) return;
        active_ = false;
        setPlaying(false);
        Q_EMIT failed(text);
    });
}

MediaAudioFilePlayer::~MediaAudioFilePlayer()
{
    player_->disconnect(this);
    player_->stop();
}

void MediaAudioFilePlayer::setPlaying(bool on)
{
    if (on == playing_) return;
    playing_ = on;
    Q_EMIT playingChanged(on);
}

void MediaAudioFilePlayer::requireOutputDevice()
{
    // Qt's FFmpeg backend renders into a null device when the system has no audio output (no
    // sound server) and crashes its render thread; a player with nowhere to play refuses.
    if (QMediaDevices::audioOutputs().isEmpty())
        throw KivelError(tx("No audio output device", "没有音频输出设备"));
}

void MediaAudioFilePlayer::start(const QString& path, bool loop)
{
    requireOutputDevice();
    active_ = false;
    player_->stop();
    loop_ = loop;
    player_->setSource(QUrl::fromLocalFile(path));
    active_ = true;
    player_->play();
}

void MediaAudioFilePlayer::stop()
{
    active_ = false;
    player_->stop();
    setPlaying(false);
}

void MediaAudioFilePlayer::setVolume(double volume) { output_->setVolume(float(volume)); }
