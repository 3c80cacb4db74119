// Every page the user can open, in a narrow window and in both languages: it shows a way back,
// Escape leaves it (a page that wants a second press says so), no text of it is cut off,
// no floating control of it lies over another control or text, every control is reached by Tab
// and every switch is read with its state. The test program runs at scale 1 and again at scale 2.
#include "ShellFixture.h"

#include "core/l10n/Tx.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/media/MediaFeature.h"
#include "support/ClippedText.h"
#include "support/CoveredControls.h"
#include "support/FocusAudit.h"
#include "support/LanguageAudit.h"
#include "support/VisibleTexts.h"
#include "support/UiTestHelpers.h"
#include "core/store/EventBookFiles.h"
#include "core/store/StoreFiles.h"
#include "ui/agent/McpServerFormPage.h"
#include "ui/agent/McpServerPage.h"
#include "ui/agent/ToolTestPage.h"
#include "ui/prompt/InjectedPromptEditScreen.h"
#include "ui/prompt/ShortcutPage.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/roles/RoleUpdateAIPage.h"
#include "ui/apiconfig/ApiConfigDialog.h"
#include "ui/world/ChatEventBookSettingsPage.h"
#include "ui/world/EventBookEditorPage.h"
#include "ui/livepage/LivePageAiCreatePage.h"
#include "ui/livepage/LivePageListPage.h"
#include "ui/livepage/LivePageSettingsPage.h"
#include "ui/prompt/CommonTextsPage.h"
#include "ui/prompt/InjectedPromptsPage.h"
#include "ui/prompt/MaskSettingsPage.h"
#include "ui/prompt/PromptSettingsPage.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/cloud/CloudServiceSettingsPage.h"
#include "ui/discovery/BookmarkManager.h"
#include "web/discovery/BrowserPage.h"
#include "ui/discovery/CharacterDetailPage.h"
#include "ui/discovery/HistoryManager.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/settings/CreatorSettingsPage.h"
#include "ui/settings/HomeSettingsPage.h"
#include "ui/settings/RecycleBinPage.h"
#include "ui/settings/SpeechCacheSettingsPage.h"
#include "ui/media/VoiceCallPage.h"
#include "ui/livepage/LivePageOverlay.h"
#include "ui/shell/ToastUtils.h"
#include "ui/moments/CharacterMomentsPage.h"
#include "ui/moments/ImageSelectorPage.h"
#include "ui/moments/MomentGalleryPage.h"
#include "ui/moments/MomentsLogPages.h"
#include "ui/moments/MomentsSettingsPage.h"
#include "ui/world/EventBookSettingsPage.h"
#include "core/story/StoryStore.h"
#include "ui/story/StoryCreationPage.h"
#include "ui/story/StoryDetailPage.h"
#include "ui/story/StoryInfoPage.h"
#include "ui/story/StoryListPage.h"
#include "ui/story/ThinkingLogPage.h"
#include "ui/world/KnowledgeBookSettingsPage.h"
#include "ui/world/NotebookManagementPage.h"
#include "core/memory/MemoryService.h"
#include "core/store/Preferences.h"
#include "ui/chatlist/ChatManagementPage.h"
#include "ui/chatlist/ChatListPage.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/roles/RoleListPage.h"
#include "support/UiTestHelpers.h"
#include "support/TabWalk.h"
#include "support/UnsavedInputAudit.h"
#include "ui/framework/UnsavedInput.h"
#include "ui/prompt/ChatConfigDialog.h"
#include "ui/shell/AppTheme.h"

#include <QAbstractButton>

