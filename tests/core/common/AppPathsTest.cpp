// The temporary folder is this user's alone: made 0700 in the system's temporary folder under
// a name of this user, and refused, never used, when someone else made it or it is open to
// others.
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/discovery/BrowserDownload.h"
#include "core/l10n/Tx.h"
#include "support/ErrorOf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uid_t kNobody = 65534;

struct Mode {
    uid_t owner = 0;
    int bits = -1;
};
Mode modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_uid, int(st.st_mode & 07777)};
}

// The real temporary folder's rule, with the system's temporary folder ($TMPDIR) a fresh one.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(system.isValid());
        saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(system.path()));
        AppPaths::setTempDir(QString());
        ours = system.path() + QStringLiteral("/kivel-") + QString::number(::getuid());
    }
    void TearDown() override
    {
        saved.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", saved);
        UiLanguage::setChinese(false);
    }
    QTemporaryDir system;
    QByteArray saved;
    QString ours;
};
} // namespace

TEST_F(TempFolder, IsMadeForThisUserAlone)
{
    EXPECT_EQ(AppPaths::tempDir(), ours);
    const Mode m = modeOf(ours);
    EXPECT_EQ(m.owner, ::getuid());
    EXPECT_EQ(m.bits, 0700);
    // Used again as it stands.
    EXPECT_EQ(AppPaths::tempDir(), ours);
    const QString png = BrowserDownload::writeTemporaryPng("png", 1);
    EXPECT_EQ(png, ours + QStringLiteral("/1.png"));
}

TEST_F(TempFolder, AFolderAnotherUserMadeFirstIsRefused)
{
    if (::getuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_EQ(::mkdir(QFile::encodeName(ours).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(ours).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(ours).constData(), kNobody, kNobody), 0);

    EXPECT_EQ(errorOf([] { AppPaths::tempDir(); }),
              QStringLiteral("Cannot use the private folder %1: it belongs to another user").arg(ours));
    UiLanguage::setChinese(true);
    EXPECT_EQ(errorOf([] { AppPaths::tempDir(); }), QStringLiteral("无法使用私有文件夹 %1：它属于其他用户").arg(ours));
    // What would have gone there fails instead, and the folder is left as its owner made it.
    EXPECT_THROW(BrowserDownload::writeTemporaryPng("png", 2), KivelError);
    EXPECT_TRUE(QDir(ours).isEmpty());
    const Mode m = modeOf(ours);
    EXPECT_EQ(m.owner, kNobody);
    EXPECT_EQ(m.bits, 0777);
}

TEST_F(TempFolder, OneOfOursOpenToOthersOrALinkIsRefused)
{
    const struct {
        int mode;
        const char* why;
    } cases[] = {
        {0777, "other users may enter it (mode 0777)"},
        {0750, "other users may enter it (mode 0750)"},
        {0701, "other users may enter it (mode 0701)"},
        {01777, "other users may enter it (mode 0777)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(::mkdir(QFile::encodeName(ours).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(ours).constData(), mode_t(c.mode)), 0);
        EXPECT_EQ(errorOf([] { AppPaths::tempDir(); }), QStringLiteral("Cannot use the private folder %1: %2").arg(ours, QLatin1String(c.why)));
        EXPECT_EQ(modeOf(ours).bits, c.mode) << "refused, not changed";
        ASSERT_TRUE(QDir(ours).removeRecursively());
    }

    // A link in its place, even to a private folder of ours.
    const QString target = system.path() + QStringLiteral("/elsewhere");
    ASSERT_EQ(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(target, ours));
    EXPECT_EQ(errorOf([] { AppPaths::tempDir(); }), QStringLiteral("Cannot use the private folder %1: it is not a folder").arg(ours));
}

#include <pwd.h>

// A start without HOME, or with an empty one, takes the account's home folder, not "/".
TEST(AppPaths, AStartWithoutHomeTakesTheAccountsHome)
{
    const QByteArray before = qgetenv("HOME");
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_TRUE(account && account->pw_dir);
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(home ? "empty" : "unset");
        if (home) qputenv("HOME", home);
        else qunsetenv("HOME");
        EXPECT_EQ(AppPaths::adoptAccountHome(), QString::fromLocal8Bit(account->pw_dir));
        EXPECT_EQ(qgetenv("HOME"), QByteArray(account->pw_dir));
        EXPECT_EQ(QDir::homePath(), QString::fromLocal8Bit(account->pw_dir));
    }
    qputenv("HOME", "/home/someone");
    EXPECT_EQ(AppPaths::adoptAccountHome(), "/home/someone") << "a HOME that is set is the user's choice";
    EXPECT_EQ(qgetenv("HOME"), "/home/someone");
    qputenv("HOME", before);
}

#include <sys/wait.h>

// An account the system knows no home for (no entry in its user list) starts with HOME left
// unset, as the system gave it, rather than failing.
TEST(AppPaths, AnAccountWithoutAHomeStartsWithHomeLeftUnset)
{
    if (::geteuid() != 0) GTEST_SKIP() << "taking an account with no entry needs root";
    uid_t nobody = 54321;
    while (::getpwuid(nobody)) ++nobody;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setuid(nobody) != 0) ::_exit(2);
        qunsetenv("HOME");
        const QString home = AppPaths::adoptAccountHome();
        ::_exit(home.isEmpty() && !qEnvironmentVariableIsSet("HOME") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the start died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
