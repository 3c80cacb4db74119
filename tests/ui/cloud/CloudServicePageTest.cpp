/*
 * Tests the cloud settings page against a secret store held in memory, a recording platform and a
 * local HTTP server. The fixture pushes a fresh page, which then reads its stored values on its
 * own time; a test that types into the key field first waits for that read to end, or its text
 * would be overwritten. Actions are started either by clicking, followed by waitUntil() on the
 * message, or by running the page's task to its end with runTask(). Results are read from the
 * toast text, the secret store and the stored settings, so an old toast is cleared where it could
 * be taken for a new one.
 */
#include "support/ClippedText.h"
#include "support/NoKeyringStore.h"
#include "support/FakeHttpServer.h"
#include "support/NavigatorFixture.h"
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"

#include "core/cloud/SecretStore.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/LocaleService.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "ui/widgets/SwitchTile.h"
#include "ui/apiconfig/QRScanPage.h"
#include "ui/cloud/CloudServiceSettingsPage.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/ToastUtils.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>

namespace {
// SetUp() goes from the outside in: the base class first, as the toast host needs its window, then
// the toast host, and the page last, so that messages from its first read already have a place to
// appear.
struct CloudPage : NavigatorFixture {
    CloudServiceSettingsPage* page = nullptr;
    void SetUp() override
    {
        NavigatorFixture::SetUp();
        ToastUtils::setHost(new ToastHost(window.get()));
        page = new CloudServiceSettingsPage;
        auto shown = nav->push(page);
        Q_UNUSED(shown);
    }
    // Reports a dialog that does not come but still returns, with null in that case, so callers
    // check the pointer before they use it.
    PopupDialog* waitDialog()
    {
        EXPECT_TRUE(waitUntil([&] { return nav->topDialog() != nullptr; }));
        return nav->topDialog();
    }
    // Gives the names of leftover password files in the app's and the system's temp folders,
    // joined by commas. An empty result means none were found; otherwise the failed comparison
    // prints the names.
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
    // The task is kept while the dialog is in use and is run to its end after Close is pressed.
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
    // Reading the code back needs an outside program. Where it is not installed, the size check
    // above is all that is tested of the QR code.
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    if (!zbarimg.isEmpty()) {
        const QString png = AppPaths::tempDir() + "/qr.png";
        ASSERT_TRUE(qr->pixmap().save(png));
        QProcess p;
        // Raw output leaves out the symbol type in front of the data, and trimmed() takes off a
        // line break at the end, so what remains can be compared with the password itself.
        p.start(zbarimg, {"--quiet", "--raw", "-Sbinary", png});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), kPassword);
        QFile::remove(png);
    }

    ASSERT_TRUE(d->press("Copy"));
    EXPECT_EQ(QApplication::clipboard()->text(), kPassword);
    EXPECT_EQ(ToastUtils::currentText(), "Success");
    // The next press must show no message, which can be told only once this one is gone.
    ToastUtils::clearSnackBars();

    // Download as TXT: a cancelled pick writes nothing; a picked place gets the password
    // alone, owner-only, even over a file that was readable by others.
    auto& picker = RecordingPlatform::picker();
    picker.answers = {""};
    ASSERT_TRUE(d->press("Download as TXT"));
    EXPECT_FALSE(ToastUtils::isShowing()) << ToastUtils::currentText().toStdString();
    const QString target = AppPaths::downloadsDir() + "/mine.txt";
    {
        // The inner scope closes the file, so its content is written out before the page replaces
        // it.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older and longer content");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    }
    picker.answers = {target};
    ASSERT_TRUE(d->press("Download as TXT"));
    // The cancelled pick was offered a name as well, so there are two, and index 1 belongs to the
    // pick that was accepted.
    ASSERT_EQ(picker.suggestedNames.size(), 2);
    EXPECT_TRUE(QRegularExpression("^kivel_e2ee_password_\\d+\\.txt$").match(picker.suggestedNames[1]).hasMatch()) << picker.suggestedNames[1].toStdString();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), kPassword);
    // Qt keeps the rights of the group in 0x0070 and those of others in 0x0007. The file began
    // with ReadGroup (0x0040) and ReadOther (0x0004), so the mask would give 0x0044 if the old
    // rights had survived the write.
    EXPECT_EQ(QFileInfo(target).permissions() & 0x0077, 0) << "the password file is readable by others";
    EXPECT_TRUE(ToastUtils::currentText().startsWith("Password file saved: ")) << ToastUtils::currentText().toStdString();
    ToastUtils::clearSnackBars();
    EXPECT_EQ(noTempCopies(), "");

    // Share goes to the platform as text, with no file made for it.
    auto& sharer = RecordingPlatform::sharer();
    ASSERT_TRUE(d->press("Share"));
    ASSERT_FALSE(sharer.texts.isEmpty());
    // The line break before the password puts it on a line of its own at the end of the shared
    // text.
    EXPECT_TRUE(sharer.texts.last().endsWith("\n" + kPassword));
    EXPECT_TRUE(sharer.texts.last().startsWith("This is your Kivel end-to-end encryption password. Please keep it safe."));
    EXPECT_TRUE(sharer.sharedFiles.isEmpty());
    EXPECT_EQ(noTempCopies(), "");
    EXPECT_EQ(ToastUtils::currentText(), "Success");

    EXPECT_FALSE(d->isClosed()) << "an action closed the dialog";
    // Measured while the dialog is still open, so that its texts are among those looked at.
    const QList<ClippedText> cut = clippedTexts(window.get());
    EXPECT_TRUE(cut.isEmpty()) << describeClipped(cut).toStdString();
    ASSERT_TRUE(d->press("Close"));
    runTask(std::move(shown));
}

