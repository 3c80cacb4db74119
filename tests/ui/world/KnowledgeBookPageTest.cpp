/*
 * Drives the knowledge book pages through their widgets, files on disk and a loopback embeddings
 * endpoint, then checks both what the pages show and what storage holds. The first test follows a
 * book through creation, a name clash on import and a rename; the second takes one from plain text
 * to vectors, selection and deletion; the third runs with no embedding model set up. Dialog
 * answers are queued before the call that opens the dialogs, because that call comes back only
 * once they are answered.
 */
#include "CreatorPanelFixture.h"
#include "core/common/AppPaths.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "support/FakeHttpServer.h"
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"
#include "support/TestEnvironment.h"
#include "support/ToastLog.h"
#include "support/UiTestHelpers.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/world/KnowledgeBookSettingsPage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Full path of a stored book, or of a file kept beside it such as big.txt.vector.json. The tests
// use it to look at the disk without asking the page.
QString book(const QString& name) { return AppPaths::documentsDir() + "/vectorBook/" + name; }


// Answers one vector per entry of the request's input array, so a batch of any size gets a
// matching reply. Entry 0 gets [0.25, 0] and entry 3 gets [0.25, 3], with index telling which text
// each belongs to.
FakeResponse embeddings(const RecordedRequest& r)
{
    const Json body = Json::parse(r.body);
    Json data = Json::array();
    for (size_t i = 0; i < body["input"].size(); ++i) data.push_back(Json{{"index", i}, {"embedding", Json::array({0.25, double(i)})}});
    return FakeResponse{200, "application/json", Json{{"data", data}}.dump()};
}

void answerGroup(const QString& group)
{
    onNextModal([group](QWidget* m) {
        m->findChild<QLineEdit*>("group")->setText(group);
        findButton(m, "Confirm")->click();
    });
}
}

TEST(KnowledgeBookPage, CreateAddAskBeforeReplacingAndEdit)
{
    ToastLog toasts;
    CreatorPanel p;
    p.nav()->open("/creator/knowledge");
    auto* page = p.top<KnowledgeBookSettingsPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->findChild<QToolButton*>("multiSelect")->isVisible());

    page->createNewBook();
    auto* edit = p.top<KnowledgeBookEditPage>();
    ASSERT_NE(edit, nullptr);
    edit->titleField()->setText("Harbour Lore");
    EXPECT_FALSE(edit->save()) << "no content";
    edit->textField()->setText("The harbour wakes at dawn.");
    edit->groupField()->setText("places");
    EXPECT_TRUE(edit->save());
    EXPECT_EQ(p.top<KnowledgeBookSettingsPage>(), page);
    // The space becomes an underscore and .txt is appended, so title and file name differ.
    EXPECT_EQ(page->shownNames(), QStringList{"Harbour_Lore.txt"});
    EXPECT_EQ(toasts.infos.value(0), "Create success");

    // The picked file shares its name with the listed book but lies outside the book folder, which
    // forces the question about replacing.
    const QString picked = testRootDir() + "/Harbour_Lore.txt";
    StoreFiles::writeFile(picked, "Replacement text.");
    RecordingPlatform::picker().answers = {picked};
    // The answers are used in order: the group dialog first, then the question about replacing,
    // where Cancel must leave the old text.
    ModalScript script({[](QWidget* m) {
                            m->findChild<QLineEdit*>("group")->setText("g");
                            findButton(m, "Confirm")->click();
                        },
                        [](QWidget* m) { findButton(m, "Cancel")->click(); }});
    page->pickAndAddBook();
    EXPECT_EQ(StoreFiles::readText(book("Harbour_Lore.txt")), "The harbour wakes at dawn.") << "Cancel keeps the listed book";

    const QString other = testRootDir() + "/second.md";
    StoreFiles::writeFile(other, "# Second");
    RecordingPlatform::picker().answers = {other};
    answerGroup("places");
    page->pickAndAddBook();
    EXPECT_EQ(page->shownNames().size(), 2);
    EXPECT_TRUE(page->findChild<QToolButton*>("multiSelect")->isVisible());

    page->editBook("second.md");
    edit = p.top<KnowledgeBookEditPage>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->titleField()->text(), "second.md");
    EXPECT_EQ(edit->groupField()->text(), "places");
    // Saving under a new title is a move: second.md becomes Second_Book.txt, and nothing may stay
    // behind under the old name.
    edit->titleField()->setText("Second Book");
    EXPECT_TRUE(edit->save());
    EXPECT_TRUE(QFileInfo::exists(book("Second_Book.txt")));
    EXPECT_FALSE(QFileInfo::exists(book("second.md")));
}

