#pragma once
// Reading fontconfig's configuration (its dozens of XML files) and listing the fonts it finds
// into Qt's font database are the longest steps before a window can draw its first text, and
// the first needs nothing of the window system: start() reads the configuration on a thread
// of its own while the application connects to the display, and the same thread fills Qt's
// font database as soon as the application object exists, while the UI thread restores and
// shows the window. Call start() first thing in main(); the process waits for the thread when
// it ends.
class FontConfigWarmUp {
public:
    FontConfigWarmUp() = delete;
    static void start();
    // The application object (and with it Qt's font database) exists from now until wait():
    // the thread may fill the database. KivelApplication's constructor says so.
    static void applicationReady();
    // Waits for the thread started by start(), if it still runs (nothing otherwise); a thread
    // not yet told the application exists stops without touching Qt. Called before the first
    // text (fontconfig does not wait for a configuration being read on another thread but
    // reads one of its own, which on a busy machine would do the work twice) and before the
    // application object goes.
    static void wait();
};
