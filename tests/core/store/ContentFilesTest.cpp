/*
 * Covers the content that StorageService keeps as files under the documents folder: stories, event
 * books, knowledge books with their vector files, and chat history snapshots. Knowledge book
 * groups and the selection are kept in Preferences instead, so some tests look in both places.
 * Tests plant files directly when they need old or broken ones, and fix the clock where ids and
 * times come from it. The last test turns to StoreFiles itself, whose writes go through a
 * temporary copy that is renamed into place.
 */
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QString docs() { return AppPaths::documentsDir(); }

// Writes the bytes as given and past the store, so a test can plant content the store would not
// write itself. Missing folders are made first.
void put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed assertion returns from this helper only. The calling test carries on and is still
    // marked as failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A missing file and an empty one both give an empty result, so tests that care about the
// difference use QFileInfo::exists.
QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Time stands still at this value until the next call, so ids and times derived from the clock can
// be predicted.
void fixClock(qint64 ms)
{
    Clock::setNow([ms] { return QDateTime::fromMSecsSinceEpoch(ms); });
}
}

TEST(StoryFiles, SummariesFromStoredDocuments)
{
    StorageService s;
    EXPECT_TRUE(s.getStoryConfigs().empty());
    put(docs() + "/stories/a.json", R"({"title":"Top","author":"Ann"})");
    put(docs() + "/stories/b.json", R"({"meta":{"name":"Meta name","detail":"D"},"title":"Top"})");
    // This story is skipped because its meta is not an object, the next one because it is broken
    // JSON, and e.txt because of its extension. Of the five files, a and b remain.
    put(docs() + "/stories/c.json", R"({"meta":"not an object"})");
    put(docs() + "/stories/d.json", "{broken");
    put(docs() + "/stories/e.txt", "{}");
    const auto list = s.getStoryConfigs();
    ASSERT_EQ(list.size(), 2);
    // Without a meta object the fields come from the top level and missing ones are "". The
    // content is the file's text as it stands.
    EXPECT_EQ(list[0], (Json{{"id", "a"}, {"title", "Top"}, {"author", "Ann"}, {"description", ""}, {"content", R"({"title":"Top","author":"Ann"})"}}));
    // The name in meta wins over the title at the top level, and its detail becomes the
    // description.
    EXPECT_EQ(list[1]["title"], "Meta name");
    EXPECT_EQ(list[1]["author"], "");
    EXPECT_EQ(list[1]["description"], "D");
}

TEST(StoryFiles, WriteAndDelete)
{
    fixClock(1700000000000LL);
    StorageService s;
    // With neither an id nor content given, the id is the clock's milliseconds and the file holds
    // "{}".
    EXPECT_EQ(s.addStoryConfig(Json::object()), "1700000000000");
    EXPECT_EQ(get(docs() + "/stories/1700000000000.json"), "{}");
    s.addStoryConfig(Json{{"id", "s1"}, {"content", R"({"title":"T"})"}});
    EXPECT_EQ(get(docs() + "/stories/s1.json"), R"({"title":"T"})");
    s.deleteStoryConfig(Json{{"id", "s1"}});
    EXPECT_FALSE(QFileInfo::exists(docs() + "/stories/s1.json"));
    try {
        s.deleteStoryConfig(Json{{"title", "no id"}});
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "Story ID is null");
    }
}

TEST(StoryFiles, IdsThatLeaveTheFolderAreRefused)
{
    StorageService s;
    // This is the file that "../victim" would reach from the stories folder once ".json" is added.
    // It must survive both calls.
    put(docs() + "/victim.json", "keep");
    EXPECT_THROW(s.addStoryConfig(Json{{"id", "../victim"}, {"content", "x"}}), KivelError);
    EXPECT_THROW(s.deleteStoryConfig(Json{{"id", "../victim"}}), KivelError);
    EXPECT_EQ(get(docs() + "/victim.json"), "keep");
}

