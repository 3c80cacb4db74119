/*
 * These tests build a preview as JSON, hand it to a RestoreSelectionView and compare what the view
 * draws with the two Json objects it was given. One of them, options, holds a flag per category,
 * and the other, detailed, holds a flag per item. The view works on the caller's own objects, so a
 * tick made in a test can be read back from them straight away. The language setting outlives a
 * single test, so a test that switches to Chinese sets English again at its end.
 */
#include "core/backup/BackupRestoreService.h"
#include "core/common/Json.h"
#include "core/l10n/Tx.h"
#include "support/ClippedText.h"
#include "ui/backup/RestoreItemDelegate.h"
#include "ui/backup/RestoreSelectionView.h"
#include "ui/framework/ViewBinding.h"
#include <QPushButton>
#include "ui/widgets/ClickableWidget.h"
#include "ui/widgets/SwitchTile.h"

#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QCoreApplication>
#include <QStandardItemModel>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The two counts feed only dbChatCount and the length of fileChatIds. The chats array holds the
// same three entries whatever they are, so a test can tell which number a line of text was taken
// from.
Json preview(bool hasDb, int dbChats, int fileChats)
{
    // The size is 1024 * 1024 bytes, which the view has to print as "1.00 MB".
    Json p = {{"timestamp", "2026-01-02T03:04:00Z"}, {"size", 1048576}, {"hasDatabase", hasDb}, {"dbChatCount", dbChats}};
    p["fileChatIds"] = Json::array();
    for (int i = 0; i < fileChats; ++i) p["fileChatIds"].push_back("f" + std::to_string(i));
    // One chat for each origin: both sources, database only, file only. Only the first has a
    // messageCount.
    p["chats"] = Json::array({{{"id", "c1"}, {"title", "Both"}, {"messageCount", 4}, {"fromDatabase", true}, {"fromFile", true}},
                              {{"id", "c2"}, {"title", "Db only"}, {"fromDatabase", true}, {"fromFile", false}},
                              {{"id", "c3"}, {"title", "File only"}, {"fromDatabase", false}, {"fromFile", true}}});
    p["momentsConfigs"] = Json::array({{{"id", "moments_config"}, {"name", "Settings"}, {"maxChatRecords", 7}, {"selectedApiId", ""}},
                                       {{"id", "moments_data"}, {"name", "Data"}, {"roleStats", Json::array()}}});
    // Each entry leaves out a different field: the first has no chatTitle, the second no count.
    // That exercises both fallbacks.
    p["memories"] = Json::array({{{"fileName", "c9.json"}, {"count", 3}}, {{"chatTitle", "Walk"}, {"fileName", "c1.json"}}});
    // These categories are present but empty; a test that needs items in one overwrites its array.
    for (const char* k : {"apiConfigs", "roleConfigs", "maskConfigs", "stories", "knowledgeBooks", "injectedPrompts", "eventBooks", "homeSettings", "kvdata"})
        p[k] = Json::array();
    return p;
}

// The view works on options and detailed, so both are declared before it: they are constructed
// first and destroyed last.
struct Fixture {
    Json options = BackupRestoreService::defaultOptions();
    Json detailed;
    RestoreSelectionView view{options, detailed};
    explicit Fixture(const Json& p)
    {
        // detailed is filled after the view is constructed but before showPreview, which draws the
        // item ticks. The view sees the new value because it uses this very object.
        detailed = BackupRestoreService::detailedOptionsFor(p);
        view.showPreview("/tmp/kivel_backup_1.zip", p);
    }
    QString text(const char* name) const
    {
        auto* l = view.findChild<QLabel*>(name);
        return l ? l->text() : QString("<none>");
    }
};

// Finds a row by title, so the tests do not depend on the order of the rows. The first match wins.
// An unknown title gives -1, for which the model has no item, so callers that dereference the
// result need the title to be there.
int rowOf(QStandardItemModel* m, const QString& title)
{
    for (int i = 0; i < m->rowCount(); ++i)
        if (m->item(i)->text() == title) return i;
    return -1;
}

} // namespace

