/*
 * Plays one local file at a time through a QMediaPlayer and turns its events into the
 * playingChanged, finished and failed signals. The active_ flag marks a run whose outcome is still
 * to be reported: start() sets it, and the first end, error or stop() clears it. Playback state
 * passes through setPlaying(), which drops repeats.
 */
#include "ui/media/MediaAudioFilePlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

MediaAudioFilePlayer::MediaAudioFilePlayer(QObject* parent)
    : AudioFilePlayer(parent), player_(new QMediaPlayer(this)), output_(new QAudioOutput(this))
{
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState s) { setPlaying(s == QMediaPlayer::PlayingState); });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (!active_) return;
        if (s == QMediaPlayer::EndOfMedia) {
            // Cleared before the signal goes out, so a slot that calls start() from finished()
            // keeps the flag its new run has set.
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
    // Disconnected first, so the state change stop() causes emits nothing from an object being
    // destroyed.
    player_->disconnect(this);
    player_->stop();
}

void MediaAudioFilePlayer::setPlaying(bool on)
{
    if (on == playing_) return;
    playing_ = on;
    Q_EMIT playingChanged(on);
}

void MediaAudioFilePlayer::start(const QString& path, bool loop)
{
    // Off while the old source is stopped and replaced, so its late status or error is not
    // reported as the new file's.
    active_ = false;
    player_->stop();
    player_->setLoops(loop ? QMediaPlayer::Infinite : 1);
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
