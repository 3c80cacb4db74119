#pragma once
class QMainWindow;
class MyApp;

// The start-up sequence, in its fixed order: window restored and shown, window listener,
// preferences and theme colour, stored paths, UI language and its table, custom fonts, the
// late error handlers, then the root view. A step that throws ends the sequence there (the
// error is logged as uncaught; the root view is not shown). Returns the root view or null.
class AppStartup {
public:
    // Before the application object: reads the preferences and solves the stored colour's
    // scheme on a thread of their own while the display is connected. The configuration folder
    // must be final (application name set, paths overridden) when it is called.
    static void readAhead();
    static MyApp* run(QMainWindow* window);
};
