/*
 * Drives the MCP server pages and the tool test page inside a real Navigator in a shown window,
 * and checks what the pages display, what the toasts say and what ends up stored. A typical test
 * pushes a page, lets the event loop run so that the page or its dialog appears, then presses
 * buttons or calls page methods. Methods that ask a question return a task: the test holds it,
 * answers the dialog, and only then runs it to its end. Server rows come either from the form or
 * from records saved before the page is made, so the tests rely on storage that starts out empty.
 */
#include "../../core/agent/NodeMcpServer.h"
#include "core/agent/McpServerPages.h"
#include "core/shell/ThemeService.h"
#include "core/store/StorageService.h"
#include "core/util/ColorContrast.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"
#include "support/ToastLog.h"
#include "ui/agent/McpServerFormPage.h"
#include "ui/agent/McpServerPage.h"
#include "ui/agent/ToolTestPage.h"
#include "ui/creator/FloatingPanelDialog.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/AppTheme.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <gtest/gtest.h>

namespace {
struct Window : ::testing::Test {
    QWidget window;
    // Initialised from `window`, so `window` has to stay declared before it.
    Navigator* nav = new Navigator(&window);
    void SetUp() override
    {
        window.resize(420, 800);
        nav->resize(420, 800);
        Navigator::setRoot(nav);
        window.show();
    }
    // The root is static and would outlive the test. TearDown runs before the fixture's members
    // are destroyed, so the pointer is cleared while the navigator still exists.
    void TearDown() override { Navigator::setRoot(nullptr); }
    // Gives null when the current page is of another type, so the tests use it both to fetch a
    // page and to check which one is on top.
    template <class T>
    T* top() const
    {
        return qobject_cast<T*>(nav->currentPage());
    }
};
using McpPages = Window;

// Saves without going through the pages, so it is called before the page that should list the
// server is created. The active flag keeps its default, and the switching test depends on that
// being off: its first toggle must turn the server on.
void addStoredServer(const char* name, const QString& url)
{
    McpServerForm f;
    f.name = QString::fromLatin1(name);
    f.url = url;
    f.save();
}
}

