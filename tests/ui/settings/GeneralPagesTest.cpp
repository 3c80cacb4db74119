/*
 * Tests the remaining settings pages and the sections of the settings tab: the address list,
 * creator mode, about and licences, mask chip, chat values, language and theme colours. They work
 * on real widgets and on the shared Preferences, and compare what is shown with what is stored.
 * Pages load and rebuild their rows through the event loop, so a step is followed by
 * processEvents, and sometimes by the delivery of deferred deletes, before widgets are searched
 * again. Handlers for sheets and modal questions are registered before the call that opens them.
 * Shared hooks and themes that a test replaces are put back.
 */
#include "core/util/ColorContrast.h"
#include "core/shell/ThemeService.h"
#include "ui/shell/AppTheme.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/DiscoveryUrlList.h"
#include "core/shell/FloatingBallController.h"
#include "core/store/Preferences.h"
#include "core/store/StoreNotices.h"
#include "support/RecordingPlatform.h"
#include "support/ToastLog.h"
#include "support/UiTestHelpers.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/AnimatedGradientBackground.h"
#include "ui/settings/CreatorSettingsPage.h"
#include "ui/settings/HomeSettingsPage.h"
#include "ui/widgets/SwipeRow.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVariantAnimation>
#include <cmath>
#include <gtest/gtest.h>

namespace {
const QString kUrls = QString::fromLatin1(DiscoveryUrlList::kKey);
// Finds the address field by its object name inside the sheet passed to the handler.
QLineEdit* urlField(QWidget* m) { return m->findChild<QLineEdit*>("urlField"); }
}

TEST(HomeSettingsPage, AbsentKeyShowsTheDefaultAndWritesNothingUntilAChange)
{
    HomeSettingsPage page;
    page.show();
    QCoreApplication::processEvents();
    // The default address is shown though the key is absent; looking at the page must not create
    // it.
    ASSERT_EQ(page.list().entries.size(), 1u);
    EXPECT_FALSE(Preferences::instance().contains(kUrls));

    // The handler has to be in place first, as showAddDialog() returns only when the sheet has
    // been closed.
    onNextSheet<QDialog>(&page, [](QWidget* m) {
        urlField(m)->setText("HTTPS://caps"); // refused: the prefix test is case-sensitive
        findButton(m, "Add")->click();
        EXPECT_TRUE(m->isVisible());
        urlField(m)->setText("  https://second.example  ");
        findButton(m, "Add")->click();
    });
    EXPECT_TRUE(page.showAddDialog());
    // The first change writes the whole list: the default, until now only shown, becomes entry 0
    // and the new address, trimmed, entry 1.
    const Json stored = parseJsonOr(Preferences::instance().string(kUrls));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonString(stored[0], "url"), DiscoveryUrlList::defaultHubBaseUrl(false));
    EXPECT_EQ(jsonString(stored[1], "url"), "https://second.example");
    EXPECT_EQ(stored[1]["order"], 1);
}

TEST(HomeSettingsPage, DeleteNeedsTheTrimmedWordAndTheLastDeleteStoresAnEmptyList)
{
    Preferences::instance().setString(kUrls, R"([{"id":"1","url":"https://a","order":0}])");
    HomeSettingsPage page;
    QCoreApplication::processEvents();
    ASSERT_EQ(page.rows().size(), 1);

    onNextModal([](QWidget* m) {
        auto* f = m->findChild<QLineEdit*>();
        // This page trims the word but minds its case: "Delete" is refused here and " delete "
        // accepted below.
        f->setText("Delete");
        findButton(m, "Delete")->click();
        EXPECT_TRUE(m->isVisible()) << "wrong word keeps the dialog open";
        findButton(m, "Cancel")->click();
    });
    page.rows()[0]->swipeToDelete();
    QCoreApplication::processEvents();
    EXPECT_EQ(page.list().entries.size(), 1u);

    onNextModal([](QWidget* m) {
        m->findChild<QLineEdit*>()->setText(" delete ");
        findButton(m, "Delete")->click();
    });
    page.rows()[0]->swipeToDelete();
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.list().entries.empty());
    // An empty list is stored as "[]" and not by removing the key, since an absent key would bring
    // the default back.
    EXPECT_EQ(Preferences::instance().string(kUrls), "[]");

    HomeSettingsPage reopened;
    QCoreApplication::processEvents();
    EXPECT_TRUE(reopened.list().entries.empty()) << "the default does not come back";
}