TEST(EventBookFiles, SaveNormalisesLegacyBooks)
{
    StorageService s;
    // An older book has its name at the top level. Saving moves it into meta, fills the other meta
    // fields with "" and adds an empty event list. The member extra is not carried into the file.
    Json book{{"id", "e1"}, {"name", "Quest"}, {"extra", 1}};
    s.saveEventBook(book);
    const Json stored = StoreFiles::readJson(docs() + "/eventbooks/e1.json");
    EXPECT_EQ(stored.dump(), R"({"id":"e1","meta":{"name":"Quest","author":"","author_link":"","desp":""},"events":[]})");
    EXPECT_EQ(book["meta"]["name"], "Quest") << "the caller's object is filled too";
    EXPECT_TRUE(book["events"].is_array());

    // Gaps in an existing meta are filled from the top level: name stays "N", author is taken from
    // outside, and the two fields found nowhere become "". The one event is kept.
    Json partial{{"id", "e2"}, {"author", "Top author"}, {"meta", {{"name", "N"}}}, {"events", {{{"n", 1}}}}};
    s.updateEventBook(partial);
    const Json p = StoreFiles::readJson(docs() + "/eventbooks/e2.json");
    EXPECT_EQ(p["meta"], (Json{{"name", "N"}, {"author", "Top author"}, {"author_link", ""}, {"desp", ""}}));
    EXPECT_EQ(p["events"].size(), 1u);

    // A book without any name gets a default one in the language of the UI.
    UiLanguage::setChinese(true);
    Json unnamed{{"id", "e3"}};
    s.saveEventBook(unnamed);
    EXPECT_EQ(unnamed["meta"]["name"], "未命名事件书");
}

TEST(EventBookFiles, FailedWritesRaise)
{
    StorageService s;
    const std::vector<Json> bad = {Json{{"name", "no id"}}, Json{{"id", 5}}};
    // Each book is copied for the call, since saving fills in the object it is given and the table
    // is const.
    for (Json b : bad) {
        try {
            s.saveEventBook(b);
            FAIL() << b.dump();
        } catch (const KivelError& e) {
            EXPECT_TRUE(e.message().startsWith("Save event book failed: ")) << e.message().toStdString();
        }
    }
    Json escaping{{"id", "../escape"}};
    s.saveEventBook(escaping); // an id that cannot name a file is replaced, see EventBookTest
    EXPECT_FALSE(QFileInfo::exists(docs() + "/escape.json"));
    EXPECT_NE(escaping["id"], "../escape");
}

TEST(EventBookFiles, ListingFillsLegacyMetaAndSkipsBadFiles)
{
    StorageService s;
    // Book a has no meta, so the listing builds one from its name and adds an empty event list.
    // Book b has a meta and keeps just the author, without the "" fields that saving would add.
    // The other two files are an array and broken JSON, and both are skipped.
    put(docs() + "/eventbooks/a.json", R"({"id":"a","name":"Legacy"})");
    put(docs() + "/eventbooks/b.json", R"({"id":"b","meta":{"author":"x"},"events":[1]})");
    put(docs() + "/eventbooks/c.json", "[]");
    put(docs() + "/eventbooks/d.json", "{{");
    const auto books = s.getEventBooks();
    ASSERT_EQ(books.size(), 2);
    EXPECT_EQ(books[0]["meta"]["name"], "Legacy");
    EXPECT_EQ(books[0]["events"], Json::array());
    EXPECT_EQ(books[1]["meta"], (Json{{"author", "x"}})) << "a stored meta is taken as it is";
    // Clearing removes the books but leaves the folder itself in place.
    s.clearEventBooks();
    EXPECT_TRUE(QFileInfo(docs() + "/eventbooks").isDir());
    EXPECT_TRUE(s.getEventBooks().empty());
}

TEST(KnowledgeBookFiles, ListingAndMetadata)
{
    fixClock(1700000000000LL);
    StorageService s;
    const QString src = testRootDir() + "/src";
    put(src + "/world.txt", "text book");
    put(src + "/lore.md", "# md");
    put(src + "/manual.pdf", "pdf");
    s.addKnowledgeBook(src + "/world.txt", QString("g1"));
    s.addKnowledgeBook(src + "/lore.md");
    // The PDF lies in the books' folder and still does not appear in the listing below, while the
    // vector file made by the next call does.
    put(docs() + "/vectorBook/manual.pdf", "pdf");
    s.saveVectorizedContent("world.txt", Json::array({Json{{"text", "chunk"}}}));

    EXPECT_EQ(s.getKnowledgeBooks(), (QStringList{"lore.md", "world.txt", "world.txt.vector.json"}));
    EXPECT_TRUE(s.isVectorized("world.txt"));
    EXPECT_FALSE(s.isVectorized("lore.md"));
    EXPECT_EQ(s.readVectorizedContent("world.txt")[0]["text"], "chunk");
    EXPECT_EQ(s.readKnowledgeBookContent("world.txt"), "text book");
    EXPECT_EQ(s.getFileSize("world.txt"), 9);
    // A missing book reads as empty text with size 0, not as an error.
    EXPECT_EQ(s.readKnowledgeBookContent("missing.txt"), "");
    EXPECT_EQ(s.getFileSize("missing.txt"), 0);

    const auto withMeta = s.getKnowledgeBooksWithMeta();
    ASSERT_EQ(withMeta.size(), 3);
    // The entries come in the same order as the plain listing: lore.md, then world.txt. The book
    // added without a group has "".
    EXPECT_EQ(withMeta[1]["fileName"], "world.txt");
    EXPECT_EQ(withMeta[1]["group"], "g1");
    EXPECT_EQ(withMeta[0]["group"], "");

    // Five seconds later, an update without a group keeps "g1" and makes the two times differ.
    fixClock(1700000005000LL);
    s.updateKnowledgeBookMeta("world.txt", std::nullopt);
    const Json meta = parseJsonOr(Preferences::instance().string("knowledge_books_meta"));
    EXPECT_EQ(meta["world.txt"]["group"], "g1");
    EXPECT_NE(meta["world.txt"]["createdAt"], meta["world.txt"]["updatedAt"]);

    // A metadata entry that is not an object counts as none, so the group is empty and the listing
    // goes on.
    Preferences::instance().setString("knowledge_books_meta", R"({"world.txt":"not an object"})");
    EXPECT_EQ(s.getKnowledgeBooksWithMeta()[1]["group"], "");
}

