#include "ui/livepage/LivePageOverlay.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/common/LazyModule.h"
#include "core/l10n/Tx.h"

#include <QCoreApplication>
#include <QDir>
#include <QOpenGLContext>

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

bool LivePageOverlay::webModuleLoaded() { return opener() != nullptr; }

bool LivePageOverlay::loadWebModule()
{
    if (opener()) return true;
    prepareSharedGl();
    return LazyModule::load(modulePaths(), webModuleLoaded, QStringLiteral("web"));
}

QCoro::Task<void> LivePageOverlay::open(QWidget* context, LivePageBridge::Options options)
{
    if (!loadWebModule())
        throw KivelError(tx("The LivePage viewer could not be loaded", "无法加载 LivePage 查看器"));
    auto shown = opener()(context, std::move(options));
    co_await std::move(shown);
}
