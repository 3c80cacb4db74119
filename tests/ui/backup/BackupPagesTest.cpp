#include "support/NavigatorFixture.h"
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"

#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/cloud/SecretStore.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/backup/RestoreSelectionView.h"
#include "ui/cloud/CloudServiceSettingsPage.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/ToastUtils.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QPushButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace {
struct BackupPage : NavigatorFixture {
    void SetUp() override
    {
        NavigatorFixture::SetUp();
        PathUtils::init();
    }
    PopupDialog* waitDialog()
    {
        EXPECT_TRUE(waitUntil([&] { return nav->topDialog() != nullptr; }));
        return nav->topDialog();
    }
    void writeJson(const QString& rel, const QByteArray& text)
    {
        const QString p = AppPaths::documentsDir() + "/" + rel;
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};
}

TEST_F(BackupPage, BackUpWithPasswordThenRestoreASelection)
{
    writeJson("stories/keep.json", R"({"meta":{"name":"Keep"}})");
    writeJson("stories/skip.json", R"({"meta":{"name":"Skip"}})");
    auto* page = new BackupSettingsPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    auto* pictures = page->findChild<QLabel*>("backupPicturesNote");
    ASSERT_NE(pictures, nullptr) << "the page says which pictures a backup leaves behind";
    EXPECT_TRUE(pictures->text().startsWith("A backup does not carry the pictures that only chats, messages or moments show"));
    EXPECT_TRUE(pictures->text().contains(QDir::toNativeSeparators(AppPaths::documentsDir() + "/image_cache")));

    auto create = page->createBackupFlow();
    PopupDialog* ask = waitDialog();
    ASSERT_NE(ask, nullptr);
    auto* field = ask->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password) << "the password shows on screen";
    EXPECT_EQ(field->placeholderText(), "Leave empty to proceed without password") << "a new backup may go without one";
    ask->typeText("  secret  ");
    ASSERT_TRUE(ask->press("Continue"));
    ASSERT_TRUE(waitUntil([&] { return nav->topDialog() && nav->topDialog() != ask; }));
    ASSERT_TRUE(nav->topDialog()->press("Save to download directory"));
    runTask(std::move(create));
    const QStringList saved = QDir(AppPaths::downloadsDir()).entryList({"kivel_backup_*.zip"});
    ASSERT_EQ(saved.size(), 1);
    const QString archive = AppPaths::downloadsDir() + "/" + saved[0];
    EXPECT_THROW(BackupZipReader::extractAll(archive, AppPaths::tempDir() + "/peek", ""), KivelError);

    // A fresh profile.
    QDir(AppPaths::documentsDir() + "/stories").removeRecursively();
    ToastHost toasts(page);
    ToastUtils::setHost(&toasts);
    ToastUtils::clearSnackBars();
    auto analyse = page->analyseFile(archive);
    PopupDialog* pw = waitDialog();
    ASSERT_NE(pw, nullptr);
    // The encrypted archive's password is not optional, and the prompt says so.
    QString said;
    for (QLabel* l : pw->findChildren<QLabel*>()) said += l->text() + "\n";
    EXPECT_TRUE(said.contains("This backup is encrypted. Please enter the password.")) << said.toStdString();
    EXPECT_FALSE(said.contains("Optional")) << said.toStdString();
    ASSERT_NE(pw->findChild<QLineEdit*>(), nullptr);
    EXPECT_EQ(pw->findChild<QLineEdit*>()->placeholderText(), "Backup Password (required)");
    EXPECT_FALSE(ToastUtils::isShowing()) << "no red message beside the prompt: the prompt says it";
    pw->typeText("secret");
    ASSERT_TRUE(pw->press("Continue"));
    runTask(std::move(analyse));
    ToastUtils::setHost(nullptr);
    ASSERT_EQ(page->preview()["stories"].size(), 2u);

    auto* view = page->findChild<RestoreSelectionView*>();
    ASSERT_NE(view, nullptr);
    QStandardItemModel* stories = view->itemModel("stories");
    ASSERT_NE(stories, nullptr);
    ASSERT_EQ(stories->rowCount(), 2);
    for (int i = 0; i < stories->rowCount(); ++i)
        if (stories->item(i)->text() == "Skip") stories->item(i)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(view->selectAll("stories")->isChecked()) << "select-all stays ticked with an item off";

    auto restore = page->restoreFlow();
    PopupDialog* confirm = waitDialog();
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->press("Confirm"));
    runTask(std::move(restore));
    EXPECT_TRUE(QFileInfo::exists(AppPaths::documentsDir() + "/stories/keep.json"));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::documentsDir() + "/stories/skip.json"));

    // The closing notice has one button: there is nothing to decline.
    ASSERT_TRUE(waitUntil([&] { return nav->topDialog() && nav->topDialog()->objectName() == "restoreCompletedDialog"; }));
    EXPECT_EQ(nav->topDialog()->buttonLabels(), QStringList{"Confirm"});
    ASSERT_TRUE(nav->topDialog()->press("Confirm"));

    // Cancel brings the start sections back and forgets the choice; the same archive again
    // offers every item selected.
    view->cancelButton()->click();
    EXPECT_EQ(view->itemModel("stories"), nullptr);
    EXPECT_TRUE(page->preview().is_null());
    auto again = page->analyseFile(archive);
    PopupDialog* pw2 = waitDialog();
    ASSERT_NE(pw2, nullptr);
    pw2->typeText("secret");
    ASSERT_TRUE(pw2->press("Continue"));
    runTask(std::move(again));
    for (int i = 0; i < view->itemModel("stories")->rowCount(); ++i)
        EXPECT_EQ(view->itemModel("stories")->item(i)->checkState(), Qt::Checked);
}

