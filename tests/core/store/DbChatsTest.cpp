/*
 * Exercises how DbService stores, lists, updates, pages, searches, soft-deletes and marks chats
 * and messages for sync, on a real SQLite file. Tests write through the service's own calls and
 * turn to raw SQL for rows those calls would not produce, such as broken JSON or NULL columns.
 * They then compare the returned JSON with the raw columns, because a chat lives in two places:
 * typed columns and a JSON text in `data`. Several checks count rows over whole tables, so the
 * database must be empty when a test starts. A test that expects an exact current time has to fix
 * the clock before it writes.
 */
#include "DbTestUtil.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/store/TimeStamp.h"

namespace {
// The title is derived from the id, so "c" becomes "T c". `updated` is passed through unparsed,
// which lets tests store text that is no time at all.
Json chat(const char* id, const char* updated)
{
    return Json{{"id", id}, {"title", std::string("T ") + id}, {"created_at", "2024-01-01T00:00:00.000"}, {"updated_at", updated}};
}

// The lambda holds its own copy of `t`, because it is called long after the caller's temporary is
// gone.
void fixClock(const QDateTime& t)
{
    Clock::setNow([t] { return t; });
}

// Keeps the order of the list, so comparing the result checks sorting as well as membership.
QStringList ids(const Json& list)
{
    QStringList out;
    for (const auto& m : list) out << jsonString(m, "id");
    return out;
}
}

TEST(DbChats, ChatListSummariesAndOrder)
{
    DbService db;
    EXPECT_TRUE(db.getChatConfigs().empty());

    // Title, creation time and roles are left out on purpose, so the checks below see what the
    // list fills in for each.
    db.saveChatMetaDataFromRecord(Json{{"id", "plain"}, {"updated_at", "2024-03-01T10:00:00.000"}, {"last_message", "stale"}});
    Json group = chat("group", "2024-03-02T10:00:00.000");
    group["is_group_chat"] = true;
    group["roles"] = Json::array({{{"name", "A"}}});
    group["is_pinned"] = true;
    db.saveChatMetaDataFromRecord(group);
    // The one-digit fraction lets the sort key comparison further down also cover a time that is
    // not in the usual three-digit form.
    Json single = chat("single", "2024-02-01T10:00:00.5");
    // Roles are stored without `is_group_chat`, so the list must drop them because of the missing
    // flag and not because they are absent.
    single["roles"] = Json::array({{{"name", "B"}}});
    single["role"] = {{"name", "B"}};
    db.saveChatMetaDataFromRecord(single);

    // The newest message is appended second and "middle" last. Picking the last message by row id
    // would give "middle"; picking it by timestamp gives "newest".
    db.appendChatMessage("single", msg("user", "older", "2024-02-01T09:00:00.000"));
    db.appendChatMessage("single", msg("assistant", "newest", "2024-02-01T09:30:00.000"));
    db.appendChatMessage("single", msg("user", "middle", "2024-02-01T09:10:00.000"));
    // The chat's sole message is soft-deleted, so its row still exists but must not surface as the
    // last message.
    const qint64 gone = db.appendChatMessage("plain", msg("user", "deleted one"));
    db.deleteChatMessage("plain", gone);

    const Json list = db.getChatConfigs();
    ASSERT_EQ(ids(list), (QStringList{"group", "plain", "single"}));
    const Json& plain = list[1];
    EXPECT_EQ(plain["title"], "New Chat");
    EXPECT_EQ(plain["is_group_chat"], false);
    EXPECT_EQ(plain["is_pinned"], false);
    EXPECT_TRUE(plain["last_message"].is_null()) << "only live messages count, not the record's key";
    EXPECT_FALSE(plain.contains("roles"));
    EXPECT_TRUE(plain["role"].is_null());
    EXPECT_FALSE(plain["created_at"].is_null()) << "the column's time of write stands in";

    EXPECT_EQ(list[0]["roles"], group["roles"]);
    EXPECT_EQ(list[0]["is_pinned"], true);
    EXPECT_FALSE(list[2].contains("roles")) << "roles only for group chats";
    EXPECT_EQ(list[2]["last_message"], "newest");
    EXPECT_EQ(list[2]["role"]["name"], "B");

    // The expected order is not alphabetical, so this also requires that Json keeps insertion
    // order. `mask` and `api` appear although the group record never set them.
    std::vector<std::string> keys;
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "created_at", "updated_at", "role", "mask", "api",
                                              "last_message", "is_group_chat", "is_pinned", "roles"}));

    // The Chat tab's typed rows say what the summaries say, in the same order.
    const ChatListRows rows = db.getChatListRows();
    ASSERT_EQ(rows.size(), list.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Json& s = list[i];
        const ChatListRow& r = *rows[i];
        EXPECT_EQ(r.id, jsonString(s, "id"));
        EXPECT_EQ(r.title, jsonString(s, "title")) << r.id.toStdString();
        EXPECT_EQ(r.updatedAt, jsonString(s, "updated_at")) << r.id.toStdString();
        EXPECT_EQ(r.sortKey, TimeStamp::sortKey(r.updatedAt)) << r.id.toStdString();
        EXPECT_EQ(r.pinned, s["is_pinned"] == true) << r.id.toStdString();
        EXPECT_EQ(r.group, s["is_group_chat"] == true) << r.id.toStdString();
        // Presence is compared apart from the text, because an empty message and no message are
        // different states.
        EXPECT_EQ(r.lastMessage.has_value(), !s["last_message"].is_null()) << r.id.toStdString();
    }
    EXPECT_EQ(rows[2]->lastMessage, QString("newest"));
    EXPECT_TRUE(rows[0]->stackAvatars.isEmpty()) << "a group role copy without an avatar stacks nothing";
}

