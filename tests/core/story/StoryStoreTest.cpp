#include "StoryTestSupport.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/store/StoryFiles.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace storytest;

namespace {
void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList ids(const std::vector<StoryEntry>& list)
{
    QStringList out;
    for (const auto& e : list) out << jsonString(*e, "id");
    return out;
}

StoryStore::DuplicateAsker answer(std::optional<bool> a, QStringList* asked = nullptr)
{
    return [a, asked](QString stored, QString incoming) -> QCoro::Task<std::optional<bool>> {
        if (asked) *asked << stored + QStringLiteral(" | ") + incoming;
        co_return a;
    };
}
} // namespace

TEST(StoryStore, ListsNumericIdsNewestFirstAndOtherIdsLast)
{
    const QString dir = StoryFiles::directory();
    put(dir + "/1700000000000.json", R"({"meta":{"name":"old"}})");
    put(dir + "/1800000000000_0042.json", R"({"meta":{"name":"dup"}})");
    put(dir + "/1750000000000.json", R"({"meta":{"name":"mid"}})");
    put(dir + "/list.json", "[1,2]");
    QDir().mkpath(dir + "/folder.json");
    EXPECT_EQ(ids(StoryStore::list()), (QStringList{"1750000000000", "1700000000000", "1800000000000_0042"}));
}

TEST(StoryStore, ListingStripsOnlyTheFinalJsonSuffix)
{
    put(StoryFiles::directory() + "/a.jsonb.json", R"({"meta":{}})");
    EXPECT_EQ(ids(StoryStore::list()), QStringList{"a.jsonb"});
}

TEST(StoryStore, IdsThatCannotNameAStoryFileAreRefusedBeforeAnythingIsWritten)
{
    for (const QString& id : {QStringLiteral("a.json"), QStringLiteral("x.json.bak"), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                             QStringLiteral("a") + QChar(0) + QStringLiteral("b")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_THROW(StoryStore::save(Json{{"id", ss(id)}, {"content", "{}"}}), KivelError);
        EXPECT_THROW(StoryStore::remove(id), KivelError);
    }
    EXPECT_TRUE(QDir(StoryFiles::directory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(StoryStore, ImportTakesTheIdFromMetaThenTopLevelThenTheClock)
{
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1900000000000LL); });
    struct Case { Json doc; QString id; };
    const std::vector<Case> cases = {
        {Json{{"meta", {{"id", 42}, {"name", "n"}}}, {"id", "top"}}, "42"},
        {Json{{"meta", {{"name", "n"}}}, {"id", "top"}}, "top"},
        {Json{{"title", "no ids"}}, "1900000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runTask(StoryStore::importDocument(c.doc, answer(true))), StoryStore::ImportOutcome::imported);
        EXPECT_EQ(storedDoc(c.id), c.doc) << c.id.toStdString();
    }
}

TEST(StoryStore, OverwriteKeepsTheStoredReadingPositionAndNewIdLeavesTheOldStory)
{
    storedEntry(story(10, 7), "100");
    Json incoming = story(2);
    incoming["meta"]["name"] = "Newer";
    incoming["extra"] = "kept";
    QStringList asked;
    EXPECT_EQ(runTask(StoryStore::importDocument(incoming, answer(true, &asked))), StoryStore::ImportOutcome::overwritten);
    EXPECT_EQ(asked, QStringList{"Night Train | Newer"});
    Json stored = storedDoc("100");
    EXPECT_EQ(stored["last_read_index"], 7);
    EXPECT_EQ(stored["talks"].size(), 2u);
    EXPECT_EQ(stored["extra"], "kept");

    EXPECT_EQ(runTask(StoryStore::importDocument(incoming, answer(false))), StoryStore::ImportOutcome::importedAsNew);
    const auto list = StoryStore::list();
    ASSERT_EQ(list.size(), 2u);
    const QString fresh = jsonString(*list[1], "id");
    EXPECT_TRUE(QRegularExpression("^\\d{13}_\\d{4}$").match(fresh).hasMatch()) << fresh.toStdString();
    EXPECT_EQ(storedDoc(fresh)["meta"]["id"], "100"); // the document keeps its own id
    EXPECT_EQ(storedDoc("100")["last_read_index"], 7);
}

TEST(StoryStore, CancelledDuplicateAndBrokenDocumentsStoreNothing)
{
    storedEntry(story(3, 1), "100");
    EXPECT_EQ(runTask(StoryStore::importDocument(story(9), answer(std::nullopt))), StoryStore::ImportOutcome::cancelled);
    EXPECT_EQ(storedDoc("100")["talks"].size(), 3u);
    EXPECT_THROW(runTask(StoryStore::importDocument(Json::array({1}), answer(true))), KivelError);
    EXPECT_THROW(runTask(StoryStore::importDocument(Json{{"meta", "text"}}, answer(true))), KivelError);
    EXPECT_EQ(StoryStore::list().size(), 1u);
}

TEST(StoryStore, CreatedStoryHasItsKeysInOrderAndUnknownForABlankAuthor)
{
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000123LL); });
    StoryStore::NewStory s;
    s.title = "  Tale ";
    s.author = "   ";
    s.description = " About ";
    s.prompt = "  ";
    s.roles = Json::array({Json{{"id", "r2"}, {"name", "B"}, {"avatar", "rel://b.png"}, {"desp", "bd"}},
                           Json{{"id", "r1"}, {"name", "A"}}});
    const Json entry = StoryStore::createStory(s);
    EXPECT_EQ(entry["id"], "1700000000123");
    EXPECT_EQ(entry["author"], "");
    const Json doc = storedDoc("1700000000123");
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"meta", "roles", "talks", "system_prompt", "created_at", "last_read_index"}));
    EXPECT_EQ(doc["meta"], (Json{{"title", "Tale"}, {"author", "Unknown"}, {"description", "About"}, {"name", "Tale"},
                                 {"detail", "About"}, {"id", "1700000000123"}}));
    EXPECT_EQ(doc["roles"][0], (Json{{"id", "r2"}, {"name", "B"}, {"base64", "rel://b.png"}, {"ismain", true}, {"isstar", nullptr},
                                     {"desp", "bd"}, {"personality", ""}}));
    EXPECT_EQ(doc["roles"][1]["ismain"], false);
    EXPECT_TRUE(doc["system_prompt"].is_null());
    // The next listing reads the author from the document.
    EXPECT_EQ((*StoryStore::list()[0])["author"], "Unknown");
}

