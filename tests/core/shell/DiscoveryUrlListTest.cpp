/*
 * Covers the editable list of discovery addresses from stored text to entries and back. Loading
 * tells an absent value, which gives one default entry, from a stored empty list, which stays
 * empty. Edits work on the entries in memory, and save returns the JSON text for them.
 */
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/DiscoveryUrlList.h"

#include <gtest/gtest.h>

namespace {
QStringList urls(const DiscoveryUrlList& l)
{
    QStringList out;
    for (const Json& e : l.entries) out << jsonString(e, "url");
    return out;
}
}

TEST(DiscoveryUrlList, AbsentKeyGivesTheDefaultOfTheFirstUseLanguage)
{
    UiLanguage::setChinese(true);
    DiscoveryUrlList l;
    l.load(std::nullopt, 1234);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(jsonString(l.entries[0], "url"), DiscoveryUrlList::defaultHubBaseUrl(true));
    EXPECT_EQ(jsonString(l.entries[0], "id"), "1234");
    UiLanguage::setChinese(false);
    // The language changes between two loads of the same list, and the default must not follow it.
    l.load(std::nullopt, 1);
    EXPECT_EQ(jsonString(l.entries[0], "url"), DiscoveryUrlList::defaultHubBaseUrl(true)) << "worked out once";
    EXPECT_TRUE(DiscoveryUrlList::defaultHubBaseUrl(false).startsWith("https://"));
    EXPECT_NE(DiscoveryUrlList::defaultHubBaseUrl(false), DiscoveryUrlList::defaultHubBaseUrl(true));
}

TEST(DiscoveryUrlList, LoadSortsKeepsExtraKeysAndEmptyStaysEmpty)
{
    DiscoveryUrlList l;
    l.load(QString(R"([{"id":"2","url":"https://b","order":1,"extra":true},{"id":"1","url":"https://a","order":0}])"), 9);
    EXPECT_EQ(urls(l), (QStringList{"https://a", "https://b"}));
    // The comparison is on the exact text, so the order of the keys within an entry counts too.
    EXPECT_EQ(l.save(), R"([{"id":"1","url":"https://a","order":0},{"id":"2","url":"https://b","order":1,"extra":true}])");
    l.load(QString("[]"), 9);
    EXPECT_TRUE(l.entries.empty());
    l.add("  https://x  ", 77);
    EXPECT_EQ(l.save(), R"([{"id":"77","url":"https://x","order":0}])");
}

TEST(DiscoveryUrlList, BadStoredValuesStopTheLoad)
{
    for (const char* bad : {"{}", "not json", R"([1])", R"([{"url":"x"}])", R"([{"url":"x","order":"1"}])", R"([{"url":"x","order":1.5}])"}) {
        DiscoveryUrlList l;
        // A leftover entry shows that a failed load also empties the list and does not keep the
        // earlier content.
        l.entries.push_back(Json::object());
        EXPECT_THROW(l.load(QString(bad), 1), KivelError) << bad;
        EXPECT_TRUE(l.entries.empty()) << bad;
    }
}

TEST(DiscoveryUrlList, ValidationAndReorder)
{
    EXPECT_EQ(DiscoveryUrlList::validationError("   "), "Please enter the API address");
    EXPECT_EQ(DiscoveryUrlList::validationError("HTTPS://x"), "API address must start with http:// or https://");
    EXPECT_EQ(DiscoveryUrlList::validationError("ftp://x"), "API address must start with http:// or https://");
    EXPECT_EQ(DiscoveryUrlList::validationError("http://"), "");
    EXPECT_EQ(DiscoveryUrlList::validationError(" https://x "), "");

    DiscoveryUrlList l;
    l.load(QString("[]"), 0);
    l.add("https://1", 1);
    l.add("https://2", 2);
    l.add("https://3", 3);
    // The target index is counted before the entry is taken out, so 3 means after the last of
    // three and becomes position 2 once it is removed. Moving upwards, as in the call with 2 and 0
    // below, needs no such shift.
    l.reorder(0, 3); // the first of three dragged below the third
    EXPECT_EQ(urls(l), (QStringList{"https://2", "https://3", "https://1"}));
    // After saving, the order field matches the position in the list.
    l.save();
    EXPECT_EQ(l.entries[2]["order"], 2);
    l.setUrl(1, " https://new ");
    EXPECT_EQ(jsonString(l.entries[1], "url"), "https://new");
    EXPECT_EQ(jsonString(l.entries[1], "id"), "3");
    l.reorder(2, 0);
    EXPECT_EQ(urls(l), (QStringList{"https://1", "https://2", "https://new"}));
}