TEST(RestoreSelectionView, DatabaseBoxAndItsCountWarning)
{
    struct Case { bool hasDb; int db, files; bool box; QString warning; QString chatRow; };
    // The warning appears only if there is a database and it has more chats than the files: 5
    // against 3 warns, while 3 against 5 and 4 against 4 do not. Without a database its count is
    // ignored, so the last case shows 0 although dbChatCount is 5.
    const Case cases[] = {
        {true, 5, 3, true, "Database has 5 chats, file system has 3 chats", "Chat record count: 3 (database record: 5)"},
        {true, 3, 5, true, "<none>", "Chat record count: 3 (database record: 3)"},
        {true, 4, 4, true, "<none>", "Chat record count: 3 (database record: 4)"},
        {false, 5, 3, false, "<none>", "Chat record count: 3 (database record: 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        Fixture f(preview(c.hasDb, c.db, c.files));
        EXPECT_EQ(f.view.findChild<QFrame*>("databaseBox") != nullptr, c.box);
        EXPECT_EQ(f.text("chatCountWarning"), c.warning);
        // The leading 3 is the length of the preview's chats array, not the number of file ids;
        // the number in brackets comes from dbChatCount.
        EXPECT_EQ(f.view.categorySwitch("chats")->subtitle(), c.chatRow);
        EXPECT_EQ(f.text("infoDatabase").contains(c.hasDb ? "Yes" : "No"), true) << f.text("infoDatabase").toStdString();
        EXPECT_TRUE(f.text("infoFileSize").contains("1.00 MB"));
        EXPECT_EQ(f.view.findChild<QLabel*>("databaseNote") != nullptr, c.hasDb);
    }
}

TEST(RestoreSelectionView, RowsCarryTheirLinesBadgesAndChecks)
{
    Fixture f(preview(true, 2, 2));
    QStandardItemModel* chats = f.view.itemModel("chats");
    ASSERT_NE(chats, nullptr);
    struct Badge { QString title, text; QColor color; };
    for (const Badge& b : {Badge{"Both", "Database and File", QColor(0x66, 0xBB, 0x6A)}, Badge{"Db only", "Only Database", QColor(0xFF, 0xB7, 0x4D)},
                           Badge{"File only", "Only File", QColor(0x64, 0xB5, 0xF6)}}) {
        const int r = rowOf(chats, b.title);
        // Stops here if the title is missing, since the lines below dereference the row's item.
        ASSERT_GE(r, 0) << b.title.toStdString();
        EXPECT_EQ(chats->item(r)->data(RestoreItemDelegate::BadgeRole).toString(), b.text);
        EXPECT_EQ(chats->item(r)->data(RestoreItemDelegate::BadgeColorRole).value<QColor>(), b.color);
        EXPECT_TRUE(chats->item(r)->isCheckable());
        EXPECT_FALSE(chats->item(r)->icon().isNull());
    }
    EXPECT_EQ(chats->item(rowOf(chats, "Both"))->data(RestoreItemDelegate::LinesRole).toStringList(), QStringList{"Message count: 4"});

    // Listed only: the restore reads no item choice of moments.
    QStandardItemModel* moments = f.view.itemModel("momentsConfigs");
    ASSERT_NE(moments, nullptr);
    EXPECT_FALSE(moments->item(0)->isCheckable());
    EXPECT_EQ(f.view.selectAll("momentsConfigs"), nullptr);
    // The preview says nothing about image generation, and the missing value reads as false. The
    // whole list is compared, so an extra line would fail too.
    EXPECT_EQ(moments->item(0)->data(RestoreItemDelegate::LinesRole).toStringList(),
              (QStringList{"Max chat records: 7", "Enable image generation: false"}));
    EXPECT_EQ(moments->item(1)->data(RestoreItemDelegate::LinesRole).toStringList(), QStringList{"Total moments: 0"});
    EXPECT_EQ(moments->item(1)->data(RestoreItemDelegate::NoteRole).toString(), "Note: Moments data will be restored from the database");

    // Memory files: a folded list without checkboxes; a missing chat title shows the file name.
    QStandardItemModel* mem = f.view.itemModel("memories");
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->item(0)->text(), "c9.json");
    EXPECT_EQ(mem->item(1)->text(), "Walk");
    EXPECT_EQ(mem->item(1)->data(RestoreItemDelegate::LinesRole).toStringList(), QStringList{"Memory count: 0"});
    EXPECT_FALSE(mem->item(0)->isCheckable());
    auto* memList = f.view.findChild<QListView*>("items_memories");
    ASSERT_NE(memList, nullptr);
    // isVisibleTo tells whether the list would show if the view did. The view itself is never
    // shown in this test, so isVisible would be false whether folded or not.
    EXPECT_FALSE(memList->isVisibleTo(&f.view)) << "the memory list starts folded";
    auto* header = f.view.findChild<QWidget*>("section_memoriesHeader");
    ASSERT_NE(header, nullptr);
    // The cast is unchecked and relies on the widget of this name being a ClickableWidget. Calling
    // onClick directly needs no mouse event and no shown window.
    static_cast<ClickableWidget*>(header)->onClick();
    EXPECT_TRUE(memList->isVisibleTo(&f.view));
    EXPECT_FALSE(f.view.findChild<QListView*>("items_chats")->isVisibleTo(&f.view)) << "item sections start folded too";
    // Categories without items have no section; every one of the 13 has its switch.
    EXPECT_EQ(f.view.itemModel("stories"), nullptr);
    EXPECT_EQ(f.view.findChildren<SwitchTile*>().size(), 13);
    // The brackets in these two texts are full-width characters, and only this one has a space
    // after the zero; the comparison is exact.
    EXPECT_EQ(f.view.categorySwitch("homeSettings")->subtitle(), "Home settings: （0 ）");
    EXPECT_EQ(f.view.categorySwitch("kvdata")->subtitle(), "Notepad data: （0）");
}

