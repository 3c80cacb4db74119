#include "BackupTestUtil.h"

#include "core/backup/ArchivedDatabase.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/store/DbService.h"
#include "core/store/Preferences.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>

// A password-protected backup killed at random points: a file under the archive's final
// name is always whole and verified, the preferences (with their API key) never lie on disk
// in the clear outside the live store, and after the next start's clean-up no clear-text
// copy of the database or of anything else of the backup is left.

namespace {

const char* kRootVariable = "KIVEL_BACKUP_KILL_ROOT";
// Set: the child then saves its archive to the downloads folder, after waiting this many
// milliseconds once it is written (where the page waits for the user's answer).
const char* kSaveAfterVariable = "KIVEL_BACKUP_KILL_SAVE_AFTER_MS";
const QByteArray kSecret = "sk-KILLTEST-SECRET-7d1f0a92";
const QByteArray kRowMarker = "ROW-MARKER-5b20c4";
const QString kPassword = "kill pw";

void pointFoldersAt(const QString& root)
{
    AppPaths::setDocumentsDir(root + "/Documents");
    AppPaths::setTempDir(root + "/tmp");
    AppPaths::setDownloadsDir(root + "/Downloads");
    AppPaths::setConfigDir(root + "/config");
}

// The live data a backup reads; what lies anywhere else is what the backup made.
bool isLive(const QString& root, const QString& path)
{
    return path.startsWith(root + "/config/") || path.startsWith(root + "/Documents/database/");
}

// Every file outside the live data holding one of `needles`, or (with `databases`) starting
// as an SQLite file.
QStringList clearTextCopies(const QString& root, const QList<QByteArray>& needles, bool databases)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (isLive(root, p)) continue;
        QFile f(p);
        if (!f.open(QIODevice::ReadOnly)) continue;
        if (f.size() == 0) continue;
        const uchar* bytes = f.map(0, f.size());
        if (!bytes) continue;
        const QByteArrayView view(reinterpret_cast<const char*>(bytes), f.size());
        bool hit = databases && view.startsWith(QByteArrayView("SQLite format 3"));
        for (const QByteArray& n : needles) hit = hit || view.contains(n);
        if (hit) found << p.mid(root.size() + 1);
    }
    return found;
}

QStringList finishedArchives()
{
    QStringList out;
    for (const QFileInfo& fi : QDir(AppPaths::tempDir()).entryInfoList({"kivel_backup_*.zip"}, QDir::Files))
        out << fi.absoluteFilePath();
    return out;
}

QStringList partialArchives(const QString& root)
{
    QStringList out;
    QDirIterator it(root, {".kivel_partial_*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The content the backup must carry: a database of a few megabytes of rows, a large chat
// file that deflates and a block of noise that does not.
void seed()
{
    Preferences::instance().setString("api_configs", QString::fromLatin1(R"([{"id":"a1","apiKey":")" + kSecret + R"("}])"));
    {
        DbService db;
        Json rows = Json::array();
        for (int i = 0; i < 6000; ++i)
            rows.push_back({{"role", i % 2 ? "assistant" : "user"},
                            {"content", ss(QString::fromLatin1(kRowMarker) + QString(" message %1 ").arg(i) + QString(400, QChar(u'a' + i % 26)))},
                            // A time of its own, as a chat's messages have: rows sharing one
                            // are matched among each other on every save.
                            {"timestamp", ss(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i).toString("yyyy-MM-ddTHH:mm:ss.zzz"))},
                            {"uuid", "u-" + std::to_string(i)}});
        db.saveChatMessages("kill-chat", rows);
    }
    DbService::closeAll();
    QByteArray text;
    for (int i = 0; text.size() < 16 * 1024 * 1024; ++i) text += "Line " + QByteArray::number(i) + " of a long chat file.\n";
    writeFile(docPath("chats/long.json"), text);
    QByteArray noise(8 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    writeFile(docPath("vectorBook/noise.bin"), noise);
}

// An archive under the final name: it opens with the password, every source file comes back
// byte for byte and the database copy is sound and complete.
void expectWholeArchive(const QString& zip)
{
    const QString out = AppPaths::tempDir() + "/inspect_kill";
    QDir(out).removeRecursively();
    ASSERT_NO_THROW(BackupZipReader::extractAll(zip, out, kPassword)) << zip.toStdString();
    EXPECT_TRUE(fileBytes(out + "/chats/long.json") == fileBytes(docPath("chats/long.json")));
    EXPECT_TRUE(fileBytes(out + "/vectorBook/noise.bin") == fileBytes(docPath("vectorBook/noise.bin")));
    EXPECT_TRUE(readJsonFile(out + "/index.json").contains("shared_preferences"));
    {
        ArchivedDatabase db(out + "/database/kivel_chat.db", ArchivedDatabase::Mode::ReadOnly);
        EXPECT_TRUE(db.integrityOk());
        EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM messages WHERE chat_id = 'kill-chat'"), 6000);
    }
    QDir(out).removeRecursively();
}

QStringList savedArchives()
{
    QStringList out;
    for (const QFileInfo& fi : QDir(AppPaths::downloadsDir()).entryInfoList({"kivel_backup_*.zip"}, QDir::Files))
        out << fi.absoluteFilePath();
    return out;
}

struct Child {
    QProcess p;
    // `saveAfterMs` >= 0: the child saves its archive that long after writing it.
    explicit Child(const QString& root, int saveAfterMs = -1)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRootVariable, root);
        if (saveAfterMs >= 0) env.insert(kSaveAfterVariable, QString::number(saveAfterMs));
        // The child's own test folders, left by a kill, stay inside the parent's.
        QDir().mkpath(root + "/child_tmp");
        env.insert("TMPDIR", root + "/child_tmp");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BackupKillChild.WritesOneBackup"});
    }
    // Reads lines until one starts with `prefix` (bounded); gives it, or "" at the end.
    QString waitFor(const char* prefix, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (p.canReadLine()) {
                const QString line = QString::fromUtf8(p.readLine()).trimmed();
                if (line.startsWith(prefix)) return line;
            }
            if (p.state() == QProcess::NotRunning) break;
            p.waitForReadyRead(50);
        }
        return QString();
    }
    void kill()
    {
        p.kill();
        p.waitForFinished(30000);
    }
};

} // namespace

