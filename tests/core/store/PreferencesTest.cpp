#include "core/store/Preferences.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/store/PreferenceBatch.h"
#include "core/store/StorageService.h"
#include "core/store/StoreNotices.h"

#include "support/FileSizeLimit.h"
#include "support/ImmutableFile.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <future>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(Preferences, ValuesReadBackWithTheirTypeAfterReload)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("s", QString::fromUtf8("中文 text")));
    ASSERT_TRUE(p.setBool("b", true));
    ASSERT_TRUE(p.setInt("i", 1234567890123LL));
    ASSERT_TRUE(p.setDouble("d", 9.0));
    ASSERT_TRUE(p.setStringList("l", {"a", "b"}));
    p.reload();
    EXPECT_EQ(p.getString("s"), QString::fromUtf8("中文 text"));
    EXPECT_EQ(p.getBool("b"), true);
    EXPECT_EQ(p.getInt("i"), 1234567890123LL);
    EXPECT_EQ(p.getDouble("d"), 9.0);
    EXPECT_EQ(p.getInt("d"), std::nullopt) << "a double is not an int";
    EXPECT_EQ(p.getString("b"), std::nullopt) << "a bool is not a string";
    EXPECT_EQ(p.getUtf8("s"), std::string_view("中文 text")) << "the UTF-8 bytes of the text";
    EXPECT_EQ(p.getUtf8("b"), std::nullopt);
    EXPECT_EQ(p.getUtf8("absent"), std::nullopt);
    EXPECT_EQ(p.getStringList("l"), (QStringList{"a", "b"}));
    EXPECT_EQ(p.string("absent", "dflt"), "dflt");
}

TEST(Preferences, RemoveAndOwnerOnlyFile)
{
    auto& p = Preferences::instance();
    p.setString("k", "v");
    EXPECT_TRUE(p.contains("k"));
    EXPECT_TRUE(p.remove("k"));
    p.reload();
    EXPECT_FALSE(p.contains("k"));
    const auto perms = QFileInfo(p.filePath()).permissions();
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

TEST(Preferences, AWriteKeepsWhatAnotherProcessStoredMeanwhile)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("mine", "old"));
    ASSERT_TRUE(p.setString("shared", "before"));
    // Another process (a background check) replaces the file with its own values.
    auto replace = [&](const QByteArray& text) {
        const QString copy = p.filePath() + ".other";
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(p.filePath()).constData()), 0);
    };
    replace(R"({"mine":"old","shared":"after","theirs":1})");
    ASSERT_TRUE(p.setString("mine", "new"));
    EXPECT_EQ(p.getString("shared"), "after") << "the other process's change is not put back";
    EXPECT_EQ(p.getInt("theirs"), 1);
    p.reload();
    EXPECT_EQ(p.getString("mine"), "new");
    EXPECT_EQ(p.getString("shared"), "after");
    EXPECT_EQ(p.getInt("theirs"), 1);

    // A replacement that cannot be read does not cost this process its values, and is kept.
    replace("{half");
    EXPECT_EQ(p.getString("mine"), "new");
    const QStringList kept = QFileInfo(p.filePath()).dir().entryList({"preferences.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << "set aside as soon as it is seen";
    ASSERT_TRUE(p.setBool("flag", true));
    p.reload();
    EXPECT_EQ(p.getString("mine"), "new");
    EXPECT_EQ(p.getBool("flag"), true);
    QFile aside(QFileInfo(p.filePath()).dir().filePath(kept[0]));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "{half");
}