namespace {
// One page to audit: a label for failure messages and the factory that makes the page. The factory
// is handed to the navigator instead of a finished widget, so the page is built anew on each push
// and takes its texts from the language set just before.
struct PageCase {
    const char* name;
    // Runs several times in one test program, at least once per language in each test that walks
    // the table. A builder that stores data must therefore cope with finding its own data from an
    // earlier run.
    std::function<QWidget*()> build;
};

// Shared by the Escape test, the Tab order test and the language test, so an entry added here has
// to pass all three. The table is initialised before main(), when no widget may exist yet; the
// entries hold lambdas, which build nothing until a test pushes them. Many sample names are longer
// than a narrow window, which gives the check for cut-off text something to find.
const PageCase kPages[] = {
    {"api settings", [] { return new ApiSettingsPage; }},
    {"injected prompts", [] { return new InjectedPromptsPage(std::make_shared<StorageService>()); }},
    {"masks", [] { return new MaskSettingsPage; }},
    {"prompt settings", [] { return new PromptSettingsPage; }},
    {"common texts", [] { return new CommonTextsPage; }},
    {"mcp servers", [] { return new McpServerPage; }},
    {"event books", [] { return new EventBookSettingsPage; }},
    {"knowledge books", [] { return new KnowledgeBookSettingsPage; }},
    {"notebook", [] { return new NotebookManagementPage(QStringLiteral("0")); }},
    {"livepages", [] { return new LivePageListPage; }},
    {"livepage settings", [] { return new LivePageSettingsPage; }},
    {"livepage creation", [] { return new LivePageAiCreatePage; }},
    {"web view unavailable", [] { return LivePageOverlay::unavailablePage(); }},
    {"discovery settings", [] { return new HomeSettingsPage; }},
    {"recycle bin", [] { return new RecycleBinPage; }},
    {"story list", [] { return new StoryListPage; }},
    {"story creation", [] { return new StoryCreationPage({}); }},
    {"story thinking log", [] { return new ThinkingLogPage; }},
    {"story reader",
     [] {
         // The talk points to its speaker by role_id "a", the id of the single role above it, so
         // the two have to change together. The story's name, the role's name and the spoken line
         // are all long, to fill the reader's bar and text at a narrow width.
         const Json doc{{"meta", {{"name", "The chronicle of the northern lighthouse and its many keepers"}}},
                        {"roles", Json::array({Json{{"id", "a"}, {"name", "Aria, the keeper of the lighthouse on the northern cliffs"},
                                                     {"ismain", true}}})},
                        {"talks", Json::array({Json{{"id", "t0"}, {"type", "dialogue"}, {"role_id", "a"},
                                                     {"text", "The keeper climbs the stairs one last time before the storm"}}})},
                        {"last_read_index", 1}};
         // The document is first turned into a story entry under the id "1" and then put behind a
         // shared pointer, the form in which both story pages take it.
         return new StoryDetailPage(std::make_shared<Json>(StoryDocument::entryFor(QStringLiteral("1"), doc)));
     }},
    {"story settings",
     [] {
         // The same meta goes into the document and, separately, into the page's constructor, so
         // the two places that carry the story's name agree.
         const Json meta{{"name", "The chronicle of the northern lighthouse and its many keepers"}};
         const Json doc{{"meta", meta}, {"roles", Json::array({Json{{"id", "a"}, {"name", "Aria, the keeper of the lighthouse"}, {"ismain", true}}})},
                        {"talks", Json::array()}};
         return new StoryInfoPage(meta, std::make_shared<Json>(StoryDocument::entryFor(QStringLiteral("1"), doc)), {});
     }},
    {"backup and restore", [] { return new BackupSettingsPage; }},
    {"cloud service", [] { return new CloudServiceSettingsPage; }},
    {"cache settings", [] { return new SpeechCacheSettingsPage; }},
    {"voice call",
     [] { return new VoiceCallPage(Json{{"role", {{"name", "Aria, the keeper of the lighthouse on the northern cliffs"}}}}, Json::object()); }},
    {"creator mode", [] { return new CreatorSettingsPage; }},
    {"privacy policy", [] { return new PrivacyPolicyPage; }},
    {"about", [] { return new AboutPage; }},
    {"card detail", [] {
         // Names under .invalid are reserved and never resolve, so the picture cannot load and the
         // page is audited without it. One event book and one prompt are listed so that both lists
         // have a row.
         return new CharacterDetailPage(Json{{"name", "A card with a rather long name for a narrow window"}, {"intro", "An introduction that wraps."},
                                             {"imageUrl", "https://example.invalid/a.png"},
                                             {"eventBooks", Json::array({Json{{"name", "An event book with a long name"}, {"path", "e.json"}}})},
                                             {"promptInjections", Json::array({Json{{"name", "A prompt"}, {"path", "p.json"}}})}});
     }},
    {"browser", [] { return new BrowserPage; }},
    {"bookmark manager",
     [] {
         return new BookmarkManager({Json{{"url", "https://a-site-with-a-rather-long-address.example/and/a/long/path"},
                                          {"title", "A bookmark whose title is much longer than the narrow window"},
                                          {"timestamp", 1700000000000LL}}},
                                    {});
     }},
    {"empty bookmark manager", [] { return new BookmarkManager({}, {}); }},
    {"history manager",
     [] {
         return new HistoryManager({Json{{"url", "https://a-site-with-a-rather-long-address.example/and/a/long/path"},
                                         {"title", "A visited page whose title is much longer than the narrow window"},
                                         {"timestamp", 1700000000000LL}}},
                                   {});
     }},
    {"empty history manager", [] { return new HistoryManager({}, {}); }},
    {"mcp server form", [] { return new McpServerFormPage(std::nullopt); }},
    {"tool test", [] { return new ToolTestPage(QStringLiteral("0"), Json::object()); }},
    {"creator shortcuts", [] { return new ShortcutPage; }},
    {"injected prompt editor",
     [] {
         InjectedPromptDraft draft;
         draft.name = QStringLiteral("A prompt with a name much longer than the narrow window is wide");
         return new InjectedPromptEditScreen(tx("Edit Injected Prompt", "编辑注入提示词"), draft);
     }},
    {"event book editor",
     [] {
         // The editor gets nothing but the id "audit", so the book has to be on disk before the
         // page is built. The file name, the id field and the constructor argument all carry that
         // id. Writing the file on each build also gives every pass the same starting contents.
         StoreFiles::writeJson(EventBookFiles::directory() + QStringLiteral("/audit.json"),
                               Json{{"id", "audit"},
                                    {"meta", {{"name", "The chronicle of the northern lighthouse and its many keepers"}}},
                                    {"events", Json::array({Json{{"id", "e1"}, {"number", 10},
                                                                 {"title", "The keeper climbs the stairs one last time before the storm"}}})}});
         return new EventBookEditorPage(QStringLiteral("audit"));
     }},
    {"chat event books", [] { return new ChatEventBookSettingsPage(Json{{"id", "audit-chat"}, {"title", "T"}}); }},
    {"role update by AI", [] { return new RoleUpdateAIPage(QVariant(QVariantMap{{"name", "Aria"}})); }},
    {"role editor",
     [] {
         return new RoleConfigDialog(Json{{"id", "audit-role"}, {"name", "Aria, the keeper of the lighthouse on the northern cliffs"}}, {});
     }},
    {"role editor with videos",
     [] {
         return new RoleConfigDialog(Json{{"id", "audit-role"}, {"name", "Aria"}, {"idle_video", "rel://video_1700000000000.mp4"},
                                          {"talking_video", "https://cdn.example.com/videos/a-rather-long-address-of-a-talking-clip.mp4"}},
                                     {});
     }},
    {"chat screen",
     [] {
         Json record{{"id", "audit"},
                           {"title", "A conversation whose title is far too long for the bar of a narrow window"},
                           {"role", {{"name", "Aria, the keeper of the lighthouse on the northern cliffs"}, {"id", "r1"}}},
                           {"messages", Json::array()}};
         // The record goes through the store and the page is built from what getChatRecord() hands
         // back, as for a stored chat, not from the literal above. The id has to be the same in
         // both calls. The builder runs once per push, so the same id is added again on later
         // passes.
         ChatMetaManager::instance().addChatRecord(record);
         return new ChatDetailPage(StorageService().getChatRecord("audit"));
     }},
    {"chat screen with background videos",
     [] {
         // The role has videos, so the media feature is installed before the page that shows them
         // is built. The https address points at this machine itself, so trying to load the clip
         // sends nothing out to the network.
         MediaFeature::install();
         Json record{{"id", "audit-video"},
                     {"title", "A conversation whose title is far too long for the bar of a narrow window"},
                     {"role", {{"name", "Aria"}, {"id", "r1"}, {"idle_video", "rel://video_gone.mp4"},
                               {"talking_video", "https://127.0.0.1:9/talking.mp4"}}},
                     {"messages", Json::array()}};
         ChatMetaManager::instance().addChatRecord(record);
         return new ChatDetailPage(StorageService().getChatRecord("audit-video"));
     }},
    {"moments feed", [] { return new CharacterMomentsPage(Json{{"id", "r1"}, {"name", "Aria, the keeper of the lighthouse on the northern cliffs"}}, nullptr); }},
    {"moments settings",
     [] { return new MomentsSettingsPage(MomentsSettingsModel::Values{}, QStringLiteral("r1"), QStringLiteral("Aria, the keeper of the lighthouse"), nullptr, nullptr); }},
    {"moments background log", [] { return new MomentsAutoLogPage; }},
    {"moments thinking log", [] { return new MomentsThinkingLogPage; }},
    {"picture selector",
     [] {
         // The title, the label, the button text and the help text are all long at once, so the
         // parts of the page that compete for width are tested together. Search is switched on so
         // that its controls take part in the audit.
         ImageSelectorPage::Params p;
         p.title = QStringLiteral("Edit background image of the role with the longest name");
         p.enableSearch = true;
         p.unsplashAccessKey = QStringLiteral("k");
         p.urlInputLabel = QStringLiteral("Direct input background image URL");
         p.confirmText = QStringLiteral("Confirm use this background image");
         p.helpText = QStringLiteral("Support common image formats: JPG, PNG, GIF, WebP");
         return new ImageSelectorPage(p);
     }},
    {"moment pictures", [] { return new MomentGalleryPage({QStringLiteral("http://127.0.0.1:9/x.jpg")}, 0, [] {}); }},
};

// The page's way back as the user sees it: the navigator's bar or a button the page marked.
bool hasVisibleBack(Navigator* nav, QWidget* page)
{
    // isVisibleTo(nav) asks whether the widget would show if the navigator did, so the answer does
    // not depend on the navigator's own window being on screen. backBar() may give null, hence the
    // test of the pointer first.
    if (QWidget* bar = nav->backBar(page); bar && bar->isVisibleTo(nav)) return true;
    // A page without the bar marks its own button with the dynamic property kivelBackControl. On a
    // button that lacks the property, property() gives an invalid value that converts to false, so
    // ordinary buttons do not count. A marked button that is hidden does not count either.
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->property("kivelBackControl").toBool() && b->isVisibleTo(nav)) return true;
    return false;
}
}