// The address question is a sheet inside the window, opens with the caret in its field, and
// Enter there adds the address (the scan button beside the field is no default answer).
TEST(HomeSettingsPage, TheAddressQuestionIsASheetAndEnterInItsFieldAdds)
{
    HomeSettingsPage page;
    page.resize(400, 700);
    page.show();
    // Without an active window Qt reports no focus widget, and the check of the caret below could
    // not hold.
    QApplication::setActiveWindow(&page);
    QCoreApplication::processEvents();
    bool asked = false;
    onNextSheet<QDialog>(&page, [&asked](QDialog* m) {
        asked = true;
        // A sheet is a child widget of the page's window, not a window of its own.
        EXPECT_FALSE(m->isWindow());
        EXPECT_EQ(QApplication::focusWidget(), urlField(m));
        urlField(m)->setText("https://entered.example");
        pressKey(urlField(m), Qt::Key_Return);
        if (m->isVisible()) m->reject(); // Enter did something else: end the question
    });
    EXPECT_TRUE(page.showAddDialog());
    EXPECT_TRUE(asked);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no question of another window was opened";
    ASSERT_EQ(page.list().entries.size(), 2u);
    EXPECT_EQ(jsonString(page.list().entries[1], "url"), "https://entered.example");
}

TEST(HomeSettingsPage, EditKeepsIdAndPlace)
{
    // The second entry has an extra key "x", which the page does not edit and has to carry
    // through.
    Preferences::instance().setString(kUrls, R"([{"id":"1","url":"https://a","order":0},{"id":"2","url":"https://b","order":1,"x":5}])");
    HomeSettingsPage page;
    page.show();
    QCoreApplication::processEvents();
    onNextSheet<QDialog>(&page, [](QWidget* m) {
        EXPECT_EQ(urlField(m)->text(), "https://b");
        urlField(m)->setText("https://b2");
        findButton(m, "Save")->click();
    });
    page.rows()[1]->swipeToEdit();
    QCoreApplication::processEvents();
    // Compared as text, so the id, the order number, the extra key and the sequence of the keys
    // must all be unchanged.
    EXPECT_EQ(Preferences::instance().string(kUrls),
              R"([{"id":"1","url":"https://a","order":0},{"id":"2","url":"https://b2","order":1,"x":5}])");
    EXPECT_EQ(page.rows().size(), 2);
}

TEST(HomeSettingsPage, UnreadableValueLeavesTheListEmptyAndUntouched)
{
    // Valid JSON of the wrong kind: an object where a list is expected. It is neither replaced by
    // the default nor written over by loading.
    Preferences::instance().setString(kUrls, R"({"not":"a list"})");
    HomeSettingsPage page;
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.list().entries.empty());
    EXPECT_EQ(Preferences::instance().string(kUrls), R"({"not":"a list"})");
}

// The first add to a stored list that cannot be read does not replace it.
TEST(HomeSettingsPage, AnUnreadableListIsNotReplacedByTheFirstChange)
{
    Preferences::instance().setString(kUrls, R"({"not":"a list"})");
    HomeSettingsPage page;
    QCoreApplication::processEvents();
    // Saving now would put the page's empty list in place of data it could not read, so the stored
    // text has to stay.
    page.saveSettings();
    EXPECT_EQ(Preferences::instance().string(kUrls), R"({"not":"a list"})");
}

TEST(CreatorSettingsPage, SwitchStoresAndShowsTheBallOnlyOnceLoaded)
{
    auto& ball = FloatingBallController::instance();
    CreatorSettingsPage page;
    page.toggle(true); // before the stored value is read: nothing
    EXPECT_FALSE(Preferences::instance().contains("floating_ball_enabled"));
    EXPECT_FALSE(page.enabledSwitch()->isChecked());
    // The stored value is read on this round of the event loop; from here on the switch takes
    // effect.
    QCoreApplication::processEvents();
    ASSERT_TRUE(page.loaded());
    page.enabledSwitch()->click();
    EXPECT_TRUE(Preferences::instance().boolean("floating_ball_enabled"));
    EXPECT_TRUE(ball.enabled());
    page.enabledSwitch()->click();
    EXPECT_FALSE(ball.enabled());
}

TEST(CreatorSettingsPage, ASwitchThatCannotBeSavedSaysSoAndGoesBack)
{
    ToastLog toasts;
    CreatorSettingsPage page;
    QCoreApplication::processEvents();
    ASSERT_TRUE(page.loaded());
    // The preferences file cannot be replaced: a folder stands in its place.
    const QString file = AppPaths::configDir() + "/preferences.json";
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    // The write fails, so the switch has to return to off and the ball must stay hidden. Otherwise
    // the screen would differ from what the next start reads.
    page.enabledSwitch()->click();
    ASSERT_EQ(toasts.errors.size(), 1);
    EXPECT_TRUE(toasts.errors[0].startsWith("Saving creator mode failed: ")) << toasts.errors[0].toStdString();
    EXPECT_FALSE(page.enabledSwitch()->isChecked());
    EXPECT_FALSE(FloatingBallController::instance().enabled());
    // Clears the way for later writes to the preferences file.
    QDir(file).removeRecursively();
}

TEST(AboutPage, VersionLineBeforeAndAfterThePackageInfo)
{
    // The source of the version is a replaceable function shared by the class; it is kept here and
    // restored at the end.
    auto saved = AboutPage::packageInfoSource();
    AboutPage::packageInfoSource() = [] { return PackageVersion{"1.2.3", "45"}; };
    AboutPage page;
    // The information arrives through the event loop, so directly after construction both the
    // version and the build number are still empty.
    EXPECT_EQ(page.versionLabel()->text(), "Version  ()");
    QCoreApplication::processEvents();
    EXPECT_EQ(page.versionLabel()->text(), "Version 1.2.3 (45)");

    // A source that throws must not end the page: its label keeps the empty form, here in Chinese.
    AboutPage::packageInfoSource() = []() -> PackageVersion { throw KivelError("no info"); };
    UiLanguage::setChinese(true);
    AboutPage failing;
    QCoreApplication::processEvents();
    EXPECT_EQ(failing.versionLabel()->text(), QString::fromUtf8("版本  ()"));
    AboutPage::packageInfoSource() = saved;
}

TEST(AcknowledgementsPage, EveryLicenceTextShipsAndSameKindsShareChipAndText)
{
    const auto rows = Acknowledgement::rows();
    ASSERT_GE(rows.size(), 16);
    // Looks for the licence text of each listed component on disk, so an entry added without its
    // file fails here.
    for (const Acknowledgement& a : rows)
        EXPECT_TRUE(QFile::exists(AppPaths::asset(Acknowledgement::assetPath(a.license)))) << a.name.toStdString();
    EXPECT_EQ(Acknowledgement::typeText(Acknowledgement::LicenseType::mit), "LicenseType.mit");

    AcknowledgementsPage page;
    QList<QPushButton*> chips = page.findChildren<QPushButton*>("licenseChip");
    // One chip per component, even where several share a licence.
    ASSERT_EQ(chips.size(), rows.size());
    QString mitText;
    for (QPushButton* chip : chips) {
        if (chip->text() != "MIT") continue;
        // The second chip serves as the sample that the MIT chips are compared with.
        EXPECT_EQ(chip->styleSheet(), chips[1]->styleSheet()) << "same label, same colour";
        chip->click();
        // The text is loaded after the click, so the dialog exists once events have run.
        QCoreApplication::processEvents();
        ASSERT_TRUE(page.lastDialog());
        EXPECT_EQ(page.lastDialog()->windowTitle(), chip->property("component").toString() + " License");
        const QString text = page.lastDialog()->findChild<QPlainTextEdit*>()->toPlainText();
        EXPECT_TRUE(text.contains("Permission is hereby granted"));
        // The first MIT text has nothing to be compared with; from the second on each must equal
        // the one before.
        if (!mitText.isEmpty()) {
            EXPECT_EQ(text, mitText);
        }
        mitText = text;
        page.lastDialog()->close();
    }
}

TEST(AcknowledgementsPage, LeavingWhileTheTextLoadsShowsNothing)
{
    auto* page = new AcknowledgementsPage;
    page->findChildren<QPushButton*>("licenseChip").first()->click();
    // The page goes while its text is still being loaded. The events processed next must neither
    // touch the deleted page nor open a dialog.
    delete page;
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->windowTitle().endsWith("License") && w->isVisible());
}