// A write that cannot reach the file says why, once for the user and in the failure of the
// call that made it; the values stay as stored.
TEST(Preferences, AFailedWriteSaysWhyOnce)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("kept", "yes"));
    StoreNotices::takeWriteFailure();
    int told = 0;
    QString text;
    StoreNotices::setListener([&] {
        const QString t = StoreNotices::takeWriteFailure();
        if (t.isEmpty()) return;
        ++told;
        text = t;
    });
    {
        // A full disk: no write of more than a few bytes goes through, whoever writes.
        const FileSizeLimit full(8);
        EXPECT_FALSE(p.setBool("on_top", true));
        EXPECT_FALSE(p.setInt("theme_color", 5));
    }
    EXPECT_TRUE(p.lastWriteError().startsWith("Cannot write file: " + p.filePath() + " (")) << p.lastWriteError().toStdString();
    EXPECT_FALSE(p.contains("on_top")) << "what is held is what is stored";
    EXPECT_EQ(p.getString("kept"), "yes");
    EXPECT_EQ(QFileInfo(p.filePath()).dir().entryList(QDir::Files).filter("preferences.json.").size(), 0) << "no copy left";
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 1) << "the failures of one turn are told once";
    EXPECT_EQ(text, "The setting was not saved: " + p.lastWriteError());

    // A caller that carries the failure to its page claims it: it is not told twice.
    {
        const FileSizeLimit full(8);
        try {
            StorageService().setFloatingBallEnabled(true);
            ADD_FAILURE() << "a failed write is a failure";
        } catch (const KivelError& e) {
            EXPECT_EQ(e.message(), "Saving the setting failed: floating_ball_enabled: " + p.lastWriteError());
        }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 1);

    // No folder to write in (a start without HOME looked for one under "/").
    const QString folder = QFileInfo(p.filePath()).absolutePath();
    AppPaths::setConfigDir(testRootDir() + "/blocked/config");
    QFile blocker(testRootDir() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(p.setBool("on_top", true));
    EXPECT_EQ(p.lastWriteError(), "Cannot create folder: " + testRootDir() + "/blocked/config");
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 2);
    StoreNotices::setListener({});

    AppPaths::setConfigDir(folder);
    EXPECT_TRUE(PreferenceBatch::setValues({{"window_width", Json(500.0)}}));
    EXPECT_TRUE(p.lastWriteError().isEmpty()) << "a write that went through ends what the last one said";
    {
        const FileSizeLimit full(8);
        EXPECT_FALSE(p.setBool("on_top", true));
    }
    EXPECT_FALSE(p.lastWriteError().isEmpty());
    EXPECT_TRUE(p.setBool("on_top", true));
    EXPECT_TRUE(p.lastWriteError().isEmpty());
}

// Several values in one write go through the same rules as one: a file another process damaged
// meanwhile is set aside, and what this process holds is kept.
TEST(Preferences, SeveralValuesInOneWriteKeepADamagedFile)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("role_configs", "[]"));
    QFile f(p.filePath() + ".other");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"role_configs\":");
    f.close();
    ASSERT_EQ(::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(p.filePath()).constData()), 0);
    ASSERT_TRUE(PreferenceBatch::setValues({{"window_width", Json(500.0)}, {"window_height", Json(700.0)}}));
    p.reload();
    EXPECT_EQ(p.getString("role_configs"), "[]");
    EXPECT_EQ(p.getDouble("window_width"), 500.0);
    EXPECT_EQ(QFileInfo(p.filePath()).dir().entryList({"preferences.json.unreadable-*"}, QDir::Files).size(), 1);
}