// While the preview reads an archive and while the restore writes, the window goes on
// answering: a timer of the window's thread fires while either is held in its work, and the
// restore's progress shows meanwhile.
TEST_F(BackupPage, ThePreviewAndTheRestoreLeaveTheWindowAnswering)
{
    writeJson("stories/tale.json", R"({"meta":{"name":"Tale"}})");
    QString zip;
    {
        StorageService storage;
        zip = BackupService(storage).createBackup(QString());
    }
    QDir(AppPaths::documentsDir() + "/stories").removeRecursively();
    auto* page = new BackupSettingsPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);

    // Holds the work until the window's thread, asked from the work's own, lets it go; at most
    // five seconds.
    std::atomic<bool> released{false}, held{false}, timedOut{false};
    std::function<void()> meanwhile;
    auto hold = [&] {
        held = true;
        released = false;
        QMetaObject::invokeMethod(page, [&] {
            if (meanwhile) meanwhile();
            released = true;
        }, Qt::QueuedConnection);
        for (int i = 0; i < 500 && !released; ++i) QThread::msleep(10);
        if (!released) timedOut = true;
    };
    BackupService::setReadingHookForTests(hold);
    auto unhook = qScopeGuard([] {
        BackupService::setReadingHookForTests({});
        BackupRestoreService::setPlacingHookForTests({});
    });
    auto analyse = page->analyseFile(zip);
    runTask(std::move(analyse));
    EXPECT_TRUE(held.load()) << "the preview read no record";
    EXPECT_FALSE(timedOut.load()) << "the window did not answer while the preview ran";
    ASSERT_EQ(page->preview()["stories"].size(), 1u);

    held = false;
    QString statusMeanwhile;
    BackupRestoreService::setPlacingHookForTests(hold);
    meanwhile = [&] { statusMeanwhile = page->findChild<QLabel*>("backupStatus")->text(); };
    auto restore = page->restoreFlow();
    PopupDialog* confirm = waitDialog();
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->press("Confirm"));
    runTask(std::move(restore));
    EXPECT_TRUE(held.load()) << "the restore placed no file";
    EXPECT_FALSE(timedOut.load()) << "the window did not answer while the restore ran";
    EXPECT_EQ(statusMeanwhile, "Restoring files...");
    EXPECT_TRUE(QFileInfo::exists(AppPaths::documentsDir() + "/stories/tale.json"));
}

TEST_F(BackupPage, CancelInThePasswordPromptMakesNothing)
{
    auto* page = new BackupSettingsPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    page->findChild<QPushButton*>("createBackup")->click(); // as the user starts it
    PopupDialog* ask = waitDialog();
    ASSERT_NE(ask, nullptr);
    ASSERT_TRUE(ask->press("Cancel"));
    EXPECT_TRUE(waitUntil([&] { return nav->topDialog() == nullptr && page->findChild<QPushButton*>("createBackup")->isEnabled(); }));
    EXPECT_TRUE(QDir(AppPaths::tempDir()).entryList({"kivel_backup_*.zip"}).isEmpty());
}

TEST_F(BackupPage, EncryptionTestTabRoundTrip)
{
    auto store = std::dynamic_pointer_cast<MemorySecretStore>(SecretStore::instance());
    ASSERT_NE(store, nullptr) << "tests must not reach the real keyring";
    store->values["e2ee_key"] = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    auto* page = new CloudServiceSettingsPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    page->findChild<QPlainTextEdit*>("encInput")->setPlainText("round trip");
    runTask(page->encrypt());
    const QString payload = page->findChild<QPlainTextEdit*>("encResult")->toPlainText();
    ASSERT_TRUE(payload.contains("AES-256-GCM"));
    page->findChild<QPlainTextEdit*>("decInput")->setPlainText(payload);
    runTask(page->decrypt());
    EXPECT_EQ(page->findChild<QPlainTextEdit*>("decResult")->toPlainText(), "round trip");
}