TEST(AnimatedGradientBackground, TurnAndLoop)
{
    auto [b1, e1] = GradientPainter::endpoints(1.0);
    // A full turn ends at 6.28, just short of 2π. atan2 gives that angle as about -0.0032, and
    // adding 2π brings it back to 6.28.
    EXPECT_NEAR(std::atan2(b1.y(), b1.x()) + 2 * M_PI, 6.28, 1e-9);
    auto [b0, e0] = GradientPainter::endpoints(0.0);
    EXPECT_EQ(b0, QPointF(1, 0));
    // The end point lies opposite the start, at 3.14 radians instead of an exact π, so the cosine
    // is taken of that number.
    EXPECT_NEAR(e0.x(), std::cos(3.14), 1e-12);
    AnimatedGradientBackground bg(new QLabel("child"));
    // In Qt a loop count of -1 repeats until the animation is stopped.
    EXPECT_EQ(bg.controller()->loopCount(), -1);
    EXPECT_EQ(bg.controller()->duration(), 8000);
    EXPECT_EQ(bg.controller()->easingCurve().type(), QEasingCurve::InOutSine);
}

#include "core/store/StorageService.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/settings/SettingsGeneralSections.h"
#include <QComboBox>
#include <QToolButton>

TEST(SettingsSections, MaskChipShowsTheActiveMaskAndItsRemovalMatchesById)
{
    StorageService s;
    // Two masks with the same name: a removal that went by name could switch off the wrong one, or
    // leave the active one on.
    s.saveMaskConfigs(Json::array({Json{{"id", "m1"}, {"name", "Twin"}, {"isActive", "false"}},
                                   Json{{"id", "m2"}, {"name", "Twin"}, {"isActive", "true"}}}));
    ApiSettingsPage page;
    QCoreApplication::processEvents();
    auto* name = page.findChild<QLabel*>("maskName");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "Twin");
    page.findChild<QToolButton*>("removeMask")->click();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Removing the chip rebuilds the rows, and the old ones wait for a deferred delete. Until that
    // is delivered findChild could still return the old label.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const Json masks = s.getMaskConfigs();
    EXPECT_EQ(jsonString(masks[0], "isActive"), "false");
    EXPECT_EQ(jsonString(masks[1], "isActive"), "false") << "the shown mask, found by its id";
    EXPECT_EQ(page.findChild<QLabel*>("maskName"), nullptr) << "no mask active: only the arrow";

    s.saveMaskConfigs(Json::array({Json{{"id", "m3"}, {"name", ""}, {"isActive", "true"}}}));
    EXPECT_EQ(SettingsGeneralSections::shownMask(), std::nullopt) << "an active mask without a name shows no chip";

    // A flag another writer stored as a boolean still marks the active mask.
    Preferences::instance().setString("mask_configs", R"([{"id":"m4","name":"Flag","isActive":true}])");
    ASSERT_TRUE(SettingsGeneralSections::shownMask());
    EXPECT_EQ(jsonString(*SettingsGeneralSections::shownMask(), "name"), "Flag");
    SettingsGeneralSections::removeMaskChip(*SettingsGeneralSections::shownMask());
    // The flag is written back as the string "false", whatever type it had before.
    EXPECT_EQ(*Preferences::instance().getString("mask_configs"), R"([{"id":"m4","name":"Flag","isActive":"false"}])");
}