TEST(StoryStore, FetchAcceptsOnlyJsonObjectsServedAsJsonOverHttp)
{
    FakeHttpServer server;
    FakeResponse ok;
    ok.contentType = "application/vnd.story+json; charset=utf-8";
    ok.body = R"({"meta":{"name":"web"}})";
    server.reply("GET", "/ok", ok);
    FakeResponse plain = ok;
    plain.contentType = "text/plain";
    server.reply("GET", "/plain", plain);
    FakeResponse list;
    list.body = "[1]";
    server.reply("GET", "/list", list);
    FakeResponse missing;
    missing.status = 404;
    server.reply("GET", "/missing", missing);
    FakeResponse big;
    big.body = std::string(5000, ' ') + "{}";
    server.reply("GET", "/big", big);

    EXPECT_EQ(runTask(StoryStore::fetchDocument(server.url("/ok")))["meta"]["name"], "web");
    for (const char* path : {"/plain", "/list", "/missing"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(runTask(StoryStore::fetchDocument(server.url(path))), KivelError);
    }
    EXPECT_THROW(runTask(StoryStore::fetchDocument(server.url("/big"), 1000)), KivelError);
    FakeResponse slow = ok;
    slow.delayMs = 3000;
    server.reply("GET", "/slow", slow);
    try {
        runTask(StoryStore::fetchDocument(server.url("/slow"), StoryStore::kMaxStoryBytes, 200));
        ADD_FAILURE() << "a silent address must time out";
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "The request timed out");
    }
    const size_t before = server.requestCount();
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/x.json", "javascript:alert(1)"})
        EXPECT_THROW(runTask(StoryStore::fetchDocument(QString::fromLatin1(address))), KivelError) << address;
    EXPECT_EQ(server.requestCount(), before);
}
