#include "support/NavigatorFixture.h"
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"
#include "support/ToastLog.h"
#include "support/UiTestHelpers.h"

#include "core/common/AppPaths.h"
#include "ui/apiconfig/QRScanPage.h"
#include "ui/cloud/CloudServiceSettingsPage.h"
#include "ui/framework/PopupDialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>

namespace {
struct CloudPage : NavigatorFixture {
    CloudServiceSettingsPage* page = nullptr;
    void SetUp() override
    {
        NavigatorFixture::SetUp();
        page = new CloudServiceSettingsPage;
        auto shown = nav->push(page);
        Q_UNUSED(shown);
    }
    PopupDialog* waitDialog()
    {
        EXPECT_TRUE(waitUntil([&] { return nav->topDialog() != nullptr; }));
        return nav->topDialog();
    }
    static QString noTempCopies()
    {
        QStringList found;
        for (const QString& dir : {AppPaths::tempDir(), QDir::tempPath()})
            found << QDir(dir).entryList({"kivel_e2ee_password_*"}, QDir::Files);
        return found.join(",");
    }
};
const QString kPassword = "Gq7!x-Zr2+pL9=wT4(kM8)vB";
} // namespace

TEST_F(CloudPage, PasswordDialogShowsItsCodeAndSavesOnlyWhereTheUserPicks)
{
    ToastLog toasts;
    auto shown = page->showPasswordDialog(kPassword);
    PopupDialog* d = waitDialog();
    ASSERT_NE(d, nullptr);
    auto* text = d->findChild<QLabel*>("e2eePasswordText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "********") << "the password shows before it is asked for";
    d->findChild<QToolButton*>("e2eePasswordReveal")->click();
    EXPECT_EQ(text->text(), kPassword);

    // The QR code reads back as the password.
    auto* qr = d->findChild<QLabel*>("e2eePasswordQr");
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->size(), QSize(200, 200));
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    if (!zbarimg.isEmpty()) {
        const QString png = AppPaths::tempDir() + "/qr.png";
        ASSERT_TRUE(qr->pixmap().save(png));
        QProcess p;
        p.start(zbarimg, {"--quiet", "--raw", "-Sbinary", png});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), kPassword);
        QFile::remove(png);
    }

    ASSERT_TRUE(d->press("Copy"));
    EXPECT_EQ(QApplication::clipboard()->text(), kPassword);

    // Download as TXT: a cancelled pick writes nothing; a picked place gets the password
    // alone, owner-only, even over a file that was readable by others.
    auto& picker = RecordingPlatform::picker();
    picker.answers = {""};
    ASSERT_TRUE(d->press("Download as TXT"));
    const QString target = AppPaths::downloadsDir() + "/mine.txt";
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older and longer content");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    }
    picker.answers = {target};
    ASSERT_TRUE(d->press("Download as TXT"));
    ASSERT_EQ(picker.suggestedNames.size(), 2);
    EXPECT_TRUE(QRegularExpression("^kivel_e2ee_password_\\d+\\.txt$").match(picker.suggestedNames[1]).hasMatch()) << picker.suggestedNames[1].toStdString();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), kPassword);
    EXPECT_EQ(QFileInfo(target).permissions() & 0x0077, 0) << "the password file is readable by others";
    EXPECT_EQ(noTempCopies(), "");

    // Share goes to the platform as text, with no file made for it.
    auto& sharer = RecordingPlatform::sharer();
    ASSERT_TRUE(d->press("Share"));
    ASSERT_FALSE(sharer.texts.isEmpty());
    EXPECT_TRUE(sharer.texts.last().endsWith("\n" + kPassword));
    EXPECT_TRUE(sharer.texts.last().startsWith("This is your Kivel end-to-end encryption password. Please keep it safe."));
    EXPECT_TRUE(sharer.sharedFiles.isEmpty());
    EXPECT_EQ(noTempCopies(), "");
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join("|").toStdString();

    EXPECT_FALSE(d->isClosed()) << "an action closed the dialog";
    ASSERT_TRUE(d->press("Close"));
    runTask(std::move(shown));
}

TEST_F(CloudPage, ScanButtonOpensTheQrPageAndSaveSitsInTheBarOfTheAccountTab)
{
    ToastLog toasts;
    // The page fills its fields from the stores first.
    auto* key = page->findChild<QLineEdit*>("cloudKey");
    key->setText("loading");
    ASSERT_TRUE(waitUntil([&] { return key->text().isEmpty(); }));
    key->setText("typed");
    auto* scan = page->findChild<QAction*>("scanCloudKey");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->toolTip(), "Scan QR Import");
    bool opened = false;
    onNextModal([&](QWidget* m) {
        opened = qobject_cast<QRScanPage*>(m) != nullptr;
        m->findChild<QToolButton*>("back")->click();
    });
    scan->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(key->text(), "typed") << "a scan without text changed the key";
    EXPECT_TRUE(toasts.infos.isEmpty()) << toasts.infos.join("|").toStdString();

    auto* barSave = page->findChild<QToolButton*>("barSave");
    ASSERT_NE(barSave, nullptr);
    auto* tabs = page->findChild<QTabWidget*>("cloudTabs");
    EXPECT_FALSE(barSave->isHidden());
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(barSave->isHidden());
    tabs->setCurrentIndex(0);
    EXPECT_FALSE(barSave->isHidden());
}
