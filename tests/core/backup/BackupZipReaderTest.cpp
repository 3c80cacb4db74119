#include "BackupTestUtil.h"
#include "HandMadeZip.h"

#include "core/backup/BackupRecordFile.h"
#include "core/backup/BackupZip.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QDirIterator>
#include <QStorageInfo>

using namespace HandMadeZip;

namespace {

QString root() { return AppPaths::tempDir(); }

QByteArray prose(qsizetype n)
{
    QByteArray b;
    for (int i = 0; b.size() < n; ++i) b += "Line " + QByteArray::number(i) + " of a chat that deflates well.\n";
    b.truncate(n);
    return b;
}

QByteArray noiseBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return b;
}

QStringList filesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next().mid(dir.size() + 1);
    return out;
}

// The message of the KivelError `f` throws, or "<no error>".
template <class F>
QString errorOf(F&& f)
{
    try {
        f();
    } catch (const KivelError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

// Archives whose directory already shows they are hostile: refused with the reason, before
// the target folder is even made.
TEST(BackupZipReader, HostileDirectoriesAreRefusedBeforeAnythingIsWritten)
{
    const QByteArray text = prose(300000);
    const qint64 bomb = 200LL * 1024 * 1024; // 200 MB of zeros deflate to about 200 KB
    const QByteArray zeros = deflatedZeros(bomb);
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        BackupZipLimits limits;
        const char* reason; // part of the message
        bool shared = false;
    };
    BackupZipLimits small;
    small.maxTotalBytes = 2 * text.size() - 1;
    BackupZipLimits noRoom;
    noRoom.reserveBytes = 1LL << 50; // more than any disk has
    std::vector<Case> cases;
    // Beside pictures that do not deflate, the bomb passes the ratio of the whole archive.
    const Entry pictures = plainEntry("media/noise.png", noiseBytes(2 << 20), false);
    cases.push_back({"deflate bomb", {pictures, {"z.bin", zeros, 8, 0, quint64(bomb), false}}, {}, "z.bin: it would inflate"});
    cases.push_back({"AES bomb", {pictures, aesEntry("z.bin", zeros, 8, quint64(bomb), "pw")}, {}, "z.bin: it would inflate"});
    cases.push_back({"stored sizes disagree", {plainEntry("index.json", "{}", false), plainEntry("a.txt", text, false, text.size() + 1)}, {}, "sizes disagree"});
    cases.push_back({"AES stored sizes disagree", {aesEntry("a.txt", text, 0, quint64(text.size() - 1), "pw")}, {}, "sizes disagree"});
    cases.push_back({"name twice", {plainEntry("index.json", "{}", false), plainEntry("chats/a.json", "1", false), plainEntry("chats/a.json", "2", false)}, {}, "stands twice"});
    cases.push_back({"folder entry with data", {plainEntry("index.json", "{}", false), plainEntry("chats/", "data", false)}, {}, "a folder entry with data"});
    cases.push_back({"folder and file of one name", {plainEntry("chats/", "", false), plainEntry("chats", "x", false)}, {}, "stands twice"});
    cases.push_back({"declared total over the cap", {plainEntry("a.txt", text, true), plainEntry("b.txt", text, true)}, small, "content too large"});
    Entry bzip2 = plainEntry("a.txt", text, true);
    bzip2.method = 12;
    Entry zipCrypto = plainEntry("a.txt", QByteArray(12, '\x42') + text, false);
    zipCrypto.size = quint64(text.size());
    zipCrypto.moreFlags = 1;
    cases.push_back({"another compression method", {plainEntry("index.json", "{}", false), bzip2}, {}, "unsupported compression method 12"});
    cases.push_back({"traditional encryption", {plainEntry("index.json", "{}", false), zipCrypto}, {}, "encrypted other than with AES"});
    cases.push_back({"no room on the disk", {plainEntry("a.txt", text, true)}, noRoom, "is free in"});
    // Entries under the floor each, sharing one compressed stream: the whole is held to the ratio.
    const qint64 part = 60LL * 1024 * 1024;
    const QByteArray partZeros = deflatedZeros(part);
    std::vector<Entry> overlapping;
    for (int i = 0; i < 20; ++i) overlapping.push_back({"part" + QByteArray::number(i), partZeros, 8, 0, quint64(part), false});
    cases.push_back({"overlapping entries", overlapping, {}, "more than real data does", true});
    // libzip itself refuses some control characters in a name flagged UTF-8; without the flag
    // it reads the name as code page 437, where they are glyphs, and lets every one through.
    for (bool utf8 : {true, false})
        for (const char* name : {"chats/a\x01" "b.json", "tab\there.json", "new\nline", "\x1f", "esc\x1b.json"}) {
            Entry e = plainEntry(name, "x", false);
            e.utf8 = utf8;
            cases.push_back({"control character", {plainEntry("index.json", "{}", false), e}, {}, utf8 ? "" : "unsafe entry name"});
        }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString zip = root() + "/hostile.zip";
        write(zip, c.entries, c.shared);
        const QString out = root() + "/out";
        QDir(out).removeRecursively();
        const QString message = errorOf([&] { BackupZipReader::extractAll(zip, out, "pw", c.limits); });
        if (*c.reason) {
            EXPECT_TRUE(message.startsWith("The backup archive was refused: ")) << message.toStdString();
            EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
        } else {
            EXPECT_NE(message, "<no error>");
        }
        EXPECT_FALSE(QFileInfo::exists(out)) << "written before the refusal: " << filesBelow(out).join(", ").toStdString();
    }
}