// Walks kPages once per language. Each page is pushed, measured while it stands, then left with
// Escape, and the navigator's depth tells whether it went. The measuring has to come before the
// key press, because afterwards the page may be gone.
TEST_F(ShellFixture, EveryPageHasAWayBackLeavesOnEscapeAndClipsNoText)
{
    start();
    for (bool chinese : {false, true}) {
        // Set before the push, since the page is built inside it. A page built earlier would still
        // carry the texts of the other language.
        UiLanguage::setChinese(chinese);
        for (const PageCase& c : kPages) {
            SCOPED_TRACE(std::string(c.name) + (chinese ? " (Chinese)" : " (English)"));
            // The depth to return to. With a depth of 1 here, the push must give 2 and leaving
            // must give 1 again.
            const int before = nav()->depth();
            // The result is kept but not waited for: it concerns the page's whole stay on the
            // navigator, while the checks below need the page still open.
            auto shown = nav()->push(c.build);
            // Showing and laying out a widget works partly through posted events, and handling
            // these can post more. A few rounds let sizes and positions settle; measured earlier,
            // texts and controls could still have the geometry from before the layout.
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            QWidget* page = nav()->currentPage();
            // An ASSERT ends the whole test, because nothing below makes sense without the page.
            // The EXPECT checks that follow record their failure and let the loop go on to the
            // remaining pages.
            ASSERT_TRUE(page);
            ASSERT_EQ(nav()->depth(), before + 1);
            EXPECT_TRUE(hasVisibleBack(nav(), page));
            // Looks at the whole window and not just the page, so a title cut off in the
            // navigator's back bar is found too.
            const QList<ClippedText> cut = clippedTexts(app.get());
            EXPECT_TRUE(cut.isEmpty()) << describeClipped(cut).toStdString();
            const QList<CoveredControl> covered = coveredControls(page);
            EXPECT_TRUE(covered.isEmpty()) << describeCovered(covered).toStdString();
            // This check and the three after it each return the offending controls, and an empty
            // list is a pass. One run thus names all the offenders of a page and not merely the
            // first.
            const QStringList unnamed = unnamedTabStops(page);
            EXPECT_TRUE(unnamed.isEmpty()) << "controls without a name: " << unnamed.join(", ").toStdString();
            const QStringList hidden = zeroSizeTabStops(page);
            EXPECT_TRUE(hidden.isEmpty()) << "Tab stops without a size: " << hidden.join(", ").toStdString();
            const QStringList unreached = controlsWithoutTabStop(page);
            EXPECT_TRUE(unreached.isEmpty()) << "controls Tab never reaches: " << unreached.join(", ").toStdString();
            const QStringList stateless = switchesWithoutState(page);
            EXPECT_TRUE(stateless.isEmpty()) << "switches read without their state: " << stateless.join(", ").toStdString();

            // The key goes to the focused widget, as a real key press would, but only if that
            // widget is inside the page. isAncestorOf() is false for the page itself and for a
            // focus elsewhere in the window; in both cases the page gets the key.
            QWidget* target = QApplication::focusWidget() && page->isAncestorOf(QApplication::focusWidget())
                                  ? QApplication::focusWidget()
                                  : page;
            // A toast left over from opening the page would pass for the page's answer to Escape
            // in the isShowing() check below, so the toasts are cleared before the key press.
            ToastUtils::clearSnackBars();
            pressKey(target, Qt::Key_Escape);
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            // Still deeper than before means that the first Escape did not leave. With a starting
            // depth of 1, a page that closes at once gives 1 and skips this branch; one that asks
            // for a second press stays at 2, must show a toast and gets the key again.
            if (nav()->depth() > before) {
                // A page may ask for a second press (the chat screen): it says so, and the second
                // press leaves.
                EXPECT_TRUE(ToastUtils::isShowing()) << "the page stayed without a word";
                // Sent to the current page and not to the earlier target, since the first press
                // may have changed the focus or what the page shows.
                pressKey(nav()->currentPage(), Qt::Key_Escape);
                for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            }
            // A page that stays is reported here and then popped by the loop below, so the next
            // page starts from the same depth and one failure does not spread to the rest.
            EXPECT_EQ(nav()->depth(), before) << "Escape did not leave the page";
            while (nav()->depth() > before) nav()->pop();
        }
    }
    // The language belongs to the whole program and not to the fixture, so it is put back to
    // English for the tests that run after this one.
    UiLanguage::setChinese(false);
}

