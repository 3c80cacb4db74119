/*
 * Covers searching one chat by keyword and opening a hit among its neighbours. ChatSearchModel
 * takes a keyword, fills its results newest first, reports the number by toast and records the
 * keyword in a history that is also stored. The id of a message then opens a
 * ChatSearchResultModel, which starts with a page ending at that message and loads later ones on
 * request. Both models need initServices before they are used, and the paging tests set the page
 * size first because their expected counts depend on it.
 */
#include "SidePagesFixture.h"
#include "core/sidepages/ChatSearchModel.h"
#include "core/store/MessageManager.h"

using namespace sidetest;

TEST(ChatSearchTexts, LabelsAndPreviews)
{
    EXPECT_EQ(ChatSearchModel::roleLabel(""), "AI");
    EXPECT_EQ(ChatSearchModel::roleLabel("Bob"), "Bob");
    EXPECT_EQ(ChatSearchModel::userLabel(""), "ME");
    EXPECT_EQ(ChatSearchModel::userLabel("User"), "ME");
    EXPECT_EQ(ChatSearchModel::userLabel("Ann"), "Ann");

    const QString hundred(100, QChar('a'));
    // Exactly 100 units pass unchanged; the 101st is what brings the cut and the dots.
    EXPECT_EQ(ChatSearchModel::preview(hundred), hundred);
    EXPECT_EQ(ChatSearchModel::preview(hundred + "b"), hundred + "...");
    // An emoji across the 100th unit is not cut in two.
    const QString emoji = QString(99, QChar('a')) + QString::fromUtf8("😀") + "tail";
    EXPECT_EQ(ChatSearchModel::preview(emoji), QString(99, QChar('a')) + "...");
    // Here the emoji takes units 98 and 99, counted from 0, so a cut after 100 units keeps it
    // whole.
    const QString emojiInside = QString(98, QChar('a')) + QString::fromUtf8("😀") + "tail";
    EXPECT_EQ(ChatSearchModel::preview(emojiInside), emojiInside.left(100) + "...");

    EXPECT_EQ(ChatSearchModel::timeText(Json{{"timestamp", "2025-01-02T03:04:05.000"}}), "2025-01-02 03:04");
    // A time that cannot be parsed is shown as it was stored, and a missing one gives an empty
    // text.
    EXPECT_EQ(ChatSearchModel::timeText(Json{{"timestamp", "yesterday"}}), "yesterday");
    EXPECT_EQ(ChatSearchModel::timeText(Json::object()), "");
}

