#include "RolesFixture.h"

#include "core/shell/AppErrorHandler.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/roles/CropHelper.h"
#include "support/UiTestHelpers.h"
#include "ui/widgets/LazyColumn.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace {
struct Editor {
    std::vector<Json> saved;
    RoleConfigDialog* dialog = nullptr;
};

// Opens the editor over the home page; every record it hands over lands in `saved`.
std::shared_ptr<Editor> openEditor(Navigator* nav, const Json& initial)
{
    auto e = std::make_shared<Editor>();
    e->dialog = new RoleConfigDialog(initial, [e](const Json& r) { e->saved.push_back(r); });
    auto t = nav->push(e->dialog);
    Q_UNUSED(t);
    QCoreApplication::processEvents();
    return e;
}
}

TEST_F(RolesFixture, MenuOfANewRoleHasNoExports)
{
    start();
    auto fresh = openEditor(nav(), Json());
    EXPECT_EQ(fresh->dialog->title(), "Add role");
    EXPECT_EQ(fresh->dialog->menuEntries(), (QStringList{"translate", "import", "ai_update"}));
    nav()->pop();
    auto edited = openEditor(nav(), Json{{"name", "Imported"}});
    EXPECT_EQ(edited->dialog->title(), "Edit role");
    EXPECT_EQ(edited->dialog->menuEntries().size(), 6);
}

