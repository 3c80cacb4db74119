#pragma once
class QMainWindow;
class MyApp;

// The start-up sequence, in its fixed order: window restored and shown, window listener,
// preferences and theme colour, stored paths, UI language and its table, custom fonts, the
// late error handlers, then the root view. A step that throws ends the sequence there (the
// error is logged as uncaught; the root view is not shown). Returns the root view or null.
class AppStartup {
public:
    static MyApp* run(QMainWindow* window);
};
