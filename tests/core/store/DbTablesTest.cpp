#include "DbTestUtil.h"

#include "core/common/Clock.h"

TEST(DbNotebook, EntriesPerChatCategoryAndKey)
{
    DbService db;
    Clock::setNow([] { return QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::LocalTime); });
    db.setKvData("c", "b", "k", "one");
    const Json first = db.getKvDataByKey("c", "b", "k");
    Clock::setNow([] { return QDateTime(QDate(2024, 1, 2), QTime(10, 0), Qt::LocalTime); });
    db.setKvData("c", "b", "k", "two");
    const Json second = db.getKvDataByKey("c", "b", "k");
    EXPECT_EQ(second["value"], "two");
    EXPECT_NE(second["id"], first["id"]);
    EXPECT_EQ(second["created_at"], "2024-01-02T10:00:00.000");
    EXPECT_EQ(second["updated_at"], "2024-01-02T10:00:00.000");

    db.setKvData("c", "a", "k", "other category");
    db.setKvData("c", "b", "j", "x");
    db.setKvData("d", "b", "k", "other chat");
    EXPECT_EQ(db.getAllKvData("c").size(), 3u);
    EXPECT_EQ(db.getKvDataCategories("c"), (QStringList{"a", "b"}));
    EXPECT_TRUE(db.getKvDataCategories("none").isEmpty());
    const Json byCat = db.getKvDataByCategory("c", "b");
    ASSERT_EQ(byCat.size(), 2u);
    EXPECT_EQ(byCat[0]["key"], "j");
    EXPECT_TRUE(db.getKvDataByKey("c", "zz", "k").is_null());

    EXPECT_FALSE(db.deleteKvDataByKey("c", "b", "missing"));
    EXPECT_TRUE(db.deleteKvDataByKey("c", "a", "k"));
    db.setKvData("e", "cat", "1", "v");
    db.setKvData("e", "cat", "2", "v");
    db.setKvData("e", "cat", "3", "v");
    EXPECT_EQ(db.deleteKvDataByCategory("e", "cat"), 3);
    EXPECT_EQ(db.deleteKvDataByCategory("e", "cat"), 0);
}

TEST(DbMcpServers, InsertReplaceUpdateDelete)
{
    DbService db;
    Json s{{"id", "s1"}, {"name", "One"}, {"url", "http://a"}, {"headers", nullptr}, {"is_active", 1},
           {"created_at", "2024-01-01T00:00:00.000"}, {"updated_at", "2024-01-01T00:00:00.000"}};
    db.insertMcpServer(s);
    Json s2 = s;
    s2["id"] = "s2";
    s2["created_at"] = "2024-02-01T00:00:00.000";
    s2["headers"] = Json{{"Authorization", "Bearer x"}};
    db.insertMcpServer(s2);
    s["name"] = "Replaced";
    db.insertMcpServer(s);
    Json all = db.getAllMcpServers();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["id"], "s2");
    EXPECT_EQ(Json::parse(all[0]["headers"].get<std::string>())["Authorization"], "Bearer x");
    EXPECT_EQ(all[1]["name"], "Replaced");

    db.updateMcpServer("s1", Json{{"is_active", 0}, {"name", "Off"}});
    db.updateMcpServer("ghost", Json{{"name", "nobody"}});
    db.deleteMcpServer("ghost");
    all = db.getAllMcpServers();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["is_active"], 0);
    EXPECT_EQ(all[1]["name"], "Off");
    db.deleteMcpServer("s2");
    EXPECT_EQ(db.getAllMcpServers().size(), 1u);

    Json noName = s;
    noName["id"] = "s3";
    noName.erase("name");
    EXPECT_THROW(db.insertMcpServer(noName), SqliteError) << "NOT NULL column without a value";
}

TEST(DbMcpServers, ColumnNamesFromKeysAreLimitedToTheTable)
{
    DbService db;
    db.insertMcpServer(Json{{"id", "s1"}, {"name", "n"}, {"url", "u"}, {"created_at", "t"}, {"updated_at", "t"}});
    const char* hostile[] = {"name\" = 'x', \"url", "id) VALUES ('a'); DROP TABLE chats; --", "unknown"};
    for (const char* key : hostile) {
        SCOPED_TRACE(key);
        EXPECT_THROW(db.insertMcpServer(Json{{"id", "s2"}, {"name", "n"}, {"url", "u"}, {"created_at", "t"}, {"updated_at", "t"}, {key, "v"}}),
                     KivelError);
        EXPECT_THROW(db.updateMcpServer("s1", Json{{key, "v"}}), KivelError);
        EXPECT_THROW(db.saveLivePage(Json{{"id", "p"}, {key, "v"}}), KivelError);
    }
    EXPECT_TRUE(DbService::tableExists(db.database(), "chats"));
    const Json all = db.getAllMcpServers();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["name"], "n");
    EXPECT_TRUE(db.getLivePages().empty());
}

TEST(DbLivePages, SaveLookUpSlugsAndDelete)
{
    DbService db;
    Json p{{"id", "p1"}, {"name", "Page"}, {"slug", "page"}, {"icon", nullptr}, {"show_icon", 1}, {"html_code", "<b>1</b>"},
           {"data_define", nullptr}, {"data_demo", nullptr}, {"note", nullptr}, {"created_at", 1000}, {"updated_at", 1000}};
    db.saveLivePage(p);
    Json q = p;
    q["id"] = "p2";
    q["slug"] = "second";
    q["updated_at"] = 3000;
    db.saveLivePage(q);
    p["html_code"] = "<b>2</b>";
    p["updated_at"] = 2000;
    db.saveLivePage(p);

    const Json pages = db.getLivePages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]["id"], "p2");
    EXPECT_EQ(pages[1]["html_code"], "<b>2</b>");
    EXPECT_EQ(pages[1]["created_at"], 1000);
    EXPECT_EQ(db.getLivePageBySlug("second")["id"], "p2");
    EXPECT_TRUE(db.getLivePageById("nope").is_null());
    EXPECT_TRUE(db.getLivePageBySlug("nope").is_null());

    EXPECT_TRUE(db.livePageSlugExists("page"));
    EXPECT_FALSE(db.livePageSlugExists("page", QString("p1")));
    EXPECT_TRUE(db.livePageSlugExists("page", QString("p2")));
    EXPECT_FALSE(db.livePageSlugExists("free"));

    EXPECT_THROW(db.saveLivePage(Json{{"id", 7}}), KivelError);
    Json noHtml = q;
    noHtml["id"] = "p3";
    noHtml["slug"] = "third";
    noHtml.erase("html_code");
    EXPECT_THROW(db.saveLivePage(noHtml), SqliteError);

    db.deleteLivePage("p1");
    db.deleteLivePage("ghost");
    EXPECT_EQ(db.getLivePages().size(), 1u);
}