// Rows go in through SQL so that the columns and the JSON in `data` can disagree, which shows
// which of the two the typed rows take.
TEST(DbChats, ChatListRowsFallBackOnTheColumns)
{
    DbService db;
    // A record without title or time: the list shows "New Chat" and the row's own time.
    db.database().execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES "
                          "('bare', 't', '2024-05-01T00:00:00.000', '2024-05-02T00:00:00.000', '{\"title\":null}')");
    // A value of the wrong type is not treated as a missing one. The number 2 yields no sort key
    // and the column's May 3 is not used instead; if it were, this row would come before 'bare'
    // with its May 2.
    db.database().execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES "
                          "('numbers', 't', '2024-05-01T00:00:00.000', '2024-05-03T00:00:00.000', '{\"title\":1,\"updated_at\":2}')");
    Json group = chat("g", "2024-05-04T00:00:00.000");
    group["is_group_chat"] = true;
    // The long text sits between the two avatars, so reading them has to get past a large field to
    // find the second.
    group["roles"] = Json::array({{{"avatar", "rel://a.png"}, {"desp", std::string(5000, 'x')}}, {{"avatar", "rel://b.png"}}});
    db.saveChatMetaDataFromRecord(group);
    db.database().execute("INSERT INTO chats (id, data) VALUES ('badjson', '{broken')");
    // An empty message is a last message all the same.
    db.database().execute("INSERT INTO messages (chat_id, role, content, timestamp, is_deleted) "
                          "VALUES ('bare', 'user', '', '2024-05-02T00:00:00.000', 0)");
    const ChatListRows rows = db.getChatListRows();
    // Four chats were inserted; the one whose JSON does not parse is skipped without failing the
    // call.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]->lastMessage, QString("")) << "an empty message";
    EXPECT_FALSE(rows[0]->lastMessage.has_value()) << "no message";
    EXPECT_EQ(rows[0]->id, "g");
    EXPECT_EQ(rows[0]->stackAvatars, (QStringList{"rel://a.png", "rel://b.png"}));
    EXPECT_EQ(rows[1]->id, "bare");
    EXPECT_EQ(rows[1]->title, QString("New Chat"));
    EXPECT_EQ(rows[1]->updatedAt, "2024-05-02T00:00:00.000");
    EXPECT_EQ(rows[2]->id, "numbers") << "a time that does not read goes last";
    EXPECT_FALSE(rows[2]->title.has_value());
    EXPECT_FALSE(rows[2]->sortKey.has_value());
}

// Two kinds of damage are told apart. Data that is not a JSON object, including the valid array
// `[1,2]`, drops the chat from both lists, while an unreadable time merely moves it behind the
// chats whose times can be read.
TEST(DbChats, CorruptRecordsAreLeftOutOfTheListOnly)
{
    DbService db;
    db.saveChatMetaDataFromRecord(chat("good1", "2024-01-02T00:00:00.000"));
    db.saveChatMetaDataFromRecord(chat("badtime", "not a time"));
    db.saveChatMetaDataFromRecord(chat("good2", "2024-01-03T00:00:00.000"));
    db.database().execute("INSERT INTO chats (id, data) VALUES ('badjson', '{broken')");
    db.database().execute("INSERT INTO chats (id, data) VALUES ('array', '[1,2]')");
    EXPECT_EQ(ids(db.getChatConfigs()), (QStringList{"good2", "good1", "badtime"}));
    QStringList rowIds;
    for (const ChatListRowRef& r : db.getChatListRows()) rowIds << r->id;
    EXPECT_EQ(rowIds, (QStringList{"good2", "good1", "badtime"}));
}

