// A password-protected backup of a large data folder and its unpacking, against 7-Zip doing
// the same work on the same files in the same run (`7z a -tzip -mem=AES256`, `7z x`). Each
// side's output is unpacked and compared byte for byte with the data before any figure is
// given; a difference fails the run.
//
// The data (KIVEL_BENCH_BACKUP_MB in all, default 1400): a database of message rows (46%),
// two single text files, a chat and a story (38%), and incompressible pictures named by
// roles (16%).
//
// Counters: backup_MB_s and restore_MB_s (of the data), archive_MB, and peak_rss_MB of the
// process doing the work: ours from VmHWM of this process, reset before each step
// (/proc/self/clear_refs), 7-Zip's from the resource use of its own process (wait4).
// "Restore" on our side is the unpacking of the archive (BackupZipReader::extractAll), the
// part of a restore that `7z x` does.
//
// BM_OurWholeRestore times the whole restore the page runs (unpacking, checks and merge), into
// an empty documents folder and over the data it holds already, and compares every restored
// byte and every message row with the data before it prints; write_MB is what each wrote to
// the disk (/proc/self/io write_bytes), beside that of `7z x` of the same archive (read from
// /proc/<pid>/io of the 7-Zip process before it is reaped).
//
// BM_PageWay is the page's way on the same data: the preview of the picked archive, then the
// restore of every item it lists, into an empty folder, beside `7z x` of the same archive.
//
// BM_ManySmallFiles backs up 50,000 small files (KIVEL_BENCH_SMALL_FILES, 211 MB in all) and
// restores them into an empty folder and over the data they came from, each beside 7-Zip doing
// the same (`7z a -tzip -mem=AES256`, `7z x`, `7z x -aoa`); every file is compared before a
// figure is given.
//
// BM_EventBookOverExisting restores an event book of 153,379 events (100 MB) into an empty
// folder and over a local copy with edited and added events; the result is compared with the
// merge of the two books parsed.
//
// BM_HostileRecordsMemory gives the peak resident memory of the preview and the restore of
// archives of records that cost much when parsed: a chat of one string of 1 GB (over a local
// file of that name), four event books of 60 MB of single digits.
#include "BenchMain.h"
#include "BenchMemory.h"
#include "BenchStore.h"
#include "core/backup/ArchivedDatabase.h"
#include "core/backup/BackupMerge.h"
#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/common/AppPaths.h"
#include "core/common/JsonInput.h"
#include "core/store/StorageService.h"
#include "core/world/EventBook.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString kPassword = QStringLiteral("bench password");

qint64 totalMb() { return qEnvironmentVariableIsSet("KIVEL_BENCH_BACKUP_MB") ? std::max(8, qEnvironmentVariableIntValue("KIVEL_BENCH_BACKUP_MB")) : 1400; }

QString docs() { return AppPaths::documentsDir(); }
// A copy of the database as the backup takes it (SQLite's backup API), to compare with.
QString referenceDb() { return AppPaths::tempDir() + QStringLiteral("/reference.db"); }

// Text of chat messages: words drawn at random from a vocabulary, with numbers and some
// Chinese, so it deflates about as real conversations do (neither all alike nor random).
class ChatText {
public:
    explicit ChatText(quint32 seed) : gen_(seed)
    {
        static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "zen", "qua", "bre", "dor", "fin", "gal", "hep", "jor"};
        for (int i = 0; i < 3000; ++i) {
            QByteArray w;
            for (int k = 0, n = 1 + i % 4; k < n; ++k) w += syllables[(i * 7 + k * 13 + i / 16) % 16];
            words_ << w;
        }
        words_ << "的" << "我们" << "今天" << "可以" << "故事" << "因为" << "所以";
    }
    QByteArray sentence(int words)
    {
        QByteArray s;
        for (int i = 0; i < words; ++i) {
            const quint32 r = gen_.generate();
            s += words_[int(r % quint32(words_.size()))];
            s += (r >> 20) % 11 == 0 ? QByteArray(", ") : (r >> 20) % 37 == 0 ? ' ' + QByteArray::number(r % 10000) + ' ' : QByteArray(" ");
        }
        return s + ". ";
    }
    QByteArray message() { return sentence(40 + int(gen_.bounded(300))); }

private:
    QRandomGenerator gen_;
    QList<QByteArray> words_;
};

void writeText(const QString& path, qint64 bytes, quint32 seed, const char* open, const char* close)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    ChatText text(seed);
    f.write(open);
    qint64 n = 0;
    for (int i = 0; n < bytes; ++i) {
        const QByteArray m = "{\"role\":\"" + QByteArray(i % 2 ? "assistant" : "user") + "\",\"content\":\"" + text.message() + "\"},\n";
        f.write(m);
        n += m.size();
    }
    f.write(close);
}

