#include "support/ToastLog.h"
#include "core/common/AppPaths.h"
#include "core/store/StorageService.h"
#include "support/UiTestHelpers.h"
#include "ui/apiconfig/ApiConfigDialog.h"
#include "ui/apiconfig/QRScanPage.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
ApiConfig existing()
{
    return {{"id", "cfg-1"}, {"name", "Work"}, {"apiSpec", "openai"}, {"apiKey", "sk-abcdefghijklmnop"},
            {"apiBaseUrl", "https://example.test/v1"}, {"chatModel", "m"}, {"agentMode", "true"},
            {"speechModelParams", "voice=a b&x=1"}};
}

QStringList downloads(const QString& pattern)
{
    return QDir(AppPaths::downloadsDir()).entryList({pattern}, QDir::Files);
}
}

TEST(ApiConfigExchangeUi, MenuOffersWhatTheConfigurationAllows)
{
    ApiConfigDialog fresh(std::nullopt, {});
    EXPECT_EQ(fresh.menuItems(), (QStringList{"import", "scan_qr"}));
    EXPECT_EQ(fresh.duplicateButton(), nullptr);
    ApiConfigDialog edit(existing(), {});
    EXPECT_EQ(edit.menuItems(), (QStringList{"import", "export_json", "scan_qr", "generate_qr"}));
    ASSERT_NE(edit.duplicateButton(), nullptr);
    EXPECT_EQ(edit.duplicateButton()->toolTip(), "Create Duplicate");
}

TEST(ApiConfigExchangeUi, ClipboardImportFillsTheFormOnly)
{
    ToastLog toasts;
    ApiConfigDialog d(existing(), {});
    d.setTemperatureEnabled(true);
    QGuiApplication::clipboard()->setText(
        R"({"data":{"name":"Imported","apiKey":"sk-new","temperature":0.7,"enableTemperature":"false","agentMode":"false","id":"other"},"type":"api_config"})");
    onNextModal([](QWidget* m) { findButton(m, "Import from Clipboard")->click(); });
    d.triggerMenuItem("import");
    EXPECT_EQ(toasts.infos, QStringList{"Import Success"});
    EXPECT_EQ(d.text("name"), "Imported");
    EXPECT_EQ(d.text("apiKey"), "sk-new");
    EXPECT_EQ(d.text("temperature"), "0.7");
    EXPECT_EQ(d.text("chatModel"), "m") << "missing keys leave their fields";
    EXPECT_TRUE(d.temperatureEnabled());
    EXPECT_TRUE(d.agentMode());
    EXPECT_EQ(d.recordId(), "cfg-1");

    // A wrongly typed value stops at its key; the keys before it are taken.
    QGuiApplication::clipboard()->setText(R"({"name":"N2","apiBaseUrl":"U2","apiKey":5,"chatModel":"C2"})");
    d.importFromClipboard();
    EXPECT_EQ(toasts.errors, QStringList{"Import Failed: JSON format error"});
    EXPECT_EQ(d.text("name"), "N2");
    EXPECT_EQ(d.text("apiBaseUrl"), "U2");
    EXPECT_EQ(d.text("chatModel"), "m");

    QGuiApplication::clipboard()->clear();
    d.importFromClipboard();
    EXPECT_EQ(toasts.errors.last(), "Clipboard is empty");
}

TEST(ApiConfigExchangeUi, ExportAsksFirstThenWritesForTheOwnerOnly)
{
    ToastLog toasts;
    QStringList revealed;
    UiServices::setRevealer([&](const QString& p) { revealed << p; });
    ApiConfigDialog d(existing(), {});
    d.setText("name", " My Key ");

    onNextModal([](QWidget* m) { findButton(m, "Cancel")->click(); });
    d.triggerMenuItem("export_json");
    EXPECT_TRUE(downloads("*.json").isEmpty()) << "nothing written without consent";
    EXPECT_TRUE(toasts.infos.isEmpty());

    onNextModal([](QWidget* m) { findButton(m, "Continue")->click(); });
    d.triggerMenuItem("export_json");
    const QStringList files = downloads("*.json");
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith("_My_Key_") || files[0].startsWith("My_Key_")) << files[0].toStdString();
    const QString path = AppPaths::downloadsDir() + "/" + files[0];
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    EXPECT_EQ(revealed, QStringList{path});
    EXPECT_EQ(toasts.infos, QStringList{"Export Success: " + path});

    // Importing the file into a new configuration gives back every exchanged text.
    UiServices::setFilePicker([&](const QString&) { return std::optional<QString>(path); });
    ApiConfigDialog fresh(std::nullopt, {});
    onNextModal([](QWidget* m) { findButton(m, "Import from File")->click(); });
    fresh.triggerMenuItem("import");
    Json a = d.form(), b = fresh.form();
    a.erase("agentMode");
    b.erase("agentMode");
    EXPECT_EQ(a, b);
    EXPECT_EQ(fresh.text("name"), " My Key ") << "exported untrimmed";
    EXPECT_EQ(fresh.text("speechModelParams"), "voice=a b&x=1");
    EXPECT_FALSE(fresh.agentMode()) << "switches are not exchanged";
}

