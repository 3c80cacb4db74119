#include "PromptPageFixture.h"

#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "ui/prompt/CommonTextsPage.h"
#include "ui/prompt/InjectedPromptsPage.h"
#include "ui/prompt/MaskSettingsPage.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <functional>

// A page over a stored list that cannot be read says so, adds nothing to it, and offers the way
// out: resetting keeps the stored text in a file of its own and starts the list empty, and the
// page can be used again.

namespace {
struct Shown {
    QWidget* page;
    QToolButton* add;
    QPushButton* reset;
    QLabel* message;
};

struct Case {
    const char* name;
    const char* key;
    const char* broken;
    const char* says; // how the page's message starts
    const char* resetLabel;
    std::function<Shown(PageWindow&)> open;
    std::function<void(QWidget*)> addOne; // what the page's add stores, once it can
};

std::vector<Case> cases()
{
    return {
        {"masks", "mask_configs", R"([{"id":"1","name":"Me"},{"id":"2","name":{"nested":true}}])", "The stored masks cannot be read",
         "Reset the masks",
         [](PageWindow& w) {
             auto* p = w.open(new MaskSettingsPage);
             return Shown{p, p->addButton(), p->resetButton(), p->messageText()};
         },
         [](QWidget* page) {
             StorageService storage;
             const MaskConfig::List& now = static_cast<MaskSettingsPage*>(page)->masks();
             MaskConfig::save(storage, now, MaskConfig::withAdded(now.masks, Json{{"id", "m"}, {"name", "M"}}));
         }},
        {"injected prompts", "injected_prompts", R"([{"id":"1","name":"A","content":"B"})", "The stored injected prompts cannot be read",
         "Reset the injected prompts",
         [](PageWindow& w) {
             auto* p = w.open(new InjectedPromptsPage(std::make_shared<StorageService>()));
             return Shown{p, p->addButton(), p->resetButton(), p->emptyText()};
         },
         [](QWidget* page) { static_cast<InjectedPromptsPage*>(page)->model().addPrompt(Json{{"name", "N"}, {"content", "C"}}); }},
        {"common texts", "common_texts", R"([{"name":"a","text":"b"},{"name":"c","text":7}])", "The stored common texts cannot be read",
         "Reset the common texts",
         [](PageWindow& w) {
             auto* p = w.open(new CommonTextsPage);
             return Shown{p, p->addButton(), p->resetButton(), p->emptyText()};
         },
         [](QWidget* page) { static_cast<CommonTextsPage*>(page)->model().create(Json{{"name", "x"}, {"text", "y"}}); }},
    };
}

QStringList keptFiles(const char* key)
{
    const QFileInfo prefs(Preferences::instance().filePath());
    return prefs.dir().entryList({QStringLiteral("preferences.json.%1.unreadable-*").arg(key)}, QDir::Files);
}
}

TEST(UnreadableLists, APageSaysWhatCannotBeReadAndItsResetKeepsTheTextAndStartsAnew)
{
    PathUtils::init();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        PageWindow w;
        ASSERT_TRUE(Preferences::instance().setString(c.key, c.broken));
        const Shown shown = c.open(w);
        EXPECT_TRUE(shown.message->isVisibleTo(shown.page));
        EXPECT_TRUE(shown.message->text().startsWith(c.says)) << shown.message->text().toStdString();
        EXPECT_FALSE(shown.add->isEnabled()) << "nothing is added to what cannot be read";
        ASSERT_TRUE(shown.reset->isVisibleTo(shown.page));
        EXPECT_EQ(shown.reset->text(), c.resetLabel);
        EXPECT_EQ(*Preferences::instance().getString(c.key), c.broken) << "opening the page changes nothing";

        shown.reset->click();
        PageWindow::settle();
        const QStringList kept = keptFiles(c.key);
        ASSERT_EQ(kept.size(), 1);
        QFile f(QFileInfo(Preferences::instance().filePath()).dir().filePath(kept[0]));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(c.broken)) << "kept whole";
        ASSERT_FALSE(w.toasts.infos.isEmpty());
        EXPECT_EQ(w.toasts.infos.last(), "The stored text that could not be read is kept as \"" + kept[0] + "\".");
        EXPECT_FALSE(Preferences::instance().contains(c.key));
        EXPECT_TRUE(shown.add->isEnabled());
        EXPECT_FALSE(shown.reset->isVisibleTo(shown.page));
        EXPECT_FALSE(shown.message->text().contains("cannot be read"));
        // What the page adds is stored again.
        EXPECT_NO_THROW(c.addOne(shown.page));
        EXPECT_TRUE(Preferences::instance().contains(c.key));
        QFile::remove(f.fileName());
    }
}

// A reset that cannot keep the text (a full disk) says so and changes nothing.
TEST(UnreadableLists, AResetThatCannotKeepTheTextChangesNothing)
{
    PathUtils::init();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        PageWindow w;
        ASSERT_TRUE(Preferences::instance().setString(c.key, c.broken));
        const Shown shown = c.open(w);
        {
            const FileSizeLimit full(8);
            shown.reset->click();
        }
        PageWindow::settle();
        ASSERT_FALSE(w.toasts.errors.isEmpty());
        EXPECT_TRUE(w.toasts.errors.last().startsWith("Cannot write file: ")) << w.toasts.errors.last().toStdString();
        EXPECT_EQ(*Preferences::instance().getString(c.key), c.broken);
        EXPECT_TRUE(keptFiles(c.key).isEmpty());
        EXPECT_TRUE(shown.reset->isVisibleTo(shown.page));
        EXPECT_FALSE(shown.add->isEnabled());
    }
}
