#include "BackupTestUtil.h"
#include "FileSnapshot.h"

#include "core/backup/BackupRestoreLeftovers.h"
#include "core/store/StoreFiles.h"
#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/store/DbService.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "support/TestEnvironment.h"

#include <QRandomGenerator>
#include <set>
#include <chrono>
#include <limits>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kSecret = "sk-restore-crash-secret-4711";

QByteArray noise(qsizetype n, quint32 seed)
{
    QByteArray b((n + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), b.size() / 4);
    b.truncate(n);
    return b;
}

QByteArray text(qsizetype n, const QByteArray& word)
{
    QByteArray b;
    for (int i = 0; b.size() < n; ++i) b += word + " " + QByteArray::number(i) + ", ";
    b.truncate(n);
    return b;
}

// One side of the restore: `tag` tells whose data it is.
void makeData(StorageService& storage, const QByteArray& tag, quint32 seed)
{
    Preferences& p = Preferences::instance();
    p.setString("api_configs", qs(Json::array({{{"id", ss(QString::fromLatin1(tag))}, {"apiKey", tag == "backup" ? kSecret.toStdString() : "sk-local"},
                                                {"isActive", "true"}}})
                                      .dump()));
    p.setInt("max_tokens", tag == "backup" ? 4000 : 100);
    p.setString("system_prompt", QString::fromLatin1(text(20000, tag)));
    writeJsonFile(docPath("stories/s.json"), {{"meta", {{"name", ss(QString::fromLatin1(tag))}}}, {"body", text(100 * 1024, tag).toStdString()}});
    for (int i = 0; i < 6; ++i)
        writeJsonFile(docPath(QString("chats/c%1.json").arg(i)),
                      {{"id", ss(QString("c%1").arg(i))}, {ss(QString::fromLatin1(tag)), text(40 * 1024, tag).toStdString()}});
    writeFile(docPath("media/face.png"), noise(1536 * 1024, seed));
    writeFile(docPath("media/" + QString::fromLatin1(tag) + ".png"), noise(512 * 1024, seed + 1));
    writeFile(docPath("vectorBook/book.txt"), text(300 * 1024, tag));
    writeFile(docPath("vectorBook/book.vector.bin"), noise(256 * 1024, seed + 2));
    writeJsonFile(docPath("memories/c1.json"), Json::array({ss(QString::fromLatin1(tag))}));
    for (int c = 0; c < 40; ++c) {
        const QString id = QString("%1-chat-%2").arg(QString::fromLatin1(tag)).arg(c);
        Json chat = {{"id", ss(id)}, {"title", ss(id)}};
        storage.saveChatMetaData(chat);
        for (int m = 0; m < 25; ++m)
            storage.appendChatMessage(id, {{"role", "user"}, {"content", text(300, tag).toStdString()},
                                           {"timestamp", ss(QString("2024-01-01T00:%1:%2").arg(c, 2, 10, QChar('0')).arg(m, 2, 10, QChar('0')))}});
    }
}

void copyTree(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = to + src.mid(from.size());
        QDir().mkpath(QFileInfo(dst).absolutePath());
        ASSERT_TRUE(QFile::copy(src, dst)) << dst.toStdString();
    }
}

struct State {
    FileSnapshot docs;
    QByteArray prefs;
    qint64 chats = 0;
};

State stateNow()
{
    State s;
    s.docs = snapshotOf(AppPaths::documentsDir(), {"database/"});
    QFile f(Preferences::instance().filePath());
    if (f.open(QIODevice::ReadOnly)) s.prefs = f.readAll();
    DbService db;
    s.chats = db.database().queryInt("SELECT COUNT(*) FROM chats");
    DbService::closeAll();
    return s;
}

// Runs the restore in a child process, killed after `killAfterUs` (never when negative), or
// killing itself when a payload file is about to take the name of a user's file for the
// `killAtPlacing`-th time (1 for the first). Gives how the child ended.
int restoreInChild(const QString& zip, qint64 killAfterUs, int killAtPlacing = 0)
{
    DbService::closeAll();
    Preferences::instance().reload();
    const pid_t pid = fork();
    if (pid == 0) {
        if (killAtPlacing > 0)
            BackupRestoreService::setPlacingHookForTests([count = 0, killAtPlacing]() mutable {
                if (++count == killAtPlacing) ::raise(SIGKILL);
            });
        StorageService storage;
        BackupRestoreService restorer(storage);
        const bool ok = restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions(), "pw");
        _exit(ok ? 0 : 3);
    }
    if (killAfterUs >= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Files under `dir` that hold `needle` in the clear.
QStringList holding(const QString& dir, const QByteArray& needle, const QString& except)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == except) continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) out << path;
    }
    return out;
}