void seed()
{
    const qint64 mb = 1024 * 1024;
    const qint64 dbBytes = totalMb() * mb * 46 / 100;
    const qint64 textBytes = totalMb() * mb * 38 / 100;
    const qint64 pictureBytes = totalMb() * mb * 16 / 100;
    std::fprintf(stderr, "seeding %lld MB: database %lld MB, text %lld MB, pictures %lld MB\n", (long long)totalMb(),
                 (long long)(dbBytes / mb), (long long)(textBytes / mb), (long long)(pictureBytes / mb));
    {
        DbService db;
        auto& sql = db.database();
        ChatText text(11);
        const int chats = 40;
        // Filled a chat at a time until the file is as large as asked.
        auto fileBytes = [&] { return sql.queryInt(QStringLiteral("PRAGMA page_count")) * sql.queryInt(QStringLiteral("PRAGMA page_size")); };
        for (int c = 0; fileBytes() < dbBytes; ++c) {
            const QString chatId = QStringLiteral("chat-%1").arg(c);
            sql.transaction([&] {
                sql.execute(QStringLiteral("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)"),
                            {chatId, "Bench", benchTimeAt(0), benchTimeAt(1), QStringLiteral("{\"id\":\"%1\",\"title\":\"Bench\"}").arg(chatId)});
                for (int i = 0; i < 5000; ++i) {
                    const QString content = QString::fromUtf8(text.message());
                    sql.execute(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, uuid, sender, is_deleted, is_synced) "
                                               "VALUES (?, ?, ?, ?, ?, ?, 0, 0)"),
                                {chatId, i % 2 ? "assistant" : "user", content, benchTimeAt(i), QUuid::createUuid().toString(QUuid::WithoutBraces),
                                 i % 2 ? "Role " + QString::number(c % chats) : QStringLiteral("Me")});
                }
            });
        }
        sql.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        ArchivedDatabase::copyLive(sql.handle(), referenceDb());
    }
    DbService::closeAll();
    writeText(docs() + QStringLiteral("/chats/chat-long.json"), textBytes * 6 / 10, 21, "{\"id\":\"chat-long\",\"messages\":[\n", "{}]}\n");
    writeText(docs() + QStringLiteral("/stories/saga.json"), textBytes * 4 / 10, 22, "{\"meta\":{\"name\":\"Saga\"},\"lines\":[\n", "{}]}\n");

    // Pictures of a few megabytes each: random bytes, as compressed pictures are.
    QDir().mkpath(docs() + QStringLiteral("/avatars"));
    Json roles = Json::array();
    QByteArray noise(4 * int(mb), Qt::Uninitialized);
    for (int i = 0; qint64(i) * noise.size() < pictureBytes; ++i) {
        QRandomGenerator(quint32(1000 + i)).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        const QString name = QStringLiteral("avatars/role_%1.%2").arg(i).arg(i % 2 ? QStringLiteral("jpg") : QStringLiteral("png"));
        QFile f(docs() + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(noise.left(int(std::min<qint64>(noise.size(), pictureBytes - qint64(i) * noise.size()))));
        roles.push_back({{"id", ss(QStringLiteral("r%1").arg(i))}, {"name", "R"}, {"avatar", ss(QStringLiteral("rel://") + name)}});
    }
    StorageService().saveRoleConfigs(roles);
}