TEST_F(CloudPage, ScanButtonOpensTheQrPageAndSaveSitsInTheBarOfTheAccountTab)
{
    // The page fills its fields from the stores first.
    auto* key = page->findChild<QLineEdit*>("cloudKey");
    // A marker the page's own read replaces. The stored key is empty here, so an empty field shows
    // that the read is over and that typed text will stay. The later tests use the same step.
    key->setText("loading");
    ASSERT_TRUE(waitUntil([&] { return key->text().isEmpty(); }));
    key->setText("typed");
    ToastUtils::clearSnackBars();
    auto* scan = page->findChild<QAction*>("scanCloudKey");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->toolTip(), "Scan QR Import");
    bool opened = false;
    // Set up before trigger(), because opened is checked as soon as trigger() returns. Leaving
    // through the back button gives a scan with no text.
    onNextModal([&](QWidget* m) {
        opened = qobject_cast<QRScanPage*>(m) != nullptr;
        m->findChild<QToolButton*>("back")->click();
    });
    scan->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(key->text(), "typed") << "a scan without text changed the key";
    EXPECT_FALSE(ToastUtils::isShowing()) << ToastUtils::currentText().toStdString();

    auto* barSave = page->findChild<QToolButton*>("barSave");
    ASSERT_NE(barSave, nullptr);
    auto* tabs = page->findChild<QTabWidget*>("cloudTabs");
    EXPECT_FALSE(barSave->isHidden());
    // Save in the bar belongs to the account tab at index 0: it hides on the next tab and comes
    // back on return.
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(barSave->isHidden());
    tabs->setCurrentIndex(0);
    EXPECT_FALSE(barSave->isHidden());

    // The bar's Save stores what the fields hold, as the page's own Save does.
    page->findChild<QLineEdit*>("cloudBaseUrl")->setText("http://127.0.0.1:18599");
    barSave->click();
    auto store = std::dynamic_pointer_cast<MemorySecretStore>(SecretStore::instance());
    ASSERT_NE(store, nullptr);
    // The key is stored some time after the click, hence the wait. The address is read right after
    // it with no wait of its own, so it has to be stored by then.
    EXPECT_TRUE(waitUntil([&] { return store->values.value("cloud_key") == "typed"; }));
    EXPECT_EQ(StorageService().getCloudApiBaseUrl(), "http://127.0.0.1:18599");
}

