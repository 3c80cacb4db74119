#pragma once

// Wires the memory stores and agent mode into the rest of the application: the full-text
// index becomes the MessageIndexer every MessageManager feeds, and the AI factory learns how
// to make agent services. Called once at start-up.
class MemoryServices {
public:
    static void registerAll();
    // When any chat keeps persistent memory, loads the word segmenter (on a worker thread, as
    // the native facilities do their work) once the event loop runs, so the first message
    // does not wait for the dictionaries. Failures are logged.
    static void prestartIfUsed();
};
