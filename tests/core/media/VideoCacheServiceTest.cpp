/*
 * Checks the video cache with real files in its folder and a local fake HTTP server: naming,
 * lookup, download, failure, eviction and statistics. Files planted with a chosen size and
 * modification time stand for older copies, so no test waits for one to age. Downloads run to
 * their end through runTask, after which the folder is listed to catch partial files. The tests
 * that compare the whole listing or the statistics need the folder to be empty when they start.
 */
#include "core/media/VideoCacheService.h"

#include "core/common/Clock.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
constexpr qint64 kDay = 86400;

// Plants a copy of the given size and age and returns its path. Age lives only in the modification
// time, set back from Clock::now(), and it decides both expiry and the order of eviction.
QString cachedFile(const QString& name, qint64 bytes, qint64 ageSeconds)
{
    QDir().mkpath(VideoCacheService::directory());
    const QString path = VideoCacheService::directory() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    if (bytes <= 4096) f.write(QByteArray(bytes, 'v'));
    else EXPECT_TRUE(f.resize(bytes)); // sparse: the size counts, the disk stays empty
    // Buffered bytes must reach the file before its time is set; written later, they would move
    // the modification time back to the present. The file also has to be open for setFileTime.
    f.flush();
    EXPECT_TRUE(f.setFileTime(Clock::now().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    return path;
}

// Hidden and system entries are listed too, so a partial download under a dotted name cannot go
// unnoticed. Subfolders are left out.
QStringList folderEntries()
{
    return QDir(VideoCacheService::directory()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// A complete answer by default; tests that want the body in pieces pass an empty text and fill
// chunks instead.
FakeResponse video(const std::string& body, int status = 200)
{
    FakeResponse r;
    r.status = status;
    r.contentType = "video/mp4";
    r.body = body;
    return r;
}
}

// A name is 32 characters followed by an ending taken from the last part of the address in lower
// case, query and fragment included. Without a usable extension, as in "clip" or ".hidden", the
// ending is .mp4, and a trailing slash is ignored.
TEST(VideoCache, FileNamesFollowTheAddressText)
{
    struct Case {
        const char* url;
        const char* ending;
    } cases[] = {
        {"https://cdn.example.com/roles/clip.MP4", ".mp4"},
        {"https://cdn.example.com/roles/clip.webm?t=A", ".webm?t=a"},
        {"https://cdn.example.com/roles/clip", ".mp4"},
        {"https://cdn.example.com/roles/.hidden", ".mp4"},
        {"https://cdn.example.com/roles/clip.mov/", ".mov"},
        {"http://cdn.example.com/a.b.MKV#t=3", ".mkv#t=3"},
    };
    for (const Case& c : cases) {
        const QString name = VideoCacheService::cacheFileName(c.url);
        EXPECT_EQ(name.mid(32), c.ending) << c.url;
        // left(32) is shorter than 32 when the name is, so this catches a short stem.
        EXPECT_EQ(name.left(32).size(), 32) << c.url;
        EXPECT_EQ(name, VideoCacheService::cacheFileName(c.url)) << "the same address always gives the same name";
    }
    // Literal names pin the scheme itself: if it changed, copies already in the folder would no
    // longer be found under their address.
    EXPECT_EQ(VideoCacheService::cacheFileName("https://cdn.example.com/roles/clip.MP4"), "19f645300eefd4cc9d53bf10020a1fa0.mp4");
    EXPECT_EQ(VideoCacheService::cacheFileName("https://cdn.example.com/roles/clip.webm?t=A"),
              "6226321f8231dc21534dc44859d6c371.webm?t=a");
    EXPECT_EQ(VideoCacheService::cacheFilePath("https://x/a.mp4"),
              VideoCacheService::directory() + "/" + VideoCacheService::cacheFileName("https://x/a.mp4"));
}

// The ages bracket the limit: 7 days and 23 hours (687600 s) is still usable, 8 days (691200 s) is
// not. An empty file is unusable however fresh it is.
TEST(VideoCache, LookupDropsEmptyAndExpiredCopies)
{
    struct Case {
        const char* url;
        qint64 bytes;
        qint64 ageSeconds;
        bool usable;
    } cases[] = {
        {"https://v/fresh.mp4", 10, 60, true},
        {"https://v/edge.mp4", 10, 7 * kDay + 23 * 3600, true},
        {"https://v/old.mp4", 10, 8 * kDay, false},
        {"https://v/empty.mp4", 0, 60, false},
    };
    for (const Case& c : cases) {
        const QString path = cachedFile(VideoCacheService::cacheFileName(c.url), c.bytes, c.ageSeconds);
        // This first lookup is the one that deletes, so the two checks after it see the folder as
        // it left it.
        EXPECT_EQ(VideoCacheService::isCached(c.url), c.usable) << c.url;
        EXPECT_EQ(QFileInfo::exists(path), c.usable) << c.url << ": an unusable copy is deleted by the lookup";
        // A second lookup, now by path: it must agree with the first, also once the file is gone.
        EXPECT_EQ(VideoCacheService::getCachedVideoPath(c.url).value_or(QString()), c.usable ? path : QString()) << c.url;
    }
    EXPECT_FALSE(VideoCacheService::isCached("https://v/never-downloaded.mp4"));
}

TEST(VideoCache, ADownloadStreamsTheBodyIntoTheCache)
{
    FakeHttpServer server;
    FakeResponse r = video("");
    // The server sends the body in three pieces, 6003 bytes in total, so the file is right only if
    // they are written in order and none is lost.
    r.chunks = {std::string(3000, 'a'), std::string(3000, 'b'), "end"};
    server.reply("GET", "/clip.mp4", r);
    const QString url = server.url("/clip.mp4");
    const auto path = runTask(VideoCacheService::downloadAndCacheVideo(url));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, VideoCacheService::cacheFilePath(url));
    QFile f(*path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(3000, 'a') + QByteArray(3000, 'b') + "end");
    EXPECT_EQ(server.lastRequest().header("User-Agent"), "Kivel/1.0");
    EXPECT_TRUE(VideoCacheService::isCached(url));
    EXPECT_EQ(folderEntries(), QStringList{VideoCacheService::cacheFileName(url)}) << "no temporary file stays behind";
}

TEST(VideoCache, AFailedDownloadLeavesNoCopyOfTheAddress)
{
    struct Case {
        const char* name;
        FakeResponse response;
    };
    // The 4000 bytes sent before the break stay under the limit of 10000, so only the lost
    // connection can make this case fail.
    FakeResponse dropped = video("");
    dropped.chunks = {std::string(2000, 'x'), std::string(2000, 'y')};
    dropped.closeMidStream = true;
    // Each piece fits the limit and only their sum of 12000 bytes breaks it, so the bytes have to
    // be counted as they arrive.
    FakeResponse tooLongChunked = video("");
    tooLongChunked.chunks = {std::string(6000, 'x'), std::string(6000, 'y')};
    const Case cases[] = {
        {"status 404", video("not here", 404)},
        {"status 500", video("broken", 500)},
        {"an empty body", video("")},
        {"a body above the limit, with its length", video(std::string(10001, 'x'))},
        {"a body above the limit, chunked", tooLongChunked},
        {"a connection dropped mid-stream", dropped},
    };
    // Lowered from the default so that a body of 10001 bytes is already too long.
    VideoCacheService::setMaxVideoBytes(10000);
    for (const Case& c : cases) {
        FakeHttpServer server;
        server.reply("GET", "/clip.mp4", c.response);
        const QString url = server.url("/clip.mp4");
        // An older copy of the same address goes first, whatever the download brings.
        cachedFile(VideoCacheService::cacheFileName(url), 100, 60);
        const auto path = runTask(VideoCacheService::downloadAndCacheVideo(url));
        EXPECT_FALSE(path) << c.name;
        // Empty means that both the planted copy and whatever part of the new body had arrived are
        // gone.
        EXPECT_TRUE(folderEntries().isEmpty()) << c.name << ": " << folderEntries().join(", ").toStdString();
        EXPECT_FALSE(VideoCacheService::isCached(url)) << c.name;
    }
}

TEST(VideoCache, OnlyWebAddressesAreFetched)
{
    FakeHttpServer server;
    server.reply("GET", "*", video("data"));
    const QString port = QString::number(server.port());
    for (const QString& url : {QString("file:///etc/passwd"), QString("ftp://127.0.0.1:%1/clip.mp4").arg(port),
                               QString("HTTP://127.0.0.1:%1/clip.mp4").arg(port), QString("/tmp/clip.mp4")}) {
        EXPECT_FALSE(runTask(VideoCacheService::downloadAndCacheVideo(url))) << url.toStdString();
    }
    // The refusal comes before any request, not from a failed answer.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST(VideoCache, ADownloadPastItsDeadlineEndsWithNothing)
{
    FakeHttpServer server;
    FakeResponse slow = video("");
    slow.chunks = {"a", "b", "c", "d", "e", "f"};
    // Six pieces 150 ms apart take at least 750 ms, while each single pause is shorter than the
    // deadline of 300 ms. The deadline therefore has to cover the whole download, not just the
    // silence between pieces.
    slow.chunkDelayMs = 150;
    server.reply("GET", "/slow.mp4", slow);
    VideoCacheService::setDownloadDeadlineMs(300);
    EXPECT_FALSE(runTask(VideoCacheService::downloadAndCacheVideo(server.url("/slow.mp4"))));
    EXPECT_TRUE(folderEntries().isEmpty());
}

// The planted files add up to 600 MB against a limit of 500 MB. Dropping the oldest leaves 400 MB,
// so eviction stops there and the other two survive.
TEST(VideoCache, ADownloadFirstBringsTheFolderDownToTheLimitOldestFirst)
{
    const qint64 mb = 1048576;
    const QString oldest = cachedFile("a.mp4", 200 * mb, 3 * kDay);
    const QString middle = cachedFile("b.mp4", 200 * mb, 2 * kDay);
    const QString newest = cachedFile("c.mp4", 200 * mb, 1 * kDay);
    FakeHttpServer server;
    server.reply("GET", "/new.mp4", video("new video"));
    const auto path = runTask(VideoCacheService::downloadAndCacheVideo(server.url("/new.mp4")));
    ASSERT_TRUE(path);
    EXPECT_FALSE(QFileInfo::exists(oldest));
    EXPECT_TRUE(QFileInfo::exists(middle));
    EXPECT_TRUE(QFileInfo::exists(newest));
    EXPECT_TRUE(QFileInfo::exists(*path)) << "the new video comes on top of the limit";
}

TEST(VideoCache, StatisticsAndCleanUpsCountOnlyFilesOfTheFolder)
{
    // With nothing stored, the statistics are zeros rather than an error. Comparing the dumped
    // text also fixes the order of the keys and the sizes in MB as strings.
    EXPECT_EQ(VideoCacheService::getCacheStats().dump(),
              R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00","expiredCount":0,"maxCacheSizeMB":"500"})");
    const QString old = cachedFile("old.mp4", 1048576, 8 * kDay);
    const QString edge = cachedFile("edge.mp4", 524288, 7 * kDay + 23 * 3600);
    const QString fresh = cachedFile("fresh.webm", 10, 60);
    // A subfolder must neither be counted nor be removed by the clean-ups below.
    QDir().mkpath(VideoCacheService::directory() + "/sub");
    // 1048576 + 524288 + 10 bytes make 1572874, or 1.50 MB after rounding. Only the file of 8 days
    // counts as expired, and counting it does not delete it.
    EXPECT_EQ(VideoCacheService::getCacheStats().dump(),
              R"({"fileCount":3,"totalSize":1572874,"totalSizeMB":"1.50","expiredCount":1,"maxCacheSizeMB":"500"})");
    // Both clean-ups return how many files they removed: one expired here, then the remaining two,
    // then none.
    EXPECT_EQ(VideoCacheService::clearExpiredCache(), 1);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(edge));
    EXPECT_EQ(VideoCacheService::clearAllCache(), 2);
    EXPECT_TRUE(QFileInfo(VideoCacheService::directory() + "/sub").isDir());
    EXPECT_EQ(VideoCacheService::clearAllCache(), 0);
    EXPECT_EQ(VideoCacheService::clearExpiredCache(), 0);
}

// Both limits hold their boundary: a video of exactly the per-video limit is kept, however it
// arrives; a folder holding exactly the folder limit loses nothing to the next download, one
// byte more loses its oldest copy.
TEST(VideoCache, ExactlyTheLimitIsKept)
{
    const qint64 limit = 10000;
    VideoCacheService::setMaxVideoBytes(limit);
    // Two pieces of 5000 bytes reach the limit exactly with the last one, which a check for "limit
    // reached" instead of "limit passed" would refuse.
    FakeResponse chunked = video("");
    chunked.chunks = {std::string(limit / 2, 'x'), std::string(limit / 2, 'y')};
    struct Download {
        const char* name;
        FakeResponse response;
        bool kept;
    } downloads[] = {
        {"with its length", video(std::string(limit, 'x')), true},
        {"chunked", chunked, true},
        {"one byte more", video(std::string(limit + 1, 'x')), false},
    };
    for (const Download& d : downloads) {
        FakeHttpServer server;
        server.reply("GET", "/exact.mp4", d.response);
        const QString url = server.url("/exact.mp4");
        const auto path = runTask(VideoCacheService::downloadAndCacheVideo(url));
        EXPECT_EQ(path.has_value(), d.kept) << d.name;
        if (path) { EXPECT_EQ(QFileInfo(*path).size(), limit) << d.name; }
        EXPECT_EQ(VideoCacheService::isCached(url), d.kept) << d.name;
        // Empties the folder so that no copy is carried into the next round or the folder check
        // below.
        VideoCacheService::clearAllCache();
    }

    const qint64 mb = 1048576;
    struct Folder {
        qint64 extra; // bytes beyond the folder limit before the download
        bool oldestKept;
    } folders[] = {{0, true}, {1, false}};
    for (const Folder& f : folders) {
        // Together with the oldest file of 100 MB this fills the folder to exactly its limit;
        // extra then adds nothing or a single byte.
        const qint64 rest = VideoCacheService::kMaxCacheSize - 100 * mb;
        const QString oldest = cachedFile("oldest.mp4", 100 * mb, 3 * kDay);
        const QString newer = cachedFile("newer.mp4", rest + f.extra, 1 * kDay);
        FakeHttpServer server;
        server.reply("GET", "/next.mp4", video("next video"));
        // Eviction is part of the download, so the checks below mean something only once it has
        // run to its end.
        ASSERT_TRUE(runTask(VideoCacheService::downloadAndCacheVideo(server.url("/next.mp4"))));
        EXPECT_EQ(QFileInfo::exists(oldest), f.oldestKept) << f.extra;
        // In the round with one byte too many, removing the oldest already frees 100 MB, so the
        // newer file has to stay.
        EXPECT_TRUE(QFileInfo::exists(newer)) << f.extra;
        VideoCacheService::clearAllCache();
    }
}
