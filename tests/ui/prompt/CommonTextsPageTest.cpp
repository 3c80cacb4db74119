/*
 * Exercises the saved-texts page by clicking, swiping and using its menu, then reads the list back
 * from StorageService to check content and order. The fixture stores a list before it builds the
 * page, and dialogs appear either as a navigation page (create and edit) or as a popup (delete and
 * clear). Calls that return a task are started first, their dialog is answered, and only then does
 * runTask() finish them.
 */
#include "PromptPageFixture.h"

#include "core/shell/FloatingBallController.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "ui/prompt/CommonTextsPage.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace {
Json entry(const char* name, const char* text) { return Json{{"name", name}, {"text", text}}; }

// Joins the stored texts in order, so one string comparison covers both content and sequence. Test
// texts must not contain commas, or two different lists could look equal.
QString texts()
{
    QStringList out;
    for (const Json& e : StorageService().getCommonTexts()) out << jsonString(e, "text");
    return out.join(',');
}

struct Fixture : PageWindow {
    CommonTextsPage* page = nullptr;
    // Can be called again within a test: it replaces the stored list, opens another page and
    // points page at the new one.
    void openWith(const Json& list)
    {
        StorageService().saveCommonTexts(list);
        page = open(new CommonTextsPage);
    }
    CommonTextDialog* dialogPage() const { return qobject_cast<CommonTextDialog*>(nav->currentPage()); }
};
}

TEST(CommonTextsPage, CopyPutsTheTextOnTheClipboardAndTheEntryOnTop)
{
    Fixture f;
    f.openWith(Json::array({entry("A", "first"), entry("", "second"), entry("", "third text")}));
    // Rows count from zero, so this copies the third entry, which then moves to the front while
    // the other two keep their order.
    clickRow(f.page->list(), 2, "copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "third text");
    EXPECT_EQ(f.toasts.infos.last(), "Copy to clipboard success");
    EXPECT_EQ(texts(), "third text,first,second");
    EXPECT_EQ(f.page->list()->model()->index(0, 0).data().toString(), "");
}

TEST(CommonTextsPage, CreateGoesFirstEditKeepsThePlaceAndBlankTextIsRefused)
{
    Fixture f;
    f.openWith(Json::array({entry("", "a"), entry("", "b"), entry("", "c")}));
    // The task stays pending while the dialog is open, so it is held here and completed by
    // runTask() after the save.
    auto created = f.page->openCreateDialog();
    PageWindow::settle();
    CommonTextDialog* d = f.dialogPage();
    ASSERT_TRUE(d);
    d->nameField()->setText("Only a name");
    d->textField()->setText("   ");
    d->save();
    EXPECT_EQ(f.toasts.warnings.last(), "Please enter text content");
    // A refused save leaves the same dialog open, so the next attempt can reuse it with the name
    // still filled in.
    EXPECT_EQ(f.dialogPage(), d);
    d->textField()->setText("  new  ");
    d->save();
    runTask(std::move(created));
    // Surrounding spaces are trimmed: "  new  " is stored as "new".
    EXPECT_EQ(texts(), "new,a,b,c");
    EXPECT_EQ(StorageService().getCommonTexts()[0]["name"], "Only a name");

    // A swipe towards the start edits; the entry keeps its place.
    swipeRow(f.page->list(), 3, -300);
    PageWindow::settle();
    d = f.dialogPage();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->textField()->text(), "c");
    d->textField()->setText("c2");
    d->save();
    PageWindow::settle();
    EXPECT_EQ(texts(), "new,a,b,c2");
}

TEST(CommonTextsPage, SwipeDeleteAsksOverTheWindowWithThePanelHidden)
{
    Fixture f;
    auto& ball = FloatingBallController::instance();
    // The controller is a shared instance, so the panel is opened explicitly; otherwise hiding and
    // restoring it could not be observed. Both Cancel and Confirm must bring it back.
    ball.setPanelOpen(true);
    f.openWith(Json::array({entry("", "a"), entry("", "b")}));
    swipeRow(f.page->list(), 0, 300);
    PopupDialog* d = f.waitDialog();
    ASSERT_TRUE(d);
    EXPECT_FALSE(ball.panelOpen()) << "hidden while the dialog is open";
    d->press("Cancel");
    PageWindow::settle();
    EXPECT_TRUE(ball.panelOpen());
    EXPECT_EQ(texts(), "a,b");
    swipeRow(f.page->list(), 0, 300);
    f.waitDialog()->press("Confirm");
    PageWindow::settle();
    EXPECT_EQ(texts(), "b");
    EXPECT_TRUE(ball.panelOpen());
}

