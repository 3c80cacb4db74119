/*
 * Prepares a stored state first and leaves the start of the app to the test: SetUp writes
 * configurations only, so a test can store its chats and then call start() to have the list load
 * them. The helpers reach the navigator, the list page and the top dialog through the running app,
 * so nav(), dialog() and top() need start() to have run.
 */
#pragma once
#include "core/chat/ChatListModel.h"
#include "core/chat/ChatRecord.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chatlist/ChatNavigation.h"
#include <QApplication>
#include <QKeyEvent>
#include <QToolButton>
#include "core/store/ChatMetaManager.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "support/TaskRunner.h"
#include "ui/chatlist/ChatListPage.h"
#include "ui/chatlist/ChatListView.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/MyHomePage.h"
#include "ui/shell/ToastUtils.h"

#include <gtest/gtest.h>
#include <memory>

// The root view on screen with the Chat tab selected and a few roles, masks and one API
// configuration stored.
struct ChatListFixture : ::testing::Test {
    std::unique_ptr<MyApp> app;

    void SetUp() override
    {
        PathUtils::init();
        StorageService s;
        s.saveRoleConfigs(Json::parse(R"([{"id":"r1","name":"Alice","first_message":"Hi {{user}}, I am {{char}}.","avatar":""},
            {"id":"r2","name":"Bob","avatar":""},{"id":"r3","name":"Carol","avatar":""}])"));
        s.saveMaskConfigs(Json::parse(R"([{"id":"m1","name":"Me","isActive":"false"}])"));
        s.saveApiConfigs(Json::parse(R"([{"id":"a1","name":"Local","isActive":"true","apiKey":"k"}])"));
    }
    // Runs before any destructor, so the pages are gone while the members of a derived fixture,
    // which they may point to, still exist.
    void TearDown() override { app.reset(); }

    // The keys of extra are written last and so replace the basic ones of the same name; the
    // default is a null value and adds nothing.
    static void storeChat(const char* id, const char* title, const char* updated, bool pinned = false, const Json& extra = Json())
    {
        Json r{{"id", id}, {"title", title}, {"updated_at", updated}, {"is_pinned", pinned}};
        if (extra.is_object())
            for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
        DbService().saveChatMetaDataFromRecord(r);
    }

    void start()
    {
        // Set before the app is built, so that it starts as for a user who has already agreed.
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        app = std::make_unique<MyApp>(0xFFD4AF37);
        app->resize(480, 900);
        app->show();
        QCoreApplication::processEvents();
        // A failed assertion leaves only this helper, not the calling test, which then goes on
        // without a ready page.
        ASSERT_TRUE(waitUntil([] { return MyHomePage::current() && page() && page()->isInitialised(); }));
        MyHomePage::current()->onItemTapped(MyHomePage::chat);
        QCoreApplication::processEvents();
        // Drops the messages of the start, so that a later check of the toast text sees what the
        // test itself caused.
        ToastUtils::clearSnackBars();
    }
    // A stored one-to-one chat with Alice, opened from the list on its own screen (null when it
    // did not open).
    ChatDetailPage* openAliceChatScreen()
    {
        ChatNavigation::installChatScreenPages();
        storeChat("one", "One", "2024-01-01T00:00:00.000", false, Json{{"role", {{"id", "r1"}, {"name", "Alice"}}}});
        start();
        // Sends the view's own signal, so the page opens the chat the way it does for the user.
        Q_EMIT page()->view()->openRequested("one");
        waitUntil([this] { return top<ChatDetailPage>() != nullptr; });
        return top<ChatDetailPage>();
    }
    Navigator* nav() const { return app->navigator(); }
    static ChatListPage* page()
    {
        // Null before the home page exists, which the wait in start() relies on.
        return MyHomePage::current() ? qobject_cast<ChatListPage*>(MyHomePage::current()->page(MyHomePage::chat)) : nullptr;
    }
    PopupDialog* dialog() const { return nav()->topDialog(); }
    template<typename T>
    T* top() const { return qobject_cast<T*>(nav()->currentPage()); }
    QStringList shown() const { return page()->model()->shownIds(); }
};
