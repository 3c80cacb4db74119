#include "core/cloud/CloudSyncUploader.h"
#include "ui/shell/AppStartup.h"
#include "ui/shell/DesktopPlatform.h"
#include "ui/shell/FontConfigWarmUp.h"
#include "ui/shell/KivelApplication.h"
#include "ui/shell/SingleInstance.h"
#include "ui/framework/AfterFirstPaint.h"
#include "ui/framework/AfterFirstPaint.h"
#include "ui/framework/PictureFile.h"

#include "core/common/AppPaths.h"
#include "core/common/DesktopEntry.h"
#include "core/l10n/LocaleService.h"
#include "core/moments/MomentAutoScheduler.h"
#include "core/store/PathUtils.h"

#include <QCoro/QCoroTask>
#include "core/shell/AppErrorHandler.h"
#include <QCommandLineParser>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QMainWindow>
#include <cstdio>
#include <optional>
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

// The window's own icon, for a window manager that does not look it up by the desktop entry:
// set once the first frame is up, from the icon theme's 64-pixel picture (the icons lie beside
// the data folder, as installed and as built; a tenth of the decoding of the full-size one),
// read as the PNG it is so that no image plugin is asked.
QIcon windowIcon()
{
    QImage picture = PictureFile::read(
        AppPaths::asset(QStringLiteral("../icons/hicolor/64x64/apps/%1.png").arg(QString::fromLatin1(kDesktopEntryId))), "png");
    if (picture.isNull()) picture = PictureFile::read(AppPaths::asset(QStringLiteral("icon.png")), "png");
    return QIcon(QPixmap::fromImage(picture));
}

// The command line, read before any window: `--help` and `--version` answer on the terminal,
// `--moments-check` runs its check; each returns the exit status. A start without arguments
// (the usual one, from the desktop entry) returns at once: nothing is parsed or built for it.
std::optional<int> answerCommandLine(int argc, char** argv)
{
    if (argc < 2) return std::nullopt;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kivel: conversations with AI characters."));
    // Qt's own options keep the one-dash spelling its application object reads (-platform).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Displays the version and exits."));
    const QCommandLineOption momentsCheck(QStringLiteral("moments-check"),
                                          QStringLiteral("Runs one background moments check without a window, then exits."));
    parser.addOptions({help, version, momentsCheck});
    // Options the application object takes for itself are let through to it, unlisted.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
                             "qwindowtitle", "session", "display", "style", "stylesheet"}) {
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption o(QString::fromLatin1(name));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty()
            ? QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().value(0))
            : parser.errorText();
        std::fprintf(stderr, "kivel: %s\nTry 'kivel --help'.\n", why.toLocal8Bit().constData());
        return 2;
    }
    if (parser.isSet(help)) {
        // The help text names the program from the application object's arguments.
        QCoreApplication app(argc, argv);
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("Kivel %s\n", KIVEL_VERSION);
        return 0;
    }
    if (parser.isSet(momentsCheck)) return runMomentsCheck(argc, argv);
    return std::nullopt;
}
}

int main(int argc, char** argv)
{
    // Every file and folder the application makes holds the user's data (conversations,
    // memories, keys, caches): the owner's alone, 0600 and 0700.
    ::umask(077);
    // Every folder below is found from HOME: a start without it must not take "/" for home.
    AppPaths::adoptAccountHome();
    if (const std::optional<int> answered = answerCommandLine(argc, argv)) return *answered;
    // The name names the configuration and documents folders, and so the profile.
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    // One window per profile, claimed before anything else: a second start (a double click on
    // the launcher) waits for the window of the first and brings it forward. When none runs
    // this is one lock of a file; the window listens once its first frame is up.
    if (SingleInstance::claim() == SingleInstance::Start::handedOver) return 0;

    // While the display connection is made, fontconfig reads its configuration for the first
    // text, and the preferences and the colours they choose are read and solved: each on a
    // thread of its own.
    FontConfigWarmUp::start();
    AppStartup::readAhead();
    // No GL context and no web engine at start: the web module brings both (and registers
    // its scheme) when a LivePage first opens.
    KivelApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVEL_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kivel"));
    // The desktop entry the window belongs to: the shell takes its name and icon from there.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntryId));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kivel"));
    window.setMinimumSize(320, 480);
    installDesktopPlatform(&window);
    CloudUploader::setInstance(std::make_shared<CloudSyncUploader>());
    AppStartup::run(&window);
    AfterFirstPaint::run(&window, [&window] {
        window.setWindowIcon(windowIcon());
        SingleInstance::listen(&window);
    });
    return app.exec();
}
