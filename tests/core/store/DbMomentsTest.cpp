#include "DbTestUtil.h"

#include "core/chat/ThinkingLog.h"
#include "core/l10n/Tx.h"

namespace {
Json moment(const char* id, const char* ts = "2024-05-01T10:00:00.000")
{
    return Json{{"id", id}, {"role_id", "r1"}, {"role_name", "Role"}, {"role_avatar", nullptr}, {"content", "post"},
                {"timestamp", ts}, {"created_at", ts}, {"updated_at", nullptr}, {"related_chat_records", nullptr}};
}

qint64 rowsOf(DbService& db, const QString& id)
{
    qint64 n = 0;
    for (const char* t : {"moment_images", "moment_likes", "moment_comments"})
        n += db.database().queryInt(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE moment_id = ?").arg(t), {id});
    return n + db.database().queryInt("SELECT COUNT(*) FROM moments WHERE id = ?", {id});
}
}

TEST(DbMoments, CreateWithChildrenAndReadBack)
{
    DbService db;
    Json m = moment("m1");
    m["images"] = {"a.png", "b.png"};
    m["likes"] = {"Ann", "Ann"};
    m["comments"] = Json::array({{{"user", "Bob"}, {"content", "nice"}}});
    m["char"] = "ignored";
    db.createMoment(m);

    const QStringList log = ThinkingLog::logs();
    EXPECT_EQ(log.first(), "===== Start inserting database moment log =====");
    EXPECT_EQ(log.filter("✓ Like Ann insert success").size(), 2);
    EXPECT_TRUE(log.contains("Images: 2"));
    EXPECT_TRUE(log.contains("Related chat records: null"));
    EXPECT_TRUE(log.contains("✓ Image 2 insert success: b.png"));
    EXPECT_TRUE(log.contains("✓ Comment 1 insert success: Bob: nice"));
    EXPECT_EQ(log.last(), "✓ Database insert moment success");

    const Json list = db.getRoleMoments("r1", 20, 0);
    ASSERT_EQ(list.size(), 1u);
    const Json& got = list[0];
    EXPECT_EQ(got["images"], (Json{"a.png", "b.png"}));
    EXPECT_EQ(got["likes"], (Json{"Ann"}));
    ASSERT_EQ(got["comments"].size(), 1u);
    EXPECT_TRUE(got["comments"][0]["id"].is_number_integer());
    EXPECT_EQ(got["comments"][0]["user"], "Bob");
    EXPECT_EQ(got["isLiked"], false);
    EXPECT_FALSE(got["updated_at"].is_null()) << "a null updated_at is stored as now";
    std::vector<std::string> keys;
    for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "role_id", "role_name", "role_avatar", "content", "images", "timestamp", "likes",
                                              "comments", "isLiked", "created_at", "updated_at", "related_chat_records"}));
    EXPECT_EQ(db.getRoleMomentsCount("r1"), 1);
    EXPECT_EQ(db.getRoleMomentsCount("nobody"), 0);
}

TEST(DbMoments, MomentWithoutChildListsLogsSo)
{
    DbService db;
    Json m = moment("m1");
    m.erase("updated_at");
    db.createMoment(m);
    const QStringList log = ThinkingLog::logs();
    for (const char* line : {"No images to insert", "No likes to insert", "No comments to insert"}) EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(rowsOf(db, "m1"), 1);
}

TEST(DbMoments, LogIsInTheUiLanguage)
{
    UiLanguage::setChinese(true);
    DbService db;
    db.createMoment(moment("m1"));
    const QStringList log = ThinkingLog::logs();
    EXPECT_EQ(log.first(), QString::fromUtf8("===== 开始插入数据库动态 ====="));
    EXPECT_EQ(log.last(), QString::fromUtf8("✓ 数据库插入动态成功"));
}

