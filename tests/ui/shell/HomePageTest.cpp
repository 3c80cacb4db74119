#include "ShellFixture.h"
#include "support/CoveredControls.h"
#include "support/TabWalk.h"
#include "support/FocusAudit.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/FocusRing.h"

#include <QAccessible>

#include "core/common/KivelError.h"
#include "core/l10n/LocaleService.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "ui/shell/ErrorViewWidget.h"
#include "ui/shell/HomeTab.h"
#include "ui/shell/ToastUtils.h"

#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
class FakeTab : public QWidget, public HomeTab {
public:
    int refreshes = 0;
    QStringList imported;
    void refreshTab() override { ++refreshes; }
    void importFromUrl(const QString& u) override { imported << u; }
    void importFromUrls(const QStringList& u) override { imported << u; }
};
}

TEST_F(ShellFixture, FirstStartAsksForConsentAndDisagreeQuitsWithoutStoring)
{
    start();
    ASSERT_TRUE(waitUntil([&] { return nav()->topDialog() != nullptr; }));
    EXPECT_FALSE(home()->privacyAccepted());
    PopupDialog* d = nav()->topDialog();
    EXPECT_TRUE(d->allText().contains("Welcome to Kivel"));
    EXPECT_TRUE(d->allText().contains("《Kivel Privacy Policy》"));
    d->dismiss();
    QCoreApplication::processEvents();
    EXPECT_EQ(nav()->topDialog(), d) << "a tap outside does not close it";
    d->press("Disagree");
    ASSERT_TRUE(waitUntil([] { return RecordingPlatform::quitter().quits == 1; }));
    EXPECT_FALSE(Preferences::instance().contains("has_accepted_privacy"));
}

TEST_F(ShellFixture, AgreeShowsFiveTabsOnDiscoveryAndTheApiMessageLeadsToSettings)
{
    start();
    ASSERT_TRUE(waitUntil([&] { return nav()->topDialog() != nullptr; }));
    nav()->topDialog()->press("Agree");
    ASSERT_TRUE(waitUntil([&] { return home()->privacyAccepted(); }));
    EXPECT_EQ(Preferences::instance().getBool("has_accepted_privacy"), true);
    EXPECT_EQ(home()->selectedTab(), 0);
    for (int i = 0; i < 5; ++i) ASSERT_NE(home()->page(i), nullptr);
    EXPECT_TRUE(visibleText().contains("Discovery\nRoles\nChat\nStory\nSettings"));
    ASSERT_EQ(ToastUtils::currentText(), "Please add API configuration first");
    EXPECT_EQ(ToastUtils::host()->actionLabel(), "OK");
    EXPECT_TRUE(ToastUtils::host()->pressAction());
    EXPECT_EQ(home()->selectedTab(), 4);
    EXPECT_FALSE(ToastUtils::isShowing());
}

TEST_F(ShellFixture, OneNonEmptyKeyAnywhereSilencesTheApiMessage)
{
    struct Case { const char* configs; bool message; };
    const Case cases[] = {
        {R"([{"name":"a","apiKey":""},{"name":"b","apiKey":"sk-1"}])", false},
        {R"([{"name":"a","apiKey":""},{"name":"b"}])", true},
        {"[]", true},
    };
    for (const Case& c : cases) {
        Preferences::instance().setBool("has_accepted_privacy", true);
        Preferences::instance().setString("api_configs", c.configs);
        start();
        EXPECT_TRUE(home()->privacyAccepted());
        EXPECT_EQ(nav()->topDialog(), nullptr) << "no consent dialog once accepted";
        EXPECT_EQ(ToastUtils::currentText() == "Please add API configuration first", c.message) << c.configs;
        app.reset();
        ToastUtils::clearSnackBars();
    }
}