// The chip's text is readable on the chip's ground in every preset theme.
TEST(SettingsSections, MaskChipTextContrastsWithItsGround)
{
    StorageService s;
    s.saveMaskConfigs(Json::array({Json{{"id", "m1"}, {"name", "Twin"}, {"isActive", "true"}}}));
    // The theme belongs to the whole application, so the colour in use is remembered and applied
    // again after the loop.
    const quint32 before = AppTheme::seed();
    for (quint32 seed : ThemeService::presetColors()) {
        AppTheme::apply(seed);
        // Built anew for each colour, so that the chip is drawn with the theme just applied.
        ApiSettingsPage page;
        QCoreApplication::processEvents();
        auto* name = page.findChild<QLabel*>("maskName");
        ASSERT_TRUE(name);
        // A style sheet reaches the palette when the widget is polished; the colour read before
        // that could be the default one.
        name->ensurePolished();
        EXPECT_GE(ColorContrast::ratio(name->palette().color(name->foregroundRole()), AppTheme::color(AppTheme::scheme().primary)),
                  ColorContrast::kText)
            << std::hex << seed;
    }
    AppTheme::apply(before);
}

TEST(SettingsSections, ChatSettingsSaveAndLanguageDefault)
{
    auto values = SettingsGeneralSections::readChatSettings();
    // Nothing has been saved yet, so these are the built-in values.
    EXPECT_EQ(values.historyCount, 10);
    EXPECT_EQ(values.pageSize, 100);
    // Changes two values, saves the whole set and reads both back through StorageService, not
    // through the section that wrote them.
    values.pageSize = 50;
    values.systemPrompt = QString("be brief");
    SettingsGeneralSections::saveChatSettings(values);
    StorageService s;
    EXPECT_EQ(s.getChatMessagePageSize(), 50);
    EXPECT_EQ(s.getSystemPrompt(), QString("be brief"));

    ApiSettingsPage page;
    QCoreApplication::processEvents();
    auto* combo = page.findChild<QComboBox*>("language");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentText(), "Follow System");
    EXPECT_EQ(combo->count(), 3);
}