TEST(DbChats, SavingARecordKeepsMessagesOutAndDefaultsInColumnsOnly)
{
    // Must run before the save, which takes both default times from the clock. Local time is used
    // because the stored text carries no zone, so the expected strings hold in whatever zone the
    // machine is set to.
    fixClock(QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::LocalTime));
    DbService db;
    // The embedded message list is dropped on saving: it creates no message rows and does not stay
    // in `data`.
    db.saveChatMetaDataFromRecord(Json{{"id", "c"}, {"messages", Json::array({msg("user", "hi")})}, {"x", 1}});
    EXPECT_EQ(db.getChatMessagesCount("c"), 0);
    const Json row = *db.database().queryFirst("SELECT * FROM chats WHERE id = 'c'");
    EXPECT_EQ(row["title"], "New Chat");
    EXPECT_EQ(row["created_at"], "2024-06-01T12:00:00.000");
    EXPECT_EQ(row["updated_at"], "2024-06-01T12:00:00.000");
    // The default title and times stand in the columns alone. The JSON keeps just what the caller
    // gave, so a later reader can still tell that no title was set.
    EXPECT_EQ(Json::parse(row["data"].get<std::string>()), (Json{{"id", "c"}, {"x", 1}}));

    // The id is required and must be a string; a number is rejected, not converted.
    EXPECT_THROW(db.saveChatMetaDataFromRecord(Json{{"id", 5}}), KivelError);
    EXPECT_THROW(db.updateChatConfig(Json{{"title", "no id"}}), KivelError);
}

TEST(DbChats, UpdateChangesAnExistingRowOnlyAndKeepsCreatedAt)
{
    DbService db;
    // Updating an unknown id is neither an error nor an insert: the call returns and the table
    // stays empty.
    db.updateChatConfig(chat("ghost", "2024-01-01T00:00:00.000"));
    EXPECT_EQ(db.database().queryInt("SELECT COUNT(*) FROM chats"), 0);

    db.saveChatMetaDataFromRecord(chat("c", "2024-01-01T00:00:00.000"));
    Json changed = chat("c", "2024-02-02T00:00:00.000");
    // The column and the record now deliberately part ways: the update leaves the `created_at`
    // column at 2024 but stores the 1999 value in the JSON.
    changed["created_at"] = "1999-01-01T00:00:00.000";
    changed["title"] = "Renamed";
    db.updateChatConfig(changed);
    const Json row = *db.database().queryFirst("SELECT * FROM chats WHERE id = 'c'");
    EXPECT_EQ(row["title"], "Renamed");
    EXPECT_EQ(row["updated_at"], "2024-02-02T00:00:00.000");
    EXPECT_EQ(row["created_at"], "2024-01-01T00:00:00.000");
    EXPECT_EQ(db.getChatRecord("c")["created_at"], "1999-01-01T00:00:00.000") << "the record itself is stored whole";
}

// The shape of the result depends on what exists. An unknown id gives a skeleton with an empty
// `messages` array, whereas a saved chat without live messages has no `messages` key, so callers
// must cope with both.
TEST(DbChats, ReadingChatRecords)
{
    DbService db;
    EXPECT_EQ(db.getChatRecord("none"), (Json{{"id", "none"}, {"messages", Json::array()}}));

    db.saveChatMetaDataFromRecord(chat("c", "2024-01-01T00:00:00.000"));
    const qint64 id = db.appendChatMessage("c", msg("user", "only"));
    db.deleteChatMessage("c", QString::number(id));
    EXPECT_FALSE(db.getChatRecord("c").contains("messages"));

    db.appendChatMessage("c", msg("user", "live"));
    // Messages need no chat row, and reading such a chat still builds a record from its id and its
    // messages.
    db.appendChatMessage("orphan", msg("user", "no row"));
    EXPECT_EQ(contents(db.getChatRecord("c")["messages"]), (QStringList{"live"}));
    const Json orphan = db.getChatRecord("orphan");
    EXPECT_EQ(orphan["id"], "orphan");
    EXPECT_EQ(contents(orphan["messages"]), (QStringList{"no row"}));

    // Unlike the lists, which skip damaged rows, reading a single chat reports the damage by
    // throwing.
    db.database().execute("UPDATE chats SET data = 'garbage' WHERE id = 'c'");
    EXPECT_THROW(db.getChatRecord("c"), KivelError);
}

