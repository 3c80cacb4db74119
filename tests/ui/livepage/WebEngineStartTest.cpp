/*
 * Checks when the web engine may start in a process run as root, and what the user gets when it
 * may not. A table of made-up start conditions drives the decision on its own, so those rows run
 * under any user. The second test puts the real process into the blocked state and follows the
 * consequences: the blocker reports a reason, the web module stays unloaded, and both the browser
 * and an opened page show the explanation. That state lives in the process environment, which is
 * why a guard object saves and restores it.
 */
#include "core/l10n/Tx.h"
#include "core/livepage/LivePageBridge.h"
#include "support/RootNavigatorWindow.h"
#include "support/TaskRunner.h"
#include "ui/discovery/BrowserEntry.h"
#include "ui/livepage/LivePageOverlay.h"
#include "ui/livepage/WebEngineUnavailablePage.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(WebEngineStart, AsRootTheEngineStartsOnlyWithItsSandboxOff)
{
    using C = LivePageOverlay::StartConditions;
    struct Case {
        const char* name;
        C conditions;
        bool starts;
    };
    // Each row gives, in order, whether the user is root, the sandbox variable, the engine's flags
    // and the program's arguments. The variable is an optional because unset and set to nothing
    // give different answers: std::nullopt blocks root, an empty QByteArray does not.
    const Case cases[] = {
        {"another user", C{false, std::nullopt, {}, {}}, true},
        {"root", C{true, std::nullopt, {}, {"kivel"}}, false},
        {"root, QTWEBENGINE_DISABLE_SANDBOX=1", C{true, QByteArray("1"), {}, {}}, true},
        {"root, the variable set empty (the engine asks whether it is set)", C{true, QByteArray(""), {}, {}}, true},
        {"root, --no-sandbox among the engine's flags", C{true, std::nullopt, "--disable-gpu --no-sandbox", {}}, true},
        {"root, a flag that only begins so", C{true, std::nullopt, "--no-sandboxing", {}}, false},
        {"root, --no-sandbox after --webEngineArgs", C{true, std::nullopt, {}, {"kivel", "--webEngineArgs", "--no-sandbox"}}, true},
        {"root, --no-sandbox as an argument of the application", C{true, std::nullopt, {}, {"kivel", "--no-sandbox"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(LivePageOverlay::engineCanStart(c.conditions), c.starts) << c.name;
}

namespace {
// The environment of a start as root without the variables this test program sets.
struct SandboxOn {
    // The member initialisers run before the constructor's body, so the old values are read before
    // the variables are unset.
    QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    bool disableSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    SandboxOn()
    {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    }
    ~SandboxOn()
    {
        // Put back only if it was there before: an empty value would count as set and turn the
        // sandbox off for the tests that follow.
        if (disableSet) qputenv("QTWEBENGINE_DISABLE_SANDBOX", disable);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
};
}

// Started as root with the sandbox on, opening the browser or a LivePage would end the
// process inside the engine: the page says why and how instead, and nothing of the engine runs.
TEST(WebEngineStart, AsRootWithTheSandboxOnTheBrowserAndLivePagesSayWhyAndHow)
{
    // The blocker depends on the real user of the process, so under another user there is nothing
    // to observe.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a start as root";
    SandboxOn sandbox;
    ASSERT_TRUE(LivePageOverlay::startBlocker().has_value());
    EXPECT_FALSE(LivePageOverlay::loadWebModule());

    std::unique_ptr<QWidget> browser(BrowserEntry::create());
    auto* page = qobject_cast<WebEngineUnavailablePage*>(browser.get());
    ASSERT_NE(page, nullptr) << "the browser's place holds the explanation";
    EXPECT_TRUE(page->reasonText().contains("root"));
    EXPECT_TRUE(page->reasonText().contains("QTWEBENGINE_DISABLE_SANDBOX=1"));
    // The page was built in the other language, so reasonText() has to follow the switch. The
    // setting is static and is turned back for the tests after this one.
    UiLanguage::setChinese(true);
    EXPECT_TRUE(page->reasonText().contains("QTWEBENGINE_DISABLE_SANDBOX=1"));
    EXPECT_TRUE(page->reasonText().contains("root"));
    UiLanguage::setChinese(false);

    RootNavigatorWindow w(QSize(400, 700));
    auto first = w.nav->push(new QWidget);
    QWidget* opener = w.nav->currentPage();
    LivePageBridge::Options options;
    auto opened = LivePageOverlay::open(&w.window, options);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WebEngineUnavailablePage*>(w.nav->currentPage()) != nullptr; }));
    EXPECT_FALSE(opened.isReady()) << "open lasts while the explanation is shown";
    w.nav->pop();
    ASSERT_TRUE(waitUntil([&] { return opened.isReady(); }));
    EXPECT_EQ(w.nav->currentPage(), opener) << "the rest of the application goes on";

    // With the variable set, the same process may start the engine.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The answer changes within one process, so startBlocker() must look at the environment on
    // each call and not keep its first result.
    EXPECT_FALSE(LivePageOverlay::startBlocker().has_value());
}