TEST(KnowledgeBookFiles, DeletionRenameAndVectorErrors)
{
    StorageService s;
    put(docs() + "/vectorBook/a.txt", "a");
    put(docs() + "/vectorBook/b.txt", "b");
    s.updateKnowledgeBookMeta("a.txt", QString("g"));
    s.saveVectorizedContent("a.txt", Json::array());
    s.saveVectorizedContent("b.txt", Json::array());

    // With true as the second argument the vector file outlives the book. The book's metadata
    // entry goes in either case checked here.
    s.deleteKnowledgeBook("a.txt", true);
    EXPECT_FALSE(QFileInfo::exists(docs() + "/vectorBook/a.txt"));
    EXPECT_TRUE(QFileInfo::exists(docs() + "/vectorBook/a.txt.vector.json"));
    EXPECT_FALSE(parseJsonOr(Preferences::instance().string("knowledge_books_meta")).contains("a.txt"));

    // The names passed are those of books, but the files renamed are their vector files:
    // a.txt.vector.json becomes c.txt.vector.json.
    s.renameVectorizedFile("a.txt", "c.txt");
    EXPECT_FALSE(QFileInfo::exists(docs() + "/vectorBook/a.txt.vector.json"));
    EXPECT_TRUE(QFileInfo::exists(docs() + "/vectorBook/c.txt.vector.json"));

    // Deleting through the list takes the vector file along with the book, so the read below finds
    // none.
    s.deleteKnowledgeBooks({"b.txt"});
    EXPECT_FALSE(QFileInfo::exists(docs() + "/vectorBook/b.txt.vector.json"));

    try {
        s.readVectorizedContent("b.txt");
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "Failed to read vectorized content: Vector file not found");
    }
    // A missing name reads as empty, but one that leads out of the folder raises, for reading as
    // well as for deleting.
    EXPECT_THROW(s.readKnowledgeBookContent("../../config/preferences.json"), KivelError);
    EXPECT_THROW(s.deleteKnowledgeBook("../x.txt"), KivelError);
}

TEST(KnowledgeBookFiles, Selection)
{
    StorageService s;
    EXPECT_TRUE(s.getSelectedKnowledgeBooks().isEmpty());
    // Toggling twice brings the selection back to where it was, here to empty.
    s.toggleKnowledgeBookSelection("x");
    s.toggleKnowledgeBookSelection("x");
    EXPECT_TRUE(s.getSelectedKnowledgeBooks().isEmpty());
    s.saveSelectedKnowledgeBooks({"a", "b"});
    // Taking a out leaves b, and toggling it again appends it at the end. The order becomes b, a,
    // not the saved a, b.
    s.toggleKnowledgeBookSelection("a");
    EXPECT_EQ(s.toggleKnowledgeBookSelection("a"), (QStringList{"b", "a"}));
    EXPECT_EQ(Preferences::instance().string("selected_knowledge_books"), R"(["b","a"])");
}