// This dialog is not pushed on the navigator, so it is built directly, in four combinations: a new
// or an existing configuration, each in both languages. Its size is set by hand because no
// navigator gives it one.
TEST_F(ShellFixture, TheApiConfigurationDialogClipsNoTextInANarrowWindow)
{
    start();
    for (bool chinese : {false, true}) {
        for (bool editing : {false, true}) {
            SCOPED_TRACE(std::string(editing ? "editing" : "new") + (chinese ? " (Chinese)" : " (English)"));
            UiLanguage::setChinese(chinese);
            // An empty optional opens the dialog for a new configuration, a filled one for
            // editing. Both are tried because the dialog is handed different data, and the long
            // account name appears only when editing.
            std::optional<ApiConfig> config;
            if (editing) config = ApiConfig(Json{{"id", "x"}, {"name", "My account with a rather long name"}, {"apiKey", "k"}});
            // The dialog lives on the stack although the window is its parent. Its destructor
            // takes it out of the parent at the end of each pass, so Qt does not delete it a
            // second time and the next combination starts without it.
            ApiConfigDialog d(config, {}, app.get());
            d.resize(400, 800);
            d.show();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            const QList<ClippedText> cut = clippedTexts(&d);
            EXPECT_TRUE(cut.isEmpty()) << describeClipped(cut).toStdString();
            const QStringList unnamed = unnamedTabStops(&d);
            EXPECT_TRUE(unnamed.isEmpty()) << "controls without a name: " << unnamed.join(", ").toStdString();
            const QStringList unreached = controlsWithoutTabStop(&d);
            EXPECT_TRUE(unreached.isEmpty()) << "controls Tab never reaches: " << unreached.join(", ").toStdString();
            const QStringList stateless = switchesWithoutState(&d);
            EXPECT_TRUE(stateless.isEmpty()) << "switches read without their state: " << stateless.join(", ").toStdString();
            // The "Providers" button covers nothing of the form, wherever the long form (its
            // advanced settings open) is scrolled.
            d.setAdvancedExpanded(true);
            // Opening the advanced settings makes the form longer and moves its controls. Without
            // another round of events, the check for covered controls would work with the old
            // positions.
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            const QList<CoveredControl> covered = coveredControls(&d);
            EXPECT_TRUE(covered.isEmpty()) << describeCovered(covered).toStdString();
        }
    }
    UiLanguage::setChinese(false);
}

namespace {
// The pages and tabs a screen reader user goes through most, each with what opens it and the
// views to look at (the tabs of a page with tabs): every control Tab reaches there is read by a
// name that says what it is.
struct NamedCase {
    const char* name;
    // Opens the page and returns it, with a step per view (a tab) to look at.
    std::function<QWidget*(ShellFixture&)> open;
    // With these defaults an entry for a page without tabs needs just a name and an opener: it is
    // looked at once, as view 0, and showing that view does nothing. The function gets the opened
    // page, so the count can depend on it.
    std::function<int(QWidget*)> views = [](QWidget*) { return 1; };
    std::function<void(QWidget*, int)> showView = [](QWidget*, int) {};
};

// Switches the home screen to a tab the way a tap on its navigation does and returns that tab's
// page. Unlike pushed() it puts no page of its own on the navigator, so the callers' pop loop has
// nothing of it to remove.
QWidget* homeTab(ShellFixture& f, int tab)
{
    f.home()->onItemTapped(tab);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return f.home()->page(tab);
}

// Pushes a page and returns it once it has settled. The page stays on the navigator after this
// returns; the calling test notes the depth beforehand and pops back to it. The result may be
// null, which the tests check with ASSERT_TRUE.
QWidget* pushed(ShellFixture& f, PageBuilder build)
{
    auto shown = f.nav()->push(std::move(build));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return f.nav()->currentPage();
}

MemoryService& auditMemory()
{
    // Made on first use, so not before the application exists, and kept until the program ends.
    // The chat management pages in three tables get a pointer to it, which therefore stays valid
    // however long a page lives.
    static MemoryService memory;
    return memory;
}

// The openers take the fixture as an argument because the table exists before any test has one.
// The first entry returns the whole home screen and not the chat tab alone, so that the navigation
// itself is looked at as well.
const NamedCase kNamedPages[] = {
    {"home screen with its navigation", [](ShellFixture& f) -> QWidget* { homeTab(f, MyHomePage::chat); return f.home(); }},
    {"discovery", [](ShellFixture& f) { return homeTab(f, MyHomePage::discovery); }},
    {"roles", [](ShellFixture& f) { return homeTab(f, MyHomePage::roles); }},
    {"add role",
     [](ShellFixture& f) -> QWidget* {
         auto* roles = qobject_cast<RoleListPage*>(homeTab(f, MyHomePage::roles));
         // The role is added only once the list has loaded. If the page is of another type or the
         // loading takes too long, the null result makes the caller's ASSERT_TRUE(page) fail,
         // instead of the test going on with a page it cannot use.
         if (!roles || !waitUntil([roles] { return roles->isLoaded(); })) return nullptr;
         roles->handleAddRole();
         for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
         return f.nav()->currentPage();
     }},
    {"chat list", [](ShellFixture& f) { return homeTab(f, MyHomePage::chat); }},
    {"story list", [](ShellFixture& f) { return homeTab(f, MyHomePage::story); }},
    {"settings", [](ShellFixture& f) { return homeTab(f, MyHomePage::settings); }},
    {"role editor", [](ShellFixture& f) { return pushed(f, [] { return new RoleConfigDialog(Json{{"name", "Aria"}}, {}); }); }},
    {"new conversation", [](ShellFixture& f) { return pushed(f, [] { return new ChatRecordDialog({}); }); }},
    {"chat management",
     [](ShellFixture& f) {
         // The page is given pointers to the storage and the memory service, so the storage is
         // static: a plain local variable would be gone as soon as this builder returned, while
         // the page was still on the navigator.
         return pushed(f, [] {
             static StorageService storage;
             return new ChatManagementPage(Json{{"id", "audit"}, {"title", "Chat"}, {"role", {{"id", "r1"}, {"name", "Aria"}}}},
                                           &storage, &auditMemory(), {}, {});
         });
     },
     [](QWidget*) { return int(ChatManagementPage::TabCount); },
     [](QWidget* page, int view) {
         // The views are numbered 0 to TabCount - 1 and turned straight into the tab enum, so a
         // tab added before TabCount is looked at without a change here.
         if (auto* p = qobject_cast<ChatManagementPage*>(page)) p->showTab(ChatManagementPage::Tab(view));
     }},
    {"chat screen with messages",
     [](ShellFixture& f) {
         return pushed(f, [] {
             // The two messages come from different sides and contain Markdown (bold, a heading,
             // emphasis), so the audit meets message rows of both roles with formatted text.
             Json record{{"id", "audit-messages"}, {"title", "Aria"},
                         {"role", {{"name", "Aria"}, {"id", "r1"}}},
                         {"messages", Json::array({Json{{"id", "m1"}, {"role", "user"}, {"content", "Is **this** bold?"}},
                                                   Json{{"id", "m2"}, {"role", "assistant"}, {"content", "# Yes\n\nIt *is*."}}})}};
             ChatMetaManager::instance().addChatRecord(record);
             return new ChatDetailPage(StorageService().getChatRecord("audit-messages"));
         });
     }},
};
}

