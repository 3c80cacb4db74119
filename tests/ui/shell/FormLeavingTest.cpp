// Every page where the user types asks "Discard changes?" in the window when it is left with
// typed, unsaved text, with the same buttons in the same order; untouched it leaves at once.
#include "ShellFixture.h"

#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/story/StoryDocument.h"
#include "support/UiTestHelpers.h"
#include "ui/agent/McpServerFormPage.h"
#include "ui/cloud/CloudServiceSettingsPage.h"
#include "ui/livepage/LivePageAiCreatePage.h"
#include "ui/prompt/ChatConfigDialog.h"
#include "ui/prompt/CommonTextsPage.h"
#include "ui/prompt/InjectedPromptEditScreen.h"
#include "ui/prompt/PromptSettingsPage.h"
#include "ui/story/StoryCreationPage.h"
#include "ui/story/StoryInfoPage.h"
#include "ui/world/EventBookSettingsPage.h"
#include "ui/world/KnowledgeBookSettingsPage.h"
#include "ui/world/NotebookManagementPage.h"
#include "ui/roles/RoleConfigDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <functional>

namespace {
struct FormCase {
    const char* name;
    std::function<QWidget*()> build;
};

const FormCase kForms[] = {
    {"story creation", [] { return new StoryCreationPage({}); }},
    {"story settings",
     [] {
         const Json meta{{"name", "Night Train"}};
         const Json doc{{"meta", meta}, {"roles", Json::array({Json{{"id", "a"}, {"name", "Aria"}, {"ismain", true}}})}, {"talks", Json::array()}};
         return new StoryInfoPage(meta, std::make_shared<Json>(StoryDocument::entryFor(QStringLiteral("1"), doc)), {});
     }},
    {"injected prompt editor", [] { return new InjectedPromptEditScreen(QStringLiteral("Edit"), InjectedPromptDraft{}); }},
    {"common text", [] { return new CommonTextDialog(std::nullopt); }},
    {"prompt editor", [] { return new PromptEditDialog(QStringLiteral("Summary prompt"), QStringLiteral("Summarise."), std::nullopt); }},
    {"mcp server form", [] { return new McpServerFormPage(std::nullopt); }},
    {"event book details", [] { return new EventBookMetaPage(std::nullopt, [](const EventBookMetaForm&) {}); }},
    {"knowledge entry",
     [] {
         KnowledgeBookEditPage::Params p;
         p.title = QStringLiteral("Edit");
         p.onSave = [](const QString&, const QString&, const QString&) { return true; };
         return new KnowledgeBookEditPage(p);
     }},
    {"notebook entry",
     [] { return new NotebookDataEditScreen(QStringLiteral("Edit"), std::nullopt, QStringLiteral("c1"), [](const NotebookDraft&) { return true; }); }},
    {"livepage editor", [] { return new LivePageAiCreatePage; }},
    {"cloud service", [] { return new CloudServiceSettingsPage; }},
    {"chat settings", [] { return new ChatConfigDialog(ChatConfigDialog::Values{}, {}); }},
};

void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The first field the user would type into, as Tab reaches it.
QWidget* firstField(QWidget* page)
{
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->property("kivelNotInput").toBool()) continue;
        if (auto* e = qobject_cast<QLineEdit*>(w); e && !e->isReadOnly()) return w;
        if (auto* e = qobject_cast<QPlainTextEdit*>(w); e && !e->isReadOnly()) return w;
    }
    return nullptr;
}

QString textOf(QWidget* w)
{
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return static_cast<QPlainTextEdit*>(w)->toPlainText();
}
}

