#include "core/common/AppPaths.h"
#include "core/discovery/CardResourceImporter.h"
#include "core/store/StorageService.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace {
struct Fixture : ::testing::Test {
    FakeHttpServer hub;
    StorageService storage;
    std::vector<std::pair<CardResourceImporter::Notice, QString>> notices;
    CardResourceImporter importer{storage, [this](CardResourceImporter::Notice n, const QString& t) { notices.emplace_back(n, t); }};

    Json res(const std::string& name, const std::string& path) { return Json{{"name", name}, {"path", ss(hub.url(qs(path)))}}; }
    QStringList texts() const
    {
        QStringList out;
        for (const auto& n : notices) out << n.second;
        return out;
    }
};
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}

TEST(CardResources, SelectionKeepsListOrderAndSharedNames)
{
    const Json list = Json::array({Json{{"name", "a"}, {"path", "1"}}, Json{{"name", "b"}, {"path", "2"}}, Json{{"name", "a"}, {"path", "3"}}});
    const Json picked = CardResourceImporter::selectedResources(list, {"a"});
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[1]["path"], "3");
    EXPECT_EQ(CardResourceImporter::storyAddresses(Json::array({Json{{"name", "s"}, {"path", "https://x/s.json"}}})),
              QStringList{"https://x/s.json"});
    EXPECT_THROW(CardResourceImporter::storyAddresses(Json::array({Json{{"name", "s"}}})), std::exception);
}

TEST_F(Fixture, EventBooksGetSafeTextIdsAndTheirNames)
{
    hub.reply("GET", "/no-id.json", FakeResponse{200, "application/json", R"({"meta":{"description":"d"},"events":[]})"});
    hub.reply("GET", "/numeric.json", FakeResponse{200, "application/json", R"({"id":42,"events":[]})"});
    hub.reply("GET", "/escape.json", FakeResponse{200, "application/json", R"({"id":"../x","meta":{"name":"Kept"},"events":[]})"});
    runTask(importer.importEventBooks(Json::array({res("First", "/no-id.json"), res("Second", "/numeric.json"), res("Third", "/escape.json")})));
    const Json books = storage.getEventBooks();
    ASSERT_EQ(books.size(), 3u) << texts().join('\n').toStdString();
    QStringList names, ids;
    for (const Json& b : books) {
        names << jsonString(b["meta"], "name");
        ids << jsonString(b, "id");
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"First", "Kept", "Second"}));
    EXPECT_TRUE(ids.contains("42")) << "a numeric id keeps its value as text";
    for (const QString& id : ids) EXPECT_FALSE(id.contains('/'));
    EXPECT_TRUE(QFile::exists(StorageService::getEventBooksDirectory() + "/42.json"));
    EXPECT_EQ(texts().last(), "Successfully imported event book: Third");
}

TEST_F(Fixture, AFailedTransferEndsTheImportAndA204SkipsOne)
{
    hub.reply("GET", "/a.txt", FakeResponse{200, "text/plain", "alpha"});
    hub.reply("GET", "/b.txt", FakeResponse{204, "text/plain", ""});
    hub.reply("GET", "/c.txt", FakeResponse{200, "text/plain", "gamma"});
    runTask(importer.importKnowledgeBases(Json::array({res("My Book (second)", "/a.txt"), res("B", "/b.txt"), res("C", "/c.txt")})));
    const QString dir = StorageService::getVectorBookDirectory();
    EXPECT_EQ(readAll(dir + "/My_Book_second.txt"), "alpha");
    EXPECT_EQ(readAll(dir + "/C.txt"), "gamma") << "a 204 skips only its own book";
    EXPECT_TRUE(texts().contains("Download knowledge book failed: B"));

    hub.reply("GET", "/missing.txt", FakeResponse{404, "text/plain", "gone"});
    notices.clear();
    runTask(importer.importKnowledgeBases(Json::array({res("X", "/missing.txt"), res("C", "/c.txt")})));
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(texts().last().startsWith("Knowledge book import failed: ")) << texts().last().toStdString();
    EXPECT_EQ(hub.requests().back().path, "/missing.txt") << "the import stopped there";
}

