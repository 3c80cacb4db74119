#pragma once
// The playback queue of the voice call: one player and a list of local audio files played
// one after another, with a signal saying whether audio is playing. The call plays its
// ringtone through it, queues one synthesised file per reply sentence, plays a whole reply
// as one file, and empties it when the user interrupts or hangs up.
//
// Volume and looping stay on the player between operations: the ringtone leaves 0.7 and
// looping, `enqueue` never touches the volume, `play` sets 1.0. So files queued after the
// ringtone play at 0.7 until a `play` has set 1.0.
#include "core/media/AudioFilePlayer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <coroutine>
#include <memory>
#include <vector>

class AudioService : public QObject {
    Q_OBJECT
public:
    explicit AudioService(std::unique_ptr<AudioFilePlayer> player, QObject* parent = nullptr);
    ~AudioService() override;

    // The process's queue, made on first use with the application's player.
    static AudioService& instance();

    // Appends the file. Into an empty queue this starts playback and completes when that
    // playback is over (the queue played out, or stopped); otherwise it completes at once.
    // Throws when the player cannot start.
    QCoro::Task<void> enqueue(QString path);
    // Plays the file alone at volume 1.0 and completes when it has played or was stopped.
    // Throws KivelError "Audio file not found", "Audio file size zero" or "Audio file not
    // playable all failed"; every failure first publishes false.
    QCoro::Task<void> play(QString path);
    // The ringtone, looping at volume 0.7; completes when it is stopped.
    QCoro::Task<void> playAsset();
    // Stops the player and empties the queue; never throws.
    QCoro::Task<void> stop();
    QCoro::Task<void> clearQueue();

    bool isPlaying() const;
    // The item playing counts.
    bool hasQueuedItems() const { return !playlist_.isEmpty(); }
    double volume() const { return volume_; }
    bool looping() const { return loop_; }
    static QString ringtonePath();

Q_SIGNALS:
    // Published on every change the player reports (and by failures of `play`); listeners get
    // only what comes after they connected.
    void playingStateChanged(bool playing);
    // A playback that a caller may be waiting for has ended.
    void playbackOver();
    // The player could not start a file or gave up on one (no output device, undecodable
    // file): `cause` is its reason. Raised failures are published here too, with the cause
    // that `play`'s own text leaves out.
    void playbackFailed(const QString& cause);

private:
    // A caller waiting for the end of a playback. Each is resumed once, from the event loop;
    // one whose coroutine has gone meanwhile is skipped.
    struct Waiter {
        std::coroutine_handle<> handle;
        std::shared_ptr<bool> alive;
    };
    // Lives in the waiting coroutine's frame: gone with the frame, it marks the waiter dead.
    struct AliveGuard {
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        ~AliveGuard() { *alive = false; }
    };
    // Trivially destructible on purpose: GCC 12 destroys a co_await's temporary awaiter twice,
    // which a shared_ptr member would pay for with a reference it never took.
    struct OverAwaiter {
        AudioService* service;
        const std::shared_ptr<bool>* alive;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { service->waiters_.push_back({h, *alive}); }
        void await_resume() const noexcept {}
    };
    void releaseWaiters();

    void connectPlayer();
    void startFirst();
    void handlePlaybackCompletion();
    void stopNow();
    void publish(bool playing);
    QCoro::Task<void> waitForOver(quint64 startedAt);

    std::unique_ptr<AudioFilePlayer> player_;
    QStringList playlist_;
    bool isStarting_ = false;
    bool loop_ = false;
    double volume_ = 1.0;
    quint64 overCount_ = 0;
    std::vector<Waiter> waiters_;
};