TEST_F(McpPages, AddingAServerFromTheEmptyList)
{
    ToastLog toasts;
    auto* page = new McpServerPage;
    auto shown = nav->push(page);
    QCoreApplication::processEvents();
    auto* stack = page->findChild<QStackedWidget*>();
    ASSERT_TRUE(stack);
    // Searched from the stack's current widget, not from the page, so this passes only if the
    // empty state is the one displayed.
    EXPECT_TRUE(stack->currentWidget()->findChild<QPushButton*>(QStringLiteral("emptyAddServer")));
    page->findChild<QPushButton*>(QStringLiteral("emptyAddServer"))->click();
    QCoreApplication::processEvents();
    auto* form = top<McpServerFormPage>();
    ASSERT_TRUE(form);
    ASSERT_TRUE(form->findChild<QWidget*>(QStringLiteral("jsonImport"))); // offered when adding

    form->findChild<QPushButton*>(QStringLiteral("saveServer"))->click();
    QCoreApplication::processEvents();
    // The messages are recognised by their text colour in the style sheet. Comparing the whole
    // list demands that one press reports both empty fields, the name first, and nothing else.
    QStringList errors;
    for (QLabel* l : form->findChildren<QLabel*>())
        if (l->isVisible() && l->styleSheet().contains(QStringLiteral("#ff8a80"))) errors << l->text();
    EXPECT_EQ(errors, (QStringList{"Please enter server name", "Please enter MCP server URL"}));
    EXPECT_EQ(top<McpServerFormPage>(), form);

    form->nameField()->setText(QStringLiteral("Local tools"));
    // A scheme without a host is not empty, so it passes the check for a missing URL and has to be
    // stopped by the check for a valid one.
    form->urlField()->setText(QStringLiteral("http://"));
    form->findChild<QPushButton*>(QStringLiteral("saveServer"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(top<McpServerFormPage>(), form); // "Please enter valid URL"
    form->urlField()->setText(QStringLiteral("https://tools.example/mcp"));
    form->activeSwitch()->setChecked(true);
    form->findChild<QPushButton*>(QStringLiteral("saveServer"))->click();
    // Saving finishes later, so this waits for both the return to the list and the refreshed
    // model. Comparing with `page` shows that the same page came back, not a new one.
    ASSERT_TRUE(waitUntil([&] { return top<McpServerPage>() == page && page->model()->rowCount() == 1; }));
    EXPECT_TRUE(toasts.infos.contains(QStringLiteral("Server added")));
    EXPECT_EQ(stack->currentWidget(), page->list());
    EXPECT_TRUE(page->model()->server(0).isActive);
}

TEST_F(McpPages, ImportFillsTheFormAndTheTestReachesTheServer)
{
    ToastLog toasts;
    NodeMcpServer sdk;
    auto* form = new McpServerFormPage(std::nullopt);
    auto shown = nav->push(form);
    QCoreApplication::processEvents();
    // The import stays unfinished while its dialog is open. Running the task here would wait for
    // an answer that nobody gives, so it is kept and run after the dialog has been answered.
    auto import = form->showJsonImportDialog();
    QCoreApplication::processEvents();
    PopupDialog* dialog = nav->topDialog();
    ASSERT_TRUE(dialog);
    // `press` tells whether the button could be pressed, not whether the dialog accepted: with no
    // JSON it returns true and the dialog stays open with an error.
    ASSERT_TRUE(dialog->press(QStringLiteral("Import")));
    EXPECT_TRUE(toasts.errors.contains(QStringLiteral("Please enter JSON content")));
    EXPECT_FALSE(dialog->isClosed());
    // The entry's key becomes the server name, and the header value is a JSON number on purpose: 7
    // has to arrive in the text field as "7". The entry says nothing about being active, so the
    // switch stays off.
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("jsonContent"))
        ->setPlainText(QStringLiteral(R"({"mcpServers":{"sdk":{"url":"%1","headers":{"X-Trace":7}}}})").arg(sdk.url()));
    ASSERT_TRUE(dialog->press(QStringLiteral("Import")));
    runTask(std::move(import));
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("sdk"));
    EXPECT_EQ(form->urlField()->text(), sdk.url());
    EXPECT_FALSE(form->activeSwitch()->isChecked());
    auto* value = form->findChild<QLineEdit*>(QStringLiteral("headerValue"));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text(), QStringLiteral("7"));
    EXPECT_NE(value->echoMode(), QLineEdit::Normal); // header values are not shown in the clear

    // Unlike the import, this talks to the server started above, so it gets a time limit of its
    // own.
    runTask(form->testConnection(), 30000);
    // Stops the test here if there is no result, because the next lines dereference it.
    ASSERT_TRUE(form->lastResult().has_value());
    EXPECT_TRUE(form->lastResult()->success);
    EXPECT_TRUE(form->findChild<QLabel*>(QStringLiteral("testResult"))->text().contains(QStringLiteral("Connection test successful!")));
}

TEST_F(McpPages, CredentialsOverPlainHttpAskFirst)
{
    auto* form = new McpServerFormPage(std::nullopt);
    auto shown = nav->push(form);
    QCoreApplication::processEvents();
    form->nameField()->setText(QStringLiteral("remote"));
    form->urlField()->setText(QStringLiteral("http://tools.example.net/mcp"));
    form->addHeader();
    form->findChild<QLineEdit*>(QStringLiteral("headerKey"))->setText(QStringLiteral("Authorization"));
    form->findChild<QLineEdit*>(QStringLiteral("headerValue"))->setText(QStringLiteral("Bearer abc"));
    // Started but not run to its end: it waits on the question about sending the header over plain
    // http.
    auto save = form->saveServer();
    QCoreApplication::processEvents();
    PopupDialog* ask = nav->topDialog();
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->allText().contains(QStringLiteral("tools.example.net")));
    ASSERT_TRUE(ask->press(QStringLiteral("Cancel")));
    // The task is finished before storage is read, so a save that wrongly went on after Cancel
    // would have been written by then.
    runTask(std::move(save));
    StorageService storage;
    EXPECT_TRUE(storage.getAllMcpServers().empty()); // nothing saved
}

