#pragma once
#include <QWidget>

// The in-app browser lives in the web module with the rest of Qt WebEngine, loaded when a web
// page is first needed; the Discovery tab opens it through here.
class BrowserEntry {
public:
    using Builder = QWidget* (*)();
    // Called by the web module when it loads.
    static void provide(Builder builder);
    // A new browser page, loading the web module first; when the web engine cannot start or
    // the module cannot be loaded, the page that says why (LivePageOverlay::unavailablePage).
    static QWidget* create();
};