TEST_F(RolesFixture, GreetingBoxesFromTheStoredText)
{
    start();
    struct Case {
        const char* stored;
        QStringList boxes;
    };
    const Case cases[] = {
        {"Hi|||  |||Yo", {"Hi", "Yo"}},
        {"Hi\nYo", {"Hi", "Yo"}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        auto e = openEditor(nav(), Json{{"name", "n"}, {"alternate_greetings", c.stored}});
        QStringList shown;
        for (int i = 0; i < e->dialog->greetingBoxCount(); ++i) shown << e->dialog->greetingText(i);
        EXPECT_EQ(shown, c.boxes) << c.stored;
        nav()->pop();
    }
}

TEST_F(RolesFixture, RemovingEveryGreetingShowsThePanelAndSavesEmpty)
{
    start();
    const QString avatar = storedPicture("av.png");
    auto e = openEditor(nav(), Json{{"id", "r1"}, {"name", "n"}, {"avatar", avatar.toStdString()}, {"alternate_greetings", "a|||b"}});
    e->dialog->removeAlternateGreeting(5); // ignored
    EXPECT_EQ(e->dialog->greetingBoxCount(), 2);
    e->dialog->removeAlternateGreeting(0);
    e->dialog->removeAlternateGreeting(0);
    EXPECT_EQ(e->dialog->greetingBoxCount(), 0);
    ASSERT_NE(e->dialog->noGreetingsPanel(), nullptr);
    EXPECT_EQ(jsonString(e->dialog->buildConfig(), "alternate_greetings"), "");
    e->dialog->addAlternateGreeting("  x ");
    e->dialog->addAlternateGreeting("   ");
    EXPECT_EQ(e->dialog->getAlternateGreetingsAsList(), QStringList{"x"});
}

TEST_F(RolesFixture, SaveChecksNameAvatarAndRecallCount)
{
    start();
    auto e = openEditor(nav(), Json());
    runTask(e->dialog->handleSubmit());
    EXPECT_TRUE(e->saved.empty());
    EXPECT_EQ(e->dialog->nameError()->text(), "Please enter role name");
    EXPECT_EQ(ToastUtils::currentText(), "Please select avatar image");

    e->dialog->nameField()->setText("  ");
    e->dialog->setAvatarReference(storedPicture("av.png"));
    struct Case {
        const char* recall;
        const char* error;
    };
    const Case bad[] = {{"0", "Please enter max recall count value cannot be less than one"},
                        {"-3", "Please enter max recall count value cannot be less than one"},
                        {"many", "Please enter max recall count value cannot be less than one"},
                        {"", "Please enter max recall count value cannot be empty"}};
    for (const Case& c : bad) {
        e->dialog->maxRecallField()->setText(c.recall);
        runTask(e->dialog->handleSubmit());
        EXPECT_TRUE(e->saved.empty()) << c.recall;
        EXPECT_EQ(e->dialog->maxRecallError()->text(), c.error);
    }
    e->dialog->maxRecallField()->setText("12");
    runTask(e->dialog->handleSubmit());
    ASSERT_EQ(e->saved.size(), 1u) << "a name of blanks passes";
    EXPECT_EQ(jsonString(e->saved[0], "name"), "  ");
    EXPECT_EQ(jsonString(e->saved[0], "max_recall_count"), "12");
}

TEST_F(RolesFixture, ANewRoleWithOnlyNameAndAvatarHasTheDefaults)
{
    start();
    auto e = openEditor(nav(), Json());
    e->dialog->nameField()->setText("Neo");
    const QString avatar = storedPicture("av.png");
    e->dialog->setAvatarReference(avatar);
    runTask(e->dialog->handleSubmit());
    ASSERT_EQ(e->saved.size(), 1u);
    const Json& r = e->saved[0];
    EXPECT_EQ(r.size(), 20u);
    EXPECT_EQ(jsonString(r, "id").size(), 36);
    EXPECT_EQ(jsonString(r, "avatar"), avatar);
    EXPECT_EQ(jsonString(r, "similarity_threshold"), "0.5");
    EXPECT_EQ(jsonString(r, "max_recall_count"), "5");
    EXPECT_EQ(jsonString(r, "speech_content_filter"), "outside_brackets");
    EXPECT_EQ(jsonString(r, "regex_enabled"), "false");
    EXPECT_EQ(jsonString(r, "regex_settings_json"), "[]");
    EXPECT_EQ(jsonString(r, "is_pinned"), "false");
    EXPECT_FALSE(r.contains("background"));
}

TEST_F(RolesFixture, RegexSwitchAutoSavesOnlyWithNameAndAvatar)
{
    start();
    auto without = openEditor(nav(), Json{{"name", "n"}, {"avatar", "https://example.com/a.png"}});
    without->dialog->setRegexEnabled(true);
    EXPECT_TRUE(without->saved.empty()) << "a web avatar counts as no avatar";
    nav()->pop();
    auto e = openEditor(nav(), Json{{"id", "r"}, {"name", "n"}, {"avatar", storedPicture("a.png").toStdString()},
                                    {"regex_enabled", "True"}, {"regex_settings_json", "not json"}});
    EXPECT_FALSE(e->dialog->regexSwitch()->isChecked()) << "only exactly \"true\" switches it on";
    e->dialog->setRegexEnabled(true);
    ASSERT_EQ(e->saved.size(), 1u);
    EXPECT_EQ(jsonString(e->saved[0], "regex_enabled"), "true");
    EXPECT_EQ(jsonString(e->saved[0], "regex_settings_json"), "not json") << "a list that cannot be read is kept, not emptied";
    EXPECT_EQ(ToastUtils::currentText(), "Configuration saved successfully");
    EXPECT_EQ(nav()->currentPage(), e->dialog) << "the editor stays open";
}

TEST_F(RolesFixture, PastedCardFillsTheFormAndKeepsCreatorNotes)
{
    start();
    auto e = openEditor(nav(), Json{{"name", "old"}, {"creator_notes", "mine"}, {"scenario", "s"}, {"alternate_greetings", "g1"}});
    EXPECT_TRUE(e->dialog->importPastedCard(
        R"({"spec":"chara_card_v3","data":{"name":"Mia","description":"d","creator_notes":"theirs"}})"));
    EXPECT_EQ(e->dialog->nameField()->text(), "Mia");
    EXPECT_EQ(e->dialog->fieldText("desp"), "d");
    EXPECT_EQ(e->dialog->fieldText("scenario"), "") << "a missing member empties its field";
    EXPECT_EQ(e->dialog->fieldText("creator_notes"), "mine");
    EXPECT_EQ(e->dialog->getAlternateGreetingsAsList(), QStringList{"g1"}) << "no greetings in the card: boxes stay";
    EXPECT_TRUE(e->dialog->advancedSection()->isVisibleTo(e->dialog));

    EXPECT_FALSE(e->dialog->importPastedCard(R"({"name":"V1","description":"x"})"));
    EXPECT_EQ(ToastUtils::currentText(), "Invalid role card format: missing data field");
    EXPECT_FALSE(e->dialog->importPastedCard(R"({"data":{"name":"P","description":"q","personality":3}})"));
    EXPECT_TRUE(ToastUtils::currentText().startsWith("Parse JSON failed: "));
    EXPECT_EQ(e->dialog->nameField()->text(), "P") << "fields before the failing member keep their text";
}

TEST_F(RolesFixture, ImportDialogStaysOpenOnABadCard)
{
    start();
    auto e = openEditor(nav(), Json());
    auto shown = nav()->showPopup(e->dialog->buildImportDialog());
    ASSERT_NE(dialog(), nullptr);
    auto* field = dialog()->findChild<QPlainTextEdit*>("importJson");
    ASSERT_NE(field, nullptr);
    field->setPlainText("{}");
    dialog()->press("Import");
    EXPECT_NE(dialog(), nullptr);
    field->setPlainText(R"({"data":{"name":"Ok"}})");
    dialog()->press("Import");
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(e->dialog->nameField()->text(), "Ok");
}

TEST_F(RolesFixture, KnowledgeBooksListOnlyVectorizedSelectedOnesByGroup)
{
    const QString dir = StorageService::getVectorBookDirectory();
    QDir().mkpath(dir);
    for (const char* f : {"a1.txt", "b1.txt", "plain.txt", "unvec.txt", "unsel.txt"}) {
        QFile(dir + "/" + f).open(QIODevice::WriteOnly);
        if (QString(f) != "unvec.txt") QFile(dir + "/" + f + ".vector.json").open(QIODevice::WriteOnly);
    }
    StorageService s;
    s.updateKnowledgeBookMeta("a1.txt", QString("A"));
    s.updateKnowledgeBookMeta("b1.txt", QString("B"));
    s.saveSelectedKnowledgeBooks({"a1.txt", "b1.txt", "plain.txt", "unvec.txt"});
    start();
    auto e = openEditor(nav(), Json{{"name", "n"}, {"enabled_knowledge_books", "gone.txt"}});
    ASSERT_TRUE(waitUntil([&] { return e->dialog->knowledgeBookRows().size() == 3; }));
    EXPECT_EQ(e->dialog->knowledgeGroups(), (QStringList{"All", "A", "B"}));
    e->dialog->selectKnowledgeGroup("A");
    ASSERT_EQ(e->dialog->knowledgeBookRows().size(), 1);
    EXPECT_EQ(e->dialog->knowledgeBookRows()[0]->text(), "a1.txt");
    e->dialog->selectKnowledgeGroup("All");
    e->dialog->setKnowledgeBookEnabled("b1.txt", true);
    e->dialog->setKnowledgeBookEnabled("a1.txt", true);
    e->dialog->setKnowledgeBookEnabled("b1.txt", false);
    e->dialog->setKnowledgeBookEnabled("plain.txt", true);
    e->dialog->setSimilarityThreshold(0.55);
    EXPECT_EQ(e->dialog->thresholdLabel()->text(), "Similarity threshold: <b>0.55</b>");
    e->dialog->setAvatarReference(storedPicture("a.png"));
    const Json r = e->dialog->buildConfig();
    EXPECT_EQ(jsonString(r, "enabled_knowledge_books"), "gone.txt,a1.txt,plain.txt")
        << "a book no longer offered stays enabled";
    EXPECT_EQ(jsonString(r, "similarity_threshold"), "0.55");
}

TEST_F(RolesFixture, NoAvailableBooksShowsTheHintWithoutGroupChips)
{
    start();
    auto e = openEditor(nav(), Json());
    QCoreApplication::processEvents();
    ASSERT_NE(e->dialog->knowledgeEmptyLabel(), nullptr);
    EXPECT_EQ(e->dialog->knowledgeEmptyLabel()->text(), "No available knowledge books set first");
    EXPECT_EQ(e->dialog->groupSelector(), nullptr);
}

TEST_F(RolesFixture, KeptKeysAndPicturesOfAnEditedRole)
{
    start();
    const QString avatar = storedPicture("a.png");
    const QString background = storedPicture("bg.png");
    auto e = openEditor(nav(), Json{{"id", "r"}, {"name", "n"}, {"avatar", avatar.toStdString()},
                                    {"background", background.toStdString()}, {"headerImage", "rel://h.jpg"},
                                    {"custom", ""}, {"talking_video", "https://v/t.mp4"}});
    EXPECT_TRUE(e->dialog->backgroundPanel()->isVisibleTo(e->dialog));
    EXPECT_FALSE(e->dialog->selectBackgroundButton()->isVisibleTo(e->dialog));
    e->dialog->setTalkingVideo(QString());
    const Json r = e->dialog->buildConfig();
    EXPECT_EQ(jsonString(r, "headerImage"), "rel://h.jpg");
    EXPECT_FALSE(r.contains("custom"));
    EXPECT_EQ(jsonString(r, "background"), background);
    EXPECT_FALSE(r.contains("talking_video")) << "clearing a video removes its key";
}

TEST_F(RolesFixture, AvatarFromThePickerIsCroppedAndCopied)
{
    start();
    auto e = openEditor(nav(), Json());
    RecordingPlatform::picker().answers << pictureFile("pick.png", 300, 200);
    auto task = e->dialog->pickImage(false);
    ASSERT_TRUE(waitUntil([this] { return top<CropDialog>() != nullptr; }));
    top<CropDialog>()->save();
    runTask(std::move(task));
    const QString stored = e->dialog->avatarReference();
    ASSERT_TRUE(stored.startsWith("rel://avatar_")) << stored.toStdString();
    EXPECT_TRUE(stored.endsWith(".jpg"));
    const QImage img(PathUtils::getAbsolutePath(stored));
    EXPECT_EQ(img.size(), QSize(512, 512));

    // Cancelling the crop keeps the avatar.
    RecordingPlatform::picker().answers << pictureFile("pick2.png");
    auto again = e->dialog->pickImage(false);
    ASSERT_TRUE(waitUntil([this] { return top<CropDialog>() != nullptr; }));
    top<CropDialog>()->cancel();
    runTask(std::move(again));
    EXPECT_EQ(e->dialog->avatarReference(), stored);
}

TEST_F(RolesFixture, ImportedPictureBecomesAvatarAndBackground)
{
    start();
    const QString picture = pictureFile("card.png", 400, 300);
    auto e = openEditor(nav(), Json{{"name", "n"}, {"imported_image", picture.toStdString()}, {"avatar", "rel://x.png"}});
    ASSERT_TRUE(waitUntil([this] { return top<CropDialog>() != nullptr; }));
    top<CropDialog>()->save();
    ASSERT_TRUE(waitUntil([&] { return !e->dialog->backgroundReference().isEmpty(); }));
    EXPECT_TRUE(e->dialog->avatarReference().startsWith("rel://avatar_"));
    EXPECT_TRUE(e->dialog->backgroundReference().startsWith("rel://background_"));
    QFile copy(PathUtils::getAbsolutePath(e->dialog->backgroundReference()));
    QFile original(picture);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original.readAll()) << "the whole picture, byte for byte";
    EXPECT_FALSE(e->dialog->buildConfig().contains("imported_image"));
}