// A restore killed at points spread over its whole run: every file of the user is as it was
// before or as the finished restore leaves it, the database is sound and holds all of the
// restored rows or none, and after the next start's clean-up no clear-text work file of the
// restore is left. Over existing data, and into an empty folder, where the restore makes the
// database and builds its message indexes after the rows.
void killRestoreAnywhere(bool intoEmptyFolder)
{
    PathUtils::init();
    QString zip;
    {
        StorageService storage;
        makeData(storage, "backup", 1);
        zip = BackupService(storage).createBackup("pw");
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
        for (const QString& k : Preferences::instance().keys()) Preferences::instance().remove(k);
        if (!intoEmptyFolder) makeData(storage, "local", 2);
        DbService::closeAll();
    }
    const QString database = AppPaths::documentsDir() + "/database/kivel_chat.db";
    ASSERT_EQ(QFileInfo::exists(database), !intoEmptyFolder);
    const QString pristine = testRootDir() + "/pristine";
    copyTree(AppPaths::documentsDir(), pristine + "/docs");
    copyTree(AppPaths::configDir(), pristine + "/config");
    auto reset = [&] {
        copyTree(pristine + "/docs", AppPaths::documentsDir());
        copyTree(pristine + "/config", AppPaths::configDir());
    };
    const State before = stateNow();
    qint64 messageIndexes = 0;
    {
        DbService db;
        messageIndexes = db.database().queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'messages'");
        DbService::closeAll();
    }
    ASSERT_GE(messageIndexes, 5);

    // The kills are spread over the faster of two whole runs, each started where the kills
    // start (reading the state made a database): on a loaded machine one run alone may take
    // much longer than the ones that follow, and most kills would come after their end.
    qint64 runUs = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 2; ++run) {
        reset();
        const auto started = std::chrono::steady_clock::now();
        const int whole = restoreInChild(zip, -1);
        runUs = std::min<qint64>(runUs, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
        ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << "the restore does not finish by itself";
    }
    const State after = stateNow();
    ASSERT_NE(before.prefs, after.prefs);
    ASSERT_GT(after.chats, before.chats);
    ASSERT_GE(differences(before.docs, after.docs).size(), 8) << "the restore changes too little to show anything";

    // What the next start finds after a run that ended at any point.
    auto checkAfterKill = [&] {
        // The next start.
        BackupRestoreLeftovers::remove();
        StoreFiles::removeWriteCopiesOfEndedRuns(AppPaths::documentsDir());
        const State now = stateNow();
        std::set<QString> names;
        for (const auto* s : {&before.docs, &after.docs, &now.docs})
            for (const auto& entry : *s) names.insert(entry.first);
        for (const QString& name : names) {
            auto state = [&](const FileSnapshot& s) { auto it = s.find(name); return it == s.end() ? QByteArray("<absent>") : it->second; };
            const QByteArray got = state(now.docs);
            EXPECT_TRUE(got == state(before.docs) || got == state(after.docs))
                << name.toStdString() << " is neither as before nor as after (" << got.size() << " bytes)";
        }
        EXPECT_TRUE(now.prefs == before.prefs || now.prefs == after.prefs) << "the preferences file is half restored";
        if (QFileInfo::exists(database)) {
            // As SQLite finds it, before a start of ours would mend anything in it.
            auto file = SqliteDatabase::open(database, {true, false});
            EXPECT_EQ(jsonString(*file->queryFirst("PRAGMA integrity_check"), "integrity_check"), "ok");
            const qint64 rows = file->queryInt("SELECT COUNT(*) FROM messages");
            EXPECT_TRUE(rows == 0 || file->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'messages'") == messageIndexes)
                << "rows without their indexes";
        }
        EXPECT_TRUE(now.chats == before.chats || now.chats == after.chats) << now.chats;

        for (const char* work : {"restore", "temp_db", "preview"})
            EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/" + work)) << work;
        EXPECT_EQ(holding(AppPaths::tempDir(), kSecret, zip), QStringList()) << "clear text left behind";
    };

#ifdef KIVEL_SANITIZED_TESTS
    const int kills = 12; // the aimed kills below reach the narrow windows; these spread over the run
#else
    const int kills = 30;
#endif
    int killedMidway = 0;
    for (int k = 0; k < kills; ++k) {
        reset();
        ASSERT_EQ(QFileInfo::exists(database), !intoEmptyFolder);
        // Spread over the whole run, a little past its end too, with some jitter.
        const qint64 at = runUs * k / (kills - 4) + QRandomGenerator::global()->bounded(qint64(1000));
        SCOPED_TRACE(QString("kill %1 at %2 us of %3").arg(k).arg(at).arg(runUs).toStdString());
        const int status = restoreInChild(zip, at);
        if (WIFSIGNALED(status)) ++killedMidway;
        else ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        checkAfterKill();
    }
    EXPECT_GE(killedMidway, kills / 2) << "too few kills landed inside the restore";

    // Kills aimed at each moment a payload file is about to take the name of a user's file,
    // a window of microseconds the spread kills above rarely reach.
    int aimed = 0;
    for (int k = 1; k <= 16; ++k) {
        reset();
        SCOPED_TRACE(QString("killed at placing %1").arg(k).toStdString());
        const int status = restoreInChild(zip, -1, k);
        if (!WIFSIGNALED(status)) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            break;
        }
        ++aimed;
        checkAfterKill();
    }
    EXPECT_GE(aimed, 2) << "the restore placed too few payload files to aim at";
}

} // namespace

TEST(BackupRestoreCrash, KilledRestoreLeavesEveryFileWholeAndNoClearTextAfterTheNextStart) { killRestoreAnywhere(false); }

TEST(BackupRestoreCrash, KilledRestoreIntoAnEmptyFolderLeavesNoHalfMadeDatabase) { killRestoreAnywhere(true); }
