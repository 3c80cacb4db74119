#include "BackupTestUtil.h"
#include "HandMadeZip.h"

#include "core/backup/BackupRecordFile.h"
#include "core/backup/BackupZip.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QDirIterator>
#include <QScopeGuard>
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
    // A bomb is held to what it declares: past the cap (or the free space, below) it is
    // refused from its directory, however well it compresses.
    const Entry pictures = plainEntry("media/noise.png", noiseBytes(2 << 20), false);
    BackupZipLimits underBomb;
    underBomb.maxTotalBytes = bomb;
    cases.push_back({"deflate bomb", {pictures, {"z.bin", zeros, 8, 0, quint64(bomb), false}}, underBomb, "content too large"});
    cases.push_back({"AES bomb", {pictures, aesEntry("z.bin", zeros, 8, quint64(bomb), "pw")}, underBomb, "content too large"});
    cases.push_back({"bomb past the free space", {pictures, {"z.bin", zeros, 8, 0, quint64(bomb), false}}, noRoom, "is free in"});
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
    // Entries sharing one compressed stream: their declared sizes add up against the cap.
    const qint64 part = 60LL * 1024 * 1024;
    const QByteArray partZeros = deflatedZeros(part);
    std::vector<Entry> overlapping;
    for (int i = 0; i < 20; ++i) overlapping.push_back({"part" + QByteArray::number(i), partZeros, 8, 0, quint64(part), false});
    BackupZipLimits underParts;
    underParts.maxTotalBytes = 19 * part;
    cases.push_back({"overlapping entries", overlapping, underParts, "content too large", true});
    // libzip itself refuses some control characters in a name flagged UTF-8; without the flag
    // it reads the name as code page 437, where they are glyphs, and lets every one through.
    for (bool utf8 : {true, false})
        for (const char* name : {"chats/a\x01" "b.json", "tab\there.json", "new\nline", "\x1f", "esc\x1b.json"}) {
            Entry e = plainEntry(name, "x", false);
            e.utf8 = utf8;
            cases.push_back({"control character", {plainEntry("index.json", "{}", false), e}, {}, utf8 ? "" : "unsafe entry name"});
        }
    // C1 controls (U+0085, U+009B the 8-bit CSI), bidirectional controls (U+202A..U+202E,
    // U+2066..U+2069) and marks (U+200E, U+200F, U+061C), zero-width characters (U+200B,
    // U+200D, U+2060, U+FEFF) and the line and paragraph separators, flagged UTF-8 or not: a
    // terminal or a file manager would show such a name as another, or two names as one.
    for (bool utf8 : {true, false})
        for (const char* name : {"chats/a\xc2\x9b" "2J.json", "next\xc2\x85line", "\xc2\x80", "stories/\xe2\x80\xaegpj.exe", "\xe2\x80\xaa.json",
                                 "a\xe2\x81\xa6" "b", "a\xe2\x81\xa9" "b", "stories/a\xe2\x80\x8b" "b.json", "stories/a\xe2\x80\x8d" "b.json",
                                 "stories/a\xe2\x81\xa0" "b.json", "stories/\xef\xbb\xbf" "a.json", "stories/a\xe2\x80\x8e.json",
                                 "stories/a\xe2\x80\x8f.json", "stories/a\xd8\x9c.json", "stories/a\xe2\x80\xa8" "b.json",
                                 "stories/a\xe2\x80\xa9" "b.json"}) {
            Entry e = plainEntry(name, "x", false);
            e.utf8 = utf8;
            cases.push_back({"C1 or bidirectional control", {plainEntry("index.json", "{}", false), e}, {}, "unsafe entry name"});
        }
    // A stored name that is not UTF-8 as a whole is read as code page 437, where its bytes are
    // harmless glyphs; a reader taking the bytes as UTF-8 still finds the override inside.
    for (const char* name : {"stories/a\xe2\x80\xae\xff.json", "stories/\xff\xe2\x80\x8b" "b.json"}) {
        Entry e = plainEntry(name, "x", false);
        e.utf8 = false;
        cases.push_back({"control hidden in a name that is not UTF-8", {plainEntry("index.json", "{}", false), e}, {}, "unsafe entry name"});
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

// An index read into memory that fails on its way (its CRC, its authentication code) is wiped
// where it lay: the keys it held are gone before anything frees its memory.
TEST(BackupZipReader, AFailedIndexInMemoryIsWipedInPlace)
{
    const QByteArray secret = "sk-held-in-memory-31337";
    const QByteArray index = R"({"shared_preferences":{"api_configs":{"type":"String","value":"[{\"apiKey\":\")" + secret + R"(\"}]"}}})";
    Entry badCrc = plainEntry("index.json", index, true);
    badCrc.crc ^= 1;
    Entry badCode = aesEntry("index.json", index, 0, quint64(index.size()), "pw");
    badCode.data[badCode.data.size() - 1] = char(badCode.data.at(badCode.data.size() - 1) ^ 1);
    for (const Entry& e : {badCrc, badCode}) {
        SCOPED_TRACE(e.aes ? "authentication code" : "CRC");
        const QString zip = root() + "/index.zip";
        write(zip, {e});
        BackupZipInMemory held = BackupZipInMemory::index();
        EXPECT_NE(errorOf([&] { BackupZipReader::extractAll(zip, root() + "/out", "pw", {}, {}, &held); }), "<no error>");
        const QByteArray& left = held.bytes["index.json"];
        EXPECT_FALSE(left.contains(secret));
        EXPECT_EQ(left.count('\0'), left.size()) << "what the entry held was not wiped";
        EXPECT_EQ(left.size(), index.size()) << "the entry's bytes were let go instead of wiped";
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

// Data of every ratio a backup meets is taken whole: a database of sparse pages, prose, and
// files of one repeated byte, small and past 64 MiB (a preallocated or zero-filled file
// deflates near 1:1000, as a bomb does).
TEST(BackupZipReader, DataOfEveryRatioIsTakenWhole)
{
    QByteArray pages;
    for (int p = 0; p < 20480; ++p) {
        QByteArray page(4096, '\0');
        const QByteArray row = "message " + QByteArray::number(p * 7919) + " row text";
        page.replace(4096 - row.size(), row.size(), row);
        pages += page;
    }
    const qint64 zeros = 65LL * 1024 * 1024;
    std::vector<Entry> entries = {plainEntry("database/kivel_chat.db", pages, true), plainEntry("chats/c.json", prose(5000000), true),
                                  plainEntry("blank.txt", QByteArray(8 * 1024 * 1024, ' '), true),
                                  {"vectorBook/zeros.bin", deflatedZeros(zeros), 8, 0, quint64(zeros), false}};
    const QByteArray mb(1 << 20, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (qint64 i = 0; i < zeros >> 20; ++i) crc = crc32(crc, reinterpret_cast<const Bytef*>(mb.constData()), uInt(mb.size()));
    entries.back().crc = quint32(crc);
    const QString zip = root() + "/real.zip";
    write(zip, entries);
    EXPECT_NO_THROW(BackupZipReader::extractAll(zip, root() + "/real_out", ""));
    EXPECT_EQ(QFileInfo(root() + "/real_out/database/kivel_chat.db").size(), pages.size());
    EXPECT_EQ(QFileInfo(root() + "/real_out/vectorBook/zeros.bin").size(), zeros);
}

// What is asked for first is unpacked before everything else and handed over whole (a check
// starts on it while the rest is unpacked); a name the archive lacks is never handed over.
TEST(BackupZipReader, FirstEntriesAreHandedOverWholeBeforeTheRest)
{
    const QByteArray db = noiseBytes(3 << 20);
    const std::vector<Entry> entries = {plainEntry("chats/a.json", prose(200000), true), plainEntry("media/p.png", noiseBytes(5000), false),
                                        plainEntry("database/kivel_chat.db", db, true), plainEntry("stories/s.json", prose(1000), true)};
    const QString zip = root() + "/first.zip";
    write(zip, entries);
    const QString out = root() + "/first_out";
    QStringList handed;
    BackupZipUnpacking unpacking;
    unpacking.first = {QStringLiteral("database/kivel_chat.db"), QStringLiteral("database/absent.db")};
    unpacking.putInPlace = true;
    unpacking.unpacked = [&](const QString& name, const QString& path) {
        handed << name;
        EXPECT_EQ(path, out + "/database/kivel_chat.db");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == db) << "handed over before it was whole";
        EXPECT_EQ(filesBelow(out), QStringList{"database/kivel_chat.db"}) << "other entries came first";
    };
    BackupZipReader::extractAll(zip, out, "", {}, {}, nullptr, &unpacking);
    EXPECT_EQ(handed, QStringList{"database/kivel_chat.db"});
    QStringList all = filesBelow(out);
    all.sort();
    EXPECT_EQ(all, (QStringList{"chats/a.json", "database/kivel_chat.db", "media/p.png", "stories/s.json"}));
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

// The free space asked for is that of what goes to the disk: the index held in memory and an
// entry the preview made ready take none of it, so a restore that fits is not refused.
TEST(BackupZipReader, OnlyWhatGoesToTheDiskNeedsFreeSpace)
{
    const QByteArray index = "{\"a\":\"" + noiseBytes(6 << 20).toBase64() + "\"}";
    const QByteArray db = noiseBytes(6 << 20);
    const QByteArray payload = prose(300000);
    const QString zip = root() + "/room.zip";
    write(zip, {plainEntry("index.json", index, true), plainEntry("database/kivel_chat.db", db, false), plainEntry("chats/a.json", payload, true)});
    auto unlimited = qScopeGuard([] { BackupZipReader::setFreeSpaceForTests({}); });
    auto bytesOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Room for the payload and the reserve, and a little more: less than the index or the database.
    BackupZipReader::setFreeSpaceForTests([&](const QString&) -> qint64 { return payload.size() + BackupZipLimits{}.reserveBytes + (2 << 20); });
    struct Case {
        const char* what;
        bool indexInMemory, databaseReady, fits;
    };
    const Case cases[] = {{"index in memory, database ready", true, true, true},
                          {"index on the disk", false, true, false},
                          {"database unpacked", true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = root() + "/room_out", ready = root() + "/ready.db";
        QDir(out).removeRecursively();
        writeFile(ready, db);
        BackupZipInMemory held = BackupZipInMemory::index();
        BackupZipUnpacking how;
        if (c.databaseReady) how.ready[QStringLiteral("database/kivel_chat.db")] = ready;
        const QString message = errorOf([&] { BackupZipReader::extractAll(zip, out, "", {}, {}, c.indexInMemory ? &held : nullptr, &how); });
        if (c.fits) {
            EXPECT_EQ(message, "<no error>");
            EXPECT_TRUE(held.bytes[QStringLiteral("index.json")] == index);
            EXPECT_TRUE(bytesOf(out + "/chats/a.json") == payload);
            EXPECT_TRUE(bytesOf(out + "/database/kivel_chat.db") == db);
        } else {
            EXPECT_TRUE(message.contains("is free in")) << message.toStdString();
        }
    }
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

// A record is parsed whole only when what the parse takes fits the memory budget: a file of
// tiny values costs many times its bytes, one long string little more than them.
TEST(BackupRecordFile, ARecordIsParsedOnlyWithinTheMemoryBudget)
{
    // The parser holds a long text three times over on its way (its decoded text and the text
    // as written, each grown by doubling), so a budget of 256 KB takes 40 KB of one string.
    BackupRecordFile::setMemoryBudgetForTests(256 * 1024);
    auto restoreBudget = qScopeGuard([] { BackupRecordFile::setMemoryBudgetForTests(0); });
    QByteArray digits = "[";
    for (int i = 0; i < 8000; ++i) digits += (i ? ",7" : "7");
    digits += "]"; // 16 KB of text
    const QByteArray longText = "{\"text\":\"" + QByteArray(40000, 'x') + "\"}"; // 40 KB
    QByteArray deep(600, '[');
    deep += QByteArray(600, ']');
    struct Case {
        const char* what;
        QByteArray text;
        const char* refusal; // "" when it is read
    };
    const Case cases[] = {
        {"tiny values, small file", digits, "would take"},
        {"one long string, larger file", longText, ""},
        {"members of tiny values", "{" + [] { QByteArray b; for (int i = 0; i < 3000; ++i) b += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":1"; return b; }() + "}", "would take"},
        {"not JSON", "{\"a\":", "is not JSON"},
        {"nested too deep", deep, "is not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = root() + "/record.json";
        writeFile(path, c.text);
        const QString why = BackupRecordFile::refusalOf(path, "eventbooks/record.json");
        const QString message = errorOf([&] { BackupRecordFile::read(path); });
        if (*c.refusal) {
            EXPECT_TRUE(why.startsWith("eventbooks/record.json ")) << why.toStdString();
            EXPECT_TRUE(why.contains(c.refusal)) << why.toStdString();
            EXPECT_TRUE(message.startsWith("The backup archive was refused: record.json ")) << message.toStdString();
            EXPECT_TRUE(BackupRecordFile::readOrNull(path).is_null());
        } else {
            EXPECT_EQ(why, QString());
            EXPECT_EQ(BackupRecordFile::read(path), Json::parse(c.text.toStdString()));
        }
        EXPECT_EQ(errorOf([&] { BackupRecordFile::parse(c.text, "x"); }) == "<no error>", !*c.refusal);
    }
}

// What the preview shows of a record is read in one stream, at the paths asked for.
TEST(BackupRecordFile, FieldsAreReadAtTheirPaths)
{
    const QString path = root() + "/chat.json";
    const QByteArray longTitle(70 * 1024, 't');
    writeJsonFile(path, {{"id", 42},
                         {"title", "A chat"},
                         {"role", {{"name", "Ada"}, {"more", {{"name", "deeper"}}}}},
                         {"messages", Json::array({{{"content", "one"}}, {{"content", "two"}}, 3})},
                         {"long", longTitle.toStdString()},
                         {"other", "not asked"}});
    const Json f = BackupRecordFile::fields(path, {"id", "title", "role/name", "role/more", "messages", "long", "missing"});
    EXPECT_EQ(f, Json::parse(R"({"id":42,"title":"A chat","role/name":"Ada","messages":3})")) << f.dump();
    writeFile(path, "[1,2]");
    EXPECT_EQ(BackupRecordFile::fields(path, {"id"}), Json::object());
    writeFile(path, "{\"id\":");
    EXPECT_THROW(BackupRecordFile::fields(path, {"id"}), KivelError);
}

// Two object records merge key by key without being parsed: the local keys in their order
// with the backup's values, then the backup's own keys; the values come over byte for byte.
TEST(BackupRecordFile, ObjectRecordsMergeKeyByKey)
{
    struct Case {
        const char* what;
        QByteArray local, backup;
        const char* merged; // "" when they do not merge
    };
    const Case cases[] = {
        {"shared and own keys", R"({"id":"c","title":"local","keep":[1,{"a":"}"}]})", R"( {"title" : "backup \"}\" ","messages":[{"x":1}],"id":"c"} )",
         R"({"id":"c","title":"backup \"}\" ","keep":[1,{"a":"}"}],"messages":[{"x":1}]})"},
        {"a key twice", R"({"a":1,"b":2,"a":3})", R"({"c":4})", R"({"a":3,"b":2,"c":4})"},
        {"escaped key", R"({"\u0061":1})", R"({"a":2})", R"({"\u0061":2})"},
        {"empty objects", "{}", "{ }", "{}"},
        {"backup is a list", R"({"a":1})", "[1]", ""},
        {"backup is not JSON", R"({"id":"c1","title":"local"})", R"({"id":"c1","title":tru,"messages":[]})", ""},
        {"local is not JSON", R"({"a":)", R"({"a":1})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString local = root() + "/local.json", backup = root() + "/backup.json";
        writeFile(local, c.local);
        writeFile(backup, c.backup);
        const bool merged = BackupRecordFile::mergeObjectFiles(local, backup, local);
        EXPECT_EQ(merged, *c.merged != 0);
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray now = f.readAll();
        EXPECT_EQ(now.toStdString(), *c.merged ? std::string(c.merged) : c.local.toStdString());
        if (*c.merged) {
            EXPECT_EQ(Json::parse(now.toStdString()), Json::parse(std::string(c.merged)));
        }
    }
}
