/*
 * Drives the role list page the way a user would and checks the result in two places: what the
 * page shows and what storage holds afterwards. Each test seeds roles through start(), acts
 * through the page, its list or a dialog on top, then compares shownNames() or roles() with
 * stored(). Handlers that open an editor or a dialog run as tasks that stay pending, so a test
 * waits for the window to appear, answers it, and only then lets the task finish or waits for the
 * window to go. Storage, toasts, the clock, the language and the thumbnail cache are shared state,
 * which is why some tests write to, clear or restore them directly.
 */
#include "RolesFixture.h"

#include "core/common/Clock.h"
#include "core/roles/RoleList.h"
#include "core/shell/AppErrorHandler.h"
#include "core/l10n/Tx.h"
#include "ui/framework/ViewBinding.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/widgets/CardListView.h"

#include <QLabel>
#include <QLineEdit>
#include "support/UiTestHelpers.h"
#include <QToolButton>
#include "ui/widgets/PictureThumbnails.h"

TEST_F(RolesFixture, RolesTabListsPinnedRolesFirstThenByName)
{
    // The pinned role is seeded last and "b" before "A", so neither stored order nor id order
    // could give c, A, b by accident.
    start(Json::array({namedRole("1", "b"), namedRole("2", "A"), namedRole("3", "c", "true")}));
    EXPECT_EQ(page()->shownNames(), (QStringList{"c", "A", "b"}));
    EXPECT_EQ(page()->list()->model()->rowCount(), 3);
}

TEST_F(RolesFixture, SearchAndEmptyTexts)
{
    start(Json::array());
    EXPECT_TRUE(page()->emptyLabel()->isVisibleTo(page()));
    EXPECT_EQ(page()->emptyLabel()->text(), "Role is AI identity\nCan be added by clicking the top right corner");
    // This writes behind the page's back; the page shows the new roles only once refreshTab() has
    // loaded them.
    StorageService().saveRoleConfigs(Json::array({namedRole("1", "Alice"), namedRole("2", "MALIK"), namedRole("3", "Bob")}));
    page()->refreshTab();
    page()->showSearch();
    page()->searchField()->setText("ali");
    // The search ignores case and matches anywhere in the name: "ali" starts "Alice" and sits
    // inside "MALIK".
    EXPECT_EQ(page()->shownNames(), (QStringList{"Alice", "MALIK"}));
    page()->searchField()->setText("zz");
    // The same label serves both empty states, so its text must change when roles exist but the
    // filter hides them all.
    EXPECT_EQ(page()->emptyLabel()->text(), "No matching role found");
    page()->hideSearch();
    // Closing the search must also drop its filter, otherwise "zz" would keep hiding all three
    // roles.
    EXPECT_EQ(page()->shownNames().size(), 3);
}

TEST_F(RolesFixture, PinToggleWritesTheSortedList)
{
    start(Json::array({namedRole("1", "a"), namedRole("2", "b")}));
    page()->togglePinRole("2");
    const Json s = stored();
    // Role 2 was stored second; pinning moves it to index 0 in storage too, not just on screen.
    // The flag is stored as the string "true", not as a JSON boolean.
    EXPECT_EQ(jsonString(s[0], "id"), "2");
    EXPECT_EQ(jsonString(s[0], "is_pinned"), "true");
    // An id that matches no role must leave the stored list exactly as it was.
    page()->togglePinRole("missing");
    EXPECT_EQ(stored(), s);
}

