#include "ui/shell/AppStartup.h"

#include "core/backup/BackupRestoreLeftovers.h"
#include "core/backup/BackupService.h"
#include "core/l10n/GlobalLocalizationService.h"
#include "core/l10n/LocaleService.h"
#include "core/chat/ContentFilter.h"
#include "core/memory/MemoryServices.h"
#include "core/common/KivelError.h"
#include "core/moments/MomentAutoScheduler.h"
#include "core/shell/AppErrorHandler.h"
#include "core/shell/FontManagerService.h"
#include "core/shell/ThemeService.h"
#include "core/shell/WindowManagerService.h"
#include "core/sidepages/PrivateShareFiles.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StoreFiles.h"
#include "core/common/AppPaths.h"
#include "ui/chatlist/ChatNavigation.h"
#include "ui/framework/AfterFirstPaint.h"
#include "ui/livepage/LivePageFeature.h"
#include "ui/media/MediaFeature.h"
#include "ui/prompt/InjectedPromptsManager.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/FontConfigWarmUp.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/StoreNoticeToasts.h"
#include "ui/sidepages/ChatSidePages.h"
#include "ui/world/ChatEventBookSettingsPage.h"

#include <QDebug>
#include <QMainWindow>
#include <QThreadPool>

void AppStartup::readAhead()
{
    Preferences::instance().preload([](const Json& stored) { AppTheme::solveAhead(ThemeService::colorIn(stored)); });
}

MyApp* AppStartup::run(QMainWindow* window)
{
    // Uncaught errors are guarded from the first step: exceptions escaping event handlers
    // reach AppErrorHandler through KivelApplication::notify, those of detached coroutines
    // through AppErrorHandler::spawn. Until the root view is on screen they are only logged.
    try {
        // The desktop window: saved size, position and always-on-top, then shown and focused.
        WindowManagerService::initialize();
        new AppWindowListener(window);

        // The preferences store, shared by everything from here on, and the seed colour.
        ThemeService theme(Preferences::instance());
        const quint32 seed = theme.getThemeColor();
        theme.notifyThemeColorChanged(seed);

        // Stored paths, the UI language, the table that follows it and the user's own fonts.
        PathUtils::init();
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        FontManagerService::instance().initialize();

        // The memory stores and agent mode.
        MemoryServices::registerAll();
        ContentFilter::installIntoFullTextIndex();
        LivePageFeature::install();
        MediaFeature::install();
        // The pages the chat screen opens, each given by the feature that makes it.
        ChatEventBookSettingsPage::install();
        ChatNavigation::installChatScreenPages();
        ChatSidePages::install();
        InjectedPromptsManager::install();

        AppErrorHandler::installFrameworkAndPlatformHandlers();
        // The root view draws the first text: fontconfig's configuration, read meanwhile on
        // its own thread since main() began, is taken as it is (waited for if need be).
        FontConfigWarmUp::wait();
        // Made inside the window, not moved into it once built: a widget moved into another
        // takes its style again, down through every widget under it.
        auto* root = new MyApp(seed, window);
        window->setCentralWidget(root);
        // Once the window is on screen: the removal of what a killed backup or restore left and
        // of the share files of runs that ended without quitting, the background moments check
        // (a systemd user timer, registered off the UI thread; a failure is only logged) and the
        // segmenter when a chat keeps persistent memory (not waited for).
        AfterFirstPaint::run(window, [] {
            // What the store could not read and set aside at the start (the preferences are
            // read before the window), and from now on what it sets aside or fails to write.
            StoreNoticeToasts::install();
            // Clear-text work copies and unfinished archives.
            BackupService::removeLeftovers();
            BackupRestoreLeftovers::remove();
            // A walk of the whole data folder: off the UI thread.
            QThreadPool::globalInstance()->start([dir = AppPaths::documentsDir()] { StoreFiles::removeWriteCopiesOfEndedRuns(dir); });
            PrivateShareFiles::removeStale();
            try {
                MomentAutoScheduler::initializeInBackground();
            } catch (const std::exception& e) {
                qWarning().noquote() << "Failed to initialize MomentAutoScheduler: " + errorText(e);
            }
            MemoryServices::prestartIfUsed();
        });
        return root;
    } catch (...) {
        AppErrorHandler::uncaught(std::current_exception());
        return nullptr;
    }
}
