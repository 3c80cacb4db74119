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
};