TEST_F(RolesFixture, DeleteNeedsTheExactWord)
{
    start(Json::array({namedRole("1", "a"), namedRole("2", "b")}));
    // The task stays pending while the dialog is open, so it is kept here and finished with
    // runTask() only after the dialog has been answered.
    auto task = page()->handleDeleteRole("1");
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    // Two near misses: a capital letter and a leading space. The word is compared with case and
    // without trimming.
    for (const char* wrong : {"Delete", " delete"}) {
        dialog()->typeText(wrong);
        ASSERT_TRUE(dialog()->press("Delete"));
        ASSERT_NE(dialog(), nullptr) << "a wrong word keeps the dialog open";
        EXPECT_TRUE(dialog()->allText().contains("Incorrect confirmation word"));
    }
    dialog()->typeText("delete");
    dialog()->press("Delete");
    EXPECT_TRUE(runTask(std::move(task)));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(jsonString(stored()[0], "id"), "2");
    EXPECT_EQ(page()->shownNames(), QStringList{"b"});
    // Deleting also leaves one file in the recycle bin whose name starts with the role's id.
    const QStringList bin = QDir(AppPaths::documentsDir() + "/recycle_bin").entryList({"role_1_*.json"});
    EXPECT_EQ(bin.size(), 1);

    auto cancelled = page()->handleDeleteRole("2");
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    dialog()->press("Cancel");
    EXPECT_FALSE(runTask(std::move(cancelled)));
    // An unknown id reports false just as a cancelled dialog does, and nothing here has to answer
    // a dialog for it to finish.
    EXPECT_FALSE(runTask(page()->handleDeleteRole("nope")));
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(RolesFixture, SwipeHelpOnlyWithExactlyOneRole)
{
    start(Json::array({namedRole("1", "a"), namedRole("2", "b")}));
    EXPECT_FALSE(ToastUtils::isShowing());
    StorageService().saveRoleConfigs(Json::array({namedRole("1", "a")}));
    page()->refreshTab();
    ASSERT_TRUE(ToastUtils::isShowing());
    EXPECT_EQ(ToastUtils::currentText(), "You can edit role, chat and message by swiping left and right");
    ASSERT_TRUE(ToastUtils::host()->pressAction());
    // Pressing the toast's action records that the help was seen. That flag is what keeps the next
    // refresh silent, although there is still exactly one role.
    EXPECT_TRUE(Preferences::instance().boolean("has_shown_swipe_help1"));
    page()->refreshTab();
    EXPECT_FALSE(ToastUtils::isShowing());
}

namespace {
// Fills the editor on top like a user and presses Save.
void fillAndSave(RoleConfigDialog* editor, const QString& name, const QString& avatar)
{
    editor->nameField()->setText(name);
    editor->setAvatarReference(avatar);
    // The submit is spawned, not awaited, because it can stop at the overwrite question. Callers
    // wait either for the editor to close or for that dialog.
    AppErrorHandler::spawn(editor->handleSubmit());
}
}

TEST_F(RolesFixture, CreatedRoleGoesToTheFrontAndReplacesASameNamedRoleKeepingItsIdentity)
{
    // The old role is pinned and has a header picture, neither of which is entered in the editor,
    // so their survival after the overwrite can be checked.
    Json old = namedRole("old", "Mia", "true");
    old["headerImage"] = "rel://h.jpg";
    start(Json::array({namedRole("1", "a"), old}));
    const QString avatar = storedPicture("a.png");

    AppErrorHandler::spawn(page()->handleCreateRole());
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    fillAndSave(top<RoleConfigDialog>(), "Zed", avatar);
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() == nullptr; }));
    // Zed stands ahead of Mia even though Mia is pinned; sorting pinned roles first would put Mia
    // on top.
    EXPECT_EQ(page()->roles()[0]["name"], "Zed") << "a new role shows at the top until the next load";
    EXPECT_EQ(stored().size(), 3u);

    AppErrorHandler::spawn(page()->handleCreateRole());
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    fillAndSave(top<RoleConfigDialog>(), "Mia", avatar);
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    EXPECT_TRUE(dialog()->allText().contains("Role Mia already exists, do you want to overwrite it?"));
    dialog()->press("Overwrite");
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() == nullptr; }));
    const Json s = stored();
    ASSERT_EQ(s.size(), 3u);
    // The role is looked up by name because its position after an overwrite is not what matters
    // here.
    const int at = RoleList::indexOfName(s, "Mia");
    ASSERT_GE(at, 0);
    // The id, pin and header come from the replaced role, the avatar from the editor. The count
    // stays at three: a, Zed and one Mia.
    EXPECT_EQ(jsonString(s[at], "id"), "old");
    EXPECT_EQ(jsonString(s[at], "is_pinned"), "true");
    EXPECT_EQ(jsonString(s[at], "headerImage"), "rel://h.jpg");
    EXPECT_EQ(jsonString(s[at], "avatar"), avatar);
}

