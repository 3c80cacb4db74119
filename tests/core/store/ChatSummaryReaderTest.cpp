/*
 * Checks the two ways the text of a chat record is read for the chat list: read() gives a reduced
 * JSON extract, readRow() fills a ChatListRow. Each test sends its texts through one reader in
 * turn, so anything a record left behind in the reader would show in the next result. The row test
 * feeds each record twice, whole and as reduced by DbService::chatListDataOf, and wants the same
 * row from both. Text that is not exactly one JSON object is refused by either call.
 */
#include "core/store/ChatSummaryReader.h"
#include "core/store/DbService.h"

#include <gtest/gtest.h>

TEST(ChatSummaryReader, ExtractsListKeysAndReducesCopies)
{
    struct Case {
        const char* data;
        const char* extract; // null: not readable
    };
    // Null members vanish from the extract, while members of an unexpected type stay as they are:
    // "title":null is dropped, but "is_pinned":"true" and "created_at":5 are kept. Role copies
    // shrink to id, name and avatar, and an element that is no object ("odd") passes through. A
    // key written twice ends with its last value.
    const Case cases[] = {
        {R"({"id":"x","title":"A \"q\" \u00e9","updated_at":"2024-01-01T00:00:00.000","is_pinned":true,"other":[1,{"a":2}]})",
         R"({"title":"A \"q\" é","updated_at":"2024-01-01T00:00:00.000","is_pinned":true})"},
        {R"({"role":{"id":"r","name":"N","avatar":"rel://a.png","desp":"long"},"mask":{},"api":{"id":"a","apiKey":"secret"}})",
         R"({"role":{"id":"r","name":"N","avatar":"rel://a.png"},"mask":{},"api":{"id":"a"}})"},
        {R"({"is_group_chat":true,"roles":[{"id":"1","avatar":"x","first_message":"hi"},{"name":"B"},"odd"]})",
         R"({"is_group_chat":true,"roles":[{"id":"1","avatar":"x"},{"name":"B"},"odd"]})"},
        {R"({"title":null,"role":null,"is_pinned":"true","created_at":5})", R"({"is_pinned":"true","created_at":5})"},
        {R"({"title":"first","title":"second"})", R"({"title":"second"})"},
        {R"({})", R"({})"},
        {R"([1,2])", nullptr},
        {R"({broken)", nullptr},
        {R"({"a":1} trailing)", nullptr},
        {"", nullptr},
    };
    ChatSummaryReader reader;
    for (const Case& c : cases) {
        const auto got = reader.read(c.data);
        if (!c.extract) {
            EXPECT_FALSE(got.has_value()) << c.data;
            // A refused text has no extract to compare, and the assertion below would end the
            // whole test at the first one.
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.data;
        EXPECT_EQ(dumpJson(*got), qs(c.extract)) << c.data;
    }
}

TEST(ChatSummaryReader, LongRecordsOneAfterAnother)
{
    // The reader reuses its buffer: a short record after a long one must not see the long
    // one's tail.
    ChatSummaryReader reader;
    const std::string longText = R"({"title":")" + std::string(100000, 'x') + R"(","is_pinned":false})";
    ASSERT_TRUE(reader.read(longText).has_value());
    const auto shortOne = reader.read(R"({"title":"s"})");
    ASSERT_TRUE(shortOne.has_value());
    EXPECT_EQ(dumpJson(*shortOne), R"({"title":"s"})");
}