namespace {
// The controls and texts the message on screen lies over, the page's scroll areas tried at
// their top, middle and end.
QStringList coveredByMessage(QWidget* window)
{
    QStringList out;
    ToastHost* toast = ToastUtils::host();
    auto check = [&] {
        const QRect over = coveredcontrols::visiblePart(toast, window, toast->rect());
        for (QWidget* c : window->findChildren<QWidget*>()) {
            if (!c->isVisibleTo(window) || c->isWindow() || coveredcontrols::related(toast, c) || !coveredcontrols::isContent(c)) continue;
            const QRect o = over & coveredcontrols::visiblePart(c, window, coveredcontrols::shownRect(c));
            if (o.width() > 2 && o.height() > 2) out << coveredcontrols::describe(c);
        }
    };
    check();
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        QScrollBar* bar = area->verticalScrollBar();
        if (!area->isVisibleTo(window) || !bar || bar->maximum() <= 0) continue;
        for (int v : {0, bar->maximum() / 2, bar->maximum()}) {
            bar->setValue(v);
            QCoreApplication::processEvents();
            check();
        }
        bar->setValue(0);
    }
    out.removeDuplicates();
    return out;
}
}

// The message that stays until pressed has room of its own above the tab bar: on every tab,
// at any window size and in either language, it covers none of the tab's rows (the Settings
// tab's "Cache Settings" lay under it), and the room goes with it.
TEST_F(ShellFixture, TheApiMessageCoversNoControlOfAnyTab)
{
    struct Case { QSize size; const char* locale; };
    const Case cases[] = {{{1280, 900}, "en"}, {{400, 800}, "en"}, {{400, 640}, "zh"}, {{900, 700}, "zh"}};
    for (const Case& c : cases) {
        Preferences::instance().setBool("has_accepted_privacy", true);
        Preferences::instance().setString("api_configs", "[]");
        LocaleService::instance().setLocale(c.locale);
        start();
        app->resize(c.size);
        QCoreApplication::processEvents();
        const QString where = QStringLiteral("%1x%2 %3").arg(c.size.width()).arg(c.size.height()).arg(c.locale);
        ASSERT_TRUE(ToastUtils::isShowing()) << where.toStdString();
        for (int tab : {MyHomePage::settings, MyHomePage::discovery, MyHomePage::roles, MyHomePage::chat, MyHomePage::story}) {
            home()->onItemTapped(tab);
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            ASSERT_TRUE(ToastUtils::isShowing());
            const QStringList covered = coveredByMessage(app.get());
            EXPECT_TRUE(covered.isEmpty()) << where.toStdString() << " tab " << tab << ": " << covered.join(", ").toStdString();
        }
        // The strip holds the message whole, and is gone with it.
        QWidget* strip = home()->messageStrip();
        const QRect inStrip(strip->mapTo(app.get(), QPoint(0, 0)), strip->size());
        const QRect message(ToastUtils::host()->mapTo(app.get(), QPoint(0, 0)), ToastUtils::host()->size());
        EXPECT_TRUE(inStrip.contains(message)) << where.toStdString();
        EXPECT_TRUE(ToastUtils::host()->pressAction());
        QCoreApplication::processEvents();
        EXPECT_EQ(strip->height(), 0) << where.toStdString();
        app.reset();
        ToastUtils::clearSnackBars();
    }
    LocaleService::instance().setLocale("en");
}