TEST_F(McpPages, SwitchingAndDeletingRows)
{
    ToastLog toasts;
    addStoredServer("alpha", QStringLiteral("https://a/mcp"));
    auto* page = new McpServerPage;
    auto shown = nav->push(page);
    QCoreApplication::processEvents();
    ASSERT_EQ(page->model()->rowCount(), 1);
    page->toggleServerActive(0);
    EXPECT_TRUE(toasts.infos.contains(QStringLiteral("alpha status updated to MCP server active")));
    auto del = page->deleteServer(0);
    // The dialog is not expected to be there as soon as `deleteServer` returns.
    ASSERT_TRUE(waitUntil([&] { return nav->topDialog() != nullptr; }));
    PopupDialog* d = nav->topDialog();
    // The confirmation word is compared exactly, without trimming or folding case: a capital, a
    // leading blank and a trailing blank each leave the dialog open. `typeText` replaces the
    // previous attempt, or the final "delete" could not match.
    for (const char* wrong : {"Delete", " delete", "delete "}) {
        ASSERT_TRUE(d->typeText(QString::fromLatin1(wrong)));
        ASSERT_TRUE(d->press(QStringLiteral("Delete")));
        EXPECT_FALSE(d->isClosed()) << wrong;
    }
    EXPECT_EQ(page->model()->rowCount(), 1);
    ASSERT_TRUE(d->typeText(QStringLiteral("delete")));
    ASSERT_TRUE(d->press(QStringLiteral("Delete")));
    runTask(std::move(del));
    EXPECT_TRUE(toasts.infos.contains(QStringLiteral("Server alpha deleted"))) << toasts.infos.join(" / ").toStdString() << " E " << toasts.errors.join(" / ").toStdString();
    EXPECT_EQ(page->model()->rowCount(), 0);
}

TEST_F(McpPages, TheCreatorPanelOpensTheServerList)
{
    CreatorNavigator creator;
    // The cast gives null both for a missing page and for a page of another type, so one check
    // covers both.
    EXPECT_NE(qobject_cast<McpServerPage*>(CreatorNavigator::generateRoute(QStringLiteral("/creator/mcp"), &creator)), nullptr);
}

TEST_F(McpPages, ToolTestPageListsToolsPerTab)
{
    auto* page = new ToolTestPage(QStringLiteral("chat-x"), Json{{"apiKey", "k"}, {"apiBaseUrl", "http://127.0.0.1:1/v1"}});
    auto shown = nav->push(page);
    // Being idle does not by itself say that the built-in agent came up, so both conditions are
    // awaited.
    ASSERT_TRUE(waitUntil([&] { return !page->session()->isBusy() && page->session()->hasAgent(ToolTestSession::builtIn); }, 10000));
    auto* list = page->findChild<QListView*>(QStringLiteral("toolList"));
    EXPECT_EQ(list->model()->rowCount(), 10);
    // The second tab has no agent behind it here: the list gives way to a hint, and a test run
    // from this tab is refused.
    page->tabs()->setCurrentIndex(1);
    EXPECT_FALSE(list->isVisible());
    bool shownHint = false;
    for (QLabel* l : page->findChildren<QLabel*>())
        shownHint |= l->isVisible() && l->text() == QStringLiteral("No MCP tools, please configure and activate MCP servers in settings");
    EXPECT_TRUE(shownHint);
    page->promptField()->setPlainText(QStringLiteral("hello"));
    // The log is read straight afterwards, so the refusal has to be written before `testTool`
    // returns.
    page->testTool();
    EXPECT_TRUE(page->session()->log()->lines().last().endsWith(QStringLiteral("❌ AgentService not initialized")));
}

