#pragma once
// Gives the core's speech services their players and synthesiser, the chat screen its
// background videos and its voice call, and the voice call its microphone detector, at start-up.
//
// What plays, shows video or records runs on Qt Multimedia, which brings a dozen sound and
// codec libraries: it lives in the media module (libkivel_media, ui/media/multimedia), which
// nothing links and which is loaded the first time a player, a video or the microphone is asked
// for. A start that plays nothing maps none of them.
#include "core/media/AudioFilePlayer.h"
#include "core/media/SpeechPlayer.h"
#include "core/media/VoiceActivityDetector.h"
#include "ui/chat/ChatDetailPage.h"

class MediaFeature {
public:
    MediaFeature() = delete;
    static void install();
    // Qt 6.4 prefers its GStreamer backend on Linux, which plays nothing without GStreamer's
    // own plugins; its FFmpeg backend needs only the FFmpeg libraries Qt Multimedia links
    // already. Chosen unless QT_MEDIA_BACKEND says otherwise; it must run before the first
    // player is made (install() does it first).
    static void chooseBackend();

    // What the media module makes; it hands them over as it loads.
    struct Module {
        SpeechPlayerFactory speechPlayer;
        AudioFilePlayerFactory audioFilePlayer;
        VoiceActivityDetectorFactory detector;
        ChatDetailPage::VideoFactory video;
    };
    static void provide(Module module);
    static bool moduleLoaded();
    // Loads the module if it is not yet (kept for the rest of the process); false when it
    // cannot be loaded (logged).
    static bool loadModule();
};
