/*
 * Runs one scenario of damage and recovery over a table of stores. kinds() gives each store's
 * path, a valid sample and callbacks that read it, write it next and drop what is held in memory;
 * kDamages gives the ways to spoil the sample, and the first test goes through every pair.
 * Leftover copies and pending notices are cleared before each read, and the clock is fixed so that
 * the name of a set-aside file is known in full. The list in StoreNotices is shared by all stores,
 * so a notice left by one round would be counted in the next. The second test covers undamaged
 * files and names that collide.
 */
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/livepage/LivePageTempFile.h"
#include "core/memory/MemoryService.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/store/DraftStore.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreNotices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Every file the application reads whole and writes back: one that cannot be read (damaged from
// outside: the application's own writes are whole) is set aside under a name that says so,
// the user's alone, and told of; it is never written over, and the next start finds nothing to
// tell again.

namespace {
// A file that cannot be opened reads as empty, so an equality check against damaged bytes fails
// for a missing file as well.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the folder first, since a store may not have written there yet. The wider permissions
// set at the end matter: they let the later check for 0600 show that setting a file aside narrows
// them.
void put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
    // As another program may leave it: readable by others.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// Returns bare names, not paths, so callers join them with the folder again. The pattern begins
// with the whole file name, which keeps copies of a neighbouring file out of the count.
QStringList setAsideBeside(const QString& path)
{
    const QFileInfo file(path);
    return file.dir().entryList({file.fileName() + ".unreadable-*"}, QDir::Files | QDir::Hidden);
}

// The ways a file is damaged from outside.
struct Damage {
    const char* name;
    bool otherShape; // the file holds JSON of another shape instead
    // Takes the bytes by value, so the sample in the table stays whole for the next damage.
    std::function<QByteArray(QByteArray)> apply;
};
// The first two leave text that no longer parses: {"a":1,"b":2} loses its closing brace or becomes
// {"a":1"b":2}. The second needs a sample with at least one comma. For the third, apply is not
// called; the kind's own otherShape is used.
const Damage kDamages[] = {
    {"last byte cut", false, [](QByteArray b) { return b.chopped(1); }},
    {"a comma removed", false, [](QByteArray b) { return b.remove(b.lastIndexOf(','), 1); }},
    {"JSON of another shape", true, [](QByteArray b) { return b; }},
};

// One kind of file: where it lies, what the application wrote there, how it reads it, how it
// writes it next, and how a new start forgets what it held.
struct Kind {
    const char* name;
    // A function, so the path is worked out when the test asks for it and not when the table is
    // built.
    std::function<QString()> path;
    QByteArray written;
    QByteArray otherShape; // JSON, but not of the shape this file holds
    std::function<void()> read;
    std::function<void()> writeNext;
    // Reloads the store for preferences, drafts and the moments log; the other rows leave it
    // empty.
    std::function<void()> newStart;
};

// The lambdas outlive this call, so they capture chat by value; a reference would dangle once the
// table is returned.
std::vector<Kind> kinds()
{
    const QString chat = QStringLiteral("chat-1");
    return {
        {"preferences", [] { return Preferences::instance().filePath(); },
         R"({"role_configs":"[{\"id\":\"r1\",\"name\":\"Aria\"}]","has_accepted_privacy":true})", "[true]",
         [] { Preferences::instance().contains("has_accepted_privacy"); },
         [] { ASSERT_TRUE(Preferences::instance().setBool("has_accepted_privacy", true)); },
         [] { Preferences::instance().reload(); }},
        {"drafts", [] { return DraftStore::filePath(); }, R"({"c1":"half a sentence","c2":"another"})", R"(["half a sentence"])",
         [] { StorageService().getDraftMessage("c1"); },
         [] {
             // The test looks at the file straight after this, so the draft has to be on disk by
             // then; flush() reports whether it is.
             StorageService().saveDraftMessage("c1", "typed again");
             ASSERT_TRUE(DraftStore::instance().flush());
         },
         [] { DraftStore::instance().reload(); }},
        {"memories", [chat] { return MemoryService::memoryFilePath(chat); },
         R"([{"content":"likes tea","enabled":true,"order":0},{"content":"lives by the sea","enabled":true,"order":1}])",
         R"({"content":"likes tea"})",
         [chat] { MemoryService().getMemories(chat); }, [chat] { MemoryService().saveMemory(chat, {"new fact"}, false); }, [] {}},
        {"event book", [] { return AppPaths::documentsDir() + "/eventbooks/book-1.json"; },
         R"({"id":"book-1","meta":{"name":"Book","author":"","author_link":"","desp":""},"events":[]})", "[1]",
         [] { StorageService().getEventBooks(); },
         [] {
             // The id matches the name of the damaged file, book-1.json, so this write is meant
             // for the same path.
             Json book{{"id", "book-1"}, {"name", "Written again"}};
             StorageService().saveEventBook(book);
         },
         [] {}},
        {"story", [] { return AppPaths::documentsDir() + "/stories/story-1.json"; }, R"({"meta":{"name":"Tale","author":"Me"},"lines":[]})", R"({"meta":"Tale"})",
         [] { StorageService().getStoryConfigs(); },
         [] { StorageService().addStoryConfig(Json{{"id", "story-1"}, {"content", R"({"meta":{"name":"New"}})"}}); }, [] {}},
        {"archived topic", [chat] { return AppPaths::documentsDir() + "/chats/" + chat + "/history/1700000000000.json"; },
         R"({"id":"1700000000000","chat_id":"chat-1","title":"Old","created_at":"2024-01-01T10:00:00.000","message_count":0,"messages":[]})",
         "[1]",
         [chat] { StorageService().getChatHistories(chat); },
         [chat] { StorageService().saveChatHistory(chat, Json::array(), "New"); }, [] {}},
        {"recycle bin entry", [] { return AppPaths::documentsDir() + "/recycle_bin/role_1.json"; },
         R"({"type":"role","id":"r9","name":"Gone","deleted_at":"2024-01-01T10:00:00.000"})", R"(["role"])",
         [] { RecycleBinService::instance().getDeletedRoles(); },
         [] { RecycleBinService::instance().moveRoleToRecycleBin(Json{{"id", "r2"}, {"name", "Bo"}}); }, [] {}},
        {"LivePage data", [chat] { return *LivePageTempFile::pathFor(chat, "notes"); }, R"({"count":3,"items":["a","b"]})", "[3]",
         [chat] { LivePageTempFile::loadFromTempFile(chat, "notes"); },
         [chat] { LivePageTempFile::saveToTempFile(chat, "notes", Json{{"count", 1}}); }, [] {}},
        {"moments log", [] { return MomentsAutoLog::logFilePath(); }, R"(["2024-01-01 10:00:00  started","2024-01-01 11:00:00  ran"])",
         R"({"lines":1})",
         [] { MomentsAutoLog::latest(); }, [] { MomentsAutoLog::log("next line"); }, [] { MomentsAutoLog::reload(); }},
    };
}
}