TEST_F(McpPages, ToolTestPageRunsARealToolRound)
{
    FakeHttpServer model;
    // The fake model keeps no state and picks its answer from the request. Without a tool message
    // it asks for calculator with 15 and 27; once the tool's result is in the conversation it
    // gives the final sentence. The search expects JSON without blanks after the colon.
    model.on("POST", "/v1/chat/completions", [](const RecordedRequest& r) {
        if (r.body.find("\"role\":\"tool\"") != std::string::npos)
            return FakeResponse{200, "application/json", R"({"choices":[{"message":{"role":"assistant","content":"15 × 27 = 405"}}]})"};
        return FakeResponse{200, "application/json",
                            R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"calculator","arguments":"{\"operation\":\"multiply\",\"a\":15,\"b\":27}"}}]}}]})"};
    });
    window.resize(420, 860);
    nav->resize(420, 860);
    auto* page = new ToolTestPage(QStringLiteral("chat-y"), Json{{"apiKey", "k"}, {"apiBaseUrl", ss(model.url("/v1"))}, {"chatModel", "m"}});
    auto shown = nav->push(page);
    ASSERT_TRUE(waitUntil([&] { return !page->session()->isBusy() && page->session()->hasAgent(ToolTestSession::builtIn); }, 10000));
    page->promptField()->setPlainText(QStringLiteral("Calculate 15 * 27"));
    page->findChild<QPushButton*>(QStringLiteral("normalTest"))->click();
    ASSERT_TRUE(waitUntil([&] { return page->session()->log()->lines().last().endsWith(QString::fromUtf8("📄 AI response: 15 × 27 = 405")); }, 10000));
    EXPECT_TRUE(page->promptField()->toPlainText().isEmpty());
    // Request 0 carried the prompt and request 1 the tool's result. The calculator writes 15 × 27
    // as 405.0, while the canned answer says 405, so the match can only come from a calculation
    // that really ran.
    EXPECT_NE(model.requests()[1].body.find("405.0"), std::string::npos);
    // The log follows its newest line.
    QScrollBar* bar = page->logView()->verticalScrollBar();
    // A maximum above 0 proves that the log overflows its view. Without it, a short log would pass
    // with both values at 0.
    EXPECT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 3000));
    // Under Xvfb, `KIVEL_SCREENSHOT_DIR` keeps a picture of the page for the documentation.
    const QByteArray dir = qgetenv("KIVEL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QCoreApplication::processEvents();
        window.grab().save(QString::fromUtf8(dir) + QStringLiteral("/tool-test-round.png"));
    }
}

// A selected server row reads at 4.5:1: its name and its address against the row's fill, for the
// preset theme colours (the gold one drew the address grey on dark gold).
TEST_F(McpPages, ASelectedRowReadsAtFullContrast)
{
    addStoredServer("alpha", QStringLiteral("https://mcp.example.com/a-rather-long-path/of/the/server"));
    QList<quint32> seeds = ThemeService::presetColors();
    seeds << ThemeService::defaultColor;
    for (quint32 seed : seeds) {
        SCOPED_TRACE(QColor::fromRgba(seed).name().toStdString());
        // Applied before the page is built, so the page is made under the theme being measured.
        AppTheme::apply(seed);
        auto* page = new McpServerPage;
        auto shown = nav->push(page);
        QCoreApplication::processEvents();
        ASSERT_EQ(page->model()->rowCount(), 1);
        QListView* list = page->list();
        const QModelIndex idx = page->model()->index(0, 0);
        list->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect);
        list->clearFocus();
        QCoreApplication::processEvents();
        const QImage img = list->viewport()->grab().toImage();
        // These insets follow the row's painted layout and must change with it. A row of 400 by 72
        // at the origin gives a card over x 8 to 391 and y 4 to 67, and a text area over x 22 to
        // 311 and y 12 to 59. They are used directly as image pixels, which holds at a device
        // pixel ratio of 1.
        const QRect card = list->visualRect(idx).adjusted(8, 4, -8, -4);
        const QRect text = card.adjusted(14, 8, -80, -8);
        const int line = QFontMetrics(list->font()).height();
        // Taken 6 pixels inside the card, left of the text that starts at 14, so it is plain
        // background.
        const QColor fill = img.pixelColor(card.left() + 6, card.center().y());
        // Smoothed glyph edges blend into the fill, so the pixel with the highest contrast is the
        // closest to the real text colour. The search starts at 1.0, the ratio of a colour with
        // itself.
        auto strongest = [&](const QRect& area) {
            double best = 1.0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (img.rect().contains(x, y)) best = std::max(best, ColorContrast::ratio(img.pixelColor(x, y), fill));
            return best;
        };
        // The name is sought in the top line of the text area and the address in the bottom one,
        // so a readable name cannot hide a faint address.
        EXPECT_GE(strongest(QRect(text.left(), text.top(), text.width(), line)), ColorContrast::kText) << "the name";
        EXPECT_GE(strongest(QRect(text.left(), text.bottom() - line, text.width(), line)), ColorContrast::kText) << "the address";
        nav->pop();
        QCoreApplication::processEvents();
    }
    // The theme applies to the whole process, so the default is put back for the tests that
    // follow.
    AppTheme::apply(ThemeService::defaultColor);
}
