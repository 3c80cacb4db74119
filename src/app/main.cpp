#include "core/cloud/CloudSyncUploader.h"
#include "ui/shell/AppStartup.h"
#include "ui/shell/DesktopPlatform.h"
#include "ui/shell/FontConfigWarmUp.h"
#include "ui/shell/KivelApplication.h"
#include "ui/shell/SingleInstance.h"
#include "ui/framework/AfterFirstPaint.h"
#include "ui/chatlist/ChatNavigation.h"
#include "ui/sidepages/ChatSidePages.h"
#include "ui/world/ChatEventBookSettingsPage.h"

#include "core/l10n/LocaleService.h"
#include "core/moments/MomentAutoScheduler.h"
#include "core/store/PathUtils.h"

#include <QCoro/QCoroTask>
#include "core/shell/AppErrorHandler.h"
#include <QMainWindow>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {
// `kivel --moments-check`: one background moments check without a window, as the systemd
// user timer starts it. Exit status 0 when the check ran; otherwise non-zero with the reason
// on stderr.
int runMomentsCheck(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    PathUtils::init();
    LocaleService::instance().initialize();
    int code = 1;
    QString message;
    auto run = [&]() -> QCoro::Task<void> {
        code = co_await MomentAutoScheduler::runHeadless(&message);
        QCoreApplication::exit(code);
    };
    QMetaObject::invokeMethod(&app, [&] { AppErrorHandler::spawn(run()); }, Qt::QueuedConnection);
    app.exec();
    if (code != 0) std::fprintf(stderr, "kivel --moments-check: %s\n", message.toLocal8Bit().constData());
    return code;
}
}

int main(int argc, char** argv)
{
    // Every file and folder the application makes holds the user's data (conversations,
    // memories, keys, caches): the owner's alone, 0600 and 0700.
    ::umask(077);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--moments-check") == 0) return runMomentsCheck(argc, argv);

    // While the display connection is made, fontconfig reads its configuration for the first
    // text, and the preferences and the colours they choose are read and solved: each on a
    // thread of its own. The name comes first: it names the configuration folder.
    FontConfigWarmUp::start();
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    AppStartup::readAhead();
    // No GL context and no web engine at start: the web module brings both (and registers
    // its scheme) when a LivePage first opens.
    KivelApplication app(argc, argv);
    // One window per profile: a second start brings the running one forward and ends. When
    // none runs this is one stat of a socket's path; listening waits for the first paint.
    if (SingleInstance::handOver()) return 0;
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVEL_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kivel"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kivel"));
    window.setMinimumSize(320, 480);
    installDesktopPlatform(&window);
    ChatEventBookSettingsPage::install();
    ChatNavigation::installChatScreenPages();
    ChatSidePages::install();
    CloudUploader::setInstance(std::make_shared<CloudSyncUploader>());
    AppStartup::run(&window);
    AfterFirstPaint::run(&window, [&window] { SingleInstance::listen(&window); });
    return app.exec();
}
