#pragma once
#include "ui/media/BackgroundImage.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

// A video behind a page, given as a stored path or a web address: muted, looping and playing
// as soon as it is ready, drawn covering the widget. Until then, and after a failure, the
// fallback picture shows (else the placeholder, or the error view after a failure). A web
// address plays the video cache's copy when there is one; otherwise it streams and the cache
// downloads it for the next time. Qt Multimedia decodes into a QVideoSink.
//
// Every preparation carries the number of the source it belongs to: a player's late signal,
// or a preparation of a source since replaced, never changes the state of the current one,
// and a released player says nothing more.
class BackgroundVideo : public QWidget {
    Q_OBJECT
public:
    enum class State { notReady, ready, failed };
    Q_ENUM(State)

    explicit BackgroundVideo(QWidget* parent = nullptr);
    ~BackgroundVideo() override;

    // A different source releases the player and prepares anew; the same one does nothing.
    void setSource(const QString& source);
    QString source() const { return source_; }
    void setFallbackImage(const QString& source);
    void setOpacity(double opacity);
    void setPlaceholder(BackgroundDecoration d);
    void setErrorView(BackgroundDecoration d);

    // Only a ready video answers; on one still being prepared they are dropped (it starts by
    // itself once ready). A player error after any of them leaves the view not ready for good
    // (until the source changes): the fallback shows.
    void play();
    void pause();
    void stop(); // pauses, then back to the start

    State state() const { return state_; }
    QString failureText() const { return failure_; }
    bool showsVideo() const { return state_ == State::ready && !frame_.isNull(); }
    QMediaPlayer* player() const { return player_; }
    QString playedUrl() const; // what the player reads (a file, or the address it streams)
    int framesShown() const { return frames_; }

Q_SIGNALS:
    void stateChanged(BackgroundVideo::State state);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void prepare();
    void release();
    void start(const QUrl& url);
    void fail(quint64 generation, const QString& text);
    void takeFrame(quint64 generation, const QVideoFrame& frame);
    void setState(State s);

    QString source_;
    BackgroundPicture* fallback_;
    BackgroundDecoration placeholder_;
    BackgroundDecoration error_;
    double opacity_ = 1.0;
    QMediaPlayer* player_ = nullptr;
    QVideoSink* sink_ = nullptr;
    quint64 generation_ = 0;
    State state_ = State::notReady;
    QString failure_;
    QImage frame_;
    int frames_ = 0;
};
