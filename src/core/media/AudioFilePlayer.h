#pragma once
// What the playback queue needs of an audio player: one local file at a time, looped or not,
// at a volume. The queue itself (what plays next, when a playback is over) lives in
// AudioService, so it runs against a scripted player in tests and Qt Multimedia in the app.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class AudioFilePlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts the file and returns at once; throws (std::exception) when it cannot be started.
    // Looping plays it again and again until `stop`.
    virtual void start(const QString& path, bool loop) = 0;
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;
    virtual bool playing() const = 0;

Q_SIGNALS:
    void playingChanged(bool playing);
    // The file played to its end (not after `stop`, never while looping).
    void finished();
    // The file could not be decoded or played; playback is over.
    void failed(const QString& message);
};

using AudioFilePlayerFactory = std::function<std::unique_ptr<AudioFilePlayer>()>;

// The application's file player; the UI installs the one on Qt Multimedia at start-up. Until
// then a made player refuses to start, saying that audio is not available.
class AudioFilePlayers {
public:
    AudioFilePlayers() = delete;
    static std::unique_ptr<AudioFilePlayer> make();
    static void setFactory(AudioFilePlayerFactory factory);
};