QByteArray fileBytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The files the data consists of, relative to the documents folder (the live database
// compared through its reference copy).
QStringList dataFiles()
{
    QStringList out;
    for (const QString& folder : {QStringLiteral("chats"), QStringLiteral("stories"), QStringLiteral("avatars")}) {
        QDirIterator it(docs() + QLatin1Char('/') + folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next().mid(docs().size() + 1);
    }
    out.sort();
    return out;
}

qint64 dataBytes()
{
    qint64 n = QFileInfo(referenceDb()).size();
    for (const QString& f : dataFiles()) n += QFileInfo(docs() + QLatin1Char('/') + f).size();
    return n;
}

bool sameFile(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
    QByteArray x(8 << 20, Qt::Uninitialized), y(8 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = fa.read(x.data(), x.size()), m = fb.read(y.data(), y.size());
        if (n != m || n < 0) return false;
        if (n == 0) return true;
        if (memcmp(x.constData(), y.constData(), size_t(n)) != 0) return false;
    }
}

// Every data file unpacked below `out` with the same bytes; the database against the
// reference copy (`dbFile` below `out`). Gives the first difference, or "".
QString differences(const QString& out, const QString& dbFile)
{
    if (!sameFile(referenceDb(), out + QLatin1Char('/') + dbFile)) return dbFile;
    for (const QString& f : dataFiles())
        if (!sameFile(docs() + QLatin1Char('/') + f, out + QLatin1Char('/') + f)) return f;
    return QString();
}

// The peak resident memory of this process since the last reset (resetPeak()), in MB.
double peakMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// write_bytes of /proc/<pid>/io ("self" for this process): what the process caused to be
// written to the disk.
qint64 writeBytesOf(const QString& pid)
{
    QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/io"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("write_bytes:")) return line.mid(12).trimmed().toLongLong();
    return -1;
}

// Runs a program to its end; gives its exit code (-1 when it did not end normally), its own
// peak resident memory in MB and, when asked, the bytes it wrote to the disk (read from its
// /proc entry before it is reaped).
int runPeer(const QString& dir, const QStringList& args, double& peak, qint64* written = nullptr)
{
    std::vector<QByteArray> storage;
    for (const QString& a : args) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray cwd = QFile::encodeName(dir);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.constData()) != 0) _exit(127);
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    if (written) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0) return -1;
        *written = writeBytesOf(QString::number(pid));
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return -1;
    peak = double(ru.ru_maxrss) / 1024.0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double secondsOf(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

// SHA-256 of every message row of the database at `path`, chat by chat (ids aside: a restore
// numbers rows anew), and the number of rows.
QByteArray messageDigest(const QString& path, qint64& rows)
{
    ArchivedDatabase db(path, ArchivedDatabase::Mode::ReadOnly);
    QCryptographicHash h(QCryptographicHash::Sha256);
    rows = 0;
    for (const Json& chat : db.query(QStringLiteral("SELECT id, title, data FROM chats ORDER BY id"))) {
        h.addData(QByteArray::fromStdString(chat.dump()));
        for (const Json& m : db.query(QStringLiteral("SELECT role, content, timestamp, uuid, sender FROM messages WHERE chat_id = ? "
                                                     "ORDER BY timestamp, uuid"),
                                      {qs(chat["id"].get<std::string>())})) {
            h.addData(QByteArray::fromStdString(m.dump()));
            ++rows;
        }
    }
    return h.result();
}

void report(benchmark::State& state, double backupS, double restoreS, qint64 archive, double backupPeak, double restorePeak)
{
    const double mb = double(dataBytes()) / 1048576.0;
    state.counters["data_MB"] = mb;
    state.counters["archive_MB"] = double(archive) / 1048576.0;
    state.counters["backup_MB_s"] = mb / backupS;
    state.counters["restore_MB_s"] = mb / restoreS;
    state.counters["backup_peak_rss_MB"] = backupPeak;
    state.counters["restore_peak_rss_MB"] = restorePeak;
}

void BM_OurBackupAndRestore(benchmark::State& state)
{
    for (auto _ : state) {
        StorageService storage;
        BackupService service(storage);
        resetPeak();
        QElapsedTimer t;
        t.start();
        const QString zip = service.createBackup(kPassword);
        const double backupS = secondsOf(t);
        const double backupPeak = peakMb();

        const QString out = AppPaths::tempDir() + QStringLiteral("/ours_out");
        QDir(out).removeRecursively();
        resetPeak();
        t.restart();
        BackupZipReader::extractAll(zip, out, kPassword);
        const double restoreS = secondsOf(t);
        const double restorePeak = peakMb();
        state.SetIterationTime(backupS + restoreS);

        const QString diff = differences(out, QStringLiteral("database/kivel_chat.db"));
        QDir(out).removeRecursively();
        if (!diff.isEmpty()) {
            benchCheck(state, false, qPrintable(QStringLiteral("our archive does not give back ") + diff));
            std::fprintf(stderr, "FAILED: our archive does not give back %s\n", qPrintable(diff));
            std::exit(1);
        }
        report(state, backupS, restoreS, QFileInfo(zip).size(), backupPeak, restorePeak);
        QFile::remove(zip);
    }
}

void BM_SevenZipBackupAndRestore(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()) {
        benchCheck(state, false, "7z is not installed");
        return;
    }
    for (auto _ : state) {
        const QString zip = AppPaths::tempDir() + QStringLiteral("/by7z.zip");
        QFile::remove(zip);
        double backupPeak = 0, restorePeak = 0;
        QElapsedTimer t;
        t.start();
        const int a = runPeer(docs(), {"7z", "a", "-tzip", "-mem=AES256", "-p" + kPassword, zip, "database/kivel_chat.db", "chats", "stories", "avatars"}, backupPeak);
        const double backupS = secondsOf(t);
        const QString out = AppPaths::tempDir() + QStringLiteral("/x7z");
        QDir(out).removeRecursively();
        t.restart();
        const int x = runPeer(AppPaths::tempDir(), {"7z", "x", "-y", "-p" + kPassword, "-o" + out, zip}, restorePeak);
        const double restoreS = secondsOf(t);
        state.SetIterationTime(backupS + restoreS);
        // 7-Zip took the live database file; it is compared with the live file.
        const bool dbSame = sameFile(docs() + QStringLiteral("/database/kivel_chat.db"), out + QStringLiteral("/database/kivel_chat.db"));
        QString diff = a != 0 || x != 0 ? QStringLiteral("(7z failed)") : !dbSame ? QStringLiteral("database/kivel_chat.db") : QString();
        if (diff.isEmpty())
            for (const QString& f : dataFiles())
                if (!sameFile(docs() + QLatin1Char('/') + f, out + QLatin1Char('/') + f)) {
                    diff = f;
                    break;
                }
        QDir(out).removeRecursively();
        if (!diff.isEmpty()) {
            benchCheck(state, false, qPrintable(QStringLiteral("7-Zip does not give back ") + diff));
            std::fprintf(stderr, "FAILED: 7-Zip does not give back %s\n", qPrintable(diff));
            std::exit(1);
        }
        report(state, backupS, restoreS, QFileInfo(zip).size(), backupPeak, restorePeak);
        QFile::remove(zip);
    }
}
} // namespace

