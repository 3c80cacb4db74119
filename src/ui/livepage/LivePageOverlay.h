#pragma once
// The one way pages open a LivePage. Its viewer (LivePageOverlayDialog) lives in the web
// module, libkivel_web, with Qt WebEngine, WebChannel and the GL stack they bring; the module
// is loaded the first time a LivePage opens, so a start that shows none maps none of it.
#include "core/livepage/LivePageBridge.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QStringList>
#include <optional>

class QWidget;

class LivePageOverlay {
public:
    using Opener = QCoro::Task<void> (*)(QWidget* context, LivePageBridge::Options options);

    LivePageOverlay() = delete;

    // Shows the page above the navigator of `context`; resolves when it has closed. When the
    // web engine cannot start in this process, a page saying why and how to mend it opens
    // instead. Throws KivelError when the web module cannot be loaded.
    static QCoro::Task<void> open(QWidget* context, LivePageBridge::Options options);
    // The web module hands over its opener when it is loaded (or linked).
    static void provide(Opener opener);
    // Loads the web module unless it is there; false when it cannot be loaded or its engine
    // cannot start in this process (startBlocker).
    static bool loadWebModule();
    static bool webModuleLoaded();

    // The web engine refuses to run as root with its sandbox, and ends the whole process when
    // asked to: decided before the module loads, from the effective user, the environment
    // variables the engine reads and the arguments it takes after `--webEngineArgs`.
    struct StartConditions {
        bool root = false;
        std::optional<QByteArray> disableSandbox; // QTWEBENGINE_DISABLE_SANDBOX, when set
        QByteArray chromiumFlags;                 // QTWEBENGINE_CHROMIUM_FLAGS
        QStringList arguments;
    };
    static bool engineCanStart(const StartConditions& conditions);
    static StartConditions currentConditions();
    // Why the engine cannot start in this process (in the UI language), or none.
    static std::optional<QString> startBlocker();
    // The page that says why no web page can open (the engine cannot start, or the module
    // could not be loaded) and what to do.
    static QWidget* unavailablePage();
};