TEST(DbChats, DeletingAChatRemovesItsMessageRowsOnly)
{
    DbService db;
    db.saveChatMetaDataFromRecord(chat("c", "2024-01-01T00:00:00.000"));
    db.appendChatMessage("c", msg("user", "a"));
    db.appendChatMessage("other", msg("user", "b"));
    db.setKvData("c", "cat", "k", "v");
    db.deleteChatRecord("c");
    // Counts raw rows, not live messages, so it proves that the rows are really gone and not just
    // flagged as deleted. The key-value data stored under the same chat id survives.
    EXPECT_EQ(db.database().queryInt("SELECT COUNT(*) FROM messages WHERE chat_id = 'c'"), 0);
    EXPECT_EQ(db.database().queryInt("SELECT COUNT(*) FROM chats"), 0);
    EXPECT_EQ(db.getChatMessagesCount("other"), 1);
    EXPECT_EQ(db.getAllKvData("c").size(), 1u);
}

// Three read forms are compared. The display form leaves out keys whose column is NULL, the sync
// form carries its keys with null values, and the search form omits `is_synced` even when the
// column is set.
TEST(DbChats, MessageFormsCarryOptionalKeysOnlyWhenSet)
{
    DbService db;
    Json m = msg("assistant", "hello", "2024-01-01T00:00:00.000");
    m["sender"] = "Alice";
    db.appendChatMessage("c", m);
    db.appendChatMessage("c", msg("user", "plain", "2024-01-01T00:00:01.000"));
    // Appending writes 0 here, so a NULL flag has to be set by SQL.
    db.database().execute("UPDATE messages SET is_synced = NULL WHERE content = 'plain'");

    const Json display = db.getChatMessages("c");
    ASSERT_EQ(display.size(), 2u);
    EXPECT_EQ(display[0]["sender"], "Alice");
    EXPECT_FALSE(display[0].contains("sender_avatar"));
    EXPECT_EQ(display[0]["is_synced"], 0);
    EXPECT_FALSE(display[1].contains("is_synced"));
    EXPECT_TRUE(display[0]["id"].is_string());

    const Json sync = db.getAllChatMessages("c");
    ASSERT_EQ(sync.size(), 2u);
    // Checks the message without a sender, since that is where a form that drops null keys would
    // differ.
    for (const char* k : {"id", "uuid", "role", "content", "timestamp", "is_deleted", "sender", "sender_avatar"})
        EXPECT_TRUE(sync[1].contains(k)) << k;
    EXPECT_TRUE(sync[1]["sender"].is_null());

    const Json found = db.searchChatMessages("c", "hell");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["sender"], "Alice");
    EXPECT_FALSE(found[0].contains("is_synced"));
}