// Closing with typed input asks first, by the close button and by Escape alike; keeping on
// editing keeps the text, discarding closes without a hand-over. A form left as it opened, or
// one just saved, closes at once.
TEST_F(RolesFixture, ClosingWithTypedInputAsksToDiscardIt)
{
    start();
    auto clean = openEditor(nav(), Json());
    auto* closeButton = clean->dialog->findChild<QToolButton*>("editorClose");
    ASSERT_NE(closeButton, nullptr);
    closeButton->click();
    ASSERT_TRUE(waitUntil([&] { return top<RoleConfigDialog>() == nullptr; }));
    EXPECT_EQ(dialog(), nullptr);

    auto e = openEditor(nav(), Json());
    e->dialog->nameField()->setText("Neo");
    e->dialog->findChild<QToolButton*>("editorClose")->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->objectName(), "discardChanges");
    findButton(dialog(), "Keep editing")->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    EXPECT_EQ(top<RoleConfigDialog>(), e->dialog);
    EXPECT_EQ(e->dialog->nameField()->text(), "Neo");

    // Escape, once the first question has closed for good (until then the page is still being
    // asked and a second way of leaving waits for that answer).
    ASSERT_TRUE(waitUntil([&] {
        if (dialog()) return true;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(e->dialog, &esc);
        return false;
    }));
    EXPECT_EQ(dialog()->objectName(), "discardChanges");
    findButton(dialog(), "Discard")->click();
    ASSERT_TRUE(waitUntil([&] { return top<RoleConfigDialog>() == nullptr; }));
    EXPECT_TRUE(e->saved.empty());

    // Saved: nothing left to lose.
    auto saved = openEditor(nav(), Json());
    saved->dialog->nameField()->setText("Ann");
    saved->dialog->setAvatarReference(storedPicture("av.png"));
    saved->dialog->setRegexEnabled(true); // an automatic save hands the record over
    ASSERT_EQ(saved->saved.size(), 1u);
    EXPECT_FALSE(saved->dialog->hasUnsavedInput());
    saved->dialog->findChild<QToolButton*>("editorClose")->click();
    ASSERT_TRUE(waitUntil([&] { return top<RoleConfigDialog>() == nullptr; }));
    EXPECT_EQ(dialog(), nullptr);
}