// Goes through kNamedPages once per language and through each view of a page. Only what Tab and a
// screen reader meet is checked here; Escape and cut-off text are not, so the pages are simply
// popped at the end.
TEST_F(ShellFixture, EveryControlTabReachesIsReadByANameThatSaysWhatItIs)
{
    // The preference and the stored data are written before start(), so that the shell finds them
    // when it comes up. The role id "r1" is the one that the sample chats in the table refer to.
    Preferences::instance().setBool("has_accepted_privacy", true);
    StorageService().setCloudChatSyncEnabled(true); // the chat list's import button shows
    StorageService().saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Aria"}}}));
    start();
    for (bool chinese : {false, true}) {
        UiLanguage::setChinese(chinese);
        for (const NamedCase& c : kNamedPages) {
            SCOPED_TRACE(std::string(c.name) + (chinese ? " (Chinese)" : " (English)"));
            const int before = nav()->depth();
            QWidget* page = c.open(*this);
            ASSERT_TRUE(page);
            for (int view = 0; view < c.views(page); ++view) {
                SCOPED_TRACE("view " + std::to_string(view));
                // The view is switched first and the events are processed afterwards, because
                // controls on a tab that was hidden until now get their place and size only then.
                c.showView(page, view);
                for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
                const QStringList unnamed = unnamedTabStops(page);
                EXPECT_TRUE(unnamed.isEmpty()) << "controls without a fitting name:\n  " << unnamed.join("\n  ").toStdString();
                const QStringList hidden = zeroSizeTabStops(page);
                EXPECT_TRUE(hidden.isEmpty()) << "Tab stops without a size: " << hidden.join(", ").toStdString();
                const QStringList unreached = controlsWithoutTabStop(page);
                EXPECT_TRUE(unreached.isEmpty()) << "controls Tab never reaches: " << unreached.join(", ").toStdString();
                const QStringList stateless = switchesWithoutState(page);
                EXPECT_TRUE(stateless.isEmpty()) << "switches read without their state: " << stateless.join(", ").toStdString();
            }
            while (nav()->depth() > before) nav()->pop();
            // Popping can leave work in the event queue. It is handled here so that it does not
            // fall into the opening of the next page.
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        }
    }
    UiLanguage::setChinese(false);
}

// Tab goes round every page in the order its controls stand on the screen, top to bottom and
// left to right, reaching every shown control, and Shift+Tab goes the same way back; the
// control Tab reaches wears the whole focus frame.
TEST_F(ShellFixture, TabGoesRoundEveryPageInTheOrderOfTheScreen)
{
    start();
    // Qt reports a focus widget only while one of the program's windows is active. The test
    // activates the window itself, since otherwise focusWidget() could be null and the key presses
    // below would have no target.
    QApplication::setActiveWindow(app.get());
    // The chat screen once more with messages: their rows and the actions in them are stops.
    std::vector<PageCase> pages(std::begin(kPages), std::end(kPages));
    pages.push_back({"chat screen with messages", [] {
                         Json record{{"id", "audit-messages"}, {"title", "T"}, {"role", {{"name", "Aria"}, {"id", "r1"}}},
                                     {"messages", Json::array()}};
                         ChatMetaManager::instance().addChatRecord(record);
                         StorageService store;
                         // The builder runs once per language against the same store. The first
                         // pass finds no messages and appends two; the second finds those two and
                         // appends nothing, so both languages are tested with the same rows.
                         if (store.getChatMessages("audit-messages").empty()) {
                             store.appendChatMessage("audit-messages", Json{{"role", "user"}, {"content", "Hello there"}});
                             store.appendChatMessage("audit-messages", Json{{"role", "assistant"}, {"content", "Hi, how are you?"}});
                         }
                         return new ChatDetailPage(store.getChatRecord("audit-messages"));
                     }});
    for (bool chinese : {false, true}) {
        UiLanguage::setChinese(chinese);
        for (const PageCase& c : pages) {
            SCOPED_TRACE(std::string(c.name) + (chinese ? " (Chinese)" : " (English)"));
            const int before = nav()->depth();
            auto shown = nav()->push(c.build);
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            QWidget* page = nav()->currentPage();
            ASSERT_TRUE(page);
            ToastUtils::clearSnackBars();
            // The page with its back bar.
            QWidget* root = nav()->backBar(page) ? page->parentWidget() : page;
            // isAncestorOf() is false for null too, so this covers both a focus outside the page
            // and no focus at all. The Tab pressed next then starts inside the page and moves on
            // to a real stop.
            if (!root->isAncestorOf(QApplication::focusWidget())) root->setFocus();
            pressKey(QApplication::focusWidget(), Qt::Key_Tab);
            // From here to the end of the loop body this name hides the fixture's start(). The
            // first stop must lie inside root, otherwise the walk below would go round something
            // other than this page.
            QWidget* start = QApplication::focusWidget();
            ASSERT_TRUE(tabwalk::inside(root, start)) << "Tab left the page";
            // The walk returns the stops it passed, and the same list serves for the frame check,
            // so the frames are looked for on just those controls that Tab reached. The frame's
            // colour is taken from the current theme and not written down here.
            const QList<QWidget*> forward = checkTabCycle(root);
            const QStringList unframed = unframedStops(forward, AppTheme::color(AppTheme::scheme().primary));
            EXPECT_TRUE(unframed.isEmpty()) << "no whole focus frame on " << unframed.join(", ").toStdString();
            while (nav()->depth() > before) nav()->pop();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        }
    }
    UiLanguage::setChinese(false);
}