// The sync switch turns on only with the account complete: an address on the list, a key,
// and stored E2EE parameters (typed fields count, saved or not).
TEST_F(CloudPage, SyncSwitchNeedsTheWholeAccount)
{
    auto* key = page->findChild<QLineEdit*>("cloudKey");
    key->setText("loading");
    ASSERT_TRUE(waitUntil([&] { return key->text().isEmpty(); }));
    page->findChild<QLineEdit*>("cloudBaseUrl")->setText("http://127.0.0.1:18599");
    key->setText("k");
    auto* sw = page->findChild<SwitchTile*>("cloudSyncSwitch");
    ASSERT_NE(sw, nullptr);
    auto store = std::dynamic_pointer_cast<MemorySecretStore>(SecretStore::instance());
    ASSERT_NE(store, nullptr);

    // Address and key are typed but the E2EE parameters are missing, and that one gap is enough
    // for a refusal. The press starts work that ends later, so the message is waited for.
    sw->toggleByUser();
    ASSERT_TRUE(waitUntil([] { return ToastUtils::currentText() == "Please complete each item in Account Settings first"; }));
    EXPECT_FALSE(sw->isChecked()) << "the switch shows what is stored";
    EXPECT_FALSE(StorageService().getCloudChatSyncEnabled());

    // Stored parameters do not stand in for a key the field does not hold.
    store->values["e2ee_params"] = R"({"alg":"AES-256-GCM"})";
    // Blanks count as an empty key. The parameters are now stored and the address is still in its
    // field, so the key is the one thing missing.
    key->setText("  ");
    ToastUtils::clearSnackBars();
    // Running the task to its end means that message and setting can be checked at once, without
    // waiting.
    runTask(page->setSync(true));
    EXPECT_EQ(ToastUtils::currentText(), "Please complete each item in Account Settings first");
    EXPECT_FALSE(StorageService().getCloudChatSyncEnabled());
    key->setText("k");
    // The typed address and key are enough here: Save was not pressed in this test.
    runTask(page->setSync(true));
    EXPECT_TRUE(sw->isChecked());
    EXPECT_TRUE(StorageService().getCloudChatSyncEnabled());
    EXPECT_EQ(ToastUtils::currentText(), "Settings saved");
    runTask(page->setSync(false));
    EXPECT_FALSE(StorageService().getCloudChatSyncEnabled());
}

// A cloud action that fails says why, under its own words in the UI language: the status and
// what the service answered.
TEST_F(CloudPage, FailedCloudActionsSayTheStatusAndTheServiceAnswer)
{
    FakeHttpServer server;
    // The two answers differ in form: plain text is shown as it came, while from the JSON body
    // only the value of "error" reaches the message.
    server.reply("GET", "/api/me", {404, "text/plain", "no route /api/me"});
    server.reply("DELETE", "/api/messages/clear-all", {500, "application/json", R"({"error":"storage offline"})"});
    auto* key = page->findChild<QLineEdit*>("cloudKey");
    key->setText("loading");
    ASSERT_TRUE(waitUntil([&] { return key->text().isEmpty(); }));
    page->findChild<QLineEdit*>("cloudBaseUrl")->setText(server.baseUrl());
    key->setText("ck");

    // In the expected login text %1 stands for the server's address, which is known only once the
    // server runs.
    struct Case { const char* locale; const char* login; };
    const Case cases[] = {
        {"en", "Failed to login to cloud server: HTTP 404 Not Found: no route /api/me (address: %1/api/me)"},
        {"zh", "云服务器登录失败: HTTP 404 Not Found: no route /api/me（地址: %1/api/me）"},
    };
    for (const Case& c : cases) {
        // The page stays open while the language changes, so its next message must use the new
        // one. The status and the service's own words are the same in both languages; the text
        // around them is translated.
        LocaleService::instance().setLocale(c.locale);
        page->findChild<QPushButton*>("cloudLogin")->click();
        const QString expected = QString::fromUtf8(c.login).arg(server.baseUrl());
        EXPECT_TRUE(waitUntil([&] { return ToastUtils::currentText() == expected; })) << ToastUtils::currentText().toStdString();
        ToastUtils::clearSnackBars();
    }
    // The locale belongs to a shared service, and the messages below are compared in English.
    LocaleService::instance().setLocale("en");

    // The reset's clear-all: the key is gone locally, the service's refusal is told.
    auto store = std::dynamic_pointer_cast<MemorySecretStore>(SecretStore::instance());
    ASSERT_NE(store, nullptr);
    // Put in by hand, so that its absence at the end shows that the reset removed it.
    store->values["e2ee_params"] = R"({"alg":"AES-256-GCM"})";
    page->findChild<QPushButton*>("resetE2ee")->click();
    PopupDialog* confirm = waitDialog();
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->press("Confirm"));
    // Waits for the text and not just for a dialog, since the first question may still be on top
    // for a moment.
    ASSERT_TRUE(waitUntil([&] { return nav->topDialog() && nav->topDialog()->allText().contains("Clear Cloud Data?"); }));
    ASSERT_TRUE(nav->topDialog()->press("Yes"));
    EXPECT_TRUE(waitUntil([] {
        return ToastUtils::currentText() == "Failed to clear cloud data, please try again: HTTP 500 Internal Server Error: storage offline";
    })) << ToastUtils::currentText().toStdString();
    EXPECT_FALSE(store->values.contains("e2ee_params"));
}