// The child: one backup in the folders the parent named. Skipped when run by itself.
TEST(BackupKillChild, WritesOneBackup)
{
    const QString root = qEnvironmentVariable(kRootVariable);
    if (root.isEmpty()) GTEST_SKIP() << "the child of BackupKill, started by it";
    pointFoldersAt(root);
    Preferences::instance().reload();
    StorageService storage;
    BackupService backup(storage);
    std::printf("start\n");
    std::fflush(stdout);
    const QString zip = backup.createBackup(kPassword);
    std::printf("done %s\n", qPrintable(zip));
    std::fflush(stdout);
    const QString saveAfter = qEnvironmentVariable(kSaveAfterVariable);
    if (saveAfter.isEmpty()) return;
    QThread::msleep(saveAfter.toULong());
    const QString saved = BackupService::saveToDownloads(zip);
    std::printf("saved %s\n", qPrintable(saved));
    std::fflush(stdout);
}

TEST(BackupKill, KilledBackupLeavesNoClearTextAndNoUnverifiedArchive)
{
    const QString root = testRootDir();
    ASSERT_FALSE(root.isEmpty());
    seed();
    const QList<QByteArray> secretOnly = {kSecret};
    const QList<QByteArray> anyClearText = {kSecret, kRowMarker};
    ASSERT_TRUE(clearTextCopies(root, secretOnly, false).isEmpty()) << "the fixture itself leaks";

    // One backup to its end: how long it takes, and that the child does its work.
    qint64 spanMs = 0;
    {
        Child c(root);
        ASSERT_FALSE(c.waitFor("start", 60000).isEmpty());
        QElapsedTimer t;
        t.start();
        const QString done = c.waitFor("done", 120000);
        spanMs = t.elapsed();
        RecordProperty("backup_ms", int(spanMs));
        c.p.waitForFinished(30000);
        ASSERT_FALSE(done.isEmpty()) << "the child's backup did not finish";
        ASSERT_EQ(finishedArchives().size(), 1);
        expectWholeArchive(finishedArchives().first());
        for (const QString& z : finishedArchives()) QFile::remove(z);
        EXPECT_TRUE(clearTextCopies(root, anyClearText, true).isEmpty()) << clearTextCopies(root, anyClearText, true).join(", ").toStdString();
    }

    QRandomGenerator gen(QRandomGenerator::global()->generate());
    int finished = 0, killed = 0;
#ifdef KIVEL_SANITIZED_TESTS
    const int rounds = 6; // each round starts a sanitized child program; the last aims at the rename
#else
    const int rounds = 12;
#endif
    for (int round = 0; round < rounds; ++round) {
        // Spread over the whole backup; the last round a little beyond its usual end, where the
        // archive is renamed into place.
        const quint32 span = quint32(round == rounds - 1 ? spanMs * 11 / 10 + 1 : spanMs * 9 / 10 + 1);
        const int delay = int(gen.bounded(span));
        SCOPED_TRACE(QString("round %1, killed %2 ms into the backup").arg(round).arg(delay).toStdString());
        Child c(root);
        ASSERT_FALSE(c.waitFor("start", 60000).isEmpty());
        QThread::msleep(ulong(delay));
        c.kill();
        const bool didFinish = QString::fromUtf8(c.p.readAll()).contains("done");
        finished += didFinish;
        killed += !didFinish;

        // The preferences never reach the disk in the clear, not even before the clean-up.
        EXPECT_TRUE(clearTextCopies(root, secretOnly, false).isEmpty()) << clearTextCopies(root, secretOnly, false).join(", ").toStdString();
        // A file under the final name is there only whole and verified.
        EXPECT_LE(finishedArchives().size(), 1);
        if (didFinish) {
            EXPECT_EQ(finishedArchives().size(), 1) << "a backup that said it was done left no archive";
        }
        for (const QString& z : finishedArchives()) {
            expectWholeArchive(z);
            QFile::remove(z);
        }

        // The next start.
        BackupService::removeLeftovers();
        EXPECT_TRUE(clearTextCopies(root, anyClearText, true).isEmpty()) << clearTextCopies(root, anyClearText, true).join(", ").toStdString();
        EXPECT_TRUE(partialArchives(root).isEmpty()) << partialArchives(root).join(", ").toStdString();
        EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/backup"));
        EXPECT_FALSE(QFileInfo::exists(docPath("backup_temp")));
        // The live database is untouched by the kill.
        DbService db;
        EXPECT_EQ(jsonString(*db.database().queryFirst("PRAGMA integrity_check"), "integrity_check"), "ok");
        EXPECT_EQ(db.getChatMessagesCount("kill-chat"), 6000);
        DbService::closeAll();
    }
    EXPECT_GE(killed, rounds / 2) << "too few kills landed inside a backup to tell anything";
    RecordProperty("finished_before_the_kill", finished);
}