TEST(SetAside, EveryWholeFileThatCannotBeReadIsKeptToldOfAndNeverWrittenOver)
{
    PathUtils::init();
    // This time gives the suffix 20240501-134502 expected below. It stays fixed for all rounds, so
    // every copy is made in the same second.
    Clock::setNow([] { return QDateTime(QDate(2024, 5, 1), QTime(13, 45, 2)); });
    for (const Kind& kind : kinds()) {
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(std::string(kind.name) + ", " + damage.name);
            const QString path = kind.path();
            // Without this, the copy from the previous damage would still be there: the count
            // would be two, and the new copy would get a numbered name.
            for (const QString& old : setAsideBeside(path)) QFile::remove(QFileInfo(path).dir().filePath(old));
            // Drops what the last round left in memory, so that the store does not answer from
            // there.
            kind.newStart();
            const QByteArray damaged = damage.otherShape ? kind.otherShape : damage.apply(kind.written);
            // Guards the table itself: a damage that changed nothing would make the checks below
            // meaningless.
            ASSERT_NE(damaged, kind.written);
            put(path, damaged);
            // Empties the list, so that the count below covers this round alone.
            StoreNotices::takeSetAside();

            // The read meets the damage first, and the write then follows on the same store.
            // Together they may leave one copy and one notice, not two.
            kind.read();
            kind.writeNext();

            const QStringList aside = setAsideBeside(path);
            ASSERT_EQ(aside.size(), 1) << "kept once, under a name that says why";
            const QString kept = QFileInfo(path).dir().filePath(aside[0]);
            EXPECT_EQ(aside[0], QFileInfo(path).fileName() + ".unreadable-20240501-134502");
            EXPECT_EQ(bytesOf(kept), damaged) << "kept as it was";
            struct stat st {};
            // Compares the whole mode. put() left the file at 0644, so 0600 shows that the
            // permissions were changed along with the name.
            ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's alone";
            EXPECT_NE(bytesOf(path), damaged) << "the next write made a new file";
            const QList<StoreNotices::SetAside> told = StoreNotices::takeSetAside();
            ASSERT_EQ(told.size(), 1) << "the user is told once";
            EXPECT_EQ(told[0].original, path);
            EXPECT_EQ(told[0].aside, kept);

            // The next start reads what the application wrote and tells nothing.
            kind.newStart();
            // Reads the file written by writeNext, not the damaged one; a notice here would mean
            // that the store cannot read its own output or reports the kept copy again.
            kind.read();
            EXPECT_TRUE(StoreNotices::takeSetAside().isEmpty());
            EXPECT_EQ(setAsideBeside(path).size(), 1);
            EXPECT_EQ(bytesOf(kept), damaged);
        }
    }
    // The clock is shared by the whole program, so the pinned time is taken away for the tests
    // that follow.
    Clock::setNow({});
}

// A file that is read whole and holds what it should is never taken for a damaged one, whatever
// its name looks like; nor is one set aside twice under the same name.
TEST(SetAside, AReadableFileStaysAndKeptFilesNeverReplaceEachOther)
{
    PathUtils::init();
    Clock::setNow([] { return QDateTime(QDate(2024, 5, 1), QTime(13, 45, 2)); });
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const QString path = kind.path();
        kind.newStart();
        put(path, kind.written);
        // Also proves that each sample is valid to its store. If one were not, the first test
        // would see it set aside even without the damage.
        kind.read();
        EXPECT_TRUE(setAsideBeside(path).isEmpty());
        EXPECT_TRUE(StoreNotices::takeSetAside().isEmpty());
    }
    const QString path = AppPaths::documentsDir() + "/damaged.json";
    QStringList kept;
    // Three files with one name in one second: the first copy gets the plain suffix, the next ones
    // -2 and -3.
    for (const char* text : {"{one", "{two", "{three"}) {
        put(path, text);
        kept << StoreFiles::setAside(path);
    }
    EXPECT_EQ(kept, (QStringList{path + ".unreadable-20240501-134502", path + ".unreadable-20240501-134502-2",
                                 path + ".unreadable-20240501-134502-3"}));
    // The names alone would not show a copy written over another, so the contents are compared
    // too.
    EXPECT_EQ(bytesOf(kept[0]), "{one");
    EXPECT_EQ(bytesOf(kept[2]), "{three");
    // Setting aside moves the file and leaves nothing behind, which is why a further call has
    // nothing to move and gives an empty path.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(StoreFiles::setAside(path), QString()) << "nothing to move";
    Clock::setNow({});
}