namespace {
// Every state the backup's status line is painted in, with whether the archive was by then
// under its own name (written, read back and checked).
struct PaintedStates : QObject {
    QLabel* status;
    QProgressBar* bar;
    struct State { QString text; int value; bool archiveThere; };
    QList<State> seen;
    PaintedStates(QLabel* s, QProgressBar* b) : status(s), bar(b) { status->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            seen.push_back({status->text(), bar->value(), !QDir(AppPaths::tempDir()).entryList({"kivel_backup_*.zip"}, QDir::Files).isEmpty()});
        return false;
    }
};
}

// "Backup completed!" is said once the archive is complete, and the bar then reads done: at
// the question that says so and after it, not "Saving backup file..." at 70 %.
TEST_F(BackupPage, TheBarReadsDoneWhenTheBackupIsCompleteAndNotBefore)
{
    writeJson("stories/keep.json", R"({"meta":{"name":"Keep"}})");
    auto* page = new BackupSettingsPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    auto* status = page->findChild<QLabel*>("backupStatus");
    auto* bar = page->findChild<QProgressBar*>("backupProgress");
    ASSERT_TRUE(status && bar);
    PaintedStates painted(status, bar);

    auto create = page->createBackupFlow();
    PopupDialog* ask = waitDialog();
    ASSERT_NE(ask, nullptr);
    ASSERT_TRUE(ask->press("Continue"));
    ASSERT_TRUE(waitUntil([&] { return nav->topDialog() && nav->topDialog() != ask; }));
    PopupDialog* done = nav->topDialog();
    EXPECT_EQ(done->titleLabel()->text(), "Backup completed!");
    EXPECT_TRUE(status->isVisible() && bar->isVisible());
    EXPECT_EQ(status->text(), "Backup completed!");
    EXPECT_EQ(bar->value(), bar->maximum());

    ASSERT_FALSE(painted.seen.isEmpty()) << "the status line was never painted";
    bool saving = false;
    for (const auto& s : painted.seen) {
        saving = saving || s.text == "Saving backup file...";
        if (s.text == "Backup completed!" || s.value == bar->maximum()) {
            EXPECT_TRUE(s.archiveThere) << "said done before the archive was checked and in place";
            EXPECT_EQ(s.text, "Backup completed!");
            EXPECT_EQ(s.value, bar->maximum());
        } else {
            EXPECT_LT(s.value, bar->maximum()) << s.text.toStdString();
        }
    }
    EXPECT_TRUE(saving) << "the write went by without its status";

    ASSERT_TRUE(done->press("Save to download directory"));
    runTask(std::move(create));
    EXPECT_EQ(QDir(AppPaths::downloadsDir()).entryList({"kivel_backup_*.zip"}).size(), 1);
    // The final state stays on the page, the buttons free again.
    EXPECT_TRUE(status->isVisible() && bar->isVisible());
    EXPECT_EQ(status->text(), "Backup completed!");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(page->findChild<QPushButton*>("createBackup")->isEnabled());
}

// The restore's file chooser opens where backups are saved.
TEST_F(BackupPage, TheBackupFileChooserOpensInTheDownloadsFolder)
{
    auto* page = new BackupSettingsPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    auto& picker = RecordingPlatform::picker();
    picker.answers = {""};
    page->findChild<QPushButton*>("selectBackup")->click();
    ASSERT_EQ(picker.openDirs.size(), 1);
    EXPECT_EQ(QDir(picker.openDirs.first()).absolutePath(), QDir(AppPaths::downloadsDir()).absolutePath());
    EXPECT_NE(QDir(picker.openDirs.first()).absolutePath(), QDir::currentPath());
    EXPECT_TRUE(page->preview().is_null()) << "a cancelled pick analysed something";
}