// Every short message has a place of its own below the pages: on each tab and on a page pushed
// over them, at any size and in either language, it covers none of their controls (the About
// row under "Cannot open the user guide", "Time slot 2" under "Settings saved"), and the place
// goes with the message.
TEST_F(ShellFixture, AnyMessageCoversNoControlOfAnyPage)
{
    struct Case { QSize size; const char* locale; };
    const Case cases[] = {{{1280, 900}, "en"}, {{400, 640}, "zh"}};
    const QString longError = "Cannot open the user guide: " + QString(180, QLatin1Char('x'));
    for (const Case& c : cases) {
        Preferences::instance().setBool("has_accepted_privacy", true);
        Preferences::instance().setString("api_configs", R"([{"name":"a","apiKey":"sk-1"}])");
        LocaleService::instance().setLocale(c.locale);
        start();
        app->resize(c.size);
        QCoreApplication::processEvents();
        const QString where = QStringLiteral("%1x%2 %3").arg(c.size.width()).arg(c.size.height()).arg(c.locale);
        QWidget* strip = app->findChild<QWidget*>("rootMessageStrip");
        ASSERT_NE(strip, nullptr);
        for (int tab : {MyHomePage::settings, MyHomePage::discovery, MyHomePage::roles, MyHomePage::chat, MyHomePage::story}) {
            home()->onItemTapped(tab);
            for (const QString& text : {QString("Settings saved"), longError}) {
                text == longError ? ToastUtils::showError(text) : ToastUtils::showInfo(text, 60000);
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
                ASSERT_TRUE(ToastUtils::host()->isVisible()) << where.toStdString();
                const QStringList covered = coveredByMessage(app.get());
                EXPECT_TRUE(covered.isEmpty()) << where.toStdString() << " tab " << tab << ": " << covered.join(", ").toStdString();
                const QRect inStrip(strip->mapTo(app.get(), QPoint(0, 0)), strip->size());
                const QRect message(ToastUtils::host()->mapTo(app.get(), QPoint(0, 0)), ToastUtils::host()->size());
                EXPECT_TRUE(inStrip.contains(message)) << where.toStdString();
            }
        }
        // A page pushed over the home screen: its last row stays clear too.
        auto* deep = new QWidget;
        auto* column = new QVBoxLayout(deep);
        column->addStretch();
        column->addWidget(new QPushButton("Time slot 2", deep));
        auto pushed = nav()->push(deep);
        Q_UNUSED(pushed);
        ToastUtils::showInfo("Settings saved", 60000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(coveredByMessage(app.get()).isEmpty()) << where.toStdString() << ": "
                                                           << coveredByMessage(app.get()).join(", ").toStdString();
        ToastUtils::hideCurrentSnackBar();
        QCoreApplication::processEvents();
        EXPECT_EQ(strip->height(), 0) << "the place goes with the message";
        app.reset();
        ToastUtils::clearSnackBars();
    }
    LocaleService::instance().setLocale("en");
}

// A page pushed over the home screen has the message's strip out of sight: the message waits
// out of sight too (over that page it would lie on its last row) and comes back with the home
// screen, still in its strip and still answering its action.
TEST_F(ShellFixture, TheApiMessageWaitsWhileAPageCoversTheHomeScreen)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    Preferences::instance().setString("api_configs", "[]");
    start();
    app->resize(400, 800);
    QCoreApplication::processEvents();
    ToastHost* toast = ToastUtils::host();
    ASSERT_TRUE(toast->isVisible());
    const QString text = ToastUtils::currentText();

    auto* deep = new QLabel("deep page");
    auto t = nav()->push(deep);
    QCoreApplication::processEvents();
    ASSERT_TRUE(deep->isVisible());
    EXPECT_FALSE(toast->isVisible()) << "the message lies over the pushed page";
    EXPECT_TRUE(ToastUtils::isShowing()) << "the message is not over";
    EXPECT_EQ(ToastUtils::currentText(), text);
    nav()->pop();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(toast->isVisible());
    QWidget* strip = home()->messageStrip();
    const QRect inStrip(strip->mapTo(app.get(), QPoint(0, 0)), strip->size());
    const QRect message(toast->mapTo(app.get(), QPoint(0, 0)), toast->size());
    EXPECT_TRUE(inStrip.contains(message));
    EXPECT_TRUE(toast->pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(strip->height(), 0);
    app.reset();
    ToastUtils::clearSnackBars();

    // A message of the pushed page's own shows there as any other, and ends the waiting one.
    start();
    app->resize(400, 800);
    QCoreApplication::processEvents();
    ASSERT_TRUE(ToastUtils::host()->isVisible());
    auto t2 = nav()->push(new QLabel("deep page"));
    QCoreApplication::processEvents();
    ToastUtils::showInfo("saved");
    QCoreApplication::processEvents();
    EXPECT_TRUE(ToastUtils::host()->isVisible());
    EXPECT_EQ(ToastUtils::currentText(), "saved");
    ToastUtils::clearSnackBars();
    nav()->pop();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ToastUtils::isShowing()) << "a message that ended stays ended";
    EXPECT_EQ(home()->messageStrip()->height(), 0);
}

