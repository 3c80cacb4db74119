#pragma once
// The read-aloud player on Qt Multimedia: the bytes go to QMediaPlayer through a QBuffer, so
// nothing is written to a temporary file for playing.
#include "core/media/SpeechPlayer.h"

#include <QBuffer>
#include <QList>
#include <QPointer>

class QAudioOutput;
class QMediaPlayer;

// Tells one waiting play() that its playback is over.
class SpeechPlayEnd : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ended();
};

class MediaSpeechPlayer : public SpeechPlayer {
    Q_OBJECT
public:
    explicit MediaSpeechPlayer(QObject* parent = nullptr);
    ~MediaSpeechPlayer() override;

    QCoro::Task<void> play(QByteArray mp3) override;
    void stop() override;
    bool playing() const override { return playing_; }
    QString lastError() const { return lastError_; }

Q_SIGNALS:
    void ended();

private:
    void setPlaying(bool on);
    void endPlays();
    QList<QPointer<SpeechPlayEnd>> ends_;
    QMediaPlayer* player_;
    QAudioOutput* output_;
    QBuffer buffer_;
    QByteArray bytes_;
    bool playing_ = false;
    bool active_ = false;
    QString lastError_;
};
