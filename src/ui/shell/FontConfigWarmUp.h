#pragma once
// Reading fontconfig's configuration (its dozens of XML files) is the longest single step
// before a window can draw its first text, and nothing of the window system is needed for it:
// start() does it on a thread of its own while the application connects to the display and
// reads its preferences, so that Qt's font database finds it done. Call it first thing in
// main(); the process waits for the thread when it ends.
class FontConfigWarmUp {
public:
    FontConfigWarmUp() = delete;
    static void start();
    // Waits for the thread started by start(), if it still runs (nothing otherwise). Called
    // before the first text: fontconfig does not wait for a configuration being read on
    // another thread but reads one of its own, which on a busy machine would do the work twice.
    static void wait();
};