TEST(DbChats, AppendStoresNowAFreshUuidAndZeroFlags)
{
    fixClock(QDateTime(QDate(2024, 6, 1), QTime(8, 30, 0, 250), Qt::LocalTime));
    DbService db;
    const qint64 a = db.appendChatMessage("c", msg("user", "a"));
    // Empties the table, so an ordinary SQLite rowid would start over: with `a` = 1, the next
    // message would be 1 again. Getting 2 shows that the ids keep counting past removed rows.
    db.database().execute("DELETE FROM messages WHERE id = ?", {a});
    Json given = msg("user", "b", "2020-01-01T00:00:00.000");
    given["uuid"] = "given-uuid";
    given["is_synced"] = true;
    // The caller's id is ignored and the row id is assigned by the database, unlike the uuid and
    // the timestamp, which are kept as given.
    given["id"] = "999";
    const qint64 b = db.appendChatMessage("c", given);
    EXPECT_EQ(b, a + 1) << "ids are never reused";
    const qint64 c = db.appendChatMessage("c", msg("user", "c"));
    const Json rows = db.database().query("SELECT * FROM messages ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["uuid"], "given-uuid");
    EXPECT_EQ(rows[0]["timestamp"], "2020-01-01T00:00:00.000");
    EXPECT_EQ(rows[0]["is_synced"], 1);
    EXPECT_EQ(rows[1]["id"], c);
    EXPECT_EQ(rows[1]["timestamp"], "2024-06-01T08:30:00.250");
    // 36 characters is the usual UUID text form with hyphens and without braces.
    EXPECT_EQ(rows[1]["uuid"].get<std::string>().size(), 36u);
    EXPECT_EQ(rows[1]["is_deleted"], 0);
    EXPECT_EQ(rows[1]["is_synced"], 0);
}

TEST(DbChats, PagingReturnsNewestPagesOldestFirst)
{
    DbService db;
    QList<qint64> rowIds;
    for (int i = 0; i < 5; ++i)
        rowIds << db.appendChatMessage("c", msg("user", QByteArray::number(i).constData(),
                                                QStringLiteral("2024-01-01T00:00:0%1.000").arg(i)));
    // The page is chosen from the newest end but returned oldest first: of 0 to 4, a page of three
    // is 2, 3, 4.
    const Json first = db.getChatMessagesPaginated("c", 3);
    EXPECT_EQ(contents(first), (QStringList{"2", "3", "4"}));
    // The bound is exclusive. Passing the id of "2", the first entry of the previous page,
    // continues with 0 and 1 and repeats nothing.
    EXPECT_EQ(contents(db.getChatMessagesPaginated("c", 3, rowIds[2])), (QStringList{"0", "1"}));
    EXPECT_TRUE(db.getChatMessagesPaginated("c", 3, rowIds[0]).empty());
    EXPECT_TRUE(db.getChatMessagesPaginated("other", 3).empty());
    // A bound that is no message of the chat falls back to the row id alone.
    EXPECT_EQ(contents(db.getChatMessagesPaginated("c", 10, rowIds[3] + 1000)), (QStringList{"0", "1", "2", "3", "4"}));
    // Zero counts as a real bound, not as "no bound": no row id lies below it, so the page is
    // empty.
    EXPECT_EQ(contents(db.getChatMessagesPaginated("c", 10, 0)), QStringList{});
}

TEST(DbChats, PagingCoversEveryMessageOnceWhenIdsAndTimesDisagree)
{
    // Downloaded or restored messages arrive out of time order; several share a time.
    struct Case {
        const char* name;
        int count;
        int pageSize;
        // Sizes in the order the pages are fetched, newest page first, so the short remainder
        // comes last.
        std::vector<int> expectedPages;
        bool reversedIds;
        bool sharedTimes;
        bool someWithoutTime = false;
    };
    const Case cases[] = {
        {"250 at 100", 250, 100, {100, 100, 50}, false, false},
        {"ids against time", 250, 100, {100, 100, 50}, true, false},
        {"shared times across page bounds", 30, 7, {7, 7, 7, 7, 2}, true, true},
        {"messages without a time", 30, 4, {4, 4, 4, 4, 4, 4, 4, 2}, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Connections are closed before the file is removed, so the next DbService opens a new
        // file and not a handle to the old one. The temporary service serves just to supply the
        // path.
        DbService::closeAll();
        QFile::remove(DbService().getDatabasePath());
        DbService db;
        Json batch = Json::array();
        for (int i = 0; i < c.count; ++i) {
            // With 30 messages reversed, the first insert gets n = 29, so the lowest row id
            // carries the latest time and paging by id alone would return the wrong messages.
            const int n = c.reversedIds ? c.count - 1 - i : i;
            // Four neighbours share a second. With 30 messages and pages of 7, the newest page
            // takes 28-29, 24-27 and one of 20-23, so the bound falls inside a group and needs a
            // tie-break beyond the time.
            const int second = c.sharedTimes ? n / 4 : n;
            Json m = msg("user", QByteArray::number(n).constData(),
                         TimeStamp::format(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::LocalTime).addSecs(second)));
            const qint64 id = db.appendChatMessage("c", m);
            // The NULL is written by an update because an append without a time would store the
            // current one. For 30 messages this strips the time from ten of them.
            if (c.someWithoutTime && n % 3 == 0) db.updateChatMessage("c", QString::number(id), Json{{"timestamp", nullptr}});
        }
        const Json all = db.getChatMessages("c");
        ASSERT_EQ(qsizetype(all.size()), c.count);

        std::vector<int> sizes;
        Json seen = Json::array();
        std::optional<qint64> bound;
        // Ends the loop should the bound ever stop moving; the longest case needs 8 pages.
        for (int guard = 0; guard < 100; ++guard) {
            const Json page = db.getChatMessagesPaginated("c", c.pageSize, bound);
            if (page.empty()) break;
            sizes.push_back(int(page.size()));
            Json merged = page;
            // Every further page is older than what was collected, so it goes in front.
            for (const auto& m : seen) merged.push_back(m);
            seen = merged;
            // The first message of a page is its oldest and becomes the exclusive bound of the
            // next. Ids are strings in this form and have to be turned back into numbers.
            bound = page[0]["id"].get<std::string>() == "" ? std::nullopt
                                                             : std::optional<qint64>(std::stoll(page[0]["id"].get<std::string>()));
        }
        EXPECT_EQ(sizes, c.expectedPages);
        EXPECT_EQ(seen, all) << "pages joined give the chat in its display order";
    }
}

TEST(DbChats, UpdatingAMessageWritesOnlyTheGivenKeys)
{
    DbService db;
    Json m = msg("assistant", "old", "2024-01-01T00:00:00.000");
    m["sender"] = "Bob";
    const qint64 id = db.appendChatMessage("c", m);
    const QString sid = QString::number(id);

    // With no writable key there is nothing to do, and the call returns before it looks at the id.
    // Once a known key such as `content` is given, the same bad id throws.
    db.updateChatMessage("c", "not-a-number", Json::object());
    db.updateChatMessage("c", "not-a-number", Json{{"unknown", 1}});
    EXPECT_THROW(db.updateChatMessage("c", "not-a-number", Json{{"content", "x"}}), KivelError);

    // An explicit null clears the column, which differs from leaving the key out. The `id` key is
    // ignored, so the row is still found under its old id.
    db.updateChatMessage("c", sid, Json{{"content", "new"}, {"sender", nullptr}, {"id", "77"}});
    // The chat id is part of the match: a valid message id under another chat changes nothing.
    db.updateChatMessage("other", sid, Json{{"content", "wrong chat"}});
    const Json row = *db.database().queryFirst("SELECT * FROM messages WHERE id = ?", {id});
    EXPECT_EQ(row["content"], "new");
    EXPECT_TRUE(row["sender"].is_null());
    EXPECT_EQ(row["role"], "assistant");
    EXPECT_EQ(row["timestamp"], "2024-01-01T00:00:00.000");
}

TEST(DbChats, DeletionsFlagRowsAndMarkThemForUpload)
{
    DbService db;
    QList<qint64> id;
    for (int i = 0; i < 5; ++i) {
        Json m = msg("user", QByteArray::number(i).constData(), QStringLiteral("2024-01-01T00:00:0%1.000").arg(i));
        // Stored as already synced, so the final count proves that each way of deleting resets the
        // flag.
        m["is_synced"] = 1;
        id << db.appendChatMessage("c", m);
    }
    // The given message itself stays; just 3 and 4, which come after it, are deleted.
    db.deleteChatMessagesSince("c", QString::number(id[2]));
    EXPECT_EQ(contents(db.getChatMessages("c")), (QStringList{"0", "1", "2"}));
    db.deleteChatMessage("c", QString::number(id[0]));
    db.deleteChatMessage("other", id[1]);
    EXPECT_EQ(contents(db.getChatMessages("c")), (QStringList{"1", "2"}));
    EXPECT_EQ(db.getChatMessagesCount("c"), 2);
    EXPECT_THROW(db.deleteChatMessagesSince("c", "x"), KivelError);
    db.deleteAllChatMessages("c");
    EXPECT_EQ(db.getChatMessagesCount("c"), 0);
    // All five rows are still in the table: 3 and 4 flagged by the range, 0 by the single call,
    // and 1 and 2 by the last one.
    EXPECT_EQ(db.database().queryInt("SELECT COUNT(*) FROM messages WHERE is_deleted = 1 AND is_synced = 0"), 5);
}

// Covers how incoming messages are matched to stored rows: first by uuid, else by timestamp, else
// inserted as new. A row matched once in a call cannot be matched again in that call.
TEST(DbChats, SavingAMessageList)
{
    DbService db;
    Json stored = msg("user", "stored", "2024-01-01T00:00:00.000");
    stored["uuid"] = "u-stored";
    const qint64 storedId = db.appendChatMessage("c", stored);
    Json noUuid = msg("user", "no uuid", "2024-01-01T00:00:05.000");
    const qint64 timedId = db.appendChatMessage("c", noUuid);
    // The append generated this uuid; it is read back to show that a match by time does not
    // replace it.
    const QString timedUuid = jsonString(*db.database().queryFirst("SELECT uuid FROM messages WHERE id = ?", {timedId}), "uuid");

    // The uuid matches although the time moved from second 5 to second 9, so content, time and
    // deletion flag are all overwritten in place.
    Json byUuid = msg("user", "edited elsewhere", "2024-01-01T00:00:09.000");
    byUuid["uuid"] = "u-stored";
    byUuid["is_deleted"] = 1;
    Json byTime = msg("assistant", "same time", "2024-01-01T00:00:05.000");
    Json twinA = msg("user", "twin A", "2024-01-01T00:01:00.000");
    Json twinB = msg("user", "twin B", "2024-01-01T00:01:00.000");
    // `byTime` has already taken the row stored at second 5, so this message becomes a new row.
    // Two stored rows, two twins and this one make five.
    Json again = msg("user", "second on the same stored time", "2024-01-01T00:00:05.000");
    db.saveChatMessages("c", Json::array({byUuid, byTime, twinA, twinB, again}));

    const Json rows = db.database().query("SELECT id, uuid, content, timestamp, is_deleted FROM messages ORDER BY id");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["id"], storedId);
    EXPECT_EQ(rows[0]["content"], "edited elsewhere");
    EXPECT_EQ(rows[0]["timestamp"], "2024-01-01T00:00:09.000");
    EXPECT_EQ(rows[0]["is_deleted"], 1);
    EXPECT_EQ(rows[1]["content"], "same time");
    EXPECT_EQ(rows[1]["uuid"], timedUuid.toStdString()) << "the stored uuid wins";
    EXPECT_EQ(rows[2]["content"], "twin A");
    EXPECT_EQ(rows[3]["content"], "twin B") << "two messages of one call sharing a time stay two";
    EXPECT_EQ(rows[4]["content"], "second on the same stored time") << "a stored row is taken by one message of a call only";
    EXPECT_NE(rows[2]["uuid"], rows[3]["uuid"]);

    // A failing element undoes the whole list.
    EXPECT_ANY_THROW(db.saveChatMessages("c", Json::array({msg("user", "first", "2030-01-01T00:00:00.000"), Json("bad")})));
    EXPECT_EQ(db.database().queryInt("SELECT COUNT(*) FROM messages"), 5);
}

