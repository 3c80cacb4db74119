#pragma once

// Plugs LivePages into the chat screen at start-up: the card a message shows for a LivePage
// tag, and the bar of pinned LivePages above the input bar.
class LivePageFeature {
public:
    LivePageFeature() = delete;
    static void install();
    // Back to the screen's own plain cards and no bar.
    static void uninstall();
};