TEST(RestoreSelectionView, SelectAllItemsAndSwitchesStayApart)
{
    Fixture f(preview(true, 3, 3));
    QStandardItemModel* chats = f.view.itemModel("chats");
    QCheckBox* all = f.view.selectAll("chats");
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->isChecked());

    // Unticking one row clears the select-all box but must not spread to the other rows, so c1
    // stays true below.
    chats->item(rowOf(chats, "Db only"))->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(all->isChecked());
    // The keys in detailed are the item's id and title joined by a colon.
    EXPECT_EQ(f.detailed["chats"]["c2:Db only"], false);
    EXPECT_EQ(f.detailed["chats"]["c1:Both"], true);

    // The chats switch off: the item choice is untouched and comes back with the switch.
    f.view.categorySwitch("chats")->toggleByUser();
    EXPECT_EQ(f.options["chats"], false);
    EXPECT_EQ(f.detailed["chats"]["c2:Db only"], false);
    f.view.categorySwitch("chats")->toggleByUser();
    EXPECT_EQ(f.options["chats"], true);

    // The box is unchecked at this point because "Db only" is off, so the click turns it on, and
    // with it the flags in detailed and the rows of the model.
    all->click(); // ticks every chat again
    for (const char* k : {"c1:Both", "c2:Db only", "c3:File only"}) EXPECT_EQ(f.detailed["chats"][k], true) << k;
    EXPECT_EQ(chats->item(rowOf(chats, "Db only"))->checkState(), Qt::Checked);
    all->click(); // and clears them
    for (const char* k : {"c1:Both", "c2:Db only", "c3:File only"}) EXPECT_EQ(f.detailed["chats"][k], false) << k;
    EXPECT_EQ(f.options["chats"], true) << "select-all moved the category switch";

    // A change of language draws the view anew in that language, with the choice kept.
    chats->item(rowOf(chats, "Both"))->setCheckState(Qt::Checked);
    // Before the rebuild "Both" is ticked and the other two chats are not. This mixed state shows
    // that the ticks are kept and not reset to the defaults, which have every chat ticked.
    UiLanguage::setChinese(true);
    ViewBinding::rebuildAll();
    EXPECT_EQ(f.view.categorySwitch("chats")->title(), "聊天记录");
    EXPECT_EQ(f.view.cancelButton()->text(), "取消");
    // The model is fetched again, as the earlier pointers belong to the drawing before the
    // rebuild. Chat titles are data and stay untranslated, so rowOf still finds them.
    QStandardItemModel* again = f.view.itemModel("chats");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->item(rowOf(again, "Both"))->checkState(), Qt::Checked);
    EXPECT_EQ(again->item(rowOf(again, "Db only"))->checkState(), Qt::Unchecked);
    EXPECT_EQ(again->item(rowOf(again, "Db only"))->data(RestoreItemDelegate::BadgeRole).toString(), "仅数据库");
    UiLanguage::setChinese(false);
    ViewBinding::rebuildAll();

    f.view.clear();
    EXPECT_EQ(f.view.itemModel("chats"), nullptr);
    EXPECT_EQ(f.view.categorySwitch("chats"), nullptr);
}

