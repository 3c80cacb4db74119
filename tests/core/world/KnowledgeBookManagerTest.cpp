/*
 * Runs KnowledgeBookManager on real files in the documents directory and checks the results on
 * disk and through StorageService. A book's vectors lie beside it in a file with ".vector.json"
 * added to its name, while the selection and the roles refer to the book by name, so renaming,
 * rewriting or deleting a book has to keep all of these in step. Edits go through planEdit, which
 * compares, and then applyEdit, which writes. Vectorizing talks to a local fake HTTP server. The
 * last tests cover KnowledgeVectorFile, the encoder and decoder of the vector format.
 */
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/memory/VectorizationService.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/world/KnowledgeBookManager.h"
#include "core/world/KnowledgeVectorFile.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"
#include "support/TestEnvironment.h"
#include "WorldTestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
// Worked out on each call, so it follows the documents directory that AppPaths reports at that
// moment.
QString dir() { return AppPaths::documentsDir() + "/vectorBook"; }
QString book(const QString& name) { return dir() + "/" + name; }
bool exists(const QString& name) { return QFileInfo::exists(book(name)); }

// Vectors [index, length of the text] for every input, as an embeddings endpoint answers.
FakeResponse embeddings(const RecordedRequest& r)
{
    const Json body = Json::parse(r.body);
    Json data = Json::array();
    // The first number is the position within this request plus 0.5, so it starts again at 0.5 in
    // every batch and shows where a batch began. The second counts UTF-8 bytes, not characters.
    for (size_t i = 0; i < body["input"].size(); ++i)
        data.push_back(Json{{"index", i}, {"embedding", Json::array({double(i) + 0.5, double(body["input"][i].get<std::string>().size())})}});
    return FakeResponse{200, "application/json", Json{{"data", data}}.dump()};
}

// Sets up two books, of which only "lore.txt" has a group and vectors, together with a selection
// and three roles that refer to books by name.
struct Fixture {
    // Must stay above the manager: members are initialised in the order of their declaration, and
    // the manager is built from this one.
    StorageService s;
    KnowledgeBookManager m{s};
    Fixture()
    {
        putFile(book("lore.txt"), "Old text of the lore.");
        putFile(book("notes.json"), "{\"a\":1}");
        s.updateKnowledgeBookMeta("lore.txt", QString("world"));
        s.saveVectorizedContent("lore.txt", Json::array({Json{{"content", "old"}, {"embeddings", {1.0, 2.0}}}}));
        // "other.txt" has no file. It is there to show that operations on "lore.txt" leave other
        // names in the selection alone.
        s.saveSelectedKnowledgeBooks({"lore.txt", "other.txt"});
        // Roles keep their books as one comma-separated text. The first has a space after the
        // comma, the second does not use "lore.txt", and the third has an empty name and no books.
        s.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Mira"}, {"enabled_knowledge_books", "lore.txt, notes.json"}},
                                       Json{{"id", "r2"}, {"enabled_knowledge_books", "other.txt"}},
                                       Json{{"id", "r3"}, {"name", ""}, {"enabled_knowledge_books", ""}}}));
        m.start();
        // Comes last, as the files and their groups must exist before they can be listed.
        m.loadBooks();
    }
    Json roles() { return s.getRoleConfigs(); }
};
}

