#include "support/TestEnvironment.h"

#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "support/RecordingPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir>& currentDir()
{
    static std::unique_ptr<QTemporaryDir> d;
    return d;
}
}

QString testRootDir() { return currentDir() ? currentDir()->path() : QString(); }

void FreshFoldersListener::OnTestStart(const ::testing::TestInfo&)
{
    currentDir() = std::make_unique<QTemporaryDir>();
    const QString root = currentDir()->path();
    AppPaths::setDocumentsDir(root + QStringLiteral("/Documents"));
    AppPaths::setTempDir(root + QStringLiteral("/tmp"));
    AppPaths::setDownloadsDir(root + QStringLiteral("/Downloads"));
    AppPaths::setConfigDir(root + QStringLiteral("/config"));
    TestReset::resetAll();
    UiLanguage::setChinese(false);
    RecordingPlatform::install();
}

void FreshFoldersListener::OnTestEnd(const ::testing::TestInfo&)
{
    // Let what the test left queued run now (resumed coroutines, deferred deletes), so it
    // finishes inside this test's folders rather than leaking or landing in the next test.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    TestReset::resetAll();
    currentDir().reset();
}

int runAllTests(int, char**, bool)
{
    QStandardPaths::setTestModeEnabled(true);
    // What the application writes beside its own folders (the moments timer's systemd user
    // units) goes to this program's own folder, never to the user's ~/.config. Set once,
    // before any thread of a test could read the environment.
    static QTemporaryDir xdgConfig;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdgConfig.path()));
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFoldersListener);
    return RUN_ALL_TESTS();
}
