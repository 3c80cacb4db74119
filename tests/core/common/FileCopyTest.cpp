#include "core/common/FileCopy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
}

// The copy over a file the user already has: the old bytes stay until the new ones are whole.
TEST(FileCopy, ReplacesTheTargetOnlyWithAWholeCopy)
{
    QTemporaryDir dir;
    const QString old = dir.filePath("kept.txt");
    QByteArray big(3 * (1 << 20) + 17, 'x'); // more than one read of the copy loop
    for (int i = 0; i < big.size(); i += 4096) big[i] = char('a' + (i / 4096) % 26);
    struct Case {
        const char* what;
        QString source;
        QByteArray sourceBytes; // written when not empty
        bool ok;
        QByteArray after;
    };
    const std::vector<Case> cases{
        {"larger source", dir.filePath("big.bin"), big, true, big},
        {"empty source", dir.filePath("empty.bin"), QByteArray(), true, QByteArray()},
        {"missing source", dir.filePath("nope.bin"), QByteArray(), false, "the user's old text"},
        {"a folder as source", dir.path(), QByteArray(), false, "the user's old text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(old, "the user's old text");
        if (!c.sourceBytes.isEmpty()) write(c.source, c.sourceBytes);
        else if (QString(c.what) == "empty source") write(c.source, QByteArray());
        EXPECT_EQ(FileCopy::replaceWithCopy(c.source, old), c.ok);
        EXPECT_EQ(read(old), c.after);
        // Nothing else was left beside it: no temporary of the copy.
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll("kept.txt");
        names.removeAll("big.bin");
        names.removeAll("empty.bin");
        EXPECT_TRUE(names.isEmpty()) << names.join(',').toStdString();
    }
}

TEST(FileCopy, ANewFileGetsTheGivenPermissionsAndTheSourceOverItselfIsUntouched)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("s.txt");
    write(source, "secret");
    const QString target = dir.filePath("sub-less.txt");
    ASSERT_TRUE(FileCopy::replaceWithCopy(source, target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(read(target), "secret");
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(target) & others, QFileDevice::Permissions()) << "only the owner reads it";
    EXPECT_TRUE(FileCopy::replaceWithCopy(source, source));
    EXPECT_EQ(read(source), "secret");
    // A folder that cannot be written keeps the target as it was.
    EXPECT_FALSE(FileCopy::replaceWithCopy(source, dir.filePath("no/such/folder/t.txt")));
}

// A copy that fails after it began, by a read error of the source or at its commit (the disk
// takes no more), reports the failure and leaves the user's file as it was: never a short copy
// in its place, never a success it was not.
TEST(FileCopy, AFailedReadOrCommitKeepsTheTargetAndSaysSo)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("kept.txt");
    const QByteArray old(6000, 'o');
    // Opens, and fails at its first read.
    write(target, old);
    EXPECT_FALSE(FileCopy::replaceWithCopy("/proc/self/mem", target));
    EXPECT_EQ(read(target), old);

    // A source smaller than a write buffer: every write is taken, the commit's flush is refused
    // by the file-size limit.
    const QString source = dir.filePath("source.txt");
    write(source, QByteArray(9000, 'n'));
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool copied = FileCopy::replaceWithCopy(source, target);
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, previous);
    EXPECT_FALSE(copied);
    EXPECT_EQ(read(target), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"kept.txt", "source.txt"}));
}
