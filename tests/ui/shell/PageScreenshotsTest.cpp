// Pictures of pages at the narrowest window, for the documentation: run by hand with
//   KIVEL_SCREENSHOTS=<folder> [QT_SCALE_FACTOR=2] test_ui_shell --gtest_also_run_disabled_tests
//       --gtest_filter='*DISABLED_PagePictures*'
// Each page is shown in English and in Chinese and saved as <folder>/<page>-<language>-<scale>x.png.
#include "ShellFixture.h"

#include "core/l10n/Tx.h"
#include "core/memory/MemoryService.h"
#include "core/store/StorageService.h"
#include "ui/chatlist/ChatManagementPage.h"
#include "ui/framework/PopupDialog.h"
#include "ui/prompt/ChatConfigDialog.h"
#include "ui/story/StoryCreationPage.h"

#include <QDir>
#include <QToolButton>
#include <QScreen>
#include <functional>
#include <vector>

namespace {
// One row of the picture table. The test hands build to the navigator, so a new page is made for
// each language, and runs prepare on whatever page is current afterwards, to bring it into the
// state to be photographed. The name becomes the start of the file name.
struct Picture {
    const char* name;
    std::function<QWidget*()> build;
    std::function<void(QWidget*)> prepare = [](QWidget*) {};
};
}

TEST_F(ShellFixture, DISABLED_PagePictures)
{
    const QString folder = qEnvironmentVariable("KIVEL_SCREENSHOTS");
    // Skipping returns from the test here, before any role is stored or the app is started.
    if (folder.isEmpty()) GTEST_SKIP() << "KIVEL_SCREENSHOTS names the folder";
    // Creates missing parent folders too and accepts an existing one. The result isn't checked, so
    // a folder that can't be made shows up as failed saves below.
    QDir().mkpath(folder);
    StorageService().saveRoleConfigs(Json::array(
        {Json{{"id", "r1"}, {"name", "Aria"},
              {"desp", "The keeper of the northern lighthouse, who writes in her log every night what the sea brought in and what it took away."}},
         Json{{"id", "r2"}, {"name", "Ben"}, {"desp", "A ferryman."}}}));
    start();
    // Questions opened by a picture's preparation run until the page they belong to goes.
    std::vector<QCoro::Task<void>> asking;
    // Static, so the lambdas below can use both services without capturing them, and the pointers
    // given to the pages stay valid after the test body ends.
    static MemoryService memory;
    static StorageService storage;
    const Picture pictures[] = {
        {"chat-management-memory",
         [] { return new ChatManagementPage(Json{{"id", "shot"}, {"title", "Chat"}, {"role", {{"id", "r1"}, {"name", "Aria"}}}}, &storage, &memory, {}, {}); },
         [](QWidget* page) {
             auto* p = qobject_cast<ChatManagementPage*>(page);
             p->showTab(ChatManagementPage::Memory);
         }},
        {"chat-management-leaving",
         [] { return new ChatManagementPage(Json{{"id", "shot"}, {"title", "Chat"}, {"role", {{"id", "r1"}, {"name", "Aria"}}}}, &storage, &memory, {}, {}); },
         [](QWidget* page) {
             auto* p = qobject_cast<ChatManagementPage*>(page);
             p->showTab(ChatManagementPage::Memory);
             // The model is written directly, so the tabs are refreshed before the back button is
             // clicked.
             p->model().longTermMemory = true;
             p->refreshTabs();
             p->backButton()->click();
         }},
        {"chat-management-basic-tabs",
         [] { return new ChatManagementPage(Json{{"id", "shot"}, {"title", "Chat"}, {"role", {{"id", "r1"}, {"name", "Aria"}}}}, &storage, &memory, {}, {}); },
         [](QWidget* page) { qobject_cast<ChatManagementPage*>(page)->showTab(ChatManagementPage::Basic); }},
        {"story-select-role",
         [] { return new StoryCreationPage({}); },
         [&asking](QWidget* page) { asking.push_back(qobject_cast<StoryCreationPage*>(page)->showRoleSelectionDialog()); }},
        {"chat-settings-leaving", [] { return new ChatConfigDialog(ChatConfigDialog::Values{QStringLiteral("Always answer in rhyme.")}, {}); },
         [](QWidget* page) {
             qobject_cast<ChatConfigDialog*>(page)->setMessagePageSize(50);
             Navigator::leave(page);
         }},
    };
    const int scale = qRound(app->devicePixelRatioF());
    for (bool chinese : {false, true}) {
        UiLanguage::setChinese(chinese);
        for (const Picture& p : pictures) {
            // Preparation may open more on top of the page, so the depth before the push is what
            // the cleanup returns to.
            const int before = nav()->depth();
            auto shown = nav()->push(p.build);
            // Gives the pushed page time to be built and laid out before currentPage() is read.
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            p.prepare(nav()->currentPage());
            for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
            // The scale needs its own arg() call because the multi-argument form takes only
            // strings. At scale 2 the first Chinese picture is chat-management-memory-zh-2x.png.
            const QString file = QStringLiteral("%1/%2-%3-%4x.png").arg(folder, QString::fromLatin1(p.name), chinese ? "zh" : "en").arg(scale);
            // A failed save is reported without ending the test, so the remaining pictures and the
            // language reset still run.
            EXPECT_TRUE(app->grab().save(file)) << file.toStdString();
            // Stops early when pop() returns false, which would otherwise loop forever.
            while (nav()->depth() > before && nav()->pop()) {}
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        }
    }
    // The language is set through a static call, not on this fixture, so it is put back to English
    // for whatever runs next.
    UiLanguage::setChinese(false);
}
