#pragma once
// A file player for the playback queue whose files end, or fail, when the test says so.
#include "core/media/AudioFilePlayer.h"

#include <QCoreApplication>

#include <stdexcept>
#include <vector>

class ScriptedPlayer : public AudioFilePlayer {
public:
    struct Start {
        QString path;
        bool loop;
        double volume;
    };
    void start(const QString& path, bool loop) override
    {
        if (failStart) throw std::runtime_error("no audio device");
        starts.push_back({path, loop, volume});
        if (!reportOnStart) return;
        playing_ = true;
        Q_EMIT playingChanged(true);
    }
    // The player reports, as Qt Multimedia does some time after a start.
    void report(bool playing)
    {
        playing_ = playing;
        Q_EMIT playingChanged(playing);
    }
    void stop() override
    {
        ++stops;
        if (!playing_) return;
        playing_ = false;
        Q_EMIT playingChanged(false);
    }
    void setVolume(double v) override { volume = v; }
    bool playing() const override { return playing_; }
    // The file now playing reaches its end.
    void finish()
    {
        playing_ = false;
        Q_EMIT playingChanged(false);
        Q_EMIT finished();
        settle();
    }
    void fail(const QString& why)
    {
        playing_ = false;
        Q_EMIT failed(why);
        settle();
    }
    // Waiters resume through queued calls: let them run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::vector<Start> starts;
    int stops = 0;
    double volume = 1.0;
    bool failStart = false;
    bool reportOnStart = true; // reports playing as soon as it starts

private:
    bool playing_ = false;
};

