#include "ui/shell/AppStartup.h"
#include "ui/shell/DesktopPlatform.h"
#include "ui/shell/KivelApplication.h"

#include <QMainWindow>

int main(int argc, char** argv)
{
    KivelApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVEL_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kivel"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kivel"));
    window.setMinimumSize(320, 480);
    installDesktopPlatform(&window);
    AppStartup::run(&window);
    return app.exec();
}