void BM_OurWholeRestore(benchmark::State& state)
{
    const bool have7z = !QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty();
    for (auto _ : state) {
        QString zip;
        {
            StorageService storage;
            zip = BackupService(storage).createBackup(kPassword);
        }
        DbService::closeAll();
        qint64 referenceRows = 0;
        const QByteArray reference = messageDigest(referenceDb(), referenceRows);
        const QString original = docs();
        const QString restored = AppPaths::tempDir() + QStringLiteral("/restored");
        QDir(restored).removeRecursively();
        AppPaths::setDocumentsDir(restored);

        auto restoreOnce = [&](double& seconds, qint64& written) {
            const qint64 before = writeBytesOf(QStringLiteral("self"));
            QElapsedTimer t;
            t.start();
            bool ok = false;
            QString error;
            {
                StorageService storage;
                BackupRestoreService restorer(storage);
                ok = restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions(), kPassword);
                error = restorer.lastError() + restorer.notRestored().join(QStringLiteral("; "));
            }
            DbService::closeAll();
            ::sync();
            seconds = secondsOf(t);
            written = writeBytesOf(QStringLiteral("self")) - before;
            // Every restored byte and row, before any figure.
            QString diff = ok ? QString() : QStringLiteral("(the restore failed: ") + error + QLatin1Char(')');
            for (const QString& f : dataFiles())
                if (diff.isEmpty() && !sameFile(original + QLatin1Char('/') + f, restored + QLatin1Char('/') + f)) diff = f;
            qint64 rows = 0;
            if (diff.isEmpty() && messageDigest(restored + QStringLiteral("/database/kivel_chat.db"), rows) != reference) diff = QStringLiteral("message rows");
            if (!diff.isEmpty()) {
                benchCheck(state, false, qPrintable(QStringLiteral("our restore does not give back ") + diff));
                std::fprintf(stderr, "FAILED: our restore does not give back %s\n", qPrintable(diff));
                std::exit(1);
            }
        };
        double emptyS = 0, overS = 0;
        qint64 emptyW = 0, overW = 0;
        restoreOnce(emptyS, emptyW);
        restoreOnce(overS, overW);
        AppPaths::setDocumentsDir(original);
        QDir(restored).removeRecursively();

        double sevenS = 0;
        qint64 sevenW = 0;
        if (have7z) {
            const QString out = AppPaths::tempDir() + QStringLiteral("/x7z");
            QDir(out).removeRecursively();
            QElapsedTimer t;
            t.start();
            double peak = 0;
            const int x = runPeer(AppPaths::tempDir(), {"7z", "x", "-y", "-p" + kPassword, "-o" + out, zip}, peak, &sevenW);
            ::sync();
            sevenS = secondsOf(t);
            const QString diff = x != 0 ? QStringLiteral("(7z failed)") : differences(out, QStringLiteral("database/kivel_chat.db"));
            QDir(out).removeRecursively();
            if (!diff.isEmpty()) {
                benchCheck(state, false, qPrintable(QStringLiteral("7-Zip does not give back ") + diff));
                std::exit(1);
            }
        }
        state.SetIterationTime(emptyS + overS);
        const double mb = double(dataBytes()) / 1048576.0;
        state.counters["data_MB"] = mb;
        state.counters["rows"] = double(referenceRows);
        state.counters["into_empty_s"] = emptyS;
        state.counters["into_empty_write_MB"] = double(emptyW) / 1048576.0;
        state.counters["over_existing_s"] = overS;
        state.counters["over_existing_write_MB"] = double(overW) / 1048576.0;
        state.counters["7z_x_s"] = sevenS;
        state.counters["7z_x_write_MB"] = double(sevenW) / 1048576.0;
        QFile::remove(zip);
    }
}

