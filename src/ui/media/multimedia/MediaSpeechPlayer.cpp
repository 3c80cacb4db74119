#include "ui/media/multimedia/MediaSpeechPlayer.h"

#include "core/common/SignalWait.h"
#include "ui/media/multimedia/MediaAudioFilePlayer.h"

#include <QAudioOutput>
#include <QDebug>
#include <QMediaPlayer>
#include <QPointer>
#include <utility>

MediaSpeechPlayer::MediaSpeechPlayer(QObject* parent)
    : SpeechPlayer(parent), player_(new QMediaPlayer(this)), output_(new QAudioOutput(this))
{
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
        // A play that already failed or ended stays ended, whatever the player does after.
        setPlaying(s == QMediaPlayer::PlayingState && active_);
        if (s == QMediaPlayer::StoppedState && active_) {
            active_ = false;
            endPlays();
        }
    });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if ((s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia) && active_) {
            active_ = false;
            setPlaying(false);
            endPlays();
        }
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        lastError_ = text;
        qWarning().noquote() << "Speech playback failed:" << text;
        if (active_) {
            active_ = false;
            setPlaying(false);
            endPlays();
        }
    });
}

MediaSpeechPlayer::~MediaSpeechPlayer()
{
    player_->disconnect(this);
    player_->stop();
    // A caller still waiting for the end is let go.
    if (active_) {
        active_ = false;
        endPlays();
    }
}

void MediaSpeechPlayer::setPlaying(bool on)
{
    if (on == playing_) return;
    playing_ = on;
    Q_EMIT playingChanged(on);
}

QCoro::Task<void> MediaSpeechPlayer::play(QByteArray mp3)
{
    QPointer<MediaSpeechPlayer> self(this);
    MediaAudioFilePlayer::requireOutputDevice();
    if (active_) stop();
    player_->setSourceDevice(nullptr);
    buffer_.close();
    bytes_ = std::move(mp3);
    buffer_.setBuffer(&bytes_);
    buffer_.open(QIODevice::ReadOnly);
    lastError_.clear();
    output_->setVolume(1.0f);
    active_ = true;
    player_->setSourceDevice(&buffer_, QUrl(QStringLiteral("speech.mp3")));
    player_->play();
    if (!active_) co_return; // failed at once
    // The end is awaited on an object of this call's own: a player destroyed mid-play still
    // tells it (a signal of the player itself would be dropped with it).
    auto* done = new SpeechPlayEnd;
    ends_.append(done);
    co_await SignalWait::next(done, &SpeechPlayEnd::ended);
    done->deleteLater();
    Q_UNUSED(self);
}

void MediaSpeechPlayer::stop()
{
    output_->setVolume(0.0f);
    player_->stop();
    if (active_) {
        active_ = false;
        setPlaying(false);
        endPlays();
    }
}

void MediaSpeechPlayer::endPlays()
{
    Q_EMIT ended();
    const QList<QPointer<SpeechPlayEnd>> ends = std::exchange(ends_, {});
    for (const QPointer<SpeechPlayEnd>& e : ends)
        if (e) Q_EMIT e->ended();
}