#include "support/RootNavigatorWindow.h"
#include "ui/framework/Navigator.h"
#include "ui/settings/RecycleBinPage.h"
#include <QMouseEvent>

namespace {
// Sends press and release to the centre of the widget itself. Delivery is direct, so the widget's
// handlers have run when this returns; work they queue needs processEvents.
void clickWidget(QWidget* w)
{
    const QPointF c(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}
// Finds a row through its title label and returns the label's parent, or null when no such row is
// shown. Rows are rebuilt, so callers search again instead of keeping the pointer.
QWidget* entryCard(QWidget* page, const QString& title)
{
    for (QLabel* l : page->findChildren<QLabel*>("entryTitle"))
        if (l->text() == title) return l->parentWidget();
    return nullptr;
}

// The API settings page, shown on the root navigator of a window of phone width.
struct SettingsWindow : RootNavigatorWindow {
    ApiSettingsPage* page = new ApiSettingsPage;
    QCoro::Task<QVariant> shown;
    // The base class comes first, so `nav` exists when the page is pushed, and `page` is declared
    // before `shown`, so it is created before its use there. Changing the order of the members
    // would push an uninitialised pointer.
    SettingsWindow() : RootNavigatorWindow({480, 900}), shown(nav->push(page)) { QCoreApplication::processEvents(); }
};
}

TEST(SettingsSections, EntriesOpenTheirPagesOnTheNavigatorAndBackReturns)
{
    SettingsWindow w;
    ApiSettingsPage* page = w.page;

    QWidget* advanced = entryCard(page, "Advanced Settings");
    ASSERT_TRUE(advanced);
    EXPECT_EQ(entryCard(page, "Recycle Bin"), nullptr) << "the advanced group starts closed";
    clickWidget(advanced);
    // The click only marks the rows for rebuilding; the new ones, with the Recycle Bin among them,
    // appear during the following event rounds.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QWidget* bin = entryCard(page, "Recycle Bin");
    ASSERT_TRUE(bin);
    clickWidget(bin);
    QCoreApplication::processEvents();
    auto* opened = qobject_cast<RecycleBinPage*>(w.nav->currentPage());
    ASSERT_TRUE(opened);
    opened->findChild<QToolButton*>("pageBack")->click();
    QCoreApplication::processEvents();
    // Back has to reveal the same page object, not a new one.
    EXPECT_EQ(w.nav->currentPage(), page);
}

TEST(SettingsSections, AUserGuideThatCannotOpenShowsItsAddress)
{
    ToastLog toasts;
    SettingsWindow w;
    ApiSettingsPage* page = w.page;
    for (bool openable : {true, false}) {
        SCOPED_TRACE(openable);
        // Tells the recording platform whether opening an address succeeds, so no browser is
        // started.
        RecordingPlatform::urls().openable = openable;
        toasts.errors.clear();
        QWidget* guide = entryCard(page, "User Guide");
        ASSERT_TRUE(guide);
        clickWidget(guide);
        QCoreApplication::processEvents();
        EXPECT_EQ(toasts.errors.size(), openable ? 0 : 1);
        if (!openable) {
            // value(0) gives an empty string if the list is empty, so a missing error fails the
            // check instead of reading past the end.
            EXPECT_TRUE(toasts.errors.value(0).startsWith("Cannot open the user guide: http")) << toasts.errors.value(0).toStdString();
        }
    }
}

// Keyboard-only: the rows under "Other Settings" are Tab stops named by their titles, and Enter
// and Space open them; Tab goes through the tab in the order it is shown.
TEST(SettingsSections, EveryOtherSettingsRowIsAButtonThatEnterAndSpaceOpen)
{
    SettingsWindow w;
    // Focus is followed below, and Qt reports a focus widget just for the active window.
    QApplication::setActiveWindow(&w.window);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // rows of the first drawing
    ApiSettingsPage* page = w.page;
    const char* titles[] = {"Cloud Service", "Mask List", "Backup & Restore", "Cache Settings", "Advanced Settings",
                            "Creator Mode", "User Guide", "Privacy Policy", "About", "Chat Settings"};
    for (const char* t : titles) {
        SCOPED_TRACE(t);
        QWidget* row = entryCard(page, t);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->focusPolicy() & Qt::TabFocus);
        // The accessible name must be the title and the role a button, which is what a screen
        // reader announces for the row.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name), t);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->role(), QAccessible::Button);
    }
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Space)}) {
        SCOPED_TRACE(key);
        // Looked up in each round, because the rows may have been rebuilt since the last one.
        QWidget* about = entryCard(page, "About");
        about->setFocus(Qt::TabFocusReason);
        pressKey(about, key);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(qobject_cast<AboutPage*>(w.nav->currentPage())) << "the row did not open its page";
        // Leaves the opened page as Back would, so the return of the focus to the row can be
        // checked.
        w.nav->pop();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), entryCard(page, "About")) << "the focus comes back to the row";
    }
    // Opening the advanced group by keyboard keeps the focus on its row.
    QWidget* advanced = entryCard(page, "Advanced Settings");
    advanced->setFocus(Qt::TabFocusReason);
    pressKey(advanced, Qt::Key_Space);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // Removes the rows replaced by the opened group. Otherwise the search below could find the old
    // Advanced Settings row, which no longer has the focus.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(entryCard(page, "Recycle Bin"));
    EXPECT_EQ(QApplication::focusWidget(), entryCard(page, "Advanced Settings"));

    // Tab walks the tab top to bottom: each stop lies below (or right of) the one before.
    QWidget* stop = page->findChild<QComboBox*>("language");
    ASSERT_TRUE(stop);
    stop->setFocus(Qt::TabFocusReason);
    QStringList order;
    QList<QWidget*> seen;
    // The limit of 40 stops an endless round should Tab never leave the page or come back to a
    // known stop.
    for (int i = 0; i < 40 && page->isAncestorOf(QApplication::focusWidget()); ++i) {
        QWidget* now = QApplication::focusWidget();
        seen << now;
        order << QAccessible::queryAccessibleInterface(now)->text(QAccessible::Name);
        pressKey(now, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        // Past the last stop Tab leaves the page, or comes round to the scrolling page itself.
        if (!page->isAncestorOf(next) || seen.contains(next) || next->isAncestorOf(stop)) break;
        const QPoint a = now->mapTo(page, QPoint()), b = next->mapTo(page, QPoint());
        // Up to 4 pixels higher still counts as the same line if the stop is further right. After
        // (20, 100) a stop at (200, 97) passes, one at (20, 97) does not.
        EXPECT_TRUE(b.y() > a.y() || (b.y() >= a.y() - 4 && b.x() > a.x()))
            << "Tab went up from " << order.last().toStdString() << " to "
            << QAccessible::queryAccessibleInterface(next)->text(QAccessible::Name).toStdString();
    }
    // Shows that the walk got as far as the rows; a loop that ended at its first stop would have
    // nothing to complain about.
    EXPECT_TRUE(order.contains("About")) << order.join(", ").toStdString();
}