TEST(KnowledgeBookPage, VectoriseSelectAndDeleteFromRoles)
{
    ToastLog toasts;
    FakeHttpServer server;
    server.on("POST", "/v1/embeddings", embeddings);
    StorageService s;
    s.saveApiConfigs(Json::array({Json{{"isActive", "true"}, {"apiKey", "sk-x"}, {"apiBaseUrl", ss(server.url("/v1"))}, {"embeddingModel", "emb"}}}));
    s.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Mira"}, {"enabled_knowledge_books", "big.txt"}}}));
    // Each sentence is 30 bytes, so the loop stops at 342 copies, 10260 bytes, just past the 10240
    // that bring up the second dialog.
    QString text;
    while (text.toUtf8().size() <= 10240) text += "A sentence about the harbour. ";
    QDir().mkpath(book(""));
    StoreFiles::writeFile(book("big.txt"), text.toUtf8());
    CreatorPanel p;
    auto* page = new KnowledgeBookSettingsPage;
    p.open(page);

    // Selecting a book without vectors offers to vectorise it; it stays unselected.
    ModalScript script({[](QWidget* m) { findButton(m, "Confirm")->click(); },
                        [](QWidget* m) {
                            EXPECT_TRUE(static_cast<ChoiceDialog*>(m)->findChild<QLabel*>() != nullptr);
                            findButton(m, "Continue")->click(); // over 10240 bytes
                        }});
    runTask(page->toggleKnowledgeBookSelection("big.txt"));
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<VectorizeProgressDialog*>(w) && w->isVisible()) << "the progress dialog goes when the run ends";
    EXPECT_TRUE(s.isVectorized("big.txt"));
    EXPECT_FALSE(page->manager().isSelected("big.txt"));
    ASSERT_FALSE(toasts.infos.isEmpty());
    EXPECT_TRUE(toasts.infos.last().startsWith("Vectorizing completed, Use natural language segmentation")) << toasts.infos.last().toStdString();
    // The expected total comes from the stored vectors, which ties the message to what was saved
    // and leaves the splitting rule free to change.
    const int chunks = int(s.readVectorizedContent("big.txt").size());
    EXPECT_TRUE(toasts.infos.last().endsWith(QString(" total %1 segments").arg(chunks))) << toasts.infos.last().toStdString();
    // With vectors on disk the same call selects the book straight away, and no dialog answer is
    // queued for it.
    runTask(page->toggleKnowledgeBookSelection("big.txt"));
    EXPECT_EQ(s.getSelectedKnowledgeBooks(), QStringList{"big.txt"});
    EXPECT_EQ(toasts.infos.last(), "The knowledge book big.txt has been selected");

    // Deleting asks for the word, then about the role; refusing the role keeps everything.
    ModalScript refuse({[](QWidget* m) {
                            qobject_cast<ConfirmWordDialog*>(m)->field()->setText("delete");
                            findButton(m, "Delete")->click();
                        },
                        [](QWidget* m) { findButton(m, "Cancel")->click(); }});
    EXPECT_FALSE(page->deleteBook("big.txt"));
    EXPECT_TRUE(QFileInfo::exists(book("big.txt")));
    ModalScript accept({[](QWidget* m) {
                            qobject_cast<ConfirmWordDialog*>(m)->field()->setText("delete");
                            findButton(m, "Delete")->click();
                        },
                        [](QWidget* m) { findButton(m, "Confirm")->click(); }});
    EXPECT_TRUE(page->deleteBook("big.txt"));
    EXPECT_FALSE(QFileInfo::exists(book("big.txt")));
    EXPECT_FALSE(QFileInfo::exists(book("big.txt.vector.json")));
    // The role's list held just this book, so taking the name out leaves an empty string.
    EXPECT_EQ(s.getRoleConfigs()[0]["enabled_knowledge_books"], "");
    EXPECT_TRUE(s.getSelectedKnowledgeBooks().isEmpty());
}

TEST(KnowledgeBookPage, WithoutAnEmbeddingModelTheRunOnlyWarns)
{
    ToastLog toasts;
    QDir().mkpath(book(""));
    StoreFiles::writeFile(book("a.txt"), "text");
    KnowledgeBookSettingsPage page;
    page.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // No API configuration is saved in this test, so the run has no model to call: it must end
    // without vectors and without a completion message.
    runTask(page.vectorizeBook("a.txt"));
    EXPECT_FALSE(StorageService().isVectorized("a.txt"));
    EXPECT_TRUE(toasts.infos.isEmpty());
}
