#include "ui/livepage/LivePageOverlay.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/common/LazyModule.h"
#include "core/l10n/Tx.h"

#include "ui/framework/Navigator.h"
#include "ui/livepage/WebEngineUnavailablePage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QOpenGLContext>
#include <QPointer>
#include <unistd.h>

// Qt Gui's own slot for the context every GL context of the process shares with (what
// Qt::AA_ShareOpenGLContexts fills when set before the application object).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {
LivePageOverlay::Opener& opener()
{
    static LivePageOverlay::Opener o = nullptr;
    return o;
}

QOpenGLContext*& madeShareContext()
{
    static QOpenGLContext* c = nullptr;
    return c;
}

// The web engine composes its pages through a GL context shared with the widgets'. The
// application does not make one at start (nothing else draws with GL), so it is made here,
// before the engine loads and looks for it. Without GL the engine draws in software.
void prepareSharedGl()
{
    if (QOpenGLContext::globalShareContext() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto* context = new QOpenGLContext;
    if (!context->create()) {
        delete context;
        return;
    }
    madeShareContext() = context;
    qt_gl_set_global_share_context(context);
    qAddPostRoutine([] {
        qt_gl_set_global_share_context(nullptr);
        delete madeShareContext();
        madeShareContext() = nullptr;
    });
}

QStringList modulePaths()
{
    QStringList paths;
    // Installed, the module beside the installed libraries comes first: never a build tree's.
    if (const QString dir = AppPaths::installedLibraryDir(); !dir.isEmpty()) paths << dir + QStringLiteral("/libkivel_web.so");
#ifdef KIVEL_WEB_MODULE_PATH
    paths << QStringLiteral(KIVEL_WEB_MODULE_PATH);
#endif
    paths << QCoreApplication::applicationDirPath() + QStringLiteral("/libkivel_web.so");
    return paths;
}
}

void LivePageOverlay::provide(Opener o) { opener() = o; }

namespace {
QString rootReason()
{
    return tx("Kivel is running as root (the administrator), and the web engine refuses to run as root with its sandbox on. "
              "Start Kivel as your own user; or, to run it as root anyway, start it with the environment variable "
              "QTWEBENGINE_DISABLE_SANDBOX=1 set (for example: QTWEBENGINE_DISABLE_SANDBOX=1 kivel). The rest of Kivel works as usual.",
              "Kivel 正以 root（管理员）身份运行，而网页引擎在沙盒开启时拒绝以 root 运行。请以您自己的用户身份启动 Kivel；"
              "若仍要以 root 运行，请在启动时设置环境变量 QTWEBENGINE_DISABLE_SANDBOX=1（例如：QTWEBENGINE_DISABLE_SANDBOX=1 kivel）。"
              "Kivel 的其他功能照常可用。");
}

QString loadReason()
{
    return tx("The web module (libkivel_web.so) could not be loaded; the log names the cause. The rest of Kivel works as usual.",
              "无法加载网页模块（libkivel_web.so），原因见日志。Kivel 的其他功能照常可用。");
}

bool hasNoSandbox(const QStringList& words)
{
    return words.contains(QStringLiteral("--no-sandbox"));
}
}

bool LivePageOverlay::engineCanStart(const StartConditions& c)
{
    if (!c.root || c.disableSandbox) return true;
    if (hasNoSandbox(QString::fromLocal8Bit(c.chromiumFlags).split(QLatin1Char(' '), Qt::SkipEmptyParts))) return true;
    const qsizetype at = c.arguments.indexOf(QStringLiteral("--webEngineArgs"));
    return at >= 0 && hasNoSandbox(c.arguments.mid(at + 1));
}

LivePageOverlay::StartConditions LivePageOverlay::currentConditions()
{
    StartConditions c;
    c.root = ::geteuid() == 0;
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) c.disableSandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    c.chromiumFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    c.arguments = QCoreApplication::arguments();
    return c;
}

std::optional<QString> LivePageOverlay::startBlocker()
{
    // Asked even when the module is there (linked, or loaded for a page opened before): its
    // engine starts with the first page, not with the module.
    if (engineCanStart(currentConditions())) return std::nullopt;
    return rootReason();
}

QWidget* LivePageOverlay::unavailablePage()
{
    if (startBlocker()) return new WebEngineUnavailablePage(rootReason);
    return new WebEngineUnavailablePage(loadReason);
}

bool LivePageOverlay::webModuleLoaded() { return opener() != nullptr; }

bool LivePageOverlay::loadWebModule()
{
    if (startBlocker()) {
        qWarning() << "The web engine cannot start: running as root with its sandbox on (QTWEBENGINE_DISABLE_SANDBOX is not set)";
        return false;
    }
    if (opener()) return true;
    prepareSharedGl();
    return LazyModule::load(modulePaths(), webModuleLoaded, QStringLiteral("web"));
}

QCoro::Task<void> LivePageOverlay::open(QWidget* context, LivePageBridge::Options options)
{
    if (!loadWebModule()) {
        Navigator* nav = context ? Navigator::of(context) : nullptr;
        if (!nav) throw KivelError(startBlocker().value_or(tx("The LivePage viewer could not be loaded", "无法加载 LivePage 查看器")));
        auto shown = nav->push(unavailablePage());
        co_await std::move(shown);
        co_return;
    }
    auto shown = opener()(context, std::move(options));
    co_await std::move(shown);
}