// The theme colour dots are read by their colour, in the UI language.
TEST(SettingsSections, TheThemeColourDotsAreNamedByTheirColour)
{
    for (bool chinese : {false, true}) {
        SCOPED_TRACE(chinese);
        UiLanguage::setChinese(chinese);
        // Created after the language is set, so the names are made in that language.
        SettingsWindow w;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // rows of the first drawing
        QStringList names;
        for (QAbstractButton* dot : w.page->findChildren<QAbstractButton*>("colorDot"))
            names << QAccessible::queryAccessibleInterface(dot)->text(QAccessible::Name);
        // The button for a colour of one's own comes after the six dots, which makes its name the
        // seventh in the list.
        auto* picker = w.page->findChild<QAbstractButton*>("colorPicker");
        ASSERT_TRUE(picker);
        names << QAccessible::queryAccessibleInterface(picker)->text(QAccessible::Name);
        const QStringList expected = chinese ? QStringList{"金色", "紫色", "绿色", "玫红色", "天蓝色", "琥珀色", "选择颜色"}
                                             : QStringList{"Gold", "Purple", "Green", "Rose", "Sky blue", "Amber", "Select Color"};
        EXPECT_EQ(names, expected);
    }
    UiLanguage::setChinese(false);
}

#include "core/l10n/LocaleService.h"
#include "support/UserInput.h"
#include "ui/framework/ScrollBehavior.h"
#include <QAbstractItemView>
#include <QScrollArea>
#include <QScrollBar>