TEST(DbMoments, FailuresUndoTheWholeMoment)
{
    DbService db;
    db.createMoment(moment("m1"));
    ThinkingLog::clear();

    Json dup = moment("m1");
    dup["content"] = "other";
    dup["images"] = {"x.png"};
    EXPECT_ANY_THROW(db.createMoment(dup));
    const QStringList log = ThinkingLog::logs();
    EXPECT_FALSE(log.filter("✗ Moment insert failed: ").isEmpty());
    EXPECT_FALSE(log.filter("✗ Database insert moment failed: ").isEmpty());
    EXPECT_FALSE(log.filter("Error stack: ").isEmpty());
    EXPECT_EQ(db.getRoleMoments("r1", 10, 0)[0]["content"], "post");
    EXPECT_EQ(db.database().queryInt("SELECT COUNT(*) FROM moment_images"), 0);

    struct Case {
        const char* name;
        Json change;
    };
    const Case cases[] = {
        {"missing role name", Json{{"role_name", nullptr}}},
        {"content not a text", Json{{"content", 5}}},
        {"image not a text", Json{{"images", Json::array({"ok.png", 3})}}},
        {"like not a text", Json{{"likes", Json::array({"Ann", Json::object()})}}},
        {"comment not a map", Json{{"comments", Json::array({"hi"})}}},
        {"comment without user", Json{{"comments", Json::array({{{"content", "no user"}}})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json m = moment("m2");
        m["images"] = {"first.png"};
        for (auto it = c.change.begin(); it != c.change.end(); ++it) m[it.key()] = it.value();
        EXPECT_ANY_THROW(db.createMoment(m));
        EXPECT_EQ(rowsOf(db, "m2"), 0);
    }
}

TEST(DbMoments, LikesFollowTheUiLanguage)
{
    DbService db;
    db.createMoment(moment("en", "2024-05-01T10:00:00.000"));
    db.createMoment(moment("zh", "2024-05-01T09:00:00.000"));
    EXPECT_TRUE(db.toggleMomentLike("en", "ME"));
    EXPECT_TRUE(db.toggleMomentLike("zh", QString::fromUtf8("我")));
    Json list = db.getRoleMoments("r1", 10, 0);
    EXPECT_EQ(list[0]["isLiked"], true);
    EXPECT_EQ(list[1]["isLiked"], false);
    UiLanguage::setChinese(true);
    list = db.getRoleMoments("r1", 10, 0);
    EXPECT_EQ(list[0]["isLiked"], false);
    EXPECT_EQ(list[1]["isLiked"], true);

    EXPECT_TRUE(db.toggleMomentLike("x", "A"));
    EXPECT_FALSE(db.toggleMomentLike("x", "A"));
    EXPECT_EQ(db.database().queryInt("SELECT COUNT(*) FROM moment_likes WHERE moment_id = 'x'"), 0);
}

TEST(DbMoments, EditingCommentsContentAndImages)
{
    DbService db;
    Json m = moment("m1");
    m["images"] = {"a.png"};
    db.createMoment(m);
    db.database().execute("UPDATE moments SET updated_at = 'old'");
    db.addMomentComment("m1", "Ann", "first");
    db.addMomentComment("m1", "Bob", "second");
    Json c = db.getRoleMoments("r1", 1, 0)[0]["comments"];
    ASSERT_EQ(c.size(), 2u);
    db.updateMomentComment(c[0]["id"].get<qint64>(), "edited");
    db.deleteMomentComment(c[1]["id"].get<qint64>());
    db.updateMomentContent("m1", "new text");
    Json got = db.getRoleMoments("r1", 1, 0)[0];
    EXPECT_EQ(got["comments"].size(), 1u);
    EXPECT_EQ(got["comments"][0]["content"], "edited");
    EXPECT_EQ(got["content"], "new text");
    EXPECT_NE(got["updated_at"], "old");

    db.database().execute("UPDATE moments SET updated_at = 'old'");
    db.updateMomentImages("m1", {"z.png", "y.png"});
    EXPECT_EQ(db.getRoleMoments("r1", 1, 0)[0]["images"], (Json{"z.png", "y.png"}));
    db.database().execute("UPDATE moments SET updated_at = 'old'");
    db.updateMomentImages("m1", {});
    got = db.getRoleMoments("r1", 1, 0)[0];
    EXPECT_TRUE(got["images"].empty());
    EXPECT_NE(got["updated_at"], "old");
}

TEST(DbMoments, DeleteRemovesEveryRowAndPagingPastTheEndIsEmpty)
{
    DbService db;
    Json m = moment("m1");
    m["images"] = {"a.png"};
    m["likes"] = {"Ann"};
    m["comments"] = Json::array({{{"user", "Bob"}, {"content", "c"}}});
    db.createMoment(m);
    db.createMoment(moment("m2", "2024-04-01T00:00:00.000"));
    EXPECT_EQ(db.getRoleMoments("r1", 1, 1)[0]["id"], "m2");
    EXPECT_TRUE(db.getRoleMoments("r1", 10, 5).empty());
    db.deleteMoment("m1");
    EXPECT_EQ(rowsOf(db, "m1"), 0);
    EXPECT_EQ(db.getRoleMomentsCount("r1"), 1);
}

TEST(DbMoments, RelatedChatRecordsGiveStoredMessagesOnly)
{
    DbService db;
    const qint64 live = db.appendChatMessage("c", msg("user", "live one"));
    const qint64 gone = db.appendChatMessage("other", msg("user", "deleted one"));
    db.deleteChatMessage("other", gone);
    Json m = moment("m1");
    m["related_chat_records"] = Json::array({std::to_string(gone), "99999", live}).dump();
    db.createMoment(m);
    EXPECT_EQ(contents(db.getRelatedChatRecords("m1")), (QStringList{"deleted one", "live one"}));

    db.createMoment(moment("none"));
    EXPECT_TRUE(db.getRelatedChatRecords("none").empty());
    EXPECT_TRUE(db.getRelatedChatRecords("missing").empty());
    db.database().execute("UPDATE moments SET related_chat_records = '{bad' WHERE id = 'none'");
    EXPECT_TRUE(db.getRelatedChatRecords("none").empty());
}