// At the smallest window width, in both languages, with every section open: no text is cut.
TEST(RestoreSelectionView, NothingIsCutAtTheSmallestWidthInEitherLanguage)
{
    // Five database chats against one file chat also bring up the count warning, so its text is
    // measured as well.
    Json p = preview(true, 5, 1);
    p["apiConfigs"] = Json::array({{{"id", "a1"}, {"name", "A provider with a rather long configuration name"}, {"chatModel", "some-model-with-a-long-name-2026"}}});
    p["roleConfigs"] = Json::array({{{"id", "r1"}, {"name", "Mira"}, {"avatar", "rel://media/mira.png"}}});
    // The description is 300 letters without a space, so it offers no word boundary to wrap at.
    p["stories"] = Json::array({{{"id", "s1"}, {"title", "Night Train"}, {"author", "M"}, {"description", std::string(300, 'd')}}});
    p["knowledgeBooks"] = Json::array({{{"id", "k1"}, {"fileName", "notes.txt"}, {"type", "txt"}, {"size", "1.50 KB"}}});
    p["eventBooks"] = Json::array({{{"id", "e1"}, {"name", "Harbour"}, {"description", ""}, {"eventCount", 2}}});
    p["homeSettings"] = Json::array({{{"id", "h1"}, {"name", "Hub"}, {"url", "https://example.org/a/very/long/address/of/a/hub"}}});
    p["kvdata"] = Json::array({{{"id", 7}, {"name", "Row"}}});
    for (bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "Chinese" : "English");
        UiLanguage::setChinese(chinese);
        QWidget host;
        host.resize(400, 800);
        auto* layout = new QVBoxLayout(&host);
        Json options = BackupRestoreService::defaultOptions();
        Json detailed = BackupRestoreService::detailedOptionsFor(p);
        auto* view = new RestoreSelectionView(options, detailed, &host);
        layout->addWidget(view);
        view->showPreview("/tmp/kivel_backup_1798361856319_with_a_long_name.zip", p);
        // (ClickableWidget has no meta-object of its own: the headers are found by name.)
        const auto headers = view->findChildren<QWidget*>(QRegularExpression("^section_.*Header$"));
        // maskConfigs and injectedPrompts stay empty in this preview and therefore have no header.
        EXPECT_EQ(headers.size(), 10); // memories and the nine categories with items
        // Sections start folded, so one click on each header opens them all before the texts are
        // measured.
        for (QWidget* header : headers) static_cast<ClickableWidget*>(header)->onClick();
        host.show();
        // Showing and laying out widgets can post further events, so the queue is processed
        // several times before measuring.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const QList<ClippedText> cut = clippedTexts(&host);
        EXPECT_TRUE(cut.isEmpty()) << describeClipped(cut).toStdString();
    }
    UiLanguage::setChinese(false);
}

// An item the restore cannot bring back carries the reason the preview gave, as its note; the
// books are chosen one by one.
TEST(RestoreSelectionView, AnItemThatCannotBeRestoredSaysWhy)
{
    Json p = preview(false, 0, 0);
    // Only the first book carries notRestorable; the second is the control, whose note must stay
    // empty.
    p["eventBooks"] = Json::array({{{"id", "huge"}, {"name", "Huge"}, {"eventCount", 9}, {"notRestorable", "eventbooks/huge.json would take 2.1 GB"}},
                                   {{"id", "small"}, {"name", "Small"}, {"eventCount", 1}}});
    Fixture f(p);
    QStandardItemModel* books = f.view.itemModel("eventBooks");
    ASSERT_NE(books, nullptr);
    EXPECT_EQ(books->item(rowOf(books, "Huge"))->data(RestoreItemDelegate::NoteRole).toString(),
              "Not restorable: eventbooks/huge.json would take 2.1 GB");
    EXPECT_TRUE(books->item(rowOf(books, "Huge"))->toolTip().contains("Not restorable: eventbooks/huge.json"));
    EXPECT_EQ(books->item(rowOf(books, "Small"))->data(RestoreItemDelegate::NoteRole).toString(), QString());
    // Each book is ticked on its own, as the restore reads it.
    ASSERT_NE(f.view.selectAll("eventBooks"), nullptr);
    ASSERT_TRUE(books->item(rowOf(books, "Small"))->isCheckable());
    books->item(rowOf(books, "Small"))->setCheckState(Qt::Unchecked);
    EXPECT_EQ(f.detailed["eventBooks"]["small:Small"], false);
    // The note does not untick the book: its flag keeps the default true, and unticking "Small"
    // leaves it alone.
    EXPECT_EQ(f.detailed["eventBooks"]["huge:Huge"], true);
}