TEST(Preferences, CorruptFileStartsEmptyAndIsRepairedByNextWrite)
{
    auto& p = Preferences::instance();
    p.setString("seed", "1");
    QFile f(p.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{broken");
    f.close();
    p.reload();
    EXPECT_FALSE(p.contains("seed"));
    EXPECT_TRUE(p.setInt("n", 1));
    p.reload();
    EXPECT_EQ(p.getInt("n"), 1);
    // What could not be read is kept beside it, not written over.
    const QStringList kept = QFileInfo(p.filePath()).dir().entryList({"preferences.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile aside(QFileInfo(p.filePath()).dir().filePath(kept[0]));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "{broken");
}

TEST(Preferences, StartRemovesCopiesLeftByAnUnfinishedWrite)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("apiKey", "sk-secret"));
    const QString dir = QFileInfo(p.filePath()).absolutePath();
    auto make = [&](const QString& name, int ageSeconds) {
        QFile f(dir + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"apiKey\":\"sk-secret\"}");
        f.flush(); // a later flush would set the time again
        f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    };
    struct Case {
        const char* name;
        int ageSeconds;
        bool removed;
    };
    const Case cases[] = {
        {"preferences.json.kivel-write-Ab3xQz", 600, true}, // left by a killed write
        {"preferences.json.kivel-write-abcdef", 600, true}, // a random tail of small letters alone
        {"preferences.json.kivel-write-Zz81Lq", 5, false},  // a write that may still be under way
        {"preferences.json.backup", 600, false},            // the user's own copies
        {"preferences.json.Ab3xQz", 600, false},
        {"preferences.json.kivel-write-Ab3xQz.old", 600, false},
        {"other.json.kivel-write-Ab3xQz", 600, false},
    };
    for (const Case& c : cases) make(c.name, c.ageSeconds);
    p.reload();
    EXPECT_EQ(p.getString("apiKey"), QStringLiteral("sk-secret"));
    for (const Case& c : cases) EXPECT_EQ(QFile::exists(dir + "/" + c.name), !c.removed) << c.name;
}

TEST(Preferences, AWriteLeavesOnlyTheOwnerOnlyFile)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("apiKey", "sk-one"));
    ASSERT_TRUE(p.setString("apiKey", "sk-two"));
    const QFileInfo file(p.filePath());
    EXPECT_EQ(file.dir().entryList({"preferences.json*"}, QDir::Files | QDir::Hidden), QStringList{"preferences.json"});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(p.filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    p.reload();
    EXPECT_EQ(p.getString("apiKey"), QStringLiteral("sk-two"));
}

namespace {
// Replaces the file as another process does: a new file renamed over it.
void replaceFile(const QString& path, const QByteArray& text)
{
    const QString copy = path + ".other";
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
}
}

TEST(Preferences, AReadAheadGivesWhatAReadGivesAndKeepsTheFileAsItWasThen)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("name", QString::fromUtf8("中文")));
    ASSERT_TRUE(p.setInt("theme_color", 42));
    p.reload();

    std::promise<std::pair<Json, std::thread::id>> handed;
    p.preload([&handed](const Json& stored) { handed.set_value({stored, std::this_thread::get_id()}); });
    const auto [stored, thread] = handed.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id()) << "read on a thread of its own";
    EXPECT_EQ(stored.value("theme_color", 0), 42) << "the work after the read sees the values read";

    // Another process replaces the file after the read ahead but before the first value is
    // asked for: the first read gives what that process stored, and so does a write.
    replaceFile(p.filePath(), R"({"name":"other","theirs":1})");
    EXPECT_EQ(p.getString("name"), "other");
    EXPECT_EQ(p.getInt("theme_color"), std::nullopt);
    ASSERT_TRUE(p.setBool("mine", true));
    EXPECT_EQ(p.getInt("theirs"), 1);
    p.reload();
    EXPECT_EQ(p.getInt("theirs"), 1);
    EXPECT_EQ(p.getBool("mine"), true);
}

TEST(Preferences, AReadAheadOfAnotherFolderIsNotTaken)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("where", "first"));
    const QString first = QFileInfo(p.filePath()).absolutePath();
    p.reload();
    std::promise<void> read;
    p.preload([&read](const Json&) { read.set_value(); });
    read.get_future().wait();

    const QString second = first + "-second";
    ASSERT_TRUE(QDir().mkpath(second));
    QFile f(second + "/preferences.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"where":"second"})");
    f.close();
    AppPaths::setConfigDir(second);
    EXPECT_EQ(p.getString("where"), "second");
    AppPaths::setConfigDir(first);
}

TEST(Preferences, AReadAheadOfAMissingOrBrokenFileStartsEmpty)
{
    auto& p = Preferences::instance();
    for (const QByteArray& text : {QByteArray(), QByteArray("{broken"), QByteArray("[1,2]")}) {
        SCOPED_TRACE(text.toStdString());
        QFile::remove(p.filePath());
        if (!text.isEmpty()) replaceFile(p.filePath(), text);
        p.reload();
        p.preload();
        EXPECT_TRUE(p.keys().isEmpty());
        EXPECT_TRUE(p.setInt("n", 1)) << "and the next write repairs it";
        p.reload();
        EXPECT_EQ(p.getInt("n"), 1);
    }
}

