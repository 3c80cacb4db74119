#include "support/TestEnvironment.h"
#include "ui/livepage/LivePageWebProfile.h"

#include <QApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    LivePageWebProfile::registerScheme();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    return runAllTests(argc, argv, true);
}
