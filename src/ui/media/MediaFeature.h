#pragma once
// Gives the core's speech services their players and synthesiser, the chat screen its
// background videos and its voice call, and the voice call its microphone detector, at start-up.
class MediaFeature {
public:
    MediaFeature() = delete;
    static void install();
    // Qt 6.4 prefers its GStreamer backend on Linux, which plays nothing without GStreamer's
    // own plugins; its FFmpeg backend needs only the FFmpeg libraries Qt Multimedia links
    // already. Chosen unless QT_MEDIA_BACKEND says otherwise; it must run before the first
    // player is made (install() does it first).
    static void chooseBackend();
};