// The test tools without an E2EE password lead to where it is set: the account tab, whose
// password field shows only once logged in, and the message says so.
TEST_F(CloudPage, TheTestToolsWithoutAPasswordLeadToTheAccountTab)
{
    auto* tabs = page->findChild<QTabWidget*>("cloudTabs");
    ASSERT_NE(tabs, nullptr);
    auto* key = page->findChild<QLineEdit*>("cloudKey");
    key->setText("loading");
    ASSERT_TRUE(waitUntil([&] { return key->text().isEmpty(); })) << "the stored account is read";
    for (int run = 0; run < 2; ++run) {
        // Set again in both runs: the first one ends on tab 0, where the second could not show
        // that decrypt() leads there.
        tabs->setCurrentIndex(2);
        page->findChild<QPlainTextEdit*>("encInput")->setPlainText("hello");
        page->findChild<QPlainTextEdit*>("decInput")->setPlainText(R"({"ciphertext":"AAAA","nonce":"AAAAAAAAAAAAAAAA"})");
        runTask(run == 0 ? page->encrypt() : page->decrypt());
        EXPECT_EQ(tabs->currentIndex(), 0) << "on the account tab";
        EXPECT_EQ(page->window()->focusWidget(), key) << "at the first step: the CloudKey to log in with";
        EXPECT_EQ(ToastUtils::currentText(),
                  "E2EE password not configured. Please set it in Account Settings first. Log in to the cloud server there: the "
                  "\"End-to-End Encryption Password\" field shows once you are logged in.");
    }
}


// Without a keyring every button the user presses says why it did nothing, and the sync switch
// shows what is stored: off, and nothing written.
TEST_F(CloudPage, WithoutAKeyringEveryPressSaysWhyAndTheSyncSwitchStaysOff)
{
    // Replaced before the new page is made, because opening reads the key. The fixture's page was
    // opened with the earlier store, so the local page hides that member for the rest of the test.
    SecretStore::setInstance(std::make_shared<NoKeyring>());
    auto* page = new CloudServiceSettingsPage;
    auto shown = nav->push(page);
    ASSERT_TRUE(waitUntil([] { return ToastUtils::currentText() == NoKeyring::said(); })) << "opening reads the stored key";
    page->findChild<QLineEdit*>("cloudBaseUrl")->setText("http://127.0.0.1:18599");
    page->findChild<QLineEdit*>("cloudKey")->setText("typed key");
    page->findChild<QPlainTextEdit*>("encInput")->setPlainText("hello");
    page->findChild<QPlainTextEdit*>("decInput")->setPlainText(R"({"cipher":"AAAA","nonce":"AAAAAAAAAAAAAAAA","alg":"AES-256-GCM"})");
    auto* sw = page->findChild<SwitchTile*>("cloudSyncSwitch");
    ASSERT_NE(sw, nullptr);
    // The actions hold references to locals of this test and are run by the loop below, within
    // their lifetime.
    const std::pair<const char*, std::function<void()>> presses[] = {
        {"Encrypt", [&] { page->findChild<QPushButton*>("encButton")->click(); }},
        {"Decrypt", [&] { page->findChild<QPushButton*>("decButton")->click(); }},
        {"Chat history sync", [&] { sw->toggleByUser(); }},
    };
    for (const auto& [name, press] : presses) {
        SCOPED_TRACE(name);
        // All three presses expect the same words, so a message left by the previous one would let
        // a silent press pass.
        ToastUtils::clearSnackBars();
        press();
        EXPECT_TRUE(waitUntil([] { return ToastUtils::currentText() == NoKeyring::said(); })) << ToastUtils::currentText().toStdString();
    }
    EXPECT_FALSE(sw->isChecked());
    // Stricter than reading false: the setting must not have been written at all.
    EXPECT_FALSE(Preferences::instance().contains("cloud_chat_sync_enabled"));
}