// The roles tab's help that stays until pressed speaks of the home screen too: it lies in the
// home screen's strip, not over a chat opened from the list (over the chat's input).
TEST_F(ShellFixture, TheSwipeHelpStaysOnTheHomeScreen)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    Preferences::instance().setString("api_configs", R"([{"name":"b","apiKey":"sk-1"}])");
    StorageService().saveRoleConfigs(Json::array({Json{{"id", "1"}, {"name", "Alice"}, {"avatar", ""}, {"is_pinned", "false"}}}));
    start();
    home()->onItemTapped(MyHomePage::roles);
    ASSERT_TRUE(waitUntil([] { return ToastUtils::currentText() == "You can edit role, chat and message by swiping left and right"; }));
    QCoreApplication::processEvents();
    ToastHost* toast = ToastUtils::host();
    QWidget* strip = home()->messageStrip();
    ASSERT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->dock(), strip);
    EXPECT_GT(strip->height(), 0);
    const QStringList covered = coveredByMessage(app.get());
    EXPECT_TRUE(covered.isEmpty()) << covered.join(", ").toStdString();

    auto t = nav()->push(new QLabel("a chat"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(toast->isVisible());
    EXPECT_TRUE(ToastUtils::isShowing());
    nav()->pop();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(toast->isVisible());
    EXPECT_TRUE(toast->pressAction());
    EXPECT_TRUE(Preferences::instance().boolean("has_shown_swipe_help1"));
}

TEST_F(ShellFixture, SwitchingTabsReloadsTheTargetAfterTheTapButNotDiscoveryOrTheSameTab)
{
    std::array<FakeTab*, 5> tabs{};
    for (int i = 0; i < 5; ++i)
        MyHomePage::setTabBuilder(i, [&tabs, i] { return tabs[i] = new FakeTab; });
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    for (int i = 1; i < 5; ++i) EXPECT_EQ(tabs[i], nullptr) << "tab " << i << " is built only when first shown";
    home()->onItemTapped(1);
    ASSERT_NE(tabs[1], nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs[1]->refreshes, 0) << "a tab built by the tap reads its data as it is built";
    home()->onItemTapped(2);
    home()->onItemTapped(1);
    EXPECT_EQ(tabs[1]->refreshes, 0) << "never inside the tap";
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs[1]->refreshes, 1);
    home()->onItemTapped(2);
    home()->onItemTapped(2);
    home()->onItemTapped(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs[2]->refreshes, 1) << "choosing the selected tab again reloads nothing";
    EXPECT_EQ(tabs[0]->refreshes, 0);
    EXPECT_EQ(tabs[3], nullptr);
    QWidget* story = home()->page(3);
    EXPECT_EQ(story, tabs[3]) << "asking for a tab builds it";
    EXPECT_TRUE(tabs[3]->isHidden() || !tabs[3]->isVisible());
    EXPECT_EQ(home()->page(3), story) << "tabs are built once and kept";
}

TEST_F(ShellFixture, ImportRequestsSwitchToTheirTabAndStartThere)
{
    std::array<FakeTab*, 5> tabs{};
    for (int i = 0; i < 5; ++i)
        MyHomePage::setTabBuilder(i, [&tabs, i] { return tabs[i] = new FakeTab; });
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    home()->onItemTapped(3);
    home()->handleImport(Json{{"type", "role"}, {"data", "https://hub/card.png"}});
    EXPECT_EQ(home()->selectedTab(), 1);
    EXPECT_EQ(tabs[1]->imported, QStringList{"https://hub/card.png"});
    home()->handleImport(Json{{"type", "stories"}, {"data", {"https://hub/a.json", "https://hub/b.json"}}});
    EXPECT_EQ(home()->selectedTab(), 3);
    EXPECT_EQ(tabs[3]->imported, (QStringList{"https://hub/a.json", "https://hub/b.json"}));
    home()->handleImport(Json{{"type", "moments"}, {"data", "x"}});
    EXPECT_EQ(home()->selectedTab(), 3);
    QCoreApplication::processEvents();
    // Tab 3 was built by the tap and tab 1 by the import: each read its data as it was built.
    EXPECT_EQ(tabs[1]->refreshes + tabs[3]->refreshes, 0) << "imports reload nothing";
}