namespace {
// Every form with a Save, with the views (tabs) it has: each kind of control it shows is input
// that leaving would lose.
struct FormAudit {
    const char* name;
    std::function<QWidget*()> build;
    // A plain number, unlike in NamedCase, because the test needs it before a page exists: it
    // builds a fresh page for each view and each kind of control.
    int views = 1;
    std::function<void(QWidget*, int)> showView = [](QWidget*, int) {};
};

// Each page here must implement UnsavedInput, which the test asserts. Chat management is the one
// entry with several tabs; the others use the defaults and are tried as view 0.
const FormAudit kForms[] = {
    {"chat management",
     [] {
         static StorageService storage;
         return new ChatManagementPage(Json{{"id", "audit"}, {"title", "Chat"}, {"role", {{"id", "r1"}, {"name", "Aria"}}}}, &storage,
                                       &auditMemory(), {}, {});
     },
     int(ChatManagementPage::TabCount),
     [](QWidget* page, int view) {
         if (auto* p = qobject_cast<ChatManagementPage*>(page)) p->showTab(ChatManagementPage::Tab(view));
     }},
    {"chat settings", [] { return new ChatConfigDialog(ChatConfigDialog::Values{}, {}); }},
    {"new conversation", [] { return new ChatRecordDialog({}); }},
    {"moments settings",
     [] { return new MomentsSettingsPage(MomentsSettingsModel::Values{}, QStringLiteral("r1"), QStringLiteral("Aria"), nullptr, nullptr); }},
    {"livepage settings", [] { return new LivePageSettingsPage; }},
    {"livepage creation", [] { return new LivePageAiCreatePage; }},
    {"story creation", [] { return new StoryCreationPage({}); }},
    {"mcp server form", [] { return new McpServerFormPage(std::nullopt); }},
    {"cloud service", [] { return new CloudServiceSettingsPage; }},
    {"injected prompt editor", [] { return new InjectedPromptEditScreen(QStringLiteral("Edit"), InjectedPromptDraft{}); }},
    {"role editor", [] { return new RoleConfigDialog(Json{{"id", "audit-role"}, {"name", "Aria"}}, {}); }},
};
}

// Every combination of language, form, view and kind of control gets a newly built page. Were a
// page used again, the first change would already make it report unsaved input, and a second kind
// that is not counted would go unnoticed.
TEST_F(ShellFixture, EveryFormReportsUnsavedInputForEachKindOfControlItHolds)
{
    // Two roles and two API configurations are stored, so that a control offering them has a
    // second entry to change to. With a single one, choosing it again would change nothing.
    StorageService().saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Aria"}}, Json{{"id", "r2"}, {"name", "Ben"}}}));
    StorageService().saveApiConfigs(Json::array({Json{{"id", "a1"}, {"name", "Local"}, {"isActive", "true"}, {"apiKey", "k"}},
                                                 Json{{"id", "a2"}, {"name", "Other"}, {"apiKey", "k"}}}));
    start();
    for (bool chinese : {false, true}) {
        UiLanguage::setChinese(chinese);
        for (const FormAudit& f : kForms) {
            for (int view = 0; view < f.views; ++view) {
                for (const InputKind& kind : inputKinds()) {
                    SCOPED_TRACE(std::string(f.name) + ", view " + std::to_string(view) + ", " + kind.name + (chinese ? " (Chinese)" : ""));
                    const int before = nav()->depth();
                    auto shown = nav()->push(f.build);
                    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
                    QWidget* page = nav()->currentPage();
                    ASSERT_TRUE(page);
                    f.showView(page, view);
                    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
                    // UnsavedInput is a separate base of the form and not a part of QWidget, so
                    // the cast goes sideways between bases and has to be checked at run time. It
                    // gives null for a page that does not implement it.
                    auto* form = dynamic_cast<UnsavedInput*>(page);
                    ASSERT_TRUE(form) << "a form with a Save that never tells of unsaved input";
                    // The starting point that gives the later check its meaning: had the form
                    // reported unsaved input already, the true after the change would prove
                    // nothing. It is read after showView(), so merely switching to a tab must not
                    // count as input either.
                    EXPECT_FALSE(form->hasUnsavedInput()) << "untouched, it has unsaved input";
                    QWidget* changed = nullptr;
                    // Tries the controls of this kind in turn until change() reports that it
                    // altered one, then stops. A control that cannot be changed is passed over. If
                    // the view has none that can, changed stays null and this kind is not judged
                    // for the view.
                    for (QWidget* w : inputsOfKind(page, kind))
                        if (kind.change(w)) {
                            changed = w;
                            break;
                        }
                    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
                    if (changed) {
                        EXPECT_TRUE(form->hasUnsavedInput()) << "a changed " << describeWidget(changed).toStdString() << " is not counted";
                    }
                    // The result of pop() is part of the condition, so the loop ends if the
                    // navigator refuses to pop instead of running forever.
                    while (nav()->depth() > before && nav()->pop()) {}
                    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
                }
            }
        }
    }
    UiLanguage::setChinese(false);
}