// Another process (another window, an import) stored a role after the list was loaded: the
// list's next write keeps it, and the list shows it.
TEST_F(RolesFixture, AWriteOfTheListKeepsARoleStoredMeanwhileElsewhere)
{
    start(Json::array({namedRole("1", "Ann")}));
    // The page still holds only Ann in memory. Writing that copy back as it is would lose Bob, so
    // the save has to merge with what is stored at that moment.
    StorageService().updateRoleConfigs([](Json& roles) {
        roles.push_back(namedRole("elsewhere", "Bob"));
        return true;
    });
    AppErrorHandler::spawn(page()->handleCreateRole());
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    fillAndSave(top<RoleConfigDialog>(), "Zed", storedPicture("a.png"));
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() == nullptr; }));
    QStringList names;
    for (const Json& r : stored()) names << jsonString(r, "name");
    // The new role goes in front, and the one added elsewhere keeps its place after Ann.
    EXPECT_EQ(names, (QStringList{"Zed", "Ann", "Bob"}));
    EXPECT_GE(RoleList::indexOfId(page()->roles(), "elsewhere"), 0) << "shown too";
}

TEST_F(RolesFixture, ConfirmedRenameOntoAnotherRoleLeavesOneRoleOfThatName)
{
    start(Json::array({namedRole("a", "A"), namedRole("b", "B")}));
    const QString avatar = storedPicture("a.png");
    AppErrorHandler::spawn(page()->handleEditRole("a"));
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    fillAndSave(top<RoleConfigDialog>(), "B", avatar);
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    dialog()->press("Overwrite");
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() == nullptr; }));
    const Json s = stored();
    ASSERT_EQ(s.size(), 1u);
    // The edited role survives with its own id and takes the new name; the role that held the name
    // before, id "b", is removed.
    EXPECT_EQ(jsonString(s[0], "id"), "a");
    EXPECT_EQ(jsonString(s[0], "name"), "B");
}