// A language picked with the mouse rebuilds the rows; the wheel then scrolls the settings, also
// over the new drop-down, which the user has not clicked.
TEST(SettingsSections, AfterALanguageIsPickedTheWheelScrollsTheSettings)
{
    ScrollBehavior::install(); // the settings scroll by dragging too
    SettingsWindow w;
    // A lower window leaves more of the page outside the view, so there is enough to scroll for
    // two turns of the wheel.
    w.window.resize(480, 600);
    w.nav->resize(480, 600);
    runEventsFor(50);
    auto* combo = w.page->findChild<QComboBox*>("language");
    ASSERT_TRUE(combo);
    QScrollArea* area = nullptr;
    // Climbs from the drop-down to the nearest scroll area around it, the one the wheel is
    // expected to move.
    for (QWidget* p = combo; p && !area; p = p->parentWidget()) area = qobject_cast<QScrollArea*>(p);
    ASSERT_TRUE(area);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 240);

    userClick(combo, combo->rect().center());
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(list->isVisible());
    runEventsFor(QApplication::doubleClickInterval() + 50); // a release sooner only ends the opening press
    // Row 1 of the list is the entry stored as "en".
    userClick(list->viewport(), list->visualRect(list->model()->index(1, 0)).center());
    runEventsFor(200); // the list's closing flash, the new language, the rebuilt rows
    ASSERT_EQ(Preferences::instance().string("selected_locale", ""), "en");
    // Searched again, since the change of language rebuilt the rows and `combo` may point to a
    // deleted widget.
    auto* picked = w.page->findChild<QComboBox*>("language");
    ASSERT_TRUE(picked);
    ASSERT_EQ(picked->currentIndex(), 1);

    // A Qt combo box by default changes its entry when the wheel turns over it. Here the event has
    // to pass on to the page.
    userWheel(picked, picked->rect().center(), 2);
    EXPECT_EQ(picked->currentIndex(), 1) << "the wheel does not pick another language";
    EXPECT_EQ(Preferences::instance().string("selected_locale", ""), "en");
    const int scrolled = bar->value();
    EXPECT_GT(scrolled, 0) << "the page scrolled";

    const QRect view = area->viewport()->rect();
    // A second turn near the lower edge of the view, away from the drop-down, must carry on from
    // the position reached.
    userWheel(area->viewport(), QPoint(view.center().x(), view.bottom() - 20), 2);
    EXPECT_GT(bar->value(), scrolled) << "the page scrolled on";

    // Puts the language back to following the system, and the events let the rows be rebuilt
    // before the window goes.
    LocaleService::instance().setLocale("system");
    runEventsFor(20);
}