namespace {

// Every file below `from` (relative names) has the same bytes below `to`; the first that does
// not, or "".
QString treeDifference(const QString& from, const QString& to, const QStringList& names)
{
    for (const QString& f : names)
        if (!sameFile(from + QLatin1Char('/') + f, to + QLatin1Char('/') + f)) return f;
    return QString();
}

QStringList filesUnder(const QString& root, const QString& folder)
{
    QStringList out;
    QDirIterator it(root + QLatin1Char('/') + folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next().mid(root.size() + 1);
    out.sort();
    return out;
}

// Runs `restore` in a documents folder of its own, timed to the disk (sync) and with its writes.
struct Timed {
    double seconds = 0;
    qint64 written = 0;
};
template <class F>
Timed timedWrites(F&& work)
{
    const qint64 before = writeBytesOf(QStringLiteral("self"));
    QElapsedTimer t;
    t.start();
    work();
    ::sync();
    return {secondsOf(t), writeBytesOf(QStringLiteral("self")) - before};
}

bool restoreAll(const QString& zip, const Json& detailed, QString& error)
{
    StorageService storage;
    BackupRestoreService restorer(storage);
    const bool ok = restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), detailed, kPassword);
    error = restorer.lastError() + restorer.notRestored().join(QStringLiteral("; "));
    DbService::closeAll();
    return ok && restorer.notRestored().isEmpty();
}

// A 7-Zip run over `dir`, timed to the disk, with its writes.
Timed sevenZip(const QString& dir, const QStringList& args, int& code)
{
    double peak = 0;
    qint64 written = 0;
    QElapsedTimer t;
    t.start();
    code = runPeer(dir, args, peak, &written);
    ::sync();
    return {secondsOf(t), written};
}

} // namespace

void BM_PageWay(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()) {
        benchCheck(state, false, "7z is not installed");
        return;
    }
    for (auto _ : state) {
        QString zip;
        {
            StorageService storage;
            zip = BackupService(storage).createBackup(kPassword);
        }
        DbService::closeAll();
        qint64 referenceRows = 0;
        const QByteArray reference = messageDigest(referenceDb(), referenceRows);
        const QString original = docs();
        const QString restored = AppPaths::tempDir() + QStringLiteral("/page_restored");
        QDir(restored).removeRecursively();
        AppPaths::setDocumentsDir(restored);
        QString error;
        bool ok = false;
        // As the page does it: the preview of the picked file, then the restore of all it shows.
        Json preview;
        const Timed previewed = timedWrites([&] { preview = BackupService::getBackupPreview(zip, kPassword, true); });
        const Timed restoredAll = timedWrites([&] { ok = restoreAll(zip, BackupRestoreService::detailedOptionsFor(preview), error); });
        const Timed page{previewed.seconds + restoredAll.seconds, previewed.written + restoredAll.written};
        QString diff = ok ? treeDifference(original, restored, dataFiles()) : QStringLiteral("(the restore failed: ") + error + QLatin1Char(')');
        qint64 rows = 0;
        if (diff.isEmpty() && messageDigest(restored + QStringLiteral("/database/kivel_chat.db"), rows) != reference) diff = QStringLiteral("message rows");
        AppPaths::setDocumentsDir(original);
        QDir(restored).removeRecursively();
        if (!benchCheck(state, diff.isEmpty(), qPrintable(QStringLiteral("the page's restore does not give back ") + diff))) break;

        const QString out = AppPaths::tempDir() + QStringLiteral("/x7z");
        QDir(out).removeRecursively();
        int code = 0;
        const Timed seven = sevenZip(AppPaths::tempDir(), {"7z", "x", "-y", "-p" + kPassword, "-o" + out, zip}, code);
        const QString sevenDiff = code != 0 ? QStringLiteral("(7z failed)") : differences(out, QStringLiteral("database/kivel_chat.db"));
        QDir(out).removeRecursively();
        if (!benchCheck(state, sevenDiff.isEmpty(), qPrintable(QStringLiteral("7-Zip does not give back ") + sevenDiff))) break;
        state.SetIterationTime(page.seconds);
        state.counters["data_MB"] = double(dataBytes()) / 1048576.0;
        state.counters["page_s"] = page.seconds;
        state.counters["preview_s"] = previewed.seconds;
        state.counters["preview_write_MB"] = double(previewed.written) / 1048576.0;
        state.counters["page_write_MB"] = double(page.written) / 1048576.0;
        state.counters["7z_x_s"] = seven.seconds;
        state.counters["7z_x_write_MB"] = double(seven.written) / 1048576.0;
        state.counters["time_vs_7z"] = page.seconds / seven.seconds;
        state.counters["writes_vs_7z"] = double(page.written) / double(std::max<qint64>(1, seven.written));
        QFile::remove(zip);
    }
}