// Entries whose data gives more than they declare (the local header and the stream lie, the
// directory is believed): refused at the declared size, and no file of them stays.
TEST(BackupZipReader, DataPastTheDeclaredSizeIsRefused)
{
    const QByteArray text = prose(3 * 1024 * 1024);
    const QByteArray deflated = deflateRaw(text);
    struct Case {
        const char* what;
        Entry entry;
    };
    const Case cases[] = {
        {"deflate", plainEntry("chats/big.json", text, true, 4096)},
        {"AES deflate", aesEntry("chats/big.json", deflated, 8, 4096, "pw")},
        {"AES deflate, one byte short of the truth", aesEntry("chats/big.json", deflated, 8, quint64(text.size() - 1), "pw")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString zip = root() + "/liar.zip";
        write(zip, {plainEntry("index.json", "{}", false), c.entry});
        const QString out = root() + "/liar_out";
        QDir(out).removeRecursively();
        const QString message = errorOf([&] { BackupZipReader::extractAll(zip, out, "pw"); });
        EXPECT_TRUE(message.startsWith("The backup archive was refused: chats/big.json: ")) << message.toStdString();
        EXPECT_TRUE(message.contains("more data than its declared size")) << message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out + "/chats/big.json"));
    }
}

// The truth, and data that ends before its declared size (AE-2 entries carry no CRC that
// would tell): what is whole is written, what is short fails and leaves nothing.
TEST(BackupZipReader, DeclaredSizesAreHeldBothWays)
{
    const QByteArray text = prose(1024 * 1024 + 3);
    const QByteArray deflated = deflateRaw(text);
    const QString zip = root() + "/sizes.zip";
    write(zip, {aesEntry("exact.txt", deflated, 8, quint64(text.size()), "pw"), plainEntry("plain.txt", text, true)});
    BackupZipReader::extractAll(zip, root() + "/exact", "pw");
    QFile f(root() + "/exact/exact.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == text);

    write(zip, {aesEntry("short.txt", deflated, 8, quint64(text.size() + 1), "pw")});
    const QString message = errorOf([&] { BackupZipReader::extractAll(zip, root() + "/short", "pw"); });
    EXPECT_TRUE(message.contains("not the 1048580 it declares")) << message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root() + "/short/short.txt"));
}

// Real data of the kinds a backup holds passes the ratio bound: a database of sparse pages
// (one short row each) past the floor, prose, and a small file of one repeated byte.
TEST(BackupZipReader, RealDataPassesTheRatioBound)
{
    QByteArray pages;
    for (int p = 0; p < 20480; ++p) {
        QByteArray page(4096, '\0');
        const QByteArray row = "message " + QByteArray::number(p * 7919) + " row text";
        page.replace(4096 - row.size(), row.size(), row);
        pages += page;
    }
    const std::vector<Entry> entries = {plainEntry("database/kivel_chat.db", pages, true), plainEntry("chats/c.json", prose(5000000), true),
                                        plainEntry("blank.txt", QByteArray(8 * 1024 * 1024, ' '), true)};
    const QString zip = root() + "/real.zip";
    write(zip, entries);
    EXPECT_NO_THROW(BackupZipReader::extractAll(zip, root() + "/real_out", ""));
    EXPECT_EQ(QFileInfo(root() + "/real_out/database/kivel_chat.db").size(), pages.size());
}

TEST(BackupZipReader, FreeSpaceIsMeasuredOnTheTargetsFileSystem)
{
    const QString missing = root() + "/not/yet/made";
    const qint64 available = QStorageInfo(root()).bytesAvailable();
    ASSERT_GT(available, 0);
    EXPECT_NO_THROW(BackupZipReader::requireFreeSpace(missing, 1024, 0));
    const QString message = errorOf([&] { BackupZipReader::requireFreeSpace(missing, 2 * available, 0); });
    EXPECT_TRUE(message.startsWith("The backup archive was refused: its content needs ")) << message.toStdString();
    EXPECT_TRUE(message.contains(missing)) << message.toStdString();
    // The reserve counts against the space.
    EXPECT_THROW(BackupZipReader::requireFreeSpace(missing, 1024, 2 * available), KivelError);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(BackupZipReader, RefusalsSpeakChineseToo)
{
    UiLanguage::setChinese(true);
    const QString zip = root() + "/twice.zip";
    write(zip, {plainEntry("a", "1", false), plainEntry("a", "2", false)});
    const QString message = errorOf([&] { BackupZipReader::extractAll(zip, root() + "/twice", ""); });
    EXPECT_TRUE(message.startsWith(QString::fromUtf8("备份文件被拒绝: 条目名 a 出现了两次"))) << message.toStdString();
    UiLanguage::setChinese(false);
}

// A record read into memory is held to its cap before a byte of it is read.
TEST(BackupZipReader, RecordFilesAreReadOnlyUnderTheirCap)
{
    const QString path = root() + "/record.json";
    writeFile(path, "[1,2,3]" + QByteArray(93, ' ')); // 100 bytes
    EXPECT_EQ(BackupRecordFile::read(path, 100), Json::parse("[1,2,3]"));
    const QString message = errorOf([&] { BackupRecordFile::read(path, 99); });
    EXPECT_TRUE(message.startsWith("The backup archive was refused: record.json is larger than")) << message.toStdString();
    EXPECT_TRUE(BackupRecordFile::readOrNull(path, 99).is_null());
    EXPECT_THROW(BackupRecordFile::checkSize(path, "chats/record.json", 99), KivelError);
    EXPECT_NO_THROW(BackupRecordFile::checkSize(path, "chats/record.json", 100));
}