// With a folder where the preferences file belongs nothing can be written: the Always on Top
// switch and a theme colour show what is stored, and the cause is told.
TEST(SettingsSections, SettingsThatCannotBeWrittenShowWhatIsStored)
{
    SettingsWindow w;
    auto* onTop = w.page->findChild<QCheckBox*>("alwaysOnTop");
    ASSERT_TRUE(onTop);
    ASSERT_FALSE(onTop->isChecked());
    // Read while the file is still in place, to be compared with the value after the failed write.
    const quint32 stored = ThemeService(Preferences::instance()).getThemeColor();
    const QString file = AppPaths::configDir() + "/preferences.json";
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    // Taking the notice also empties it, so what is found after the click was caused by the click.
    StoreNotices::takeWriteFailure();

    onTop->click();
    EXPECT_FALSE(onTop->isChecked()) << "the switch goes back to what is stored";
    // The window itself must not change either, or it would stay on top while the switch says off.
    EXPECT_FALSE(RecordingPlatform::window().onTop);
    EXPECT_TRUE(StoreNotices::takeWriteFailure().startsWith("The setting was not saved: Cannot write file: " + file));

    QList<quint32> seen;
    // The context object of the connection. The stream outlives this test, and the connection ends
    // with `watching`, so the lambda cannot run after `seen` is gone.
    QObject watching;
    QObject::connect(ThemeService::themeColorStream(), &ThemeColorStream::themeColorChanged, &watching, [&](quint32 c) { seen << c; });
    QList<QAbstractButton*> dots = w.page->findChildren<QAbstractButton*>("colorDot");
    ASSERT_GE(dots.size(), 2);
    dots[1]->click();
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    // No signal means that the new colour was not announced to the rest of the interface before it
    // was stored.
    EXPECT_TRUE(seen.isEmpty()) << "the screen keeps the stored colour";
    EXPECT_EQ(ThemeService(Preferences::instance()).getThemeColor(), stored);
    EXPECT_FALSE(StoreNotices::takeWriteFailure().isEmpty());
    QDir(file).removeRecursively();

    onTop = w.page->findChild<QCheckBox*>("alwaysOnTop"); // the rows may have been built again
    ASSERT_TRUE(onTop);
    // With the folder gone the same click succeeds and reaches the window, so the failure left the
    // switch usable.
    onTop->click();
    EXPECT_TRUE(onTop->isChecked());
    EXPECT_TRUE(RecordingPlatform::window().onTop);
}