void BM_ManySmallFiles(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()) {
        benchCheck(state, false, "7z is not installed");
        return;
    }
    const int count = qEnvironmentVariableIsSet("KIVEL_BENCH_SMALL_FILES") ? std::max(10, qEnvironmentVariableIntValue("KIVEL_BENCH_SMALL_FILES")) : 50000;
    const qint64 total = qint64(count) * 211 * 1024 * 1024 / 50000;
    const QString original = docs();
    const QString small = AppPaths::tempDir() + QStringLiteral("/small_docs");
    QDir(small).removeRecursively();
    AppPaths::setDocumentsDir(small);
    {
        // Knowledge books of text, a few kilobytes each, some larger.
        ChatText text(31);
        qint64 written = 0;
        for (int i = 0; i < count; ++i) {
            const qint64 size = (total - written) / (count - i) * (i % 7 == 0 ? 2 : 1) * 7 / 8;
            QByteArray body;
            while (body.size() < size) body += text.sentence(30);
            body.truncate(int(size));
            QFile f(small + QStringLiteral("/vectorBook/part%1/note_%2.md").arg(i / 5000).arg(i, 5, 10, QLatin1Char('0')));
            QDir().mkpath(QFileInfo(f).absolutePath());
            f.open(QIODevice::WriteOnly);
            f.write(body);
            written += body.size();
        }
        StorageService().ensureDatabaseInitialized();
        DbService::closeAll();
    }
    const QStringList names = filesUnder(small, QStringLiteral("vectorBook"));
    ::sync();
    for (auto _ : state) {
        QString zip;
        const Timed backup = timedWrites([&] {
            StorageService storage;
            zip = BackupService(storage).createBackup(kPassword);
        });
        DbService::closeAll();
        const QString restored = AppPaths::tempDir() + QStringLiteral("/small_restored");
        QDir(restored).removeRecursively();
        AppPaths::setDocumentsDir(restored);
        QString error;
        bool ok = false;
        const Timed empty = timedWrites([&] { ok = restoreAll(zip, BackupRestoreService::emptyDetailedOptions(), error); });
        QString diff = ok ? treeDifference(small, restored, names) : QStringLiteral("(the restore failed: ") + error + QLatin1Char(')');
        const Timed over = timedWrites([&] { ok = restoreAll(zip, BackupRestoreService::emptyDetailedOptions(), error); });
        if (diff.isEmpty()) diff = ok ? treeDifference(small, restored, names) : QStringLiteral("(the restore failed: ") + error + QLatin1Char(')');
        AppPaths::setDocumentsDir(small);
        QDir(restored).removeRecursively();
        if (!benchCheck(state, diff.isEmpty(), qPrintable(QStringLiteral("our restore does not give back ") + diff))) break;

        const QString zip7 = AppPaths::tempDir() + QStringLiteral("/small7z.zip");
        QFile::remove(zip7);
        int a = 0, x = 0, y = 0;
        const Timed sevenA = sevenZip(small, {"7z", "a", "-tzip", "-mem=AES256", "-p" + kPassword, zip7, "vectorBook"}, a);
        const QString out = AppPaths::tempDir() + QStringLiteral("/small_x7z");
        QDir(out).removeRecursively();
        const Timed sevenX = sevenZip(AppPaths::tempDir(), {"7z", "x", "-y", "-p" + kPassword, "-o" + out, zip7}, x);
        QString sevenDiff = x != 0 || a != 0 ? QStringLiteral("(7z failed)") : treeDifference(small, out, names);
        const Timed sevenOver = sevenZip(AppPaths::tempDir(), {"7z", "x", "-y", "-aoa", "-p" + kPassword, "-o" + out, zip7}, y);
        if (sevenDiff.isEmpty()) sevenDiff = y != 0 ? QStringLiteral("(7z failed)") : treeDifference(small, out, names);
        QDir(out).removeRecursively();
        QFile::remove(zip7);
        if (!benchCheck(state, sevenDiff.isEmpty(), qPrintable(QStringLiteral("7-Zip does not give back ") + sevenDiff))) break;
        state.SetIterationTime(backup.seconds + empty.seconds + over.seconds);
        state.counters["files"] = double(count);
        state.counters["data_MB"] = double(total) / 1048576.0;
        state.counters["backup_s"] = backup.seconds;
        state.counters["7z_a_s"] = sevenA.seconds;
        state.counters["backup_vs_7z"] = backup.seconds / sevenA.seconds;
        state.counters["backup_write_MB"] = double(backup.written) / 1048576.0;
        state.counters["into_empty_s"] = empty.seconds;
        state.counters["7z_x_s"] = sevenX.seconds;
        state.counters["into_empty_vs_7z"] = empty.seconds / sevenX.seconds;
        state.counters["into_empty_write_MB"] = double(empty.written) / 1048576.0;
        state.counters["7z_x_write_MB"] = double(sevenX.written) / 1048576.0;
        state.counters["over_existing_s"] = over.seconds;
        state.counters["7z_x_over_s"] = sevenOver.seconds;
        state.counters["over_existing_vs_7z"] = over.seconds / sevenOver.seconds;
        state.counters["over_existing_write_MB"] = double(over.written) / 1048576.0;
        state.counters["7z_x_over_write_MB"] = double(sevenOver.written) / 1048576.0;
        QFile::remove(zip);
    }
    AppPaths::setDocumentsDir(original);
    QDir(small).removeRecursively();
}