TEST(KnowledgeBookManager, FileNamesFromTypedTitles)
{
    struct Case {
        const char* typed;
        const char* keep;
        const char* name;
    };
    // Spaces become underscores, and ".txt" is added unless the name ends in ".txt" or ".md" or
    // equals the name to keep. Slashes are replaced before leading dots are dropped:
    // "../../escape" turns into ".._.._escape", then "_.._escape", then "_.._escape.txt".
    const std::vector<Case> cases = {
        {"My Book", "", "My_Book.txt"},
        {"notes.md", "", "notes.md"},
        {"data.json", "", "data.json.txt"},
        {"data.json", "data.json", "data.json"}, // the edited book's own name stays
        // Titles that sanitise to nothing but their ending still name a visible file.
        {"   ", "", "unnamed_file.txt"},
        {"???", "", "unnamed_file.txt"},
        {"😀", "", "unnamed_file.txt"},
        {".md", "", "unnamed_file.md"},
        {".hidden.md", "", "hidden.md"},
        {"../../escape", "", "_.._escape.txt"}, // not the hidden ".._.._escape.txt"
        {"世界观 设定", "", "世界观_设定.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(KnowledgeBookManager::bookFileName(c.typed, c.keep), c.name) << c.typed;
}

// A book made from a title of signs alone, or a picked file whose name starts with a dot,
// lands under a visible name, is listed under it and reads back.
TEST(KnowledgeBookManager, BooksWithoutANameGetAVisibleOne)
{
    Fixture f;
    const QString made = f.m.createBook(KnowledgeBookManager::bookFileName("!!!"), "typed text", "g");
    EXPECT_EQ(made, "unnamed_file.txt");
    const QString picked = testRootDir() + "/picked/.txt";
    putFile(picked, "picked text");
    // Lands on the same name as the book created above and replaces it, which is why "picked text"
    // is read back at the end.
    EXPECT_EQ(f.m.addPickedFile(picked, QString()), "unnamed_file.txt");
    putFile(testRootDir() + "/picked/.lore.md", "dotted");
    EXPECT_EQ(f.m.addPickedFile(testRootDir() + "/picked/.lore.md", QString()), "lore.md");
    // Without QDir::Hidden, entryList would skip names that start with a dot on Unix systems, and
    // the loop could not find what it looks for.
    for (const QString& name : QDir(dir()).entryList(QDir::Files | QDir::Hidden)) EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    EXPECT_TRUE(f.s.getKnowledgeBooks().contains("unnamed_file.txt"));
    EXPECT_EQ(f.s.readKnowledgeBookContent("unnamed_file.txt"), "picked text");
    EXPECT_EQ(f.s.readKnowledgeBookContent("lore.md"), "dotted");
}

TEST(KnowledgeBookManager, ListingGroupsAndFilter)
{
    Fixture f;
    // The directory holds three files: the two books and the vectors of "lore.txt".
    EXPECT_EQ(f.m.books().size(), 2u) << "the embedding file is no book";
    // "All" comes first and is not a stored group; "notes.json" has no group and so adds no entry.
    EXPECT_EQ(f.m.groups(), (QStringList{"All", "world"}));
    f.m.selectGroup("world");
    ASSERT_EQ(f.m.filteredBooks().size(), 1u);
    EXPECT_EQ(f.m.filteredBooks()[0]["fileName"], "lore.txt");
    // Takes the only book out of the selected group; the reload then has to notice that the group
    // is gone.
    f.s.updateKnowledgeBookMeta("lore.txt", QString(""));
    f.m.loadBooks();
    EXPECT_EQ(f.m.selectedGroup(), "All") << "a group no book has any more falls back";
}

TEST(KnowledgeBookManager, ReplacingABooksTextDropsItsVectors)
{
    Fixture f;
    // Has the name of an existing book but lies in another directory, so adding it replaces that
    // book's text.
    const QString picked = testRootDir() + "/lore.txt";
    putFile(picked, "New text from a file.");
    f.m.addPickedFile(picked, "");
    EXPECT_EQ(StoreFiles::readText(book("lore.txt")), "New text from a file.");
    EXPECT_FALSE(f.s.isVectorized("lore.txt")) << "vectors of the replaced text are never searched";

    // Gives "notes.json" a vector file first, so that creating a book over it has something to
    // drop.
    f.s.saveVectorizedContent("notes.json", Json::array());
    f.m.createBook("notes.json", "typed over", "g");
    EXPECT_FALSE(f.s.isVectorized("notes.json"));
    EXPECT_EQ(f.m.groupOf("notes.json"), "g");

    // Refused because the ending belongs to vector files: such a book would be taken for the
    // vectors of a book named "x".
    putFile(testRootDir() + "/x.vector.json", "[]");
    EXPECT_THROW(f.m.addPickedFile(testRootDir() + "/x.vector.json", ""), KivelError);
}

TEST(KnowledgeBookManager, EditPlans)
{
    Fixture f;
    struct Case {
        const char* name;
        const char* title;
        const char* text;
        const char* group;
        bool nothing, nameChanged, textChanged, groupChanged;
    };
    // Each row changes at most one thing about "lore.txt". The title goes through the same naming
    // rules as a new book, so "Lore 2" counts as a rename to "Lore_2.txt".
    const std::vector<Case> cases = {
        {"untouched", "lore.txt", "Old text of the lore.", "world", true, false, false, false},
        {"group only", "lore.txt", "Old text of the lore.", "history", false, false, false, true},
        {"rename", "Lore 2", "Old text of the lore.", "world", false, true, false, false},
        {"text", "lore.txt", "New", "world", false, false, true, false},
    };
    for (const Case& c : cases) {
        // All rows share one fixture, which works because planning only compares and changes
        // nothing on disk.
        const auto p = f.m.planEdit("lore.txt", c.title, c.text, c.group);
        EXPECT_EQ(p.nothingChanged(), c.nothing) << c.name;
        EXPECT_EQ(p.nameChanged, c.nameChanged) << c.name;
        EXPECT_EQ(p.textChanged, c.textChanged) << c.name;
        EXPECT_EQ(p.groupChanged, c.groupChanged) << c.name;
        EXPECT_TRUE(p.wasVectorized) << c.name;
    }
    const auto json = f.m.planEdit("notes.json", "notes.json", "{\"a\":1}", "");
    EXPECT_TRUE(json.nothingChanged()) << "a .json book keeps its name when its title is untouched";
    EXPECT_THROW(f.m.planEdit("../x.txt", "x", "", ""), KivelError) << "only listed names are opened";
}

TEST(KnowledgeBookManager, RenameMovesVectorsSelectionAndRoles)
{
    Fixture f;
    const auto p = f.m.planEdit("lore.txt", "Lore 2", "Old text of the lore.", "world");
    f.m.applyEdit(p, "Old text of the lore.", "world");
    EXPECT_FALSE(exists("lore.txt"));
    EXPECT_EQ(StoreFiles::readText(book("Lore_2.txt")), "Old text of the lore.");
    // The text is unchanged, so the vectors still fit it and move along with the book instead of
    // being made again.
    EXPECT_TRUE(f.s.isVectorized("Lore_2.txt"));
    EXPECT_FALSE(exists("lore.txt.vector.json"));
    // The new name takes the old one's place in the list; the order stays as it was.
    EXPECT_EQ(f.s.getSelectedKnowledgeBooks(), (QStringList{"Lore_2.txt", "other.txt"}));
    // A changed list is joined again with bare commas, so the space after the comma in the fixture
    // is gone.
    EXPECT_EQ(f.roles()[0]["enabled_knowledge_books"], "Lore_2.txt,notes.json");
    EXPECT_EQ(f.roles()[1]["enabled_knowledge_books"], "other.txt") << "roles that do not use it keep their text";
    EXPECT_EQ(f.m.groupOf("Lore_2.txt"), "world");
}

TEST(KnowledgeBookManager, TextEditDropsVectorsAndRenamesEverywhere)
{
    Fixture f;
    f.s.saveVectorizedContent("target.txt", Json::array()); // left behind by an older book of that name
    const auto p = f.m.planEdit("lore.txt", "target.txt", "Rewritten.", "world");
    // Name and text change together. The old vectors describe the old text and must not move to
    // the new name, and those already lying under that name must go too.
    f.m.applyEdit(p, "Rewritten.", "world");
    EXPECT_FALSE(exists("lore.txt"));
    EXPECT_FALSE(f.s.isVectorized("lore.txt"));
    EXPECT_FALSE(f.s.isVectorized("target.txt")) << "no stale vectors under the new name either";
    EXPECT_EQ(StoreFiles::readText(book("target.txt")), "Rewritten.");
    EXPECT_EQ(f.s.getSelectedKnowledgeBooks().first(), "target.txt");
    EXPECT_EQ(f.roles()[0]["enabled_knowledge_books"], "target.txt,notes.json");
}

TEST(KnowledgeBookManager, AFailedEditKeepsTheOldBook)
{
    Fixture f;
    // mkpath makes "blocked.txt" itself a folder with something inside, so no file can be written
    // under that name.
    QDir().mkpath(book("blocked.txt") + "/inner"); // a folder where the new file should go
    f.m.loadBooks();
    const auto p = f.m.planEdit("lore.txt", "blocked.txt", "Rewritten.", "world");
    // The new file has to be written before anything of the old book is removed or renamed. In the
    // other order, this failure would lose the text, the vectors or the entry in the selection.
    EXPECT_THROW(f.m.applyEdit(p, "Rewritten.", "world"), KivelError);
    EXPECT_EQ(StoreFiles::readText(book("lore.txt")), "Old text of the lore.");
    EXPECT_TRUE(f.s.isVectorized("lore.txt"));
    EXPECT_EQ(f.s.getSelectedKnowledgeBooks().first(), "lore.txt");
}

TEST(KnowledgeBookManager, DeleteTakesBooksOutOfTheSelectionAndRolesOnRequest)
{
    Fixture f;
    const Json using_ = f.m.rolesUsing({"lore.txt"});
    ASSERT_EQ(using_.size(), 1u);
    EXPECT_EQ(KnowledgeBookManager::roleName(using_[0]), "Mira");
    // The display name falls back in steps: the role's name, then its id, then "Unknown".
    EXPECT_EQ(KnowledgeBookManager::roleName(f.roles()[1]), "r2");
    EXPECT_EQ(KnowledgeBookManager::roleName(Json::object()), "Unknown");
    // Roles are cleaned by a call of their own, so a caller can ask first which roles use the
    // book. The selection and the book's metadata are handled by deleteBooks.
    f.m.removeFromRoles({"lore.txt"});
    EXPECT_EQ(f.roles()[0]["enabled_knowledge_books"], "notes.json");
    f.m.deleteBooks({"lore.txt"});
    EXPECT_FALSE(exists("lore.txt"));
    EXPECT_FALSE(exists("lore.txt.vector.json"));
    EXPECT_EQ(f.s.getSelectedKnowledgeBooks(), QStringList{"other.txt"});
    EXPECT_FALSE(parseJsonOr(Preferences::instance().string("knowledge_books_meta")).contains("lore.txt"));
    // The name climbs out of the book directory, so it must be refused before any file is removed.
    EXPECT_THROW(f.m.deleteBooks({"../../config/preferences.json"}), KivelError);
}

TEST(KnowledgeBookManager, VectorizeWritesTheFileOnlyAfterEveryVector)
{
    Fixture f;
    FakeHttpServer server;
    server.on("POST", "/v1/embeddings", embeddings);
    // isActive is the text "true", not a JSON boolean.
    Json config{{"isActive", "true"}, {"apiKey", "sk-main"}, {"apiBaseUrl", ss(server.url("/v1"))}, {"embeddingModel", "emb"}};
    f.s.saveApiConfigs(Json::array({config}));
    // The fixture has already called start, but before any API configuration was saved, so it is
    // called again here.
    f.m.start();
    QString text;
    // Each round adds a section, a separator, some white space and another separator. Splitting
    // gives a blank piece after every section, and only the 12 sections may become chunks.
    for (int i = 0; i < 12; ++i) text += QString("Section %1 text.").arg(i) + "===[Kivel]===" + " \n ===[Kivel]===";
    putFile(book("lore.txt"), text.toUtf8());
    int announced = -1;
    const auto result = runTask(f.m.vectorize("lore.txt", [&](int n) { announced = n; }));
    EXPECT_EQ(result.chunks, 12) << "blank pieces between separators give no chunk";
    EXPECT_EQ(announced, 12);
    EXPECT_TRUE(result.separator);
    // Twelve chunks take two requests, the first with ten texts and the second with two.
    EXPECT_EQ(server.requestCount(), 2u);
    const Json stored = f.s.readVectorizedContent("lore.txt");
    ASSERT_EQ(stored.size(), 12u);
    EXPECT_EQ(stored[11]["content"], "Section 11 text.");
    // The vectors must be joined in the order of the chunks. Chunk 11 is the second text of the
    // second request, so the fake server answers 1 + 0.5 = 1.5, and "Section 11 text." is 16 bytes
    // long.
    EXPECT_EQ(stored[11]["embeddings"], Json::array({1.5, 16.0}));

    // A failing batch leaves the previous file in place.
    server.reply("POST", "/v1/embeddings", FakeResponse{500, "application/json", R"({"error":"down"})"});
    // The new text would give a single chunk, so the 12 entries read afterwards can only be those
    // of the earlier run.
    putFile(book("lore.txt"), "Something else entirely.");
    EXPECT_THROW(runTask(f.m.vectorize("lore.txt")), std::exception);
    EXPECT_EQ(f.s.readVectorizedContent("lore.txt").size(), 12u);
}

TEST(KnowledgeBookManager, AnEmptyBookVectorisesToAnEmptyFileWithoutRequests)
{
    Fixture f;
    FakeHttpServer server;
    f.s.saveApiConfigs(Json::array({Json{{"isActive", "true"}, {"apiBaseUrl", ss(server.url("/v1"))}, {"embeddingModel", "emb"}}}));
    f.m.start();
    // Nothing but a separator and white space, so there is no text to send.
    putFile(book("notes.json"), " ===[Kivel]=== \n");
    const auto result = runTask(f.m.vectorize("notes.json"));
    EXPECT_EQ(result.chunks, 0);
    EXPECT_EQ(server.requestCount(), 0u);
    // The file is written even without chunks.
    EXPECT_EQ(StoreFiles::readText(book("notes.json.vector.json")), "[]");
}

TEST(KnowledgeBookManager, TheMainKeyGoesOnlyToTheMainHost)
{
    FakeHttpServer server;
    server.on("POST", "/v1/embeddings", embeddings);
    const QString here = server.url("/v1");
    const QString mainOnSameHost = server.url("/chat/v1"); // the account's address, the embeddings' host
    struct Case {
        const char* name;
        Json config;
        // An empty text means that the request must carry no Authorization header.
        const char* authorization;
    };
    // A key of the embeddings' own is used first. The main key stands in for it only if both
    // addresses share scheme, host and port; a different path, such as "/chat/v1" against "/v1",
    // does not matter. Without an address for embeddings, the main one is used.
    const std::vector<Case> cases = {
        {"address and key fall back", Json{{"apiKey", "sk-main"}, {"apiBaseUrl", ss(here)}}, "Bearer sk-main"},
        {"own key", Json{{"apiKey", "sk-main"}, {"apiBaseUrl", "https://main.example/v1"}, {"embeddingApiUrl", ss(here)}, {"embeddingApiKey", "sk-emb"}},
         "Bearer sk-emb"},
        {"separate host, no key of its own", Json{{"apiKey", "sk-main"}, {"apiBaseUrl", "https://main.example/v1"}, {"embeddingApiUrl", ss(here)}}, ""},
        {"same host", Json{{"apiKey", "sk-main"}, {"apiBaseUrl", ss(mainOnSameHost)}, {"embeddingApiUrl", ss(here)}}, "Bearer sk-main"},
        // The origin is the scheme's too: the main key never goes out unencrypted to its host.
        {"same host and port, another scheme",
         Json{{"apiKey", "sk-main"}, {"apiBaseUrl", ss(QStringLiteral("https://127.0.0.1:%1/v1").arg(server.port()))}, {"embeddingApiUrl", ss(here)}},
         ""},
    };
    for (const Case& c : cases) {
        // Keeps the count below at one request per case, as all cases share the server.
        server.clearRequests();
        Json config = c.config;
        config["embeddingModel"] = "emb";
        runTask(VectorizationService::fromConfig(config).getEmbeddings({"one"}));
        ASSERT_EQ(server.requestCount(), 1u) << c.name;
        EXPECT_EQ(server.lastRequest().header("Authorization"), c.authorization) << c.name;
        // Without a key, no Authorization header at all.
        EXPECT_EQ(server.lastRequest().headers.count("Authorization"), *c.authorization ? 1u : 0u) << c.name;
    }
}

TEST(KnowledgeBookManager, VectorPreview)
{
    Fixture f;
    Json chunks = Json::array();
    // Every size lies above a limit of the preview: 25 chunks against 10 shown, 60 characters
    // against 50, and 4 numbers against 3.
    for (int i = 0; i < 25; ++i)
        chunks.push_back(Json{{"content", ss(QString(60, QChar('a' + i % 26)))}, {"embeddings", {0.1, 0.2, 0.3, 0.4}}});
    f.s.saveVectorizedContent("lore.txt", chunks);
    const auto p = f.m.vectorPreview("lore.txt");
    EXPECT_EQ(p.title, "Vector content preview - lore.txt (total 25 segments)");
    const Json body = Json::parse(p.body.toStdString());
    ASSERT_EQ(body.size(), 10u);
    EXPECT_EQ(body[0]["content"], ss(QString(50, 'a') + "..."));
    // The cut is marked by a text element inside the array, so the shortened preview is still
    // valid JSON.
    EXPECT_EQ(body[0]["embeddings"], Json::parse(R"([0.1,0.2,0.3,"..."])"));
    EXPECT_TRUE(p.body.contains("\n  {")) << "indented by two spaces";
    // "notes.json" has no vectors in the fixture, and a preview without them is an error, not an
    // empty text.
    EXPECT_THROW(f.m.vectorPreview("notes.json"), KivelError);
}

TEST(KnowledgeVectorFile, RoundTripsThroughAJsonLibrary)
{
    // Covers characters that JSON must escape, text beyond ASCII including one that takes a
    // surrogate pair in a QString, and an empty text.
    const QStringList contents{"plain", "quote \" and \\ and \n newline", "中文 ☃ 😀", ""};
    // Includes the smallest normal float and one close to the largest, where a number written with
    // too few digits would not read back the same.
    const std::vector<std::vector<float>> vectors{{0.1f, -2.5f, 1e-7f}, {3.0f, 0.0f, -0.0f}, {1.17549435e-38f, 3.4e38f, 7.0f}, {1, 2, 3}};
    const QByteArray text = KnowledgeVectorFile::encode(contents, vectors);
    const Json parsed = Json::parse(text.toStdString());
    ASSERT_EQ(parsed.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(qs(parsed[i]["content"].get<std::string>()), contents[qsizetype(i)]);
        // Compared exactly and not within a tolerance: encode has to write enough digits for each
        // float to come back unchanged.
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(parsed[i]["embeddings"][k].get<float>(), vectors[i][k]) << i << "," << k;
    }
    // Numbers are written in their short form, 0.1 and not 0.100000001, without spaces and with
    // the content before the embeddings.
    EXPECT_TRUE(text.startsWith(R"([{"content":"plain","embeddings":[0.1,-2.5,1e-07]})")) << text.left(80).toStdString();

    const auto d = KnowledgeVectorFile::decode(text);
    ASSERT_EQ(d.size(), 4);
    EXPECT_EQ(d.dims, 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.contents[size_t(i)], contents[i]);
        // The matrix is one flat array, row after row: chunk 2, number 1 lies at 2 * 3 + 1 = 7.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(d.matrix[size_t(i * 3 + k)], vectors[size_t(i)][size_t(k)]);
    }
}

TEST(KnowledgeVectorFile, ReadsWhatOthersWriteAndRefusesWhatIsNotTheFormat)
{
    struct Case {
        const char* text;
        int chunks; // -1: refused
        const char* firstContent;
    };
    // Spaces, another key order, escapes and unknown keys are accepted. The "]" inside a string of
    // the extra value must not end the array early. Refused are vectors of unequal length, missing
    // or non-numeric embeddings, an outer value that is not an array, text after the end and an
    // array left open.
    const std::vector<Case> cases = {
        {"[]", 0, ""},
        {" [ { \"embeddings\" : [ 1 , 2.5e0 ] , \"content\" : \"x\\u00e9\\ud83d\\ude00\" , \"extra\": {\"a\":[1,{\"b\":\"]\"}]} } ] ", 1, "xé😀"},
        {R"([{"content":"a","embeddings":[1,2]},{"content":"b","embeddings":[3,4]}])", 2, "a"},
        {R"([{"content":"a","embeddings":[1,2]},{"content":"b","embeddings":[3]}])", -1, ""},
        {R"([{"content":"a"}])", -1, ""},
        {R"([{"content":"a","embeddings":[1,"x"]}])", -1, ""},
        {R"({"content":"a"})", -1, ""},
        {R"([{"content":"a","embeddings":[1]}] trailing)", -1, ""},
        {R"([{"content":"a","embeddings":[1]})", -1, ""},
    };
    for (const Case& c : cases) {
        try {
            const auto d = KnowledgeVectorFile::decode(QByteArray(c.text));
            // Also catches a row that should have been refused: its expected count is -1, which no
            // decoded size can equal.
            EXPECT_EQ(d.size(), c.chunks) << c.text;
            // The row with an empty array has no first content to compare.
            if (d.size() > 0) { EXPECT_EQ(d.contents[0], QString::fromUtf8(c.firstContent)) << c.text; }
        } catch (const KivelError& e) {
            EXPECT_EQ(c.chunks, -1) << c.text << ": " << e.message().toStdString();
        }
    }
}