TEST(ChatSummaryReader, RowValuesOfARecord)
{
    // The fields after data are what the row must hold once readRow() has run over the presets
    // below.
    struct Case {
        const char* data;
        const char* title; // "<none>": not a text
        const char* updated;
        bool pinned, group;
        QStringList stack;
        const char* roleAvatar;
    };
    // What the caller set before reading: the row's own title and time.
    const char* const kDefaultTitle = "New Chat";
    const char* const kColumnTime = "2020-01-01T00:00:00.000";
    // Null leaves the preset alone, but a value of the wrong type replaces it: "title":7 empties
    // the optional and "updated_at":5 gives an empty time. Only a JSON true sets a flag, so "true"
    // and 1 both count as false. A number among the group avatars becomes the text "4", whereas a
    // number as the single role's avatar gives "". Without the group flag the stack stays empty
    // even if roles has avatars.
    const Case cases[] = {
        {R"({"title":"A","updated_at":"2024-01-01T00:00:00.000","is_pinned":true})", "A", "2024-01-01T00:00:00.000", true, false, {}, ""},
        {R"({"title":null,"updated_at":null,"is_pinned":"true","is_group_chat":1})", kDefaultTitle, kColumnTime, false, false, {}, ""},
        {R"({"title":7,"updated_at":5})", "<none>", "", false, false, {}, ""},
        {R"({"title":"first","title":"second"})", "second", kColumnTime, false, false, {}, ""},
        {R"({"updated_at":null,"updated_at":"2024-01-01T00:00:00.000"})", kDefaultTitle, "2024-01-01T00:00:00.000", false, false, {}, ""},
        // Group avatars: the non-null avatar of each role copy; `roles` may come before the flag.
        {R"({"roles":[{"avatar":"a1"},{"name":"no avatar"},{"avatar":"a3"},{"avatar":null},"odd",{"avatar":4}],
             "is_group_chat":true,"role":{"avatar":"r"}})", kDefaultTitle, kColumnTime, false, true, {"a1", "a3", "4"}, "r"},
        {R"({"is_group_chat":true,"roles":[{"name":"x"}],"role":{"avatar":"r"}})", kDefaultTitle, kColumnTime, false, true, {}, "r"},
        {R"({"is_group_chat":true,"roles":"bad"})", kDefaultTitle, kColumnTime, false, true, {}, ""},
        {R"({"is_group_chat":false,"roles":[{"avatar":"a1"}],"role":{"avatar":"rel://me.png"}})", kDefaultTitle, kColumnTime, false, false, {}, "rel://me.png"},
        {R"({"role":{"avatar":5}})", kDefaultTitle, kColumnTime, false, false, {}, ""},
        {R"({"role":null,"title":"\u4f60\u597d \"q\""})", "你好 \"q\"", kColumnTime, false, false, {}, ""},
    };
    ChatSummaryReader reader;
    for (const Case& c : cases) {
        // The whole record, and the extract the list reads instead: the same row from either.
        const Json record = Json::parse(c.data);
        // Parsing has already settled repeated keys, so only the raw text makes the reader itself
        // deal with them.
        const std::string extract = DbService::chatListDataOf(record);
        for (const std::string& text : {std::string(c.data), extract}) {
            // A fresh row for each text, because readRow() leaves a preset standing where the
            // record has nothing to say.
            ChatListRow row;
            row.title = QString::fromUtf8(kDefaultTitle);
            row.updatedAt = QString::fromUtf8(kColumnTime);
            ASSERT_TRUE(reader.readRow(text, row)) << text;
            if (QByteArray(c.title) == "<none>") EXPECT_FALSE(row.title.has_value()) << text;
            else EXPECT_EQ(row.title, QString::fromUtf8(c.title)) << text;
            EXPECT_EQ(row.updatedAt, QString::fromUtf8(c.updated)) << text;
            EXPECT_EQ(row.pinned, c.pinned) << text;
            EXPECT_EQ(row.group, c.group) << text;
            EXPECT_EQ(row.stackAvatars, c.stack) << text;
            EXPECT_EQ(row.roleAvatar, QString::fromUtf8(c.roleAvatar)) << text;
            // Asked whether the record has a time, the caller that sets its own only when
            // told it has none ends with the same time.
            ChatListRow late;
            // Starts as true, so a record without a time passes only if readRow() sets it to
            // false. A time of the wrong type still counts as one: for "updated_at":5 the row's
            // time is "", and a false here would put the column time in its place.
            bool hasTime = true;
            ASSERT_TRUE(reader.readRow(text, late, &hasTime)) << text;
            if (!hasTime) late.updatedAt = QString::fromUtf8(kColumnTime);
            EXPECT_EQ(late.updatedAt, row.updatedAt) << text;
        }
    }
    // The extract leaves out what the list does not draw.
    const Json big{{"title", "T"}, {"role", {{"avatar", "r"}, {"desp", std::string(5000, 'x')}}},
                   {"api", {{"apiKey", "sk-secret"}}}, {"roles", Json::array({Json{{"avatar", "a"}, {"personality", "long"}}})}};
    // The api member is gone altogether, not left behind as an empty object.
    EXPECT_EQ(DbService::chatListDataOf(big), R"({"title":"T","role":{"avatar":"r"},"roles":[{"avatar":"a"}]})");
    for (const char* bad : {"[1,2]", "{broken", R"({"a":1} trailing)", ""}) {
        ChatListRow row;
        // A preset that must survive, which shows that a refused text leaves the row untouched.
        row.title = QStringLiteral("kept");
        EXPECT_FALSE(reader.readRow(bad, row)) << bad;
        EXPECT_EQ(row.title, QStringLiteral("kept")) << bad;
    }
}