TEST(ApiConfigExchangeUi, QrCodeAsksFirstAndIsSaved)
{
    ToastLog toasts;
    ApiConfigDialog d(existing(), {});
    onNextModal([](QWidget* m) { findButton(m, "Cancel")->click(); });
    d.generateQrCode();
    EXPECT_TRUE(downloads("api_config_qr_*.png").isEmpty());
    onNextModal([](QWidget* m) { findButton(m, "Continue")->click(); });
    d.triggerMenuItem("generate_qr");
    const QStringList files = downloads("api_config_qr_*.png");
    ASSERT_EQ(files.size(), 1);
    QImage img(AppPaths::downloadsDir() + "/" + files[0]);
    EXPECT_EQ(img.size(), QSize(512, 512));
    EXPECT_EQ(toasts.infos, QStringList{"QR code generated and saved to gallery"});

    d.setText("apiSystemPrompt", QString(3000, 'x'));
    onNextModal([](QWidget* m) { findButton(m, "Continue")->click(); });
    d.generateQrCode();
    ASSERT_EQ(toasts.errors.size(), 1);
    EXPECT_TRUE(toasts.errors[0].startsWith("QR code generation failed: ")) << toasts.errors[0].toStdString();
}

TEST(ApiConfigExchangeUi, DuplicateGoesToTheStoredListOnly)
{
    ToastLog toasts;
    int handed = 0;
    ApiConfigDialog d(existing(), [&](const ApiConfig&) { ++handed; });
    ModalScript script({[&](QWidget* m) {
        auto* field = m->findChild<QLineEdit*>("textField");
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text(), "Work (Copy)");
        field->setText("   ");
        findButton(m, "Confirm")->click();
        EXPECT_EQ(toasts.errors, QStringList{"Please enter a valid name"});
        EXPECT_TRUE(m->isVisible()) << "stays open";
        field->setText("  Second ");
        findButton(m, "Confirm")->click();
    }});
    d.duplicateButton()->click();
    const Json stored = StorageService().getApiConfigs();
    ASSERT_EQ(stored.size(), 2u) << "the default configuration, then the duplicate";
    EXPECT_EQ(stored[0]["id"], "siliconflow");
    EXPECT_EQ(stored[1]["name"], "Second");
    EXPECT_EQ(stored[1]["isActive"], "false");
    EXPECT_EQ(stored[1]["agentMode"], "true");
    EXPECT_FALSE(stored[1].contains("regexSettings"));
    EXPECT_NE(stored[1]["id"], "cfg-1");
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(toasts.infos, QStringList{"API configuration duplicate created: Second"});
}

TEST(ApiConfigExchangeUi, ScanPageOnlyShowsItsNotice)
{
    ToastLog toasts;
    ApiConfigDialog d(existing(), {});
    const Json before = d.form();
    onNextModal([](QWidget* m) {
        auto* page = qobject_cast<QRScanPage*>(m);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->windowTitle(), "Scan QR Code");
        EXPECT_EQ(page->findChild<QLabel*>("notice")->text(),
                  "QR code scanning is not available on desktop platforms.\n"
                  "Please use the mobile app (Android/iOS) for QR code scanning.");
        page->findChild<QToolButton*>("back")->click();
    });
    d.triggerMenuItem("scan_qr");
    EXPECT_EQ(d.form(), before);
    EXPECT_TRUE(toasts.infos.isEmpty());
    EXPECT_TRUE(toasts.errors.isEmpty());
}
