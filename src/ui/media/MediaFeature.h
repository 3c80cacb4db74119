#pragma once
// Gives the core's speech services their players and synthesiser, and the voice call its
// microphone detector, at start-up.
class MediaFeature {
public:
    MediaFeature() = delete;
    static void install();
};
