#include "support/TestEnvironment.h"
#include "ui/livepage/LivePageWebProfile.h"

#include <QApplication>
#include <unistd.h>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    // Pages of the web engine may open in widget tests; its sandbox cannot run for root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    LivePageWebProfile::registerScheme();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    return runAllTests(argc, argv, true);
}