TEST_F(ShellFixture, AThrowingTabShowsTheErrorScreenWhileTheOtherTabsWork)
{
    bool fail = true;
    MyHomePage::setTabBuilder(2, [&fail]() -> QWidget* {
        if (fail) throw KivelError("chat list exploded");
        auto* ok = new QLabel("Chat ok");
        ok->setObjectName("chatOk");
        return ok;
    });
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    auto* err = qobject_cast<ErrorViewWidget*>(home()->page(2));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->error(), "chat list exploded");
    home()->onItemTapped(4);
    ASSERT_NE(home()->page(4), nullptr);
    EXPECT_EQ(qobject_cast<ErrorViewWidget*>(home()->page(4)), nullptr);
    EXPECT_TRUE(home()->page(4)->isVisible()) << "the other tabs keep working";
    auto t = nav()->push(new QLabel("deep page"));
    fail = false;
    err->retry();
    EXPECT_EQ(nav()->depth(), 1) << "only the home route is left";
    EXPECT_EQ(nav()->currentPage(), home()) << "the same home, with its state";
    EXPECT_EQ(home()->selectedTab(), 4);
    EXPECT_EQ(home()->page(2)->objectName(), "chatOk") << "the failed tab is built again";
}

TEST_F(ShellFixture, LanguageSwitchRerendersShownTextsAndKeepsTheSelectedTab)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    LocaleService::instance().setSystemLanguageForTesting("de_DE");
    LocaleService::instance().initialize();
    start();
    home()->onItemTapped(3);
    const int before = app->rebuildCount();
    LocaleService::instance().setLocale("zh");
    ASSERT_TRUE(waitUntil([&] { return app->rebuildCount() > before; }));
    EXPECT_TRUE(visibleText().contains(QString::fromUtf8("发现\n角色\n对话\n故事\n设置")));
    EXPECT_TRUE(visibleText().contains(QString::fromUtf8("故事")));
    EXPECT_FALSE(visibleText().contains("Discovery"));
    EXPECT_EQ(home()->selectedTab(), 3);

    const int mid = app->rebuildCount();
    LocaleService::instance().setLocale("system");
    ASSERT_TRUE(waitUntil([&] { return app->rebuildCount() > mid; }));
    EXPECT_TRUE(visibleText().contains("Discovery\nRoles\nChat\nStory\nSettings")) << "a German system gives English";
    EXPECT_FALSE(visibleText().contains(QString::fromUtf8("发现")));
}

TEST_F(ShellFixture, RoleUpdateRouteWithoutArgumentsGetsAnEmptyMap)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    auto t = nav()->pushNamed("/role_update_ai");
    EXPECT_EQ(nav()->depth(), 2);
    EXPECT_EQ(nav()->routes().last().name, "/role_update_ai");
}

TEST_F(ShellFixture, ThePrivacyLinkOpensThePolicyAboveTheDialogAndBackReturnsToIt)
{
    start();
    ASSERT_TRUE(waitUntil([&] { return nav()->topDialog() != nullptr; }));
    PopupDialog* consent = nav()->topDialog();
    auto* link = consent->findChild<QLabel*>("privacyLink");
    ASSERT_NE(link, nullptr);
    Q_EMIT link->linkActivated("privacy");
    QWidget* policy = nav()->topRoute();
    ASSERT_NE(policy, consent);
    EXPECT_TRUE(policy->isVisible());
    auto* back = policy->findChild<QAbstractButton*>("pageBack");
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_EQ(nav()->topRoute(), consent) << "closing the policy returns to the dialog";
    EXPECT_TRUE(consent->isVisible());
}

// The privacy-policy link is one of the consent dialog's Tab stops, and Enter on it opens the
// policy, as a click does.
TEST_F(ShellFixture, TabReachesTheConsentDialogsPrivacyLinkAndEnterFollowsIt)
{
    start();
    QApplication::setActiveWindow(app.get());
    ASSERT_TRUE(waitUntil([&] { return nav()->topDialog() != nullptr; }));
    PopupDialog* consent = nav()->topDialog();
    auto* link = consent->findChild<QLabel*>("privacyLink");
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(consent->isAncestorOf(QApplication::focusWidget()));
    const QList<QWidget*> cycle = tabCycle(consent, true);
    EXPECT_TRUE(cycle.contains(link)) << "Tab goes round " << cycle.size() << " stops without the link";
    link->setFocus(Qt::TabFocusReason);
    pressKey(link, Qt::Key_Return);
    EXPECT_NE(nav()->topRoute(), consent) << "Enter on the link opened the policy";
}