TEST(DbChats, UnsyncedMessagesAndSyncMarks)
{
    DbService db;
    QStringList ids;
    for (int i = 0; i < 15; ++i)
        ids << QString::number(db.appendChatMessage("c", msg("user", QByteArray::number(i).constData(),
                                                            QStringLiteral("2024-01-01T00:00:%1.000").arg(i, 2, 10, QLatin1Char('0')))));
    db.deleteChatMessage("c", ids[0]);
    const Json unsynced = db.getUnsyncedMessages("c");
    // Fifteen messages wait, but one call returns at most the ten oldest, so an uploader has to
    // mark a batch before it can get the next.
    ASSERT_EQ(unsynced.size(), 10u);
    EXPECT_EQ(unsynced[0]["content"], "0") << "deleted messages are uploaded too";
    EXPECT_EQ(unsynced[0]["is_deleted"], 1);
    EXPECT_EQ(unsynced[9]["content"], "9");

    // The bad id stands between two good ones, so marking ids one at a time without a transaction
    // would leave the first one marked.
    EXPECT_ANY_THROW(db.markMessagesAsSynced("c", {ids[0], "x1", ids[1]}));
    EXPECT_EQ(db.getUnsyncedMessages("c").size(), 10u) << "a bad id marks none";
    db.markMessagesAsSynced("c", {ids[0], ids[1]});
    EXPECT_EQ(db.getUnsyncedMessages("c")[0]["content"], "2");

    // Only what is still as it was sent becomes synced.
    const Json sent = db.getUnsyncedMessages("c");
    db.updateChatMessage("c", ids[2], Json{{"content", "edited during upload"}});
    db.deleteChatMessage("c", ids[3]);
    // Ten were sent, but 2 has new content and 3 has been deleted since, so eight match their sent
    // state. The two changed ones stay queued along with 12 to 14, which were not in the batch.
    EXPECT_EQ(db.markSentMessagesAsSynced("c", sent), 8);
    const Json left = db.getUnsyncedMessages("c");
    EXPECT_EQ(contents(left), (QStringList{"edited during upload", "3", "12", "13", "14"}));
}