TEST_F(SideTest, KeywordsAreFoundLiterallyNewestFirst)
{
    // Several texts are decoys: were "_" taken as an SQL wildcard, it would find "axb" as well as
    // "a_b". The last message is a continuation marker, which must not turn up even when its own
    // words are searched.
    storeChat(Json{{"id", "c1"}}, Json::array({msg("user", "100% sure"), msg("assistant", "100 percent"), msg("user", "a_b"),
                                               msg("user", "axb"), msg("user", "back\\slash"), msg("user", "BACKWARD"),
                                               msg("user", "<Continue the Chat/>")}));
    // This text also contains "%" and "100", so the expected lists hold only if the search stays
    // within c1.
    storeChat(Json{{"id", "other"}}, Json::array({msg("user", "100% other chat")}));
    ChatSearchModel model("c1", "Bob", "User", toasts);
    model.initServices();
    struct Case {
        const char* keyword;
        QStringList found;
    } cases[] = {
        {"%", {"100% sure"}},
        {"_", {"a_b"}},
        {"\\", {"back\\slash"}},
        {"back", {"BACKWARD", "back\\slash"}}, // ASCII letters ignore case; newest first
        {"100", {"100 percent", "100% sure"}},
        {"Continue the Chat", {}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        model.performSearch(c.keyword);
        EXPECT_EQ(contents(model.results()), c.found) << c.keyword;
        EXPECT_EQ(toasts->infos.last(), c.found.isEmpty() ? QString("No matching messages found")
                                                          : QString("Found %1 matching messages").arg(c.found.size()))
            << c.keyword;
    }
    EXPECT_TRUE(model.hasSearched());
    // A search without hits is recorded too, and the latest keyword stands first.
    EXPECT_EQ(model.history().first(), "nothing");
}

TEST_F(SideTest, TheKeywordHistory)
{
    storeChat(Json{{"id", "c1"}}, Json::array({msg("user", " padded ")}));
    ChatSearchModel model("c1", "Bob", "Ann", toasts);
    model.initServices();
    // A keyword of blanks alone is refused with a warning and counts neither as a search nor as
    // history.
    model.performSearch("   ");
    EXPECT_EQ(toasts->warnings, QStringList{"Please enter search keyword"});
    EXPECT_TRUE(model.history().isEmpty());
    EXPECT_FALSE(model.hasSearched());

    model.performSearch(" padded ");
    EXPECT_EQ(model.results().size(), 1u); // searched with its blanks
    EXPECT_EQ(model.history(), QStringList{" padded "});
    // These make 21 keywords with the one before; the history holds 20, so the oldest drops out.
    for (int i = 0; i < 20; ++i) model.performSearch(QString("k%1").arg(i));
    EXPECT_EQ(model.history().size(), 20);
    EXPECT_FALSE(model.history().contains(" padded "));
    // k3 is already in the list: repeating it moves it to the front instead of adding a second
    // entry.
    model.performSearch("k3");
    EXPECT_EQ(model.history().first(), "k3");
    EXPECT_EQ(model.history().count("k3"), 1);
    model.clearSearchHistory();
    EXPECT_TRUE(model.history().isEmpty());
    // Read through a new StorageService, to show that the stored history was cleared along with
    // the model's.
    EXPECT_TRUE(StorageService().getSearchKeywordHistory().isEmpty());
    EXPECT_EQ(toasts->infos.last(), "Clear search history");
}

TEST_F(SideTest, TheResultPageOpensAtTheTargetAndLoadsWhatFollows)
{
    storage.setChatMessagePageSize(100);
    MessageManager::setGlobalPageSize(100);
    Json list = many(400);
    storeChat(Json{{"id", "c1"}}, list);
    const Json stored = storage.getChatMessages("c1");
    auto idAt = [&](int i) { return jsonString(stored[size_t(i)], "id"); };

    // A page holds at most 100 messages and ends at the target: target 149 gives 50 to 149, while
    // target 50 has just 51 messages to show. Nothing follows 399, so more is false there.
    struct Case {
        int target;
        int first, count;
        bool more;
    } cases[] = {{0, 0, 1, true}, {50, 0, 51, true}, {149, 50, 100, true}, {399, 300, 100, false}};
    for (const Case& c : cases) {
        ChatSearchResultModel page("c1", idAt(c.target), toasts);
        page.initServices();
        ASSERT_EQ(int(page.messages().size()), c.count) << c.target;
        EXPECT_EQ(jsonString(page.messages()[0], "content"), QString("m%1").arg(c.first)) << c.target;
        EXPECT_EQ(jsonString(page.messages().back(), "id"), idAt(c.target));
        EXPECT_EQ(page.hasMoreAfter(), c.more) << c.target;
    }

    // 250 messages after the target: three loads of 100, 100 and 50.
    ChatSearchResultModel page("c1", idAt(149), toasts);
    page.initServices();
    QList<int> sizes;
    while (page.hasMoreAfter()) {
        const size_t before = page.messages().size();
        page.loadMoreMessages();
        sizes << int(page.messages().size() - before);
    }
    EXPECT_EQ(sizes, (QList<int>{100, 100, 50}));
    EXPECT_EQ(contents(page.messages()).last(), "m399");
    page.loadMoreMessages();
    EXPECT_EQ(toasts->infos.last(), "No more messages");

    // A target deleted since the search.
    MessageManager::obtain("c1")->deleteMessage(idAt(10));
    MessageManager::releaseInstance("c1");
    // The id comes from the list fetched before the deletion, so it names a message that no longer
    // exists.
    ChatSearchResultModel gone("c1", idAt(10), toasts);
    gone.initServices();
    EXPECT_TRUE(gone.messages().empty());
    EXPECT_FALSE(gone.hasMoreAfter());
    EXPECT_EQ(toasts->errors.last(), "Target message not found");
}

TEST_F(SideTest, TheResultPageSkipsContinuationMarkers)
{
    // With pages of two, the marker at index 2 shares the second page with "c".
    storage.setChatMessagePageSize(2);
    MessageManager::setGlobalPageSize(2);
    storeChat(Json{{"id", "c1"}}, Json::array({msg("user", "a"), msg("assistant", "b"), msg("user", "<Continue the Chat/>"),
                                               msg("assistant", "c"), msg("user", "d")}));
    const Json stored = storage.getChatMessages("c1");
    ChatSearchResultModel page("c1", jsonString(stored[1], "id"), toasts);
    page.initServices();
    EXPECT_EQ(contents(page.messages()), (QStringList{"a", "b"}));
    page.loadMoreMessages(); // the marker and "c": the marker is hidden
    EXPECT_EQ(contents(page.messages()), (QStringList{"a", "b", "c"}));
    // Three messages are visible but four rows are used up, so loading has to go on at index 4;
    // counting visible messages would start at 3 and bring "c" again.
    page.loadMoreMessages();
    EXPECT_EQ(contents(page.messages()), (QStringList{"a", "b", "c", "d"}));
    EXPECT_FALSE(page.hasMoreAfter());
}
