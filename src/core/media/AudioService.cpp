#include "core/media/AudioService.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcAudioQueue, "kivel.media.audioqueue")

AudioService::AudioService(std::unique_ptr<AudioFilePlayer> player, QObject* parent)
    : QObject(parent), player_(std::move(player))
{
    connectPlayer();
}

AudioService::~AudioService()
{
    if (player_) {
        player_->disconnect(this);
        player_->stop();
    }
    // Whoever still waits is let go; they find this object gone.
    ++overCount_;
    releaseWaiters();
}

void AudioService::releaseWaiters()
{
    std::vector<Waiter> waiting;
    waiting.swap(waiters_);
    for (Waiter& w : waiting)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [w] {
                if (*w.alive) w.handle.resume();
            },
            Qt::QueuedConnection);
}

AudioService& AudioService::instance()
{
    static AudioService* service = new AudioService(AudioFilePlayers::make());
    return *service;
}

QString AudioService::ringtonePath() { return AppPaths::asset(QStringLiteral("ringtone.wav")); }

bool AudioService::isPlaying() const { return player_->playing(); }

void AudioService::publish(bool playing) { Q_EMIT playingStateChanged(playing); }

void AudioService::connectPlayer()
{
    connect(player_.get(), &AudioFilePlayer::playingChanged, this, [this](bool playing) {
        // While `play` starts a file, the player's "not playing" before it first plays is noise.
        if (playing) {
            isStarting_ = false;
            publish(true);
        } else if (!isStarting_) {
            publish(false);
        }
    });
    connect(player_.get(), &AudioFilePlayer::finished, this, [this] { handlePlaybackCompletion(); });
    connect(player_.get(), &AudioFilePlayer::failed, this, [this](const QString& message) {
        qCWarning(lcAudioQueue).noquote() << "Playback failed:" << message;
        isStarting_ = false;
        Q_EMIT playbackFailed(message);
        handlePlaybackCompletion();
    });
}

void AudioService::startFirst()
{
    player_->setVolume(volume_);
    player_->start(playlist_.first(), loop_);
}

void AudioService::stopNow()
{
    player_->stop();
    playlist_.clear();
    ++overCount_;
    releaseWaiters();
    Q_EMIT playbackOver();
}

void AudioService::handlePlaybackCompletion()
{
    publish(false);
    if (playlist_.isEmpty() || loop_) {
        stopNow();
        return;
    }
    playlist_.removeFirst();
    if (playlist_.isEmpty()) {
        stopNow();
        return;
    }
    try {
        startFirst();
    } catch (const std::exception& e) {
        qCWarning(lcAudioQueue).noquote() << "Next item could not start:" << e.what();
        Q_EMIT playbackFailed(errorText(e));
        publish(false);
        stopNow();
    }
}

QCoro::Task<void> AudioService::waitForOver(quint64 startedAt)
{
    if (overCount_ != startedAt) co_return;
    AliveGuard guard;
    co_await OverAwaiter{this, &guard.alive};
}

QCoro::Task<void> AudioService::enqueue(QString path)
{
    playlist_.append(path);
    if (playlist_.size() != 1) co_return;
    const quint64 startedAt = overCount_;
    loop_ = false;
    try {
        startFirst();
    } catch (const std::exception& e) {
        qCWarning(lcAudioQueue).noquote() << "Enqueue failed:" << e.what();
        playlist_.clear();
        Q_EMIT playbackFailed(errorText(e));
        throw;
    }
    co_await waitForOver(startedAt);
}

QCoro::Task<void> AudioService::play(QString path)
{
    QPointer<AudioService> self(this);
    const QFileInfo file(path);
    if (!file.isFile()) {
        publish(false);
        throw KivelError(tx("Audio file not found", "音频文件不存在"));
    }
    if (file.size() < 1) {
        publish(false);
        throw KivelError(tx("Audio file size zero", "音频文件大小为0"));
    }
    playlist_ = QStringList{path};
    loop_ = false;
    volume_ = 1.0;
    isStarting_ = true;
    publish(true);
    const quint64 startedAt = overCount_;
    try {
        startFirst();
    } catch (const std::exception& e) {
        qCWarning(lcAudioQueue).noquote() << "Play failed:" << e.what();
        isStarting_ = false;
        playlist_.clear();
        publish(false);
        Q_EMIT playbackFailed(errorText(e));
        throw KivelError(tx("Audio file not playable all failed", "无法播放音频文件，所有方法都失败"));
    }
    co_await waitForOver(startedAt);
    if (!self) co_return;
    QTimer::singleShot(300, this, [this] {
        isStarting_ = false;
        if (player_->playing()) publish(true);
    });
}

QCoro::Task<void> AudioService::playAsset()
{
    playlist_ = QStringList{ringtonePath()};
    volume_ = 0.7;
    loop_ = true;
    const quint64 startedAt = overCount_;
    try {
        startFirst();
    } catch (const std::exception& e) {
        qCWarning(lcAudioQueue).noquote() << "Ringtone failed:" << e.what();
        playlist_.clear();
        Q_EMIT playbackFailed(errorText(e));
        throw;
    }
    co_await waitForOver(startedAt);
}

QCoro::Task<void> AudioService::stop()
{
    try {
        stopNow();
    } catch (const std::exception& e) {
        qCWarning(lcAudioQueue).noquote() << "Stop failed:" << e.what();
    }
    co_return;
}

QCoro::Task<void> AudioService::clearQueue() { return stop(); }