// Whatever the user does with a new backup, its archive leaves the temporary folder when the
// flow ends: saved (it is in the downloads folder now), shared, or turned down at the share
// (said so: nothing was saved).
TEST_F(BackupPage, TheArchiveLeavesTheTemporaryFolderWhenTheFlowEnds)
{
    writeJson("stories/keep.json", R"({"meta":{"name":"Keep"}})");
    struct Case {
        const char* answer;
        ShareStatus share;
        const char* toast; // how the last toast begins
        int saved;         // archives in the downloads folder afterwards
    };
    const Case cases[] = {
        {"Save to download directory", ShareStatus::success, "Backup file saved to download directory: ", 1},
        {"Share", ShareStatus::success, "Backup created successfully", 1},
        {"Share", ShareStatus::dismissed, "The backup was not saved", 1},
    };
    auto* page = new BackupSettingsPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    ToastHost toasts(page);
    ToastUtils::setHost(&toasts);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.share == ShareStatus::dismissed ? ", turned down" : ""));
        RecordingPlatform::sharer().status = c.share;
        RecordingPlatform::sharer().sharedFiles.clear();
        ToastUtils::clearSnackBars();
        auto create = page->createBackupFlow();
        PopupDialog* ask = waitDialog();
        ASSERT_NE(ask, nullptr);
        // Marked: the next question may take the same address once this one is gone.
        ask->setProperty("answered", true);
        ASSERT_TRUE(ask->press("Continue"));
        ASSERT_TRUE(waitUntil([&] { return nav->topDialog() && !nav->topDialog()->property("answered").toBool(); }));
        const QStringList made = QDir(AppPaths::tempDir()).entryList({"kivel_backup_*.zip"}, QDir::Files);
        ASSERT_EQ(made.size(), 1) << "the archive is there while the question waits";
        ASSERT_TRUE(nav->topDialog()->press(c.answer));
        runTask(std::move(create));
        EXPECT_EQ(QDir(AppPaths::tempDir()).entryList({"kivel_backup_*.zip"}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_TRUE(ToastUtils::currentText().startsWith(c.toast)) << ToastUtils::currentText().toStdString();
        if (QString(c.answer) == "Share") {
            ASSERT_EQ(RecordingPlatform::sharer().sharedFiles.size(), 1);
            EXPECT_EQ(QFileInfo(RecordingPlatform::sharer().sharedFiles[0][0].path).fileName(), made[0]);
        }
        EXPECT_EQ(QDir(AppPaths::downloadsDir()).entryList({"kivel_backup_*.zip"}).size(), c.saved);
    }
    ToastUtils::setHost(nullptr);
}

// A wrong password asks for it again, saying it was wrong, with the file still picked: the
// right one then opens the preview; Cancel goes back to the start with nothing loaded.
TEST_F(BackupPage, AWrongPasswordAsksForItAgain)
{
    writeJson("stories/keep.json", R"({"meta":{"name":"Keep"}})");
    StorageService storage;
    const QString archive = BackupService(storage).createBackup("right");
    auto* page = new BackupSettingsPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    auto said = [](PopupDialog* d) {
        QString text;
        for (QLabel* l : d->findChildren<QLabel*>()) text += l->text() + "\n";
        return text;
    };
    for (const bool cancelAtTheEnd : {false, true}) {
        SCOPED_TRACE(cancelAtTheEnd ? "cancelled after two wrong passwords" : "right after two wrong passwords");
        page->clearSelection();
        auto analyse = page->analyseFile(archive);
        PopupDialog* prompt = waitDialog();
        ASSERT_NE(prompt, nullptr);
        EXPECT_FALSE(said(prompt).contains("Incorrect backup password.")) << "the first prompt speaks of a wrong password";
        for (const char* wrong : {"wrong", "still wrong"}) {
            // Marked: the next prompt may take the same address once this one is gone.
            prompt->setProperty("answered", true);
            prompt->typeText(wrong);
            ASSERT_TRUE(prompt->press("Continue"));
            ASSERT_TRUE(waitUntil([&] { return nav->topDialog() && !nav->topDialog()->property("answered").toBool(); }))
                << "the password was not asked again";
            prompt = nav->topDialog();
            EXPECT_TRUE(said(prompt).contains("Incorrect backup password.")) << said(prompt).toStdString();
            ASSERT_NE(prompt->findChild<QLineEdit*>(), nullptr);
        }
        if (cancelAtTheEnd) {
            ASSERT_TRUE(prompt->press("Cancel"));
            runTask(std::move(analyse));
            EXPECT_TRUE(page->preview().is_null());
            EXPECT_NE(page->findChild<QPushButton*>("selectBackup"), nullptr);
            EXPECT_TRUE(page->findChild<QPushButton*>("selectBackup")->isVisibleTo(page));
        } else {
            prompt->typeText("right");
            ASSERT_TRUE(prompt->press("Continue"));
            runTask(std::move(analyse));
            EXPECT_EQ(page->preview()["stories"].size(), 1u);
        }
        EXPECT_EQ(nav->topDialog(), nullptr) << "a prompt was left open";
    }
}