void BM_EventBookOverExisting(benchmark::State& state)
{
    const int events = qEnvironmentVariableIsSet("KIVEL_BENCH_EVENTS") ? std::max(10, qEnvironmentVariableIntValue("KIVEL_BENCH_EVENTS")) : 153379;
    const QString original = docs();
    const QString books = AppPaths::tempDir() + QStringLiteral("/book_docs");
    QDir(books).removeRecursively();
    AppPaths::setDocumentsDir(books);
    ChatText text(41);
    auto bookWith = [&](int from, int to, const char* mark) {
        Json list = Json::array();
        for (int i = from; i < to; ++i)
            list.push_back({{"id", ss(QStringLiteral("ev-%1").arg(i))}, {"number", i * 10}, {"title", ss(QStringLiteral("Event %1%2").arg(i).arg(mark))},
                            {"desp", text.sentence(60).toStdString()}, {"processPrompt", text.sentence(20).toStdString()}});
        return Json({{"id", "saga"}, {"meta", {{"name", "Saga"}, {"author", "Lin"}, {"author_link", ""}, {"desp", "long"}}}, {"events", list}});
    };
    const QString bookPath = books + QStringLiteral("/eventbooks/saga.json");
    auto write = [&](const Json& book) {
        QDir().mkpath(QFileInfo(bookPath).absolutePath());
        QFile f(bookPath);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(book.dump()));
    };
    const Json backupBook = bookWith(0, events, "");
    write(backupBook);
    QString zip;
    {
        StorageService storage;
        zip = BackupService(storage).createBackup(kPassword);
    }
    DbService::closeAll();
    // The local copy: every tenth event edited, a tenth more added.
    Json localBook = bookWith(0, events + events / 10, " (edited)");
    for (int i = 0; i < events; ++i)
        if (i % 10) localBook["events"][size_t(i)] = backupBook["events"][size_t(i)];
    const qint64 bookBytes = QFileInfo(bookPath).size();
    for (auto _ : state) {
        const QString empty = AppPaths::tempDir() + QStringLiteral("/book_empty");
        QDir(empty).removeRecursively();
        AppPaths::setDocumentsDir(empty);
        QString error;
        bool ok = false;
        const Timed intoEmpty = timedWrites([&] { ok = restoreAll(zip, BackupRestoreService::emptyDetailedOptions(), error); });
        Json got = JsonInput::tryParse(fileBytesOf(empty + QStringLiteral("/eventbooks/saga.json")));
        const bool emptyRight = ok && got.value("events", Json()) == backupBook["events"];
        QDir(empty).removeRecursively();
        if (!benchCheck(state, emptyRight, qPrintable(QStringLiteral("the book restored into an empty folder differs ") + error))) break;

        AppPaths::setDocumentsDir(books);
        write(localBook);
        ::sync();
        const Timed over = timedWrites([&] { ok = restoreAll(zip, BackupRestoreService::emptyDetailedOptions(), error); });
        got = JsonInput::tryParse(fileBytesOf(bookPath));
        const Json expected = BackupMerge::mergeById(localBook["events"], backupBook["events"]);
        const bool overRight = ok && got.value("events", Json()) == expected && got.value("meta", Json()) == localBook["meta"];
        if (!benchCheck(state, overRight, qPrintable(QStringLiteral("the merged book differs ") + error))) break;
        state.SetIterationTime(intoEmpty.seconds + over.seconds);
        state.counters["events"] = double(events);
        state.counters["book_MB"] = double(bookBytes) / 1048576.0;
        state.counters["into_empty_s"] = intoEmpty.seconds;
        state.counters["over_existing_s"] = over.seconds;
        state.counters["over_vs_empty"] = over.seconds / intoEmpty.seconds;
    }
    AppPaths::setDocumentsDir(original);
    QDir(books).removeRecursively();
    QFile::remove(zip);
}

