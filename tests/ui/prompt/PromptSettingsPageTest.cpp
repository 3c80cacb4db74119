#include "PromptPageFixture.h"

#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "ui/prompt/PromptSettingsPage.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QClipboard>
#include <QLabel>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace {
struct Fixture : PageWindow {
    PromptSettingsPage* page = nullptr;
    void openWith(const Json& overrides)
    {
        StorageService().saveCustomPrompts(overrides);
        page = open(new PromptSettingsPage);
    }
    PromptEditDialog* editor() const { return qobject_cast<PromptEditDialog*>(nav->currentPage()); }
    int row(const QString& key) const
    {
        for (int i = 0; i < int(PromptOverridesModel::entries().size()); ++i)
            if (PromptOverridesModel::entries()[i].key == key) return i;
        return -1;
    }
    bool badge(const QString& key) const
    {
        for (const CardItem& it : page->list()->rowAt(row(key)).items)
            if (it.text == "Customized") return true;
        return false;
    }
    // Opens the editor of `key` by tapping its card.
    PromptEditDialog* tap(const QString& key)
    {
        page->list()->scrollTo(page->list()->model()->index(row(key), 0));
        settle();
        clickRow(page->list(), row(key));
        settle();
        return editor();
    }
};
Json stored() { return StorageService().getCustomPrompts(); }
}

TEST(PromptSettingsPage, ListsTheTemplatesInOrderWithBadges)
{
    Fixture f;
    f.openWith(Json{{"titlePrompt", "mine"}, {"notAListedKey", "x"}});
    EXPECT_EQ(f.page->list()->model()->rowCount(), int(PromptOverridesModel::entries().size()));
    EXPECT_TRUE(f.badge("titlePrompt"));
    EXPECT_FALSE(f.badge("rolePlaySystem"));
}

TEST(PromptSettingsPage, EditingFollowsTheSaveRules)
{
    Fixture f;
    f.openWith(Json{{"titlePrompt", "mine"}});
    const QString def = PromptOverridesModel::defaultText("titlePrompt");
    struct Case {
        const char* key;
        QString typed;        // the field's text before Save
        Json expected;        // the stored value of the key afterwards; null: absent
    };
    const std::vector<Case> cases = {
        {"titlePrompt", "mine", "mine"},                                   // unchanged: stored again
        {"titlePrompt", def, nullptr},                                     // the default text removes it
        {"memoryPrompt", "", ""},                                          // an empty replacement
        {"maskSettings", "A {{original}} B", ss("A " + PromptOverridesModel::defaultText("maskSettings") + " B")},
    };
    for (const Case& c : cases) {
        PromptEditDialog* e = f.tap(c.key);
        ASSERT_TRUE(e) << c.key;
        e->field()->field()->setPlainText(c.typed);
        e->save();
        PageWindow::settle();
        const Json s = stored();
        if (c.expected.is_null()) EXPECT_FALSE(s.contains(c.key)) << c.key;
        else EXPECT_EQ(s[c.key], c.expected) << c.key;
        EXPECT_EQ(f.badge(c.key), !c.expected.is_null()) << c.key;
    }
    EXPECT_FALSE(f.editor());
}

TEST(PromptSettingsPage, EditorShowsDefaultPreviewAndResetsOnlyTheField)
{
    Fixture f;
    f.openWith(Json{{"titlePrompt", "mine"}});
    PromptEditDialog* e = f.tap("titlePrompt");
    ASSERT_TRUE(e);
    const QString def = PromptOverridesModel::defaultText("titlePrompt");
    EXPECT_EQ(e->field()->text(), "mine");
    EXPECT_FALSE(e->defaultSection()->isVisibleTo(e));
    e->defaultToggle()->click();
    EXPECT_TRUE(e->defaultSection()->isVisibleTo(e));
    e->copyDefault();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), def);
    EXPECT_EQ(f.toasts.infos.last(), "Copied default prompt to clipboard");

    EXPECT_FALSE(e->clearButton()->isVisibleTo(e));
    e->field()->field()->setPlainText("x {{original}}"); // as typed
    EXPECT_TRUE(e->changed());
    EXPECT_TRUE(e->clearButton()->isVisibleTo(e));
    EXPECT_TRUE(e->preview()->isVisibleTo(e));
    EXPECT_EQ(e->preview()->toPlainText(), "x " + def);
    e->clearButton()->click();
    EXPECT_EQ(e->field()->text(), "mine");

    auto reset = e->resetToDefault();
    f.waitDialog()->press("Confirm");
    runTask(std::move(reset));
    EXPECT_EQ(e->field()->text(), def);
    // Leaving without Save keeps the replacement.
    e->findChild<QToolButton*>("pageBack")->click();
    PageWindow::settle();
    EXPECT_EQ(stored()["titlePrompt"], "mine");
}

TEST(PromptSettingsPage, ResetAllNeedsTheExactWordAndClosesSilentlyOtherwise)
{
    Fixture f;
    f.openWith(Json{{"titlePrompt", "mine"}, {"otherKey", "x"}});
    for (const char* wrong : {"Reset", " reset", ""}) {
        auto t = f.page->showResetConfirmDialog();
        PopupDialog* d = f.waitDialog();
        ASSERT_TRUE(d);
        d->typeText(wrong);
        d->press("Confirm");
        runTask(std::move(t));
        EXPECT_EQ(f.dialog(), nullptr) << "closed";
        EXPECT_EQ(stored().size(), 2u) << wrong;
    }
    EXPECT_TRUE(f.toasts.warnings.isEmpty());
    auto t = f.page->showResetConfirmDialog();
    f.waitDialog()->typeText("reset");
    f.dialog()->press("Confirm");
    runTask(std::move(t));
    EXPECT_EQ(stored(), Json::object());
    EXPECT_FALSE(f.badge("titlePrompt"));
}

TEST(PromptSettingsPage, UnreadableStoredMapShowsTheErrorAndEditsStoreNothing)
{
    Fixture f;
    Preferences::instance().setString("custom_prompts", "[1,2]");
    f.page = f.open(new PromptSettingsPage);
    EXPECT_TRUE(f.page->errorLabel()->isVisible());
    PromptEditDialog* e = f.tap("titlePrompt");
    ASSERT_TRUE(e);
    e->field()->setText("new");
    e->save();
    PageWindow::settle();
    EXPECT_FALSE(f.toasts.errors.isEmpty());
    EXPECT_EQ(*Preferences::instance().getString("custom_prompts"), "[1,2]");

    // Resetting all is the way out: the text is kept in a file of its own, and the page says where.
    auto t = f.page->showResetConfirmDialog();
    f.waitDialog()->typeText("reset");
    f.dialog()->press("Confirm");
    runTask(std::move(t));
    EXPECT_EQ(StorageService().getCustomPrompts(), Json::object());
    ASSERT_FALSE(f.toasts.infos.isEmpty());
    EXPECT_TRUE(f.toasts.infos.last().startsWith("The stored text that could not be read is kept as \"preferences.json.custom_prompts.unreadable-"))
        << f.toasts.infos.last().toStdString();
    EXPECT_FALSE(f.page->errorLabel()->isVisible());
}