namespace {
// What the interface shows that it must not: in English a Chinese text (names of languages and
// fonts aside), in either language the name of a key where its text should be.
struct LanguageFaults {
    // Each entry reads "page: place: text". Both lists are filled during the whole test and
    // reported together at its end, so one run shows the faults of all pages.
    QStringList chinese, keys;

    // Chinese text is a fault only while the interface is English, but a key's name is one in both
    // languages, and a single text can land in both lists. A line already noted is not added
    // again; the same text on another view has another page part and so gets its own line.
    void look(const std::vector<visibletexts::Shown>& shown, bool chineseInterface, const QString& page)
    {
        for (const visibletexts::Shown& s : shown) {
            const QString line = page + QStringLiteral(": ") + s.where + QStringLiteral(": ") + s.text;
            if (!chineseInterface && language_audit::hasChineseOutsideNames(s.text) && !chinese.contains(line)) chinese << line;
            if (language_audit::looksLikeKey(s.text) && !keys.contains(line)) keys << line;
        }
    }
};

// Questions, toasts and windows are read when they show, however soon they go again.
class ShownTexts : public QObject {
public:
    // Held by reference, so the faults must outlive this object. The test declares them first,
    // which makes them the last to be destroyed.
    LanguageFaults& faults;
    // The test sets this and the page name before it opens a page, because the first windows and
    // toasts can show while the page is still opening.
    bool chineseInterface = false;
    QString page;

    // A filter on the application object sees the events of all widgets in the main thread, so
    // dialogs and toasts need not be known beforehand. The destructor takes it off again, which
    // limits the reading to this object's lifetime.
    explicit ShownTexts(LanguageFaults& f) : faults(f) { qApp->installEventFilter(this); }
    ~ShownTexts() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        // isWidgetType() makes the static_cast below valid, since the filter also gets events of
        // objects that are not widgets.
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            // Questions and toasts can be children inside the main window, so isWindow() alone
            // would miss them. They are recognised by class name as text: if one of these classes
            // is renamed, the string has to follow, because the compiler will not notice. Other
            // child widgets are passed over here and read by the test's own looks at the window.
            if (w->isWindow() || w->inherits("PopupDialog") || w->inherits("ToastHost"))
                faults.look(visibletexts::shownBy(w), chineseInterface, page);
        }
        // False lets the event go on to its widget. The filter only reads; returning true would
        // swallow the show event.
        return false;
    }
};

// Pages whose every part shows only with settings on: the Memory tab with both memories on and the
// moments settings with background generation planned.
const NamedCase kLanguagePages[] = {
    {"chat management with memory on",
     [](ShellFixture& f) {
         return pushed(f, [] {
             static StorageService storage;
             return new ChatManagementPage(Json{{"id", "audit-memory"}, {"title", "Chat"}, {"role", {{"id", "r1"}, {"name", "Aria"}}},
                                                {"long_term_memory_enabled", true}, {"persistent_memory_enabled", true}},
                                           &storage, &auditMemory(), {}, {});
         });
     },
     [](QWidget*) { return int(ChatManagementPage::TabCount); },
     [](QWidget* page, int view) {
         if (auto* p = qobject_cast<ChatManagementPage*>(page)) p->showTab(ChatManagementPage::Tab(view));
     }},
    {"moments settings with background generation",
     [](ShellFixture& f) {
         // Stored under "r1" before the page for that same role is built, so the plan is there
         // when the page comes up. The three groups mix the switches: both on, then not enabled,
         // then without notification.
         StorageService().saveMomentsAutoConfig(
             "r1", Json{{"enabled", true},
                        {"groups", Json::array({Json{{"hour", 9.0}, {"enabled", true}, {"notify", true}},
                                                Json{{"hour", 13.0}, {"enabled", false}, {"notify", true}},
                                                Json{{"hour", 20.0}, {"enabled", true}, {"notify", false}}})}});
         return pushed(f, [] {
             return new MomentsSettingsPage(MomentsSettingsModel::Values{}, QStringLiteral("r1"), QStringLiteral("Aria"), nullptr, nullptr);
         });
     }},
};
}

// Actions that ask before they act, each started on its page: what the question and the toasts
// around it say is read as they show. The question is then dismissed.
struct QuestionCase {
    const char* name;
    std::function<QWidget*(ShellFixture&)> open;
    // Starts the action on the opened page. A returned task is finished by the test after the
    // question has been dismissed. An empty result means that there is no task to wait for; it
    // also comes back when the page has the wrong type, and then the missing question fails the
    // test.
    std::function<std::optional<QCoro::Task<void>>(QWidget*)> ask;
};

const QuestionCase kQuestions[] = {
    {"delete the last message after copying",
     [](ShellFixture& f) {
         StorageService store;
         DbService().saveChatMetaDataFromRecord(Json{{"id", "audit-copy"}, {"title", "Talk"}, {"updated_at", "2024-01-01T00:00:00.000"}});
         // Appended only when the chat has no message yet, so the pass in the second language
         // finds the same single message and does not add another.
         if (store.getChatMessages("audit-copy").empty()) store.appendChatMessage("audit-copy", Json{{"role", "user"}, {"content", "Hello there"}});
         return homeTab(f, MyHomePage::chat);
     },
     [](QWidget* page) -> std::optional<QCoro::Task<void>> {
         if (auto* list = qobject_cast<ChatListPage*>(page)) return list->copyLastMessagesToClipboard("audit-copy", "Talk");
         return std::nullopt;
     }},
    {"delete a bookmark",
     [](ShellFixture& f) {
         return pushed(f, [] { return new BookmarkManager({Json{{"url", "https://example.com"}, {"title", "Example"}, {"timestamp", 1700000000000LL}}}, {}); });
     },
     [](QWidget* page) -> std::optional<QCoro::Task<void>> {
         // Index 0 is the one bookmark given above. The question is answered with no, so nothing
         // depends on the bookmark really being removed.
         if (auto* m = qobject_cast<BookmarkManager*>(page)) return m->deleteBookmark(0);
         return std::nullopt;
     }},
    {"remove a role from the story",
     [](ShellFixture& f) {
         return pushed(f, [] {
             const Json meta{{"name", "Lighthouse"}};
             const Json doc{{"meta", meta}, {"roles", Json::array({Json{{"id", "a"}, {"name", "Aria"}, {"ismain", true}}})}, {"talks", Json::array()}};
             return new StoryInfoPage(meta, std::make_shared<Json>(StoryDocument::entryFor(QStringLiteral("1"), doc)), {});
         });
     },
     [](QWidget* page) -> std::optional<QCoro::Task<void>> {
         if (auto* p = qobject_cast<StoryInfoPage*>(page)) return p->removeRole(0);
         return std::nullopt;
     }},
    {"clear the moments",
     [](ShellFixture& f) {
         return pushed(f, [] {
             return new MomentsSettingsPage(MomentsSettingsModel::Values{}, QStringLiteral("r1"), QStringLiteral("Aria"), nullptr, nullptr);
         });
     },
     [](QWidget* page) -> std::optional<QCoro::Task<void>> {
         // Called for its question alone: no task is handed back, so the test waits for the
         // question to open and close and for nothing more.
         if (auto* p = qobject_cast<MomentsSettingsPage*>(page)) p->clearMoments();
         return std::nullopt;
     }},
};