// Another process (the background check, another window) replaces the file: the next read of
// this process gives the new values without a reload, and an update starts from them.
TEST(Preferences, AReadSeesTheFileAsItIsNow)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("list", "[1]"));
    EXPECT_EQ(p.getString("list"), "[1]");
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<QString> list; // what the next read gives
    };
    const Case cases[] = {
        {"replaced", R"({"list":"[1,2]","theirs":true})", QString("[1,2]")},
        {"replaced by a file of the same size", R"({"list":"[1,3]","theirs":true})", QString("[1,3]")},
        {"removed", QByteArray(), std::nullopt},
        {"written again", R"({"list":"[1,4]"})", QString("[1,4]")},
        {"replaced by one that cannot be read: the values held stay", "{half", QString("[1,4]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file.isNull()) ASSERT_TRUE(QFile::remove(p.filePath()));
        else replaceFile(p.filePath(), c.file);
        EXPECT_EQ(p.getString("list"), c.list);
    }
    replaceFile(p.filePath(), R"({"list":"[1,2]"})");
    bool sawCurrent = false;
    ASSERT_TRUE(p.update("list", [&](const Json* current) -> std::optional<Json> {
        sawCurrent = current && *current == Json("[1,2]");
        return Json("[1,2,9]");
    }));
    EXPECT_TRUE(sawCurrent) << "the edit runs on the stored value";
    p.reload();
    EXPECT_EQ(p.getString("list"), "[1,2,9]");
}

TEST(Preferences, AnUpdateThatThrowsOrChangesNothingWritesNothing)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setInt("n", 1));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(p.filePath()).constData(), &before), 0);
    EXPECT_THROW(p.update("n", [](const Json*) -> std::optional<Json> { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_TRUE(p.update("n", [](const Json*) -> std::optional<Json> { return std::nullopt; }));
    EXPECT_TRUE(p.update("absent", [](const Json*) -> std::optional<Json> { return Json(Json::value_t::discarded); }));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(p.filePath()).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
    EXPECT_EQ(p.getInt("n"), 1);
    // And the lock was given back: a write after a throwing edit goes through.
    EXPECT_TRUE(p.update("n", [](const Json* v) -> std::optional<Json> { return Json(v->get<int>() + 1); }));
    EXPECT_EQ(p.getInt("n"), 2);
    EXPECT_TRUE(p.update("n", [](const Json*) -> std::optional<Json> { return Json(Json::value_t::discarded); }));
    EXPECT_FALSE(p.contains("n"));
}

// A folder where nothing can be changed (read-only for its user): a write says why and what is
// held stays what is stored.
TEST(Preferences, AReadOnlyFolderSaysWhyAndKeepsWhatIsStored)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("theme", "dark"));
    const QString folder = QFileInfo(p.filePath()).absolutePath();
    {
        const ImmutableFile readOnly(folder);
        if (!readOnly.held()) GTEST_SKIP() << "the file system cannot make the folder read-only";
        EXPECT_FALSE(p.setString("theme", "light"));
        EXPECT_TRUE(p.lastWriteError().startsWith("Cannot write file: " + p.filePath() + " (")) << p.lastWriteError().toStdString();
        EXPECT_EQ(p.getString("theme"), "dark");
    }
    EXPECT_TRUE(p.setString("theme", "light"));
}

// A damaged file that cannot be moved aside is not written over either: every write is refused
// with that reason until it can be moved, and then the first write moves it.
TEST(Preferences, ADamagedFileThatCannotBeSetAsideIsNeverWrittenOver)
{
    auto& p = Preferences::instance();
    ASSERT_TRUE(p.setString("seed", "1"));
    const QString folder = QFileInfo(p.filePath()).absolutePath();
    QFile f(p.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"role_configs\":\"[");
    f.close();
    p.reload();
    {
        const ImmutableFile readOnly(folder);
        if (!readOnly.held()) GTEST_SKIP() << "the file system cannot make the folder read-only";
        EXPECT_FALSE(p.contains("seed"));
        EXPECT_FALSE(p.setBool("has_accepted_privacy", true));
        EXPECT_EQ(p.lastWriteError(), "The settings file cannot be read and cannot be set aside: " + p.filePath());
    }
    QFile damaged(p.filePath());
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(damaged.readAll(), "{\"role_configs\":\"[");
    damaged.close();
    EXPECT_TRUE(p.setBool("has_accepted_privacy", true));
    const QStringList kept = QDir(folder).entryList({"preferences.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile aside(QDir(folder).filePath(kept[0]));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "{\"role_configs\":\"[");
    p.reload();
    EXPECT_EQ(p.getBool("has_accepted_privacy"), true);
}
