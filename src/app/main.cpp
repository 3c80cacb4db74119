#include "core/l10n/GlobalLocalizationService.h"
#include "core/l10n/LocaleService.h"
#include "core/shell/AppErrorHandler.h"
#include "core/shell/ThemeService.h"
#include "core/shell/WindowManagerService.h"
#include "core/store/Preferences.h"
#include "ui/shell/DesktopPlatform.h"
#include "ui/shell/KivelApplication.h"
#include "ui/shell/MyApp.h"

#include <QDebug>
#include <QMainWindow>

namespace {
// The window's content is the root view; it is placed once the services it reads are ready.
QMainWindow* g_window = nullptr;

void startUp()
{
    // Uncaught errors are guarded from here on: exceptions escaping event handlers reach
    // AppErrorHandler through KivelApplication::notify, those of detached coroutines through
    // AppErrorHandler::spawn. Until the root view is on screen they are only logged.

    // The desktop window: saved size, position and always-on-top, then shown and focused.
    WindowManagerService::initialize();
    new AppWindowListener(g_window);

    // The preferences store, shared by everything from here on, and the seed colour.
    Preferences& prefs = Preferences::instance();
    ThemeService theme(prefs);
    const quint32 seed = theme.getThemeColor();
    theme.notifyThemeColorChanged(seed);

    // The UI language and the localisation table that follows it.
    LocaleService::instance().initialize();
    GlobalLocalizationService::instance().initialize();

    AppErrorHandler::installFrameworkAndPlatformHandlers();
    g_window->setCentralWidget(new MyApp(seed));
}
}

int main(int argc, char** argv)
{
    KivelApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVEL_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kivel"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kivel"));
    window.setMinimumSize(320, 480);
    g_window = &window;
    installDesktopPlatform(&window);
    try {
        startUp();
    } catch (...) {
        // A failed step ends the sequence; the root view is not shown.
        AppErrorHandler::uncaught(std::current_exception());
    }
    return app.exec();
}