TEST_F(RolesFixture, EditingUnderItsOwnNameNeverAsks)
{
    start(Json::array({namedRole("a", "A"), namedRole("b", "B")}));
    AppErrorHandler::spawn(page()->handleEditRole("b"));
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    fillAndSave(top<RoleConfigDialog>(), "B", storedPicture("x.png"));
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() == nullptr; }));
    // The duplicate check must leave out the role being edited, or every save under an unchanged
    // name would ask to overwrite itself.
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(RolesFixture, EnterChatOpensTheNewestOneToOneChatElseTheNewChatDialog)
{
    start(Json::array({namedRole("r", "Ria")}));
    StorageService storage;
    storage.saveApiConfigs(Json::parse(R"([{"id":"a","name":"A","isActive":"true"}])"));
    // Saved newest first, so the order of the list is not what decides.
    for (const auto& [id, title, day] : {std::tuple{"c2", "newer", 20}, std::tuple{"c1", "older", 10}}) {
        // The chat JSON carries no time, so the pinned clock is what dates it: c2 is saved on 20
        // June, then c1 on 10 June. The day is captured by value because the clock keeps the
        // function beyond this statement.
        Clock::setNow([day] { return QDateTime(QDate(2024, 6, day), QTime(12, 0)); });
        Json chat{{"id", id}, {"title", title}, {"role", namedRole("r", "Ria")}, {"messages", Json::array()}};
        storage.saveChatRecord(chat);
    }
    // An empty function ends the pinned time, so the rest of the test does not run on 10 June.
    Clock::setNow({});
    auto first = page()->enterChatWithRole(namedRole("r", "Ria"));
    ASSERT_TRUE(waitUntil([this] { return top<ChatDetailPage>() != nullptr; }));
    EXPECT_EQ(top<ChatDetailPage>()->chatId(), "c2");
    // The chat page is closed before the task is run to its end, since the task belongs to the
    // visit to that page.
    nav()->pop();
    runTask(std::move(first));
    // A role without a conversation: the new-chat dialog with the role chosen, then the new chat.
    StorageService().saveRoleConfigs(Json::array({namedRole("r", "Ria"), namedRole("x", "Xi")}));
    auto second = page()->enterChatWithRole(namedRole("x", "Xi"));
    // The dialog being on top is not enough: the chosen role is read and submitted from its model,
    // which must have loaded first.
    ASSERT_TRUE(waitUntil([this] { return top<ChatRecordDialog>() && top<ChatRecordDialog>()->model().loaded(); }));
    EXPECT_EQ(top<ChatRecordDialog>()->model().selectedRoleIds(), QStringList{"x"});
    top<ChatRecordDialog>()->handleSubmit();
    ASSERT_TRUE(waitUntil([this] { return top<ChatDetailPage>() != nullptr; }));
    // The new chat takes its title from the role's name.
    EXPECT_EQ(jsonString(top<ChatDetailPage>()->chatRecord(), "title"), "Xi");
    nav()->pop();
    runTask(std::move(second));
}

TEST_F(RolesFixture, ANewLanguageRedrawsTheTabAndShowsTheSwipeHelpInIt)
{
    // The role has no name on purpose: the list then shows a fallback text, which depends on the
    // language.
    start(Json::array({Json{{"id", "1"}}}));
    // A single role can already raise the swipe help on start. Clearing it makes sure the toast
    // seen below comes from the rebuild.
    ToastUtils::clearSnackBars();
    UiLanguage::setChinese(true);
    ViewBinding::rebuildAll();
    EXPECT_EQ(page()->shownNames(), QStringList{"未命名角色"});
    ASSERT_TRUE(waitUntil([] { return ToastUtils::isShowing(); }));
    EXPECT_EQ(ToastUtils::currentText(), "可以通过「左滑修改、右滑删除」的方式编辑角色、对话和消息气泡");
    // The language is global, and other tests compare English texts.
    UiLanguage::setChinese(false);
}

TEST_F(RolesFixture, RowIconsAndSwipesActOnTheirRole)
{
    start(Json::array({namedRole("1", "a"), namedRole("2", "b")}));
    CardListView* list = page()->list();
    ASSERT_EQ(list->model()->rowCount(), 2);
    // Rows with an id offer the moments feed; every row has chat and pin.
    for (const char* key : {"moments", "chat", "pin"}) EXPECT_TRUE(list->itemRect(1, key).isValid()) << key;
    // A hit gives the row together with the key of the icon, so a click can be traced to one role
    // and one action.
    EXPECT_EQ(list->hitTest(list->itemRect(1, "pin").center()), (std::pair<int, QString>{1, "pin"}));

    clickAt(list->viewport(), list->itemRect(1, "pin").center());
    ASSERT_TRUE(waitUntil([] { return jsonString(stored()[0], "id") == "2"; })) << "the pin of b's row pins b";
    EXPECT_EQ(jsonString(stored()[0], "is_pinned"), "true");
    // Pinning b swaps the rows, so from here on row 1 is a and row 0 is b.
    EXPECT_EQ(page()->shownNames(), (QStringList{"b", "a"}));

    list->swipeToEdit(1);
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    EXPECT_EQ(top<RoleConfigDialog>()->nameField()->text(), "a");
    nav()->pop();
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() == nullptr; }));

    list->swipeToDelete(0);
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    dialog()->typeText("delete");
    dialog()->press("Delete");
    // The swipe hands back no task to wait on, so storage is polled until the deletion has gone
    // through.
    ASSERT_TRUE(waitUntil([] { return stored().size() == 1; }));
    EXPECT_EQ(jsonString(stored()[0], "id"), "1") << "the swiped row's role is the one deleted";
}