// A question in the window, if one is open (a sheet with buttons; a progress sheet has none).
QWidget* openQuestion(QWidget* window)
{
    // Returns the first visible dialog that has a visible button, or null. Dialogs that are hidden
    // but not yet deleted are skipped, so the test can use the same function to wait for a
    // question to close.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->inherits("PopupDialog") && w->isVisible())
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->isVisible()) return w;
    return nullptr;
}

// Every page in both languages, with the toasts and questions that show meanwhile: the English
// interface shows no Chinese, and no text of either is the name of a localisation key.
TEST_F(ShellFixture, EveryPageSpeaksTheInterfacesLanguageAndShowsNoKeyName)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    StorageService().saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Aria"}}}));
    start();
    LanguageFaults faults;
    ShownTexts watch(faults);
    // The three tables are joined into one list, so that pages with tabs, pages with settings on
    // and plain pages all go through the same loop.
    std::vector<NamedCase> pages(std::begin(kNamedPages), std::end(kNamedPages));
    pages.insert(pages.end(), std::begin(kLanguagePages), std::end(kLanguagePages));
    // Wraps a plain page as a NamedCase, which then uses the defaults of a single view. The
    // builder is captured as a copy and copied again into pushed() on each call, so the entry
    // still works when the second language opens it again.
    for (const PageCase& c : kPages) pages.push_back({c.name, [build = c.build](ShellFixture& f) { return pushed(f, build); }});
    for (bool chinese : {false, true}) {
        UiLanguage::setChinese(chinese);
        // The watcher has to learn of the change together with the interface; otherwise it would
        // report Chinese texts as faults in the Chinese pass or let them through in the English
        // one.
        watch.chineseInterface = chinese;
        for (const NamedCase& c : pages) {
            const QString name = QString::fromLatin1(c.name) + (chinese ? QStringLiteral(" (Chinese)") : QStringLiteral(" (English)"));
            watch.page = name;
            const int before = nav()->depth();
            QWidget* page = c.open(*this);
            ASSERT_TRUE(page) << c.name;
            for (int view = 0; view < c.views(page); ++view) {
                c.showView(page, view);
                for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
                // The standing texts of a page are read here, since the watcher reacts only to
                // windows, dialogs and toasts. The whole window is read, so the back bar and
                // anything lying over the page are included.
                faults.look(visibletexts::shownBy(app.get()), chinese, name + QStringLiteral(" view ") + QString::number(view));
            }
            // Leaving may ask or say something too.
            pressKey(page, Qt::Key_Escape);
            // Whatever the key press brings up needs a moment to show. The window is then read as
            // it stands, whether the page has gone, has put up a question or has answered with a
            // toast.
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            faults.look(visibletexts::shownBy(app.get()), chinese, name + QStringLiteral(" on leaving"));
            // Cleared so that a toast of this page is not read again under the name of the next
            // one.
            ToastUtils::clearSnackBars();
            while (nav()->depth() > before) nav()->pop();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        }
        for (const QuestionCase& c : kQuestions) {
            const QString name = QString::fromLatin1(c.name) + (chinese ? QStringLiteral(" (Chinese)") : QStringLiteral(" (English)"));
            watch.page = name;
            const int before = nav()->depth();
            QWidget* page = c.open(*this);
            ASSERT_TRUE(page) << c.name;
            // A QCoro task starts running as soon as it is called and pauses at its first wait.
            // The question therefore opens while the task is still unfinished, and the task is
            // kept here until it can be completed.
            std::optional<QCoro::Task<void>> task = c.ask(page);
            QWidget* question = nullptr;
            // The condition stores what it finds, so question points to the open dialog once the
            // wait succeeds. After a timeout it is null; the cast below then gives null too, and
            // the closing step is skipped.
            EXPECT_TRUE(waitUntil([&] { return (question = openQuestion(app.get())) != nullptr; })) << c.name << ": no question";
            faults.look(visibletexts::shownBy(app.get()), chinese, name);
            // Answered as "no": closed without a value, as Escape does.
            if (auto* d = qobject_cast<PopupDialog*>(question)) d->closeWith(QVariant());
            // The dialog must be gone before the task is finished and the page popped. Otherwise
            // the next case could take this question for its own.
            EXPECT_TRUE(waitUntil([&] { return openQuestion(app.get()) == nullptr; })) << c.name << ": the question stayed";
            // Lets the action run to its end with the answer no. This comes before the pop,
            // because the rest of the task may still use the page it was started on.
            if (task) runTask(std::move(*task));
            ToastUtils::clearSnackBars();
            while (nav()->depth() > before) nav()->pop();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        }
    }
    UiLanguage::setChinese(false);
    // Checked after both languages are through. The failure message then lists each faulty text
    // with its page and place, instead of stopping at the first.
    EXPECT_TRUE(faults.chinese.isEmpty()) << "Chinese in the English interface:\n  " << faults.chinese.join("\n  ").toStdString();
    EXPECT_TRUE(faults.keys.isEmpty()) << "names of keys shown as texts:\n  " << faults.keys.join("\n  ").toStdString();
}