TEST(CommonTextsPage, BatchDeleteAndClearAll)
{
    Fixture f;
    f.openWith(Json::array());
    EXPECT_TRUE(f.page->menuEntries().isEmpty()) << "an empty list's menu holds nothing";
    EXPECT_TRUE(f.page->emptyText()->isVisible());
    f.openWith(Json::array({entry("", "a"), entry("", "b"), entry("", "c"), entry("", "d")}));
    EXPECT_EQ(f.page->menuEntries(), (QStringList{"Batch select", "Clear all"}));
    f.page->triggerMenuEntry("Batch select");
    // In batch mode a click on the row and a click on its check box both select. Rows 1 and 3 are
    // "b" and "d", which leaves "a,c".
    clickRow(f.page->list(), 1);
    clickRow(f.page->list(), 3, "check");
    EXPECT_EQ(f.page->selectedCount()->text(), "2");
    f.page->findChild<QPushButton*>("deleteSelected")->click();
    EXPECT_EQ(texts(), "a,c");
    EXPECT_FALSE(f.page->bottomBar()->isVisible());

    struct Case {
        const char* typed;
        const char* button;
        const char* after;
        const char* warning;
    };
    // The word is case-sensitive but trimmed, and Cancel keeps the list without a warning even
    // when the word is right. The successful case must come last, since it empties the list the
    // others expect.
    const std::vector<Case> cases = {
        {"Delete", "Confirm", "a,c", "Incorrect confirm word"},
        {"delete", "Cancel", "a,c", ""},
        {"  delete ", "Confirm", "", ""},
    };
    for (const Case& c : cases) {
        // Warnings pile up across the cases, so the old count serves as the index of the next one.
        // QList::value() gives an empty string when nothing was added, which fails the comparison
        // instead of reading out of range.
        const int warnings = f.toasts.warnings.size();
        auto t = f.page->clearAllDialog();
        PopupDialog* d = f.waitDialog();
        ASSERT_TRUE(d);
        d->typeText(c.typed);
        d->press(c.button);
        runTask(std::move(t));
        EXPECT_EQ(texts(), c.after) << c.typed;
        if (*c.warning) EXPECT_EQ(f.toasts.warnings.value(warnings), c.warning);
        else EXPECT_EQ(f.toasts.warnings.size(), warnings) << c.typed;
    }
}

TEST(CommonTextsPage, ExpandedRowShowsItsTextInAScrollingBox)
{
    Fixture f;
    QString longText;
    // Thirty lines cannot fit in a box at most 60 pixels high, so the scroll bar must have a
    // range.
    for (int i = 0; i < 30; ++i) longText += QStringLiteral("line %1\n").arg(i);
    f.openWith(Json::array({Json{{"name", "Long"}, {"text", ss(longText)}}}));
    EXPECT_TRUE(f.page->expandedBoxes().isEmpty());
    clickRow(f.page->list(), 0, "expand");
    waitUntil([&] { return !f.page->expandedBoxes().isEmpty(); });
    // ASSERT rather than EXPECT, because front() on an empty list is undefined.
    ASSERT_EQ(f.page->expandedBoxes().size(), 1);
    QPlainTextEdit* box = f.page->expandedBoxes().front();
    EXPECT_EQ(box->toPlainText(), longText);
    EXPECT_LE(box->height(), 60);
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0) << "the rest scrolls";
    // The same click target collapses the row again, and its box must leave the list.
    clickRow(f.page->list(), 0, "expand");
    waitUntil([&] { return f.page->expandedBoxes().isEmpty(); });
    EXPECT_TRUE(f.page->expandedBoxes().isEmpty());
}