TEST_F(RolesFixture, ThePageHoldsNoWidgetPerRole)
{
    start(Json::array({namedRole("1", "a"), namedRole("2", "b"), namedRole("3", "c")}));
    // The widget count with three roles is the baseline; 500 roles must give the same number, so
    // rows cannot be widgets of their own.
    const qsizetype few = page()->findChildren<QWidget*>().size();
    Json many = Json::array();
    for (int i = 0; i < 500; ++i) many.push_back(namedRole(qPrintable(QString::number(i)), qPrintable(QStringLiteral("r%1").arg(i))));
    StorageService().saveRoleConfigs(many);
    page()->refreshTab();
    // Lets pending events run first, so widgets created late would be counted too.
    QCoreApplication::processEvents();
    EXPECT_EQ(page()->list()->model()->rowCount(), 500);
    EXPECT_EQ(page()->findChildren<QWidget*>().size(), few);
}

TEST_F(RolesFixture, PicturesAreDecodedForTheRowsInViewAtTheSizeDrawn)
{
    Json roles = Json::array();
    for (int i = 0; i < 60; ++i) {
        // The number is padded to two digits so that name order equals number order: r00 is row 0
        // and r59 is row 59. Without padding r10 would sort before r2.
        Json r = namedRole(qPrintable(QString::number(i)), qPrintable(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'))));
        r["background"] = storedPicture(QStringLiteral("bg%1.png").arg(i)).toStdString();
        pictureFile(QStringLiteral("bg%1.png").arg(i), 1600, 800);
        roles.push_back(r);
    }
    // The cache is shared by the whole process, so pictures left in it could hide decodes this
    // test means to count.
    PictureThumbnails::instance().clear();
    start(roles);
    CardListView* list = page()->list();
    ASSERT_TRUE(waitUntil([list] { return !list->rowAt(0).picture.isNull(); }));
    const int started = PictureThumbnails::instance().decodesStarted();
    // One row per 80 pixels, plus two for rows cut off at the top and bottom: a viewport 600 high
    // allows 600 / 80 + 2 = 9 decodes.
    const int inView = list->viewport()->height() / 80 + 2;
    EXPECT_GT(started, 0);
    EXPECT_LE(started, inView) << "only rows on screen decode their picture";
    const qreal dpr = list->devicePixelRatioF();
    const QSize drawn = list->rowAt(0).picture.size();
    EXPECT_EQ(drawn.height(), qRound(76 * dpr)) << "decoded at the row's height, not the file's 800";
    EXPECT_LT(drawn.width(), 1600);
    // Keeping the file's 2:1 shape at 76 high would give a width of only 152, so this bound shows
    // that the picture covers the row's width, less 8 pixels.
    EXPECT_GE(drawn.width(), qRound((list->viewport()->width() - 8) * dpr));

    // Painting again decodes nothing new; scrolling to the end decodes the rows that come into view.
    list->viewport()->repaint();
    EXPECT_EQ(PictureThumbnails::instance().decodesStarted(), started);
    list->scrollToBottom();
    list->viewport()->repaint();
    ASSERT_TRUE(waitUntil([list] { return !list->rowAt(59).picture.isNull(); }));
    EXPECT_GT(PictureThumbnails::instance().decodesStarted(), started);
    // Jumping to the end must not decode the rows passed over, so the total stays below one per
    // role.
    EXPECT_LT(PictureThumbnails::instance().decodesStarted(), 60);
}
