/*
 * Turns a source string into a running player and paints what comes of it. setSource() releases
 * the old player, and prepare() picks a local file, a cached copy or the stream for start(), whose
 * signal handlers then move the state on from notReady. takeFrame() keeps the latest picture for
 * paintEvent(). Handlers capture generation_ when start() runs, so it must be raised before that,
 * and a handler whose number no longer matches does nothing.
 */
#include "ui/media/multimedia/BackgroundVideo.h"

#include "core/media/VideoCacheService.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/PathUtils.h"

#include <QDebug>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPainter>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

namespace {
bool isWebAddress(const QString& s)
{
    return s.startsWith(QLatin1String("http://")) || s.startsWith(QLatin1String("https://"));
}

// Fills the cache for the next opening; the stream plays on whatever comes of it.
QCoro::Task<void> downloadForNextTime(QString url)
{
    // The address is a by-value parameter, so the coroutine keeps its own copy across the wait
    // even if the widget changes source or is destroyed.
    const std::optional<QString> path = co_await VideoCacheService::downloadAndCacheVideo(url);
    if (path) qDebug().noquote() << "Background video - cached for the next time";
    else qDebug().noquote() << "Background video - not cached; it streams again next time";
}
}

BackgroundVideo::BackgroundVideo(QWidget* parent) : QWidget(parent), fallback_(new BackgroundPicture(this))
{
    connect(fallback_, &BackgroundPicture::changed, this, qOverload<>(&QWidget::update));
}

BackgroundVideo::~BackgroundVideo()
{
    // release() sets the state back, which would otherwise emit stateChanged from an object being
    // destroyed.
    blockSignals(true);
    release();
}

void BackgroundVideo::setSource(const QString& source)
{
    // This also means that setting a failed source again does not retry it.
    if (source == source_) return;
    release();
    source_ = source;
    prepare();
    update();
}

void BackgroundVideo::setFallbackImage(const QString& source)
{
    fallback_->setSource(source);
    update();
}

void BackgroundVideo::setOpacity(double opacity)
{
    opacity_ = opacity;
    fallback_->setOpacity(opacity);
    update();
}

void BackgroundVideo::setPlaceholder(BackgroundDecoration d)
{
    // Copied before the move empties d. This copy is painted when no fallback picture is set.
    placeholder_ = d;
    fallback_->setPlaceholder(std::move(d));
}

void BackgroundVideo::setErrorView(BackgroundDecoration d)
{
    error_ = d;
    fallback_->setErrorView(std::move(d));
}

QString BackgroundVideo::playedUrl() const { return player_ ? player_->source().toString() : QString(); }

void BackgroundVideo::setState(State s)
{
    if (s == state_) return;
    // Stored before the signal, so a listener that asks for state() sees the new one.
    state_ = s;
    update();
    Q_EMIT stateChanged(s);
}

void BackgroundVideo::release()
{
    // Makes handlers and restart timers of the old player stale. For the first source release()
    // raises the number to 1 and prepare() to 2, which the handlers capture; the next source makes
    // it 4, so a call carrying 2 is ignored.
    ++generation_;
    if (player_) {
        // Disconnected before stop(), whose own signals would otherwise come back into this
        // object.
        player_->disconnect(this);
        sink_->disconnect(this);
        player_->stop();
        // It may be releasing from inside one of the player's own signals.
        player_->deleteLater();
        sink_->deleteLater();
        player_ = nullptr;
        sink_ = nullptr;
    }
    // Without this, the old video's last picture would show as soon as the next one became ready.
    frame_ = QImage();
    failure_.clear();
    setState(State::notReady);
}

void BackgroundVideo::prepare()
{
    const quint64 generation = ++generation_;
    // An empty source stays notReady, with no player and no failure.
    if (source_.isEmpty()) return;
    if (!isWebAddress(source_)) {
        const QString path = PathUtils::getAbsolutePath(source_);
        // A missing file fails here, before a player is made, which is why fail() must cope with a
        // null player.
        if (!QFileInfo(path).isFile()) {
            fail(generation, QStringLiteral("no video file at ") + path);
            return;
        }
        start(QUrl::fromLocalFile(path));
        return;
    }
    if (const std::optional<QString> cached = VideoCacheService::getCachedVideoPath(source_)) {
        start(QUrl::fromLocalFile(*cached));
        return;
    }
    // Playback does not wait for the download; the two run independently.
    start(QUrl(source_));
    AppErrorHandler::spawn(downloadForNextTime(source_));
}