void BM_HostileRecordsMemory(benchmark::State& state)
{
    const qint64 mb = 1 << 20;
    const qint64 chatBytes = (qEnvironmentVariableIsSet("KIVEL_BENCH_HOSTILE_MB") ? qEnvironmentVariableIntValue("KIVEL_BENCH_HOSTILE_MB") : 1024) * mb;
    const QString original = docs();
    const QString hostile = AppPaths::tempDir() + QStringLiteral("/hostile_docs");
    for (auto _ : state) {
        QDir(hostile).removeRecursively();
        AppPaths::setDocumentsDir(hostile);
        // A chat of one string, and four event books of single digits.
        const QString chat = hostile + QStringLiteral("/chats/big.json");
        auto writeChat = [&](const char* title) {
            QDir().mkpath(QFileInfo(chat).absolutePath());
            QFile f(chat);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray("{\"id\":\"big\",\"title\":\"") + title + "\",\"text\":\"");
            const QByteArray block(int(mb), 'x');
            for (qint64 n = 0; n < chatBytes; n += mb) f.write(block);
            f.write("\"}");
        };
        writeChat("backup");
        const qint64 digits = chatBytes * 60 / 1024 / 2; // 60 MB of "7," per book at the full size
        for (int b = 0; b < 4; ++b) {
            const QString path = hostile + QStringLiteral("/eventbooks/digits%1.json").arg(b);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(QStringLiteral("{\"id\":\"digits%1\",\"meta\":{\"name\":\"d\"},\"events\":[").arg(b).toUtf8());
            const QByteArray block = QByteArray("7,").repeated(int(mb / 2));
            for (qint64 n = 0; n + qint64(block.size()) / 2 <= digits; n += block.size() / 2) f.write(block);
            f.write("7]}");
        }
        QString zip;
        {
            StorageService storage;
            zip = BackupService(storage).createBackup(kPassword);
        }
        DbService::closeAll();
        const QByteArray backupChat = fileBytesOf(chat).left(64);
        // The local chat differs from the backup's: the restore merges the two.
        writeChat("local");
        const double before = double(memoryOf("VmRSS")) / double(mb);
        resetPeak();
        const Json preview = BackupService::getBackupPreview(zip, kPassword);
        const double previewPeak = double(memoryOf("VmHWM")) / double(mb);
        const bool previewRight = preview["chats"].size() == 1 && preview["eventBooks"].size() == 4;
        if (!benchCheck(state, previewRight, "the preview does not list the chat and the four books")) break;
        QString error;
        resetPeak();
        const bool ok = restoreAll(zip, BackupRestoreService::detailedOptionsFor(preview), error);
        const double restorePeak = double(memoryOf("VmHWM")) / double(mb);
        // The merged chat is the backup's, byte for byte; each book keeps every digit.
        QFile merged(chat);
        merged.open(QIODevice::ReadOnly);
        const bool chatRight = merged.size() == chatBytes + 39 && merged.read(64) == backupChat;
        qint64 bookDigits = 0;
        for (int b = 0; b < 4; ++b) {
            QFile f(hostile + QStringLiteral("/eventbooks/digits%1.json").arg(b));
            f.open(QIODevice::ReadOnly);
            QByteArray buf(int(mb), Qt::Uninitialized);
            for (qint64 n; (n = f.read(buf.data(), buf.size())) > 0;) bookDigits += QByteArray::fromRawData(buf.constData(), int(n)).count('7');
        }
        QFile::remove(zip);
        AppPaths::setDocumentsDir(original);
        QDir(hostile).removeRecursively();
        if (!benchCheck(state, ok && chatRight, qPrintable(QStringLiteral("the restore of the hostile records failed ") + error))) break;
        // Over the local books: the backup's digits come after the local ones.
        if (!benchCheck(state, bookDigits >= 8 * (digits / qint64(mb / 2)) * qint64(mb / 2), "digits of the event books were lost")) break;
        state.SetIterationTime(1);
        state.counters["chat_MB"] = double(chatBytes) / double(mb);
        state.counters["rss_before_MB"] = before;
        state.counters["preview_peak_MB"] = previewPeak;
        state.counters["restore_peak_MB"] = restorePeak;
    }
}

BENCHMARK(BM_OurBackupAndRestore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SevenZipBackupAndRestore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurWholeRestore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManySmallFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventBookOverExisting)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileRecordsMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders(argc, argv, seed); }