TEST_F(ShellFixture, EveryFormAsksBeforeTypedTextIsThrownAway)
{
    start();
    for (const FormCase& c : kForms) {
        SCOPED_TRACE(c.name);
        const int before = nav()->depth();
        // Untouched: Escape leaves at once.
        auto first = nav()->push(c.build);
        settle();
        pressKey(nav()->currentPage(), Qt::Key_Escape);
        settle();
        EXPECT_EQ(nav()->depth(), before) << "a form nothing was typed into asked";
        while (nav()->depth() > before) nav()->pop();

        auto second = nav()->push(c.build);
        settle();
        QWidget* page = nav()->currentPage();
        QWidget* field = firstField(page);
        ASSERT_TRUE(field);
        field->setFocus();
        typeText(field, "typed");
        const QString typed = textOf(field);
        pressKey(field, Qt::Key_Escape);
        settle();
        PopupDialog* ask = nav()->topDialog();
        ASSERT_TRUE(ask) << "Escape after typing left without a word";
        EXPECT_EQ(ask->objectName(), "discardChanges");
        EXPECT_EQ(ask->buttonLabels(), QStringList({"Keep editing", "Discard"}));
        ask->press("Keep editing");
        settle();
        ASSERT_EQ(nav()->currentPage(), page) << "\"Keep editing\" left the form";
        EXPECT_EQ(textOf(field), typed);
        pressKey(field, Qt::Key_Escape);
        settle();
        ASSERT_TRUE(nav()->topDialog());
        nav()->topDialog()->press("Discard");
        settle();
        EXPECT_EQ(nav()->depth(), before);
        while (nav()->depth() > before) nav()->pop();
    }
}

// The chosen cast of a new story is work to keep as much as its typed title.
TEST_F(ShellFixture, TheStoryCastCountsAsInputToo)
{
    start();
    StorageService().saveRoleConfigs(Json::array({Json{{"id", "A"}, {"name", "Ann"}}}));
    auto* page = new StoryCreationPage({});
    auto shown = nav()->push(page);
    settle();
    page->toggleRole(StorageService().getRoleConfigs()[0], true);
    pressKey(page, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(nav()->topDialog());
    EXPECT_EQ(nav()->topDialog()->objectName(), "discardChanges");
    nav()->topDialog()->press("Discard");
    settle();
    EXPECT_NE(nav()->currentPage(), page);
}

// Closing the window, by Ctrl+Q or by its close button, asks the same question first while a
// form holds typed text: "Keep editing" keeps the window and the text, "Discard" closes it.
// Nothing typed: it closes at once.
TEST_F(ShellFixture, QuittingWithTypedTextAsksFirst)
{
    Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
    start();
    QShortcut* quitKeys = nullptr;
    for (QShortcut* s : app->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(QKeySequence::Quit)) quitKeys = s;
    ASSERT_TRUE(quitKeys);
    struct Way {
        const char* name;
        std::function<void()> close;
    } ways[] = {
        {"Ctrl+Q", [&] { Q_EMIT quitKeys->activated(); }},
        {"the window's close button", [&] { app->close(); }},
    };
    std::vector<FormCase> forms(std::begin(kForms), std::end(kForms));
    forms.push_back({"role editor", [] { return new RoleConfigDialog(Json(), {}); }});
    for (const Way& way : ways) {
        for (const FormCase& c : forms) {
            SCOPED_TRACE(std::string(way.name) + ", " + c.name);
            app->show();
            settle();
            const int before = nav()->depth();
            auto shown = nav()->push(c.build);
            settle();
            QWidget* page = nav()->currentPage();
            way.close();
            settle();
            EXPECT_FALSE(app->isVisible()) << "untouched, the window closes at once";
            EXPECT_EQ(nav()->topDialog(), nullptr);

            app->show();
            settle();
            QWidget* field = firstField(page);
            ASSERT_TRUE(field);
            field->setFocus();
            typeText(field, "typed");
            const QString typed = textOf(field);
            way.close();
            settle();
            ASSERT_TRUE(app->isVisible()) << "the window closed over typed text";
            PopupDialog* ask = nav()->topDialog();
            ASSERT_TRUE(ask);
            EXPECT_EQ(ask->objectName(), "discardChanges");
            ask->press("Keep editing");
            settle();
            EXPECT_TRUE(app->isVisible());
            ASSERT_EQ(nav()->currentPage(), page);
            EXPECT_EQ(textOf(field), typed);

            way.close();
            settle();
            ASSERT_TRUE(nav()->topDialog());
            nav()->topDialog()->press("Discard");
            settle();
            EXPECT_FALSE(app->isVisible()) << "\"Discard\" closes the window";
            while (nav()->depth() > before) nav()->pop();
        }
    }
}