// What killed runs of older versions and of this one leave is removed at the next start (an
// archive of the temporary folder was never saved); everything else in those folders stays.
TEST(BackupKill, StartRemovesWorkFoldersAndUnfinishedArchivesOnly)
{
    const QStringList gone = {AppPaths::tempDir() + "/backup/database/kivel_chat.db", AppPaths::tempDir() + "/backup/index.json",
                              docPath("backup_temp/database/kivel_chat.db"), AppPaths::tempDir() + "/preview/index.json",
                              AppPaths::tempDir() + "/temp_db/kivel_chat.db", AppPaths::tempDir() + "/.kivel_partial_abc.zip",
                              AppPaths::downloadsDir() + "/.kivel_partial_x1.zip"};
    const QStringList gone2 = {AppPaths::tempDir() + "/kivel_backup_17.zip", AppPaths::tempDir() + "/kivel_backup_18.zip"};
    const QStringList kept = {AppPaths::downloadsDir() + "/kivel_backup_17.zip",
                              AppPaths::tempDir() + "/export.json", AppPaths::tempDir() + "/.kivel_partial_notes.txt",
                              docPath("chats/c1.json"), docPath("database/kivel_chat.db")};
    for (const QString& p : gone + gone2 + kept) writeFile(p, "x");
    BackupService::removeLeftovers();
    for (const QString& p : gone + gone2) EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
    for (const QString& p : kept) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/backup"));
    EXPECT_FALSE(QFileInfo::exists(docPath("backup_temp")));
    BackupService::removeLeftovers(); // nothing left: no error
}

// The archive lies in the temporary folder only between its writing and its saving: saved, it
// is gone from there; killed in between or while it is saved, the next start removes it, and
// what was saved before stays whole.
TEST(BackupKill, AnArchiveNotYetSavedGoesAtTheNextStart)
{
    const QString root = testRootDir();
    ASSERT_FALSE(root.isEmpty());
    seed();
    // Saved at once: the temporary folder keeps no copy.
    qint64 saveMs = 0;
    {
        Child c(root, 0);
        ASSERT_FALSE(c.waitFor("done", 120000).isEmpty());
        QElapsedTimer t;
        t.start();
        const QString saved = c.waitFor("saved", 120000);
        saveMs = t.elapsed();
        c.p.waitForFinished(30000);
        ASSERT_FALSE(saved.isEmpty()) << "the child did not save its archive";
        EXPECT_EQ(finishedArchives(), QStringList());
        ASSERT_EQ(savedArchives().size(), 1);
        expectWholeArchive(savedArchives().first());
    }
    const QStringList savedBefore = savedArchives();
    QRandomGenerator gen(QRandomGenerator::global()->generate());
    for (int round = 0; round < 4; ++round) {
        // Rounds 0 and 1 are killed while the page would wait for the user's answer, the others
        // somewhere in the save.
        const bool waiting = round < 2;
        const int delay = waiting ? 0 : int(gen.bounded(quint32(saveMs + 1)));
        SCOPED_TRACE(QString("round %1, killed %2 ms after the archive was written%3").arg(round).arg(delay).arg(waiting ? ", before its save" : "")
                         .toStdString());
        Child c(root, waiting ? 600000 : 0);
        const QString done = c.waitFor("done", 120000);
        ASSERT_FALSE(done.isEmpty());
        if (waiting) {
            EXPECT_EQ(finishedArchives().size(), 1) << "no archive lies there to be left behind";
        }
        QThread::msleep(ulong(delay));
        c.kill();

        BackupService::removeLeftovers();
        EXPECT_EQ(finishedArchives(), QStringList()) << "an unsaved archive outlived the next start";
        EXPECT_TRUE(partialArchives(root).isEmpty()) << partialArchives(root).join(", ").toStdString();
        for (const QString& z : savedBefore) EXPECT_TRUE(savedArchives().contains(z)) << "a saved backup went: " << z.toStdString();
        for (const QString& z : savedArchives()) expectWholeArchive(z);
    }
}
