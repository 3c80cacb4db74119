// What the web module gives the Discovery tab when it is loaded: its browser page, and the
// scheme of its empty answers made known before any profile exists.
#include "ui/discovery/BrowserEntry.h"
#include "web/discovery/BrowserPage.h"
#include "web/discovery/BrowserWebProfile.h"

namespace {
const bool provided = [] {
    BrowserWebProfile::registerScheme();
    BrowserEntry::provide([]() -> QWidget* { return new BrowserPage; });
    return true;
}();
}
