#include "support/TestEnvironment.h"

#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "support/RecordingPlatform.h"

#include <QDir>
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
    TestReset::resetAll();
    currentDir().reset();
}

int runAllTests(int, char**, bool)
{
    QStandardPaths::setTestModeEnabled(true);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFoldersListener);
    return RUN_ALL_TESTS();
}
