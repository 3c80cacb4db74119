#include "BackupTestUtil.h"

#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/store/PathUtils.h"

#include <QDir>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Every file a restore puts in place is on the disk before it takes the user's file's name: a
// crash right after the rename must find the new file whole, not a name over blocks never
// written. The test program stands in for the C library's fsync, fdatasync and rename calls
// (it exports them, tests/CMakeLists.txt), notes which files were synced, and checks every
// rename into the user's folders against that.

namespace {

std::atomic<bool> watching{false};
std::mutex noted;
std::string watchedFolders[2];
std::set<std::pair<dev_t, ino_t>> synced;
std::vector<std::string> renamedUnsynced, renamedSynced;

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void noteSync(int fd)
{
    if (!watching) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> lock(noted);
    synced.insert({st.st_dev, st.st_ino});
}

void noteRename(int dirFd, const char* from, const char* to)
{
    if (!watching || !to || to[0] != '/') return;
    const std::string target(to);
    bool watched = false;
    for (const std::string& f : watchedFolders) watched = watched || (!f.empty() && target.rfind(f, 0) == 0);
    if (!watched) return;
    struct stat st {};
    if (::fstatat(dirFd, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    std::lock_guard<std::mutex> lock(noted);
    (synced.count({st.st_dev, st.st_ino}) ? renamedSynced : renamedUnsynced).push_back(target);
}

} // namespace

extern "C" {
int fsync(int fd)
{
    noteSync(fd);
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}
int fdatasync(int fd)
{
    noteSync(fd);
    static const auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}
int rename(const char* from, const char* to) noexcept
{
    noteRename(AT_FDCWD, from, to);
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    if (toDir == AT_FDCWD) noteRename(fromDir, from, to);
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept
{
    if (toDir == AT_FDCWD) noteRename(fromDir, from, to);
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(fromDir, from, toDir, to, flags);
}
}

namespace {

struct Watch {
    Watch()
    {
        watchedFolders[0] = QFile::encodeName(QDir(AppPaths::documentsDir()).absolutePath() + "/").toStdString();
        watchedFolders[1] = QFile::encodeName(QDir(AppPaths::configDir()).absolutePath() + "/").toStdString();
        synced.clear();
        renamedUnsynced.clear();
        renamedSynced.clear();
        watching = true;
    }
    ~Watch() { watching = false; }
};

QStringList strings(const std::vector<std::string>& v)
{
    QStringList out;
    for (const std::string& s : v) out << QString::fromStdString(s);
    return out;
}

} // namespace

// A restore over local data of every kind of record: objects merged key by key, lists merged by
// id, an event book merged, files linked or copied into place, and the preferences.
TEST(BackupDurability, EveryFileARestorePutsInPlaceIsSyncedBeforeItTakesItsName)
{
    PathUtils::init();
    StorageService storage;
    auto make = [&](const char* tag) {
        const std::string t = tag;
        writeJsonFile(docPath("chats/c1.json"), {{"id", "c1"}, {"title", t}, {ss(QString::fromLatin1(tag)), 1}});
        writeJsonFile(docPath("chats/list.json"), Json::array({{{"id", t}, {"v", t}}}));
        writeJsonFile(docPath("stories/s1.json"), {{"meta", {{"name", t}}}, {"v", t}});
        writeJsonFile(docPath("chats/c1/history/1700000000000.json"), {{"id", "1700000000000"}, {"v", t}});
        writeJsonFile(docPath("memories/c1.json"), Json::array({{{"content", t}}}));
        writeFile(docPath("vectorBook/notes.txt"), QByteArray("notes of ") + tag);
        writeFile(docPath("avatars/r1.png"), QByteArray("picture of ") + tag);
        Json book = {{"id", "e1"}, {"meta", {{"name", "E"}}}, {"events", Json::array({{{"id", t}}})}};
        storage.saveEventBook(book);
        storage.saveRoleConfigs(Json::array({{{"id", t}, {"name", t}, {"avatar", "rel://avatars/r1.png"}}}));
        storage.preferences().setInt("max_tokens", t == "backup" ? 7 : 8);
    };
    make("backup");
    const QString zip = BackupService(storage).createBackup(QString());
    DbService::closeAll();
    QDir(AppPaths::documentsDir()).removeRecursively();
    make("local");
    BackupRestoreService restorer(storage);
    {
        Watch watch;
        ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions()))
            << restorer.lastError().toStdString();
    }
    EXPECT_EQ(restorer.notRestored(), QStringList());
    EXPECT_EQ(strings(renamedUnsynced), QStringList()) << "renamed into place before they were on the disk";
    // Every kind of write went through a rename the test saw.
    const QStringList placed = strings(renamedSynced);
    for (const char* f : {"chats/c1.json", "chats/list.json", "stories/s1.json", "chats/c1/history/1700000000000.json", "memories/c1.json",
                          "vectorBook/notes.txt", "avatars/r1.png", "eventbooks/e1.json"}) {
        EXPECT_TRUE(placed.contains(QDir(AppPaths::documentsDir()).absolutePath() + "/" + f)) << f << " was not put in place by a rename: " << placed.join(", ").toStdString();
    }
    EXPECT_EQ(readJsonFile(docPath("chats/c1.json"))["title"], "backup");
}