void BackgroundVideo::start(const QUrl& url)
{
    const quint64 generation = generation_;
    player_ = new QMediaPlayer(this);
    sink_ = new QVideoSink(this);
    // No audio output at all: the video is muted and takes nothing from the sound server.
    player_->setVideoSink(sink_);
    player_->setLoops(QMediaPlayer::Infinite);
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this, generation](const QVideoFrame& f) { takeFrame(generation, f); });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this, generation](QMediaPlayer::MediaStatus s) {
        if (generation != generation_) return;
        if (s == QMediaPlayer::InvalidMedia) {
            fail(generation, player_->errorString().isEmpty() ? QStringLiteral("the video cannot be read") : player_->errorString());
            return;
        }
        if (s == QMediaPlayer::EndOfMedia && state_ == State::ready) {
            // Qt 6.4's FFmpeg backend ignores the loop count: the loop restarts here, from
            // the event loop (a restart inside this signal finds the player still ending).
            QTimer::singleShot(0, player_, [this, generation] {
                // Checked again because the source or the state may have changed before the timer
                // ran.
                if (generation != generation_ || !player_ || state_ != State::ready) return;
                player_->setPosition(0);
                player_->play();
            });
            return;
        }
        // Both statuses can arrive for one video, and the notReady test lets only the first start
        // it. The empty failure text keeps a video that broke during playback from becoming ready
        // again.
        if ((s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia) && state_ == State::notReady && failure_.isEmpty()) {
            // Must precede play(), since takeFrame() drops frames until the state is ready.
            setState(State::ready);
            player_->play();
        }
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this, generation](QMediaPlayer::Error, const QString& text) {
        if (generation != generation_) return;
        if (state_ == State::ready) {
            // Once it played, a failure only takes the video away: the fallback shows.
            qWarning().noquote() << "Background video - playback failed:" << text;
            failure_ = text;
            player_->stop();
            setState(State::notReady);
            return;
        }
        fail(generation, text);
    });
    // Set last, so that no early status or error is missed by the handlers above.
    player_->setSource(url);
}

void BackgroundVideo::fail(quint64 generation, const QString& text)
{
    if (generation != generation_) return;
    // Recorded before the state changes, so a stateChanged listener can already read
    // failureText().
    failure_ = text;
    qWarning().noquote() << "Background video - not shown:" << text;
    if (player_) player_->stop();
    setState(State::failed);
}

void BackgroundVideo::takeFrame(quint64 generation, const QVideoFrame& frame)
{
    if (generation != generation_ || state_ != State::ready) return;
    // Counts frames that arrive while ready, including those skipped or not convertible below.
    ++frames_;
    // A hidden video (the talking one while the role is silent) keeps its place without
    // converting pictures nobody sees.
    if (!isVisible() && !frame_.isNull()) return;
    // A hidden video still converts its first frame, so it has a picture at once when shown. A
    // frame that cannot be converted leaves the previous one in place.
    const QImage image = frame.toImage();
    if (image.isNull()) return;
    frame_ = image;
    update();
}

void BackgroundVideo::play()
{
    if (!player_ || state_ != State::ready) return;
    player_->setLoops(QMediaPlayer::Infinite);
    player_->play();
}

void BackgroundVideo::pause()
{
    if (!player_ || state_ != State::ready) return;
    player_->pause();
}

void BackgroundVideo::stop()
{
    if (!player_ || state_ != State::ready) return;
    player_->pause();
    // Handlers may run inside pause() and end the ready state or release the player, so both are
    // checked again before seeking.
    if (player_ && state_ == State::ready) player_->setPosition(0);
}

void BackgroundVideo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (showsVideo()) {
        BackgroundPicture::paintCover(p, rect(), frame_, opacity_);
        return;
    }
    // A fallback picture takes precedence even after a failure; the error view below is for when
    // none was set.
    if (!fallback_->source().isEmpty()) {
        fallback_->paint(p, rect());
        return;
    }
    (state_ == State::failed ? error_ : placeholder_).paint(p, rect());
}