TEST_F(Fixture, ReplacingAKnowledgeBookDropsItsOldEmbeddings)
{
    hub.reply("GET", "/k.json", FakeResponse{200, "application/json", "{ \"a\" : [1, 2] }"});
    const QString dir = StorageService::getVectorBookDirectory();
    QDir().mkpath(dir);
    QFile old(dir + "/K.txt");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QFile vectors(storage.vectorFilePath("K.txt"));
    ASSERT_TRUE(vectors.open(QIODevice::WriteOnly));
    vectors.write("[]");
    vectors.close();
    runTask(importer.importKnowledgeBases(Json::array({res("K", "/k.json")})));
    EXPECT_EQ(readAll(dir + "/K.txt"), R"({"a":[1,2]})") << "JSON is stored compact";
    EXPECT_FALSE(QFile::exists(storage.vectorFilePath("K.txt")));
}

TEST_F(Fixture, PromptFilesOfBothFormsGetDefaultsAndFreshIds)
{
    storage.saveInjectedPrompts(Json::array({Json{{"id", "taken"}, {"name", "mine"}, {"content", "keep"}}}));
    hub.reply("GET", "/list.json", FakeResponse{200, "application/json",
                                               R"({"prompts":[{"name":"a","content":"1"},{"name":"b","content":"2"},{"id":"taken","name":"c","content":"3"}]})"});
    hub.reply("GET", "/single.txt", FakeResponse{200, "text/plain", R"({"content":"solo","group":"g","depth":4})"});
    hub.reply("GET", "/404.json", FakeResponse{404, "application/json", "{}"});
    hub.reply("GET", "/never.json", FakeResponse{200, "application/json", R"({"content":"x"})"});
    runTask(importer.importPromptInjections(
        Json::array({res("L", "/list.json"), res("Solo", "/single.txt"), res("Gone", "/404.json"), res("Never", "/never.json")})));
    const Json stored = storage.getInjectedPrompts();
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[0]["content"], "keep");
    QSet<QString> ids;
    for (const Json& p : stored) ids.insert(jsonString(p, "id"));
    EXPECT_EQ(ids.size(), 5) << "the taken id got a new one";
    EXPECT_EQ(stored[1]["role"], "system");
    EXPECT_EQ(stored[1]["position"], "relative");
    EXPECT_EQ(stored[1]["depth"], 1);
    EXPECT_EQ(stored[1]["enableStatus"], "global");
    EXPECT_EQ(stored[4]["name"], "Solo");
    EXPECT_EQ(stored[4]["depth"], 4);
    EXPECT_FALSE(stored[4].contains("group"));
    EXPECT_TRUE(texts().last().startsWith("Prompt injection import failed: "));
    for (const auto& r : hub.requests()) EXPECT_NE(r.path, "/never.json");
}

TEST_F(Fixture, NothingSelectedWarnsAndFetchesNothing)
{
    runTask(importer.importEventBooks(Json::array()));
    runTask(importer.importKnowledgeBases(Json::array()));
    runTask(importer.importPromptInjections(Json::array()));
    EXPECT_EQ(texts(), (QStringList{"No event book selected", "No knowledge book selected", "No prompt injection selected"}));
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(Fixture, TheCardPictureIsSavedUnderItsDecodedNameAndLocalPathsAreNeverRead)
{
    hub.reply("GET", "/cards/My Card.png", FakeResponse{200, "image/png", "PNGDATA"});
    const Json record{{"name", "Anna"}, {"filePath", "cards/My%20Card.png"}, {"imageUrl", ss(hub.url("/cards/My%20Card.png"))}};
    const QString path = runTask(importer.downloadCardPicture(record));
    EXPECT_EQ(path, AppPaths::tempDir() + "/My Card.png");
    EXPECT_EQ(readAll(path), "PNGDATA");

    const Json local{{"name", "x"}, {"filePath", "file:///etc/passwd"}, {"imageUrl", ""}};
    EXPECT_EQ(CardResourceImporter::pictureAddress(local), "");
    EXPECT_THROW(runTask(importer.downloadCardPicture(local)), std::exception);
    const Json inlined{{"name", "Inline"}, {"filePath", "data:image/png;base64,QUJD"}, {"imageUrl", ""}};
    EXPECT_EQ(readAll(runTask(importer.downloadCardPicture(inlined))), "ABC");
}