// By default the keyword is placed inside a LIKE pattern, so its own wildcards work: "50%" also
// finds "costs 500 coins". Matching ignores the case of ASCII letters, and results come newest
// first.
TEST(DbChats, SearchUsesLikePatterns)
{
    DbService db;
    db.appendChatMessage("c", msg("user", "costs 500 coins", "2024-01-01T00:00:01.000"));
    db.appendChatMessage("c", msg("user", "50% off", "2024-01-01T00:00:02.000"));
    db.appendChatMessage("c", msg("user", "HELLO", "2024-01-01T00:00:03.000"));
    const qint64 gone = db.appendChatMessage("c", msg("user", "hello deleted", "2024-01-01T00:00:04.000"));
    db.deleteChatMessage("c", gone);
    // In SQLite, NULL LIKE any pattern is NULL and not true, so this row stays out even for the
    // empty keyword, which matches the other live messages.
    db.database().execute("INSERT INTO messages (chat_id, role, content, timestamp) VALUES ('c', 'user', NULL, 'x')");
    db.appendChatMessage("d", msg("user", "hello other chat"));

    struct Case {
        const char* keyword;
        QStringList expected;
    };
    const Case cases[] = {
        {"50%", {"50% off", "costs 500 coins"}},
        {"hello", {"HELLO"}},
        {"", {"HELLO", "50% off", "costs 500 coins"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(contents(db.searchChatMessages("c", QString::fromUtf8(c.keyword))), c.expected);
    }
    // Literally (the in-chat search): a wildcard of the keyword is only itself.
    EXPECT_EQ(contents(db.searchChatMessages("c", "50%", true)), QStringList{"50% off"});
    // As a pattern, "5_" would match both "500" and "50%"; taken literally it finds nothing.
    EXPECT_EQ(contents(db.searchChatMessages("c", "5_", true)), QStringList{});
}

TEST(DbChats, PersistentMemoryFlagMustBeTrueJson)
{
    DbService db;
    EXPECT_FALSE(db.hasAnyPersistentMemoryEnabled());
    // The string "true" does not count; the value must be the JSON boolean.
    db.saveChatMetaDataFromRecord(Json{{"id", "a"}, {"persistent_memory_enabled", "true"}});
    // The text breaks off inside the value. Such a row is passed over, and it must not stop the
    // search from reaching chat "b" later.
    db.database().execute("INSERT INTO chats (id, data) VALUES ('broken', '{\"persistent_memory_enabled\": tr')");
    EXPECT_FALSE(db.hasAnyPersistentMemoryEnabled());
    db.saveChatMetaDataFromRecord(Json{{"id", "b"}, {"persistent_memory_enabled", true}});
    EXPECT_TRUE(db.hasAnyPersistentMemoryEnabled());
}

TEST(DbChats, OpenFailureReachesEvenTheForgivingReads)
{
    // The database folder cannot be created: a file stands in its place.
    QFile blocker(AppPaths::documentsDir() + "/database");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DbService db;
    // These reads tolerate damaged rows, but a database that cannot be opened must not look like
    // an empty result.
    EXPECT_THROW(db.getUnsyncedMessages("c"), KivelError);
    EXPECT_THROW(db.searchChatMessages("c", "x"), KivelError);
    EXPECT_THROW(db.hasAnyPersistentMemoryEnabled(), KivelError);
}

TEST(DbChats, ChatWithAnUnreadableTimeIsListedLast)
{
    DbService db;
    db.saveChatMetaDataFromRecord(chat("old", "2020-01-01T00:00:00.000"));
    db.saveChatMetaDataFromRecord(chat("soon", "soon"));
    Json number = chat("number", "2024-01-01T00:00:00.000");
    // A time of the wrong type is handled like unreadable text: the chat stays listed, behind even
    // the one from 2020.
    number["updated_at"] = 42;
    db.saveChatMetaDataFromRecord(number);
    db.saveChatMetaDataFromRecord(chat("new", "2024-01-01T00:00:00.000"));
    const Json list = db.getChatConfigs();
    // Every chat can still be seen (and so opened or deleted); the unreadable ones come last.
    ASSERT_EQ(list.size(), 4u);
    const QStringList order = ids(list);
    EXPECT_EQ(order.mid(0, 2), (QStringList{"new", "old"}));
    // Compared as a set because the order among chats without a readable time is left open.
    EXPECT_EQ(QSet<QString>(order.begin() + 2, order.end()), (QSet<QString>{"soon", "number"}));
}