TEST(ChatHistoryFiles, SnapshotsSaveListRetitleDelete)
{
    StorageService s;
    fixClock(1700000000000LL);
    const QList<Json> msgs = {Json{{"id", "1"}, {"role", "user"}, {"content", "hi"}}};
    const QString first = s.saveChatHistory("c1", msgs, "Topic A");
    // The clock has not moved since the first snapshot. The id is also the file's name, so an
    // equal one would overwrite that snapshot.
    const QString same = s.saveChatHistory("c1", msgs, "Same millisecond");
    EXPECT_NE(first, same);
    fixClock(1700000100000LL);
    const QString second = s.saveChatHistory("c1", {}, "Topic B");

    const Json snap = StoreFiles::readJson(docs() + "/chats/c1/history/" + first + ".json");
    QStringList keys;
    // Collects the keys in the order they stand in the file, since the layout of a snapshot is
    // checked along with its content.
    for (auto it = snap.begin(); it != snap.end(); ++it) keys << qs(it.key());
    EXPECT_EQ(keys, (QStringList{"id", "chat_id", "title", "created_at", "message_count", "messages"}));
    EXPECT_EQ(snap["message_count"], 1);

    put(docs() + "/chats/c1/history/bad.json", "{");
    // Valid JSON, but its creation time is not a time, so it is skipped like the broken file
    // before it.
    put(docs() + "/chats/c1/history/notime.json", R"({"id":"x","created_at":"soon"})");
    auto list = s.getChatHistories("c1");
    ASSERT_EQ(list.size(), 3) << "unreadable snapshots are skipped, not the whole list";
    // The newest comes first: this snapshot was made 100 seconds after the other two.
    EXPECT_EQ(jsonString(list[0], "id"), second);

    // Retitling rewrites the stored snapshot, and the messages must come through unchanged.
    s.updateChatHistoryTitle("c1", first, "Renamed");
    const auto renamed = s.getChatHistory("c1", first);
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ((*renamed)["title"], "Renamed");
    EXPECT_EQ((*renamed)["messages"], snap["messages"]);
    // Looking up an unknown snapshot gives nothing, whereas retitling one raises.
    EXPECT_FALSE(s.getChatHistory("c1", "404").has_value());
    try {
        s.updateChatHistoryTitle("c1", "404", "x");
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "History record not found");
    }

    s.deleteChatHistory("c1", first);
    EXPECT_FALSE(s.getChatHistory("c1", first).has_value());
    s.clearAllChatHistories("c1");
    EXPECT_TRUE(QFileInfo(docs() + "/chats/c1/history").isDir());
    EXPECT_TRUE(s.getChatHistories("c1").empty());
    // A chat without any history is no error, but a chat id that leads out of the folder is.
    EXPECT_NO_THROW(s.clearAllChatHistories("no-such-chat"));
    EXPECT_THROW(s.saveChatHistory("../../x", msgs, "t"), KivelError);
}

TEST(StoreFiles, AWriteLeavesNoCopyAndTheNextStartRemovesOnlyCopiesOfEndedRuns)
{
    const QString dir = docs() + "/copies";
    // Starts from an empty folder, because the checks below compare its exact contents.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    StoreFiles::writeFile(dir + "/a.json", "{\"a\":1}");
    StoreFiles::writeFile(dir + "/a.json", "{\"a\":2}");
    EXPECT_EQ(get(dir + "/a.json"), "{\"a\":2}");
    // The mask keeps the user, group and other bits and drops Qt's separate owner bits. What
    // remains must be read and write for the user, with nothing for group or others.
    EXPECT_EQ(int(QFileInfo(dir + "/a.json").permissions() & 0x0777), int(QFileDevice::ReadUser | QFileDevice::WriteUser)) << "the owner's alone";
    // Hidden files are listed too, so a leftover copy whose name starts with a dot would show as
    // well.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"});
    // A write that cannot be renamed into place (a folder stands there) fails and leaves no copy.
    QDir().mkpath(dir + "/folder.json");
    EXPECT_THROW(StoreFiles::writeFile(dir + "/folder.json", "x"), KivelError);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"});

    // A process that has ended.
    const pid_t child = ::fork();
    // _exit ends the child at once, without running the exit handlers or flushing the buffers it
    // inherited from the test process.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for, so its number no longer belongs to a running process. The
    // test's own number stands for a writer that still runs.
    const QString gone = QString::number(child), alive = QString::number(QCoreApplication::applicationPid());
    // A copy is known by its whole name: the marker, the number of an ended process and a tail of
    // six characters, in subfolders too. The kept names each miss one part: the process still
    // runs, "short" has five characters, or the marker is absent.
    const QStringList removed = {"a.json.kivel-copy-" + gone + "-Ab12Cd", "roles/r.json.kivel-copy-" + gone + "-XyZ123"};
    const QStringList kept = {"a.json.kivel-copy-" + alive + "-Ab12Cd", // its writer still runs
                              "b.json.kivel-copy-" + gone + "-short", "c.json.Ab12Cd", "notes.txt"};
    for (const QString& name : removed + kept) put(dir + "/" + name, "user data");
    EXPECT_EQ(StoreFiles::removeWriteCopiesOfEndedRuns(dir), 2);
    for (const QString& name : removed) EXPECT_FALSE(QFileInfo::exists(dir + "/" + name)) << name.toStdString();
    for (const QString& name : kept) EXPECT_TRUE(QFileInfo::exists(dir + "/" + name)) << name.toStdString();
    // Removing the leftover copies of a.json must not touch a.json itself, which still holds the
    // second write.
    EXPECT_EQ(get(dir + "/a.json"), "{\"a\":2}");
}