namespace {
void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void openAdvanced(RoleConfigDialog* d)
{
    for (QPushButton* b : d->findChildren<QPushButton*>("sectionHeader"))
        if (b->text().contains("Advanced Settings")) b->click();
    settle();
}

// The form's scroll position with the top of greeting box `i` at the top of the screen.
void scrollToGreeting(RoleConfigDialog* d, int i)
{
    auto* boxes = d->findChild<LazyColumn*>("greetingBoxes");
    auto* form = d->findChild<QScrollArea*>();
    form->verticalScrollBar()->setValue(boxes->mapTo(form->widget(), QPoint(0, boxes->rowTop(i))).y());
    settle();
}
}

// A card with thousands of greetings: every greeting is held and saved, but a box is made only
// for the greetings near the screen; a box scrolled in shows its own greeting, what is typed in
// it stays when it scrolls away and back, and Tab goes on from box to box beyond those made.
TEST_F(RolesFixture, ABoxIsMadeOnlyForTheGreetingsNearTheScreen)
{
    start();
    const int count = 3000;
    QStringList all;
    for (int i = 0; i < count; ++i) all << QStringLiteral("Greeting %1").arg(i + 1);
    auto e = openEditor(nav(), Json{{"name", "Aria"}, {"alternate_greetings", all.join("|||").toStdString()}});
    QApplication::setActiveWindow(app.get());
    RoleConfigDialog* d = e->dialog;
    ASSERT_EQ(d->greetingBoxCount(), count);
    auto* boxes = d->findChild<LazyColumn*>("greetingBoxes");
    ASSERT_TRUE(boxes);
    EXPECT_TRUE(boxes->madeRows().isEmpty()) << "boxes made while the section is closed";
    openAdvanced(d);
    scrollToGreeting(d, 1500);
    const QList<int> made = boxes->madeRows();
    ASSERT_FALSE(made.isEmpty());
    EXPECT_LT(made.size(), 17) << "boxes made far from the screen";
    EXPECT_TRUE(made.contains(0) && made.contains(count - 1)) << "the ends Tab enters by";
    EXPECT_TRUE(made.contains(1500));
    EXPECT_TRUE(made.contains(1499)) << "the box just above the screen, which Shift+Tab reaches";
    for (int i : made) {
        ASSERT_TRUE(d->greetingField(i));
        EXPECT_EQ(d->greetingField(i)->text(), all[i]);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(d->greetingField(i)->field())->text(QAccessible::Name),
                  QStringLiteral("Alternate Greeting %1").arg(i + 1))
            << "a box is read by its title";
        auto* del = boxes->rowWidget(i)->findChild<QToolButton*>();
        ASSERT_TRUE(del);
        EXPECT_GE(del->width(), 32);
        EXPECT_GE(del->height(), 32) << "the delete button is smaller than a finger";
    }
    EXPECT_EQ(d->greetingField(1000), nullptr);

    d->greetingField(1500)->field()->setPlainText("Typed over");
    scrollToGreeting(d, 10);
    EXPECT_EQ(d->greetingField(1500), nullptr);
    scrollToGreeting(d, 1500);
    EXPECT_EQ(d->greetingField(1500)->text(), "Typed over") << "the typed text was lost with its box";
    // The box with the focus stays while the form scrolls away from it (the wheel moves the
    // screen, not the caret).
    d->greetingField(1501)->field()->setFocus(Qt::OtherFocusReason);
    scrollToGreeting(d, 10);
    ASSERT_TRUE(d->greetingField(1501)) << "the box with the caret went";
    EXPECT_EQ(QApplication::focusWidget(), d->greetingField(1501)->field());
    scrollToGreeting(d, 1500);

    // Tab from box 1500 on, past every box made near the screen when it started (the list's last
    // box is made too, far below).
    const QList<int> nearAtStart = boxes->madeRows();
    const int lastMade = nearAtStart[nearAtStart.size() - 2];
    d->greetingField(1500)->field()->setFocus(Qt::TabFocusReason);
    int reached = 1500;
    for (int press = 0; press < 3 * (lastMade - 1500 + 3) && reached <= lastMade + 1; ++press) {
        pressKey(QApplication::focusWidget(), Qt::Key_Tab);
        for (int i : boxes->madeRows())
            if (QWidget* card = boxes->rowWidget(i); card && card->isAncestorOf(QApplication::focusWidget())) reached = std::max(reached, i);
    }
    EXPECT_GT(reached, lastMade) << "Tab stopped at the last box made";

    // Tab from the add button above comes into the first box, Shift+Tab from the creator notes
    // below into the last one, the screen far from either.
    scrollToGreeting(d, 1500);
    auto inBox = [&](int i) {
        QWidget* card = boxes->rowWidget(i);
        return card && card->isAncestorOf(QApplication::focusWidget());
    };
    auto* add = d->findChild<QToolButton*>("addGreeting");
    ASSERT_TRUE(add);
    add->setFocus(Qt::TabFocusReason);
    pressKey(add, Qt::Key_Tab);
    EXPECT_TRUE(inBox(0)) << "Tab from the add button passed the greetings by";
    TextareaWithFullScreen* notes = d->textField(QString::fromLatin1(RoleConfig::kCreatorNotes));
    ASSERT_TRUE(notes);
    scrollToGreeting(d, 1500);
    notes->field()->setFocus(Qt::TabFocusReason);
    pressKey(notes->field(), Qt::Key_Backtab);
    EXPECT_TRUE(inBox(count - 1)) << "Shift+Tab from the creator notes passed the greetings by";

    EXPECT_EQ(d->getAlternateGreetingsAsList().size(), count);
    EXPECT_EQ(d->getAlternateGreetingsAsList()[1500], "Typed over");
    // Scrolled, the boxes shown are the ones made, none left over from before; at the end none
    // lies beyond the last greeting; a taller window gets boxes for what it shows more.
    auto shownCards = [&] {
        int n = 0;
        for (QWidget* c : boxes->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (c->isVisible()) ++n;
        return n;
    };
    auto* form = d->findChild<QScrollArea*>();
    form->verticalScrollBar()->setValue(form->verticalScrollBar()->value() + 5000);
    EXPECT_EQ(shownCards(), int(boxes->madeRows().size())) << "boxes that left the screen still show";
    scrollToGreeting(d, count - 1);
    EXPECT_LT(boxes->madeRows().last(), count) << "a box made beyond the last greeting";
    EXPECT_EQ(shownCards(), int(boxes->madeRows().size()));
    scrollToGreeting(d, 700);
    const int lowest = boxes->madeRows()[boxes->madeRows().size() - 2]; // the last but the list's end
    app->resize(480, 1400);
    settle();
    EXPECT_GT(boxes->madeRows()[boxes->madeRows().size() - 2], lowest) << "the taller screen shows boxes not made";
    app->resize(480, 900);
    settle();

    d->removeAlternateGreeting(0);
    EXPECT_EQ(shownCards(), int(boxes->madeRows().size())) << "the boxes before the removal still show";
    settle();
    EXPECT_EQ(d->greetingBoxCount(), count - 1);
    EXPECT_EQ(d->greetingText(0), "Greeting 2");
    EXPECT_EQ(d->greetingText(1499), "Typed over");
    for (int i : boxes->madeRows()) EXPECT_EQ(d->greetingField(i)->text(), d->greetingText(i)) << "box " << i << " after the removal";
}