// The bottom navigation is a tab strip for a screen reader (page tabs, the current one selected,
// not check boxes) and for the keyboard: one Tab stop, on the current tab also after a click on
// another, and the arrows choose the next tab with the focus frame staying on it while its page
// comes in.
TEST_F(ShellFixture, TheBottomNavigationIsATabStripForTheKeyboardAndScreenReaders)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    StorageService().saveApiConfigs(Json::array({Json{{"id", "a"}, {"name", "A"}, {"apiKey", "k"}}}));
    start();
    QApplication::setActiveWindow(app.get());
    QList<QAbstractButton*> tabs;
    for (int i = 0; i < 5; ++i) tabs << home()->findChild<QAbstractButton*>(QStringLiteral("tab%1").arg(i));
    ASSERT_FALSE(tabs.contains(nullptr));
    auto stops = [&] {
        QList<int> out;
        for (int i = 0; i < 5; ++i)
            if (tabs[i]->focusPolicy() & Qt::TabFocus) out << i;
        return out;
    };
    EXPECT_EQ(QAccessible::queryAccessibleInterface(tabs[0]->parentWidget())->role(), QAccessible::PageTabList);
    for (int i = 0; i < 5; ++i) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(tabs[i]);
        EXPECT_EQ(a->role(), QAccessible::PageTab) << i;
        EXPECT_EQ(a->text(QAccessible::Name), MyHomePage::tabLabel(i));
        EXPECT_EQ(bool(a->state().selected), i == 0) << i;
    }
    EXPECT_EQ(stops(), QList<int>{0});
    EXPECT_TRUE(switchesWithoutState(home()).isEmpty()) << switchesWithoutState(home()).join(", ").toStdString();
    EXPECT_TRUE(controlsWithoutTabStop(home()).isEmpty()) << controlsWithoutTabStop(home()).join(", ").toStdString();

    tabs[0]->setFocus(Qt::TabFocusReason);
    for (int to : {1, 2, 3, 4}) {
        SCOPED_TRACE(to);
        pressKey(QApplication::focusWidget(), Qt::Key_Right);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(home()->selectedTab(), to);
        EXPECT_EQ(QApplication::focusWidget(), tabs[to]);
        EXPECT_EQ(FocusRing::current(), tabs[to]) << "the focus frame went";
        EXPECT_EQ(stops(), QList<int>{to});
    }
    pressKey(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(home()->selectedTab(), 3);
    // A click on another tab (the mouse takes no focus) moves the stop to it.
    tabs[1]->click();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(home()->selectedTab(), 1);
    EXPECT_EQ(stops(), QList<int>{1});
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(tabs[1])->state().selected);
}

// On the first home screen the message that stays ("Please add API configuration first", "OK")
// lies above the navigation, and Tab reaches its OK before the navigation's tab.
TEST_F(ShellFixture, TabReachesTheFirstHomeScreensMessageBeforeTheNavigation)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    QApplication::setActiveWindow(app.get());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(ToastUtils::currentText(), "Please add API configuration first");
    QAbstractButton* ok = findButton(ToastUtils::host(), "OK");
    ASSERT_TRUE(ok);
    QAbstractButton* tab = home()->findChild<QAbstractButton*>(QStringLiteral("tab0"));
    ASSERT_TRUE(tab);
    ASSERT_LT(ok->mapTo(app.get(), QPoint(0, 0)).y(), tab->mapTo(app.get(), QPoint(0, 0)).y()) << "the message lies above";
    tab->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> cycle = tabCycle(app.get(), true);
    ASSERT_FALSE(cycle.isEmpty());
    ASSERT_TRUE(cycle.contains(ok)) << "Tab never reached the message's OK";
    // Round from the tab back to it: the OK is the last stop before the navigation.
    ASSERT_EQ(cycle.last(), tab);
    EXPECT_EQ(cycle.value(cycle.size() - 2), ok) << "the OK comes after the navigation";
}
