#include "BackupTestUtil.h"

#include "core/backup/BackupRecordFile.h"
#include "core/backup/BackupZip.h"
#include "core/backup/BackupZipCheck.h"
#include "core/common/KivelError.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>
#include <QMap>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <functional>
#include <map>

namespace {

QString root() { return AppPaths::tempDir(); }

// An archive made with libzip directly, so hostile names and kinds can be written.
void rawZip(const QString& path, const std::vector<std::pair<std::string, std::string>>& entries, bool lastIsLink = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, body] = entries[i];
        zip_source_t* src = zip_source_buffer(za, body.data(), body.size(), 0);
        const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0) << name;
        if (lastIsLink && i + 1 == entries.size())
            zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(za), 0);
}

std::vector<BackupZipWriter::Entry> sampleEntries()
{
    writeFile(root() + "/src/index.json", R"({"files":["chats/c1.json"]})");
    writeFile(root() + "/src/chats/c1.json", QByteArray(5000, 'x'));
    return {{"chats/c1.json", root() + "/src/chats/c1.json"}, {"index.json", root() + "/src/index.json"}};
}

} // namespace

TEST(BackupZip, EncryptedArchiveOpensIn7zOnlyWithItsPassword)
{
    if (!haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    const QString zip = root() + "/enc.zip";
    BackupZipWriter::write(zip, sampleEntries(), "s3cret pw");
    EXPECT_EQ(QFileInfo(zip).permissions() & 0x0077, 0) << "archive readable by others";

    const ProcessResult listing = runTool("7z", {"l", "-slt", "-ps3cret pw", zip});
    ASSERT_EQ(listing.code, 0) << listing.out.toStdString();
    EXPECT_EQ(listing.out.count("Method = AES-256 Deflate"), 2) << listing.out.toStdString();

    EXPECT_EQ(runTool("7z", {"t", "-ps3cret pw", zip}).code, 0);
    EXPECT_NE(runTool("7z", {"t", "-pwrong", zip}).code, 0);
    EXPECT_NE(runTool("7z", {"x", "-p", "-o" + root() + "/nopw", zip}).code, 0);
    EXPECT_FALSE(QFileInfo(root() + "/nopw/index.json").size() > 0);
}

TEST(BackupZip, PlainArchiveListsWithUnzip)
{
    if (!haveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
    const QString zip = root() + "/plain.zip";
    BackupZipWriter::write(zip, sampleEntries(), "");
    const ProcessResult r = runTool("unzip", {"-l", zip});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("chats/c1.json"));
    EXPECT_TRUE(r.out.contains("index.json"));
    const ProcessResult v = runTool("unzip", {"-v", zip});
    EXPECT_TRUE(v.out.contains("Defl")) << v.out.toStdString();
    EXPECT_EQ(runTool("unzip", {"-tq", zip}).code, 0);
}

TEST(BackupZip, SevenZipAesArchiveExtractsWithPasswordOnly)
{
    if (!haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    // 7-Zip writes AE-2 entries (no CRC); long enough to be deflated.
    const QByteArray text = QByteArray(R"({"id":"c1","title":")") + QByteArray(3000, 't') + "\"}";
    writeFile(root() + "/made/chats/c1.json", text);
    writeFile(root() + "/made/index.json", R"({"files":[]})");
    const QString zip = root() + "/by7z.zip";
    ASSERT_EQ(runTool("7z", {"a", "-tzip", "-mem=AES256", "-ppw7", zip, "chats", "index.json"}, root() + "/made").code, 0);

    EXPECT_THROW(BackupZipReader::extractAll(zip, root() + "/x1", ""), KivelError);
    EXPECT_THROW(BackupZipReader::extractAll(zip, root() + "/x2", "nope"), KivelError);
    BackupZipReader::extractAll(zip, root() + "/x3", "pw7");
    EXPECT_EQ(readJsonFile(root() + "/x3/chats/c1.json")["id"], "c1");
    EXPECT_EQ(QFileInfo(root() + "/x3/chats/c1.json").permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(root() + "/x3/chats").permissions() & 0x0077, 0);

    // Altered cipher text fails its authentication code.
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf("chats/c1.json") + 13 + 40; // inside the first entry's data
    bytes[at] = char(bytes[at] ^ 0x55);
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_THROW(BackupZipReader::extractAll(zip, root() + "/x4", "pw7"), KivelError);
}

TEST(BackupZip, RoundTripKeepsEveryByte)
{
    QByteArray big(3 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i) big[i] = char((quint32(i) * 7919u) >> 3);
    writeFile(root() + "/rt/vectorBook/b.bin", big);
    writeFile(root() + "/rt/empty.txt", "");
    const QString zip = root() + "/rt.zip";
    BackupZipWriter::write(zip, {{"vectorBook/b.bin", root() + "/rt/vectorBook/b.bin"}, {"empty.txt", root() + "/rt/empty.txt"}}, "k");
    BackupZipReader::extractAll(zip, root() + "/rt_out", "k");
    QFile f(root() + "/rt_out/vectorBook/b.bin");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == big);
    EXPECT_TRUE(QFileInfo(root() + "/rt_out/empty.txt").isFile());
}

TEST(BackupZip, HostileEntriesRefuseTheWholeArchive)
{
    struct Case { const char* name; bool link; };
    const Case cases[] = {
        {"../escape.txt", false}, {"chats/../../escape.txt", false}, {"/etc/escape.txt", false},
        {"chats\\escape.txt", false}, {"C:/escape.txt", false}, {"chats/./x.txt", false}, {"chats/link", true},
    };
    for (const Case& c : cases) {
        const QString zip = root() + "/hostile.zip";
        rawZip(zip, {{"index.json", "{}"}, {c.name, "payload"}}, c.link);
        const QString out = root() + "/hostile_out";
        QDir(out).removeRecursively();
        EXPECT_THROW(BackupZipReader::extractAll(zip, out, ""), KivelError) << c.name;
        EXPECT_FALSE(QFileInfo::exists(out + "/index.json")) << c.name << ": written before the refusal";
        EXPECT_FALSE(QFileInfo::exists(root() + "/escape.txt")) << c.name;
    }
}

TEST(BackupZip, EntryCountAndSizeCapsHold)
{
    const QString zip = root() + "/many.zip";
    rawZip(zip, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    EXPECT_THROW(BackupZipReader::extractAll(zip, root() + "/m1", "", BackupZipLimits{2, 1 << 20}), KivelError);
    BackupZipReader::extractAll(zip, root() + "/m2", "", BackupZipLimits{3, 1 << 20});
    EXPECT_TRUE(QFileInfo::exists(root() + "/m2/c"));

    const std::string zeros(1 << 20, '\0'); // deflates to a few kilobytes
    rawZip(root() + "/bomb.zip", {{"z", zeros}});
    EXPECT_LT(QFileInfo(root() + "/bomb.zip").size(), 64 * 1024);
    EXPECT_THROW(BackupZipReader::extractAll(root() + "/bomb.zip", root() + "/m3", "", BackupZipLimits{10, 512 * 1024}), KivelError);
}

TEST(BackupZip, NotAZipIsAnError)
{
    writeFile(root() + "/not.zip", "PK but not really");
    EXPECT_THROW(BackupZipReader::extractAll(root() + "/not.zip", root() + "/n", ""), KivelError);
    EXPECT_THROW(BackupZipReader::extractAll(root() + "/missing.zip", root() + "/n", ""), KivelError);
}

namespace {

QByteArray noise(qsizetype n)
{
    QByteArray b((n + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator gen(7);
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), b.size() / 4);
    b.truncate(n);
    return b;
}

QByteArray prose(qsizetype n)
{
    QByteArray b;
    for (int i = 0; b.size() < n; ++i) b += "Line " + QByteArray::number(i) + " of a chat that deflates well.\n";
    b.truncate(n);
    return b;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// "Path = name" -> "Method = ..." of a `7z l -slt` listing.
QMap<QString, QString> methodsOf(const QString& listing)
{
    QMap<QString, QString> out;
    QString path;
    for (const QString& line : listing.split('\n')) {
        if (line.startsWith("Path = ")) path = line.mid(7).trimmed();
        else if (line.startsWith("Method = ")) out[path] = line.mid(9).trimmed();
    }
    return out;
}

} // namespace

// Entries that end inside a cipher block and span several read chunks and key-stream batches
// of the writer, both ways through 7-Zip: what we write it extracts byte for byte (each entry
// with the method that suits it), and what it writes we restore byte for byte.
TEST(BackupZip, LargeEntriesCrossBothWaysWith7z)
{
    if (!haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    const std::map<QString, QByteArray> files = {
        {"chats/text.json", prose(2 * 1024 * 1024 + 5)}, {"vectorBook/noise.bin", noise(1024 * 1024 + 17)},
        {"tiny.txt", "x"}, {"empty.txt", ""}};
    std::vector<BackupZipWriter::Entry> entries;
    for (const auto& [name, bytes] : files) {
        writeFile(root() + "/big/" + name, bytes);
        entries.push_back({name, root() + "/big/" + name});
    }
    struct Case { QString password, deflate, store; };
    for (const Case& c : {Case{"pw 1", "AES-256 Deflate", "AES-256 Store"}, Case{"", "Deflate", "Store"}}) {
        SCOPED_TRACE(c.password.toStdString());
        const QString ours = root() + "/ours.zip";
        BackupZipWriter::write(ours, entries, c.password);
        const auto methods = methodsOf(runTool("7z", {"l", "-slt", "-p" + c.password, ours}).out);
        EXPECT_EQ(methods.value("chats/text.json"), c.deflate);
        EXPECT_EQ(methods.value("vectorBook/noise.bin"), c.store) << "random data deflated for nothing";
        const QString out = root() + "/by7z_out";
        QDir(out).removeRecursively();
        const ProcessResult x = runTool("7z", {"x", "-y", "-p" + c.password, "-o" + out, ours});
        ASSERT_EQ(x.code, 0) << x.out.toStdString();
        for (const auto& [name, bytes] : files) EXPECT_TRUE(readAll(out + "/" + name) == bytes) << name.toStdString();
    }

    const QString theirs = root() + "/theirs.zip";
    ASSERT_EQ(runTool("7z", {"a", "-tzip", "-mem=AES256", "-p7z pw", theirs, "chats", "vectorBook", "tiny.txt", "empty.txt"}, root() + "/big").code, 0);
    const QString back = root() + "/ours_out";
    BackupZipReader::extractAll(theirs, back, "7z pw");
    for (const auto& [name, bytes] : files) EXPECT_TRUE(readAll(back + "/" + name) == bytes) << name.toStdString();
}

// AE-1 entries carry the CRC of the plain data besides the authentication code; the reader
// checks it. The archive is ours with its entries relabelled AE-1.
TEST(BackupZip, AeOneEntriesAreCheckedByTheirCrc)
{
    const QByteArray body = prose(300000);
    writeFile(root() + "/ae1/a.txt", body);
    const QString zip = root() + "/ae1.zip";
    BackupZipWriter::write(zip, {{"a.txt", root() + "/ae1/a.txt"}}, "pw");
    QByteArray bytes = readAll(zip);
    const QByteArray ae2("\x01\x99\x07\x00\x02\x00" "AE", 8);
    QByteArray ae1 = ae2;
    ae1[4] = 1;
    ASSERT_EQ(bytes.count(ae2), 2) << "one AES field in the local header, one in the directory";
    bytes.replace(ae2, ae1);
    const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    auto withCrc = [&](quint32 crc) {
        QByteArray b = bytes;
        for (qsizetype at : {qsizetype(14), central + 16})
            for (int k = 0; k < 4; ++k) b[at + k] = char((crc >> (8 * k)) & 0xff);
        QFile f(zip);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
    };
    const quint32 right = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
    withCrc(right);
    BackupZipReader::extractAll(zip, root() + "/ae1_ok", "pw");
    EXPECT_TRUE(readAll(root() + "/ae1_ok/a.txt") == body);
    if (haveTool("7z")) {
        EXPECT_EQ(runTool("7z", {"t", "-ppw", zip}).code, 0) << "7-Zip reads the relabelled entry too";
    }

    withCrc(right ^ 1);
    EXPECT_THROW(BackupZipReader::extractAll(zip, root() + "/ae1_bad", "pw"), KivelError);
    EXPECT_FALSE(QFileInfo::exists(root() + "/ae1_bad/a.txt")) << "a file failing its check stays behind";
}

// One altered byte in the middle of a large encrypted entry: the restore fails and leaves no
// file of it, although most of the file was already written when the code was checked.
TEST(BackupZip, AlteredEncryptedEntryLeavesNothingBehind)
{
    writeFile(root() + "/alt/n.bin", noise(3 * 1024 * 1024));
    const QString zip = root() + "/alt.zip";
    BackupZipWriter::write(zip, {{"n.bin", root() + "/alt/n.bin"}}, "pw");
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(f.size() / 2);
    char c = 0;
    f.getChar(&c);
    f.seek(f.size() / 2);
    f.putChar(char(c ^ 0x01));
    f.close();
    EXPECT_THROW(BackupZipReader::extractAll(zip, root() + "/alt_out", "pw"), KivelError);
    EXPECT_FALSE(QFileInfo::exists(root() + "/alt_out/n.bin"));
    EXPECT_THROW(BackupZipReader::extractAll(zip, root() + "/alt_out2", "wrong"), KivelError);
}

// More entries than the classic end record can count: the Zip64 end record carries the
// count, and both 7-Zip and our reader find every entry.
TEST(BackupZip, MoreThan65535EntriesTakeTheZip64EndRecord)
{
    const int n = 65536 + 20;
    // From memory: the count is what is tested, not 65,556 source files.
    std::vector<BackupZipWriter::Entry> entries;
    entries.reserve(n);
    for (int i = 0; i < n; ++i) entries.push_back({QString("m/e%1").arg(i), QString(), i == n - 1 ? QByteArray("last one") : QByteArray()});
    const QString zip = root() + "/many.zip";
    BackupZipWriter::write(zip, entries, "");
    EXPECT_EQ(BackupZipReader::entryNames(zip).size(), n);
    BackupZipReader::extractAll(zip, root() + "/many_out", "");
    EXPECT_TRUE(readAll(root() + QString("/many_out/m/e%1").arg(n - 1)) == "last one");
    if (haveTool("7z")) {
        const ProcessResult r = runTool("7z", {"l", zip});
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.out.contains(QString("%1 files").arg(n))) << r.out.right(300).toStdString();
    }
}

// An archive comment that itself looks like an end record misleads our own walk of the
// directory; the encrypted entries are then read through libzip, with the same result.
TEST(BackupZip, MisleadingCommentFallsBackToLibzipsReading)
{
    const std::map<QString, QByteArray> files = {{"t.txt", prose(1500000)}, {"n.bin", noise(700001)}};
    std::vector<BackupZipWriter::Entry> entries;
    for (const auto& [name, bytes] : files) {
        writeFile(root() + "/cm/" + name, bytes);
        entries.push_back({name, root() + "/cm/" + name});
    }
    const QString zip = root() + "/comment.zip";
    BackupZipWriter::write(zip, entries, "pw");
    QByteArray bytes = readAll(zip);
    const QByteArray fake = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'); // an empty "archive"
    bytes[bytes.size() - 2] = char(fake.size()); // the real end record's comment length
    bytes += fake;
    {
        QFile f(zip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    ASSERT_EQ(BackupZipReader::entryNames(zip).size(), 2) << "libzip no longer opens the archive";
    BackupZipReader::extractAll(zip, root() + "/cm_out", "pw");
    for (const auto& [name, body] : files) EXPECT_TRUE(readAll(root() + "/cm_out/" + name) == body) << name.toStdString();
    EXPECT_THROW(BackupZipReader::extractAll(zip, root() + "/cm_bad", "wrong"), KivelError);
}

namespace {

// Whether two files hold the same bytes, read in slices (the files may be large).
bool sameFile(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
    for (;;) {
        const QByteArray x = fa.read(4 << 20), y = fb.read(4 << 20);
        if (x != y) return false;
        if (x.isEmpty()) return true;
    }
}

// Appends `n` bytes that deflate well (`text`) or not at all.
void appendTo(QFile& f, qint64 n, bool text, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray block;
    while (n > 0) {
        const qint64 step = std::min<qint64>(n, 1 << 20);
        block = text ? prose(step) : QByteArray();
        if (!text) {
            block.resize((step + 3) / 4 * 4);
            gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            block.truncate(step);
        }
        ASSERT_EQ(f.write(block), step);
        n -= step;
    }
}

struct ThreadsReset {
    ~ThreadsReset() { BackupZipWriter::setThreadCount(0); }
};

} // namespace

// Entries of every size around the writer's block and batch boundaries (0, 1, k MiB and
// k MiB + 1 for k up to two more than the deflate threads) and one of over 100 MiB mixing
// text and noise, written with 1, 2 and the machine's threads: our reader and 7-Zip give
// back every byte of each.
TEST(BackupZip, EveryBlockOfEveryEntryRoundTripsAtEveryThreadCount)
{
    ThreadsReset reset;
    const int machine = BackupZipWriter::threadCount();
    const int mib = 1 << 20;
    const QString src = root() + "/sizes";
    QDir().mkpath(src);
    std::vector<BackupZipWriter::Entry> entries;
    auto add = [&](const QString& name, const std::function<void(QFile&)>& fill) {
        QFile f(src + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        fill(f);
        entries.push_back({"chats/" + name, src + "/" + name});
    };
    add("empty.json", [](QFile&) {});
    add("one.json", [](QFile& f) { f.write("{"); });
    for (int k = 1; k <= std::max(machine, 2) + 2; ++k) {
        add(QString("k%1.json").arg(k), [&](QFile& f) { appendTo(f, qint64(k) * mib, true, quint32(k)); });
        add(QString("k%1plus.json").arg(k), [&](QFile& f) { appendTo(f, qint64(k) * mib + 1, true, quint32(k)); });
    }
    add("k3noise.bin", [&](QFile& f) { appendTo(f, 3LL * mib, false, 3); });
    // Text first, so the whole file deflates; the noise inside it is deflated too. Over 100 MiB;
    // under the sanitizers a quarter of that, still many times the blocks in flight at once.
#ifdef KIVEL_SANITIZED_TESTS
    const int largeParts = 10;
#else
    const int largeParts = 40;
#endif
    add("large.json", [&](QFile& f) {
        for (int i = 0; i < largeParts; ++i) appendTo(f, i % 4 == 3 ? mib : 3 * mib, i % 4 != 3, quint32(100 + i));
        appendTo(f, 12345, true, 9);
    });
    ASSERT_GE(QFileInfo(src + "/large.json").size(), qint64(largeParts) * 5 / 2 * mib);
    ASSERT_GT(QFileInfo(src + "/large.json").size(), 2LL * BackupZipWriter::threadCount() * mib);

    struct Case { int threads; QString password; };
    for (const Case& c : {Case{1, "pw one"}, Case{2, ""}, Case{machine, "pw many"}}) {
        SCOPED_TRACE(QString("%1 threads, password '%2'").arg(c.threads).arg(c.password).toStdString());
        BackupZipWriter::setThreadCount(c.threads);
        ASSERT_EQ(BackupZipWriter::threadCount(), c.threads);
        const QString zip = root() + "/sizes.zip";
        BackupZipWriter::write(zip, entries, c.password);

        const QString ours = root() + "/sizes_ours";
        QDir(ours).removeRecursively();
        BackupZipReader::extractAll(zip, ours, c.password);
        const QString theirs = root() + "/sizes_7z";
        QDir(theirs).removeRecursively();
        if (haveTool("7z")) {
            const ProcessResult x = runTool("7z", {"x", "-y", "-p" + c.password, "-o" + theirs, zip});
            ASSERT_EQ(x.code, 0) << x.out.toStdString();
        }
        for (const BackupZipWriter::Entry& e : entries) {
            EXPECT_TRUE(sameFile(e.sourcePath, ours + "/" + e.name)) << "our reader: " << e.name.toStdString();
            if (haveTool("7z")) {
                EXPECT_TRUE(sameFile(e.sourcePath, theirs + "/" + e.name)) << "7-Zip: " << e.name.toStdString();
            }
        }
        QFile::remove(zip);
    }
}

// The read-back check on its own: an archive as written passes; one whose bytes or whose
// record of the source differ fails with the check's message, whatever part differs.
TEST(BackupZip, ReadBackCheckFindsEveryKindOfDifference)
{
    const QByteArray text = prose(3 * 1024 * 1024 + 7);
    const QByteArray bin = noise(200000);
    writeFile(root() + "/chk/t.json", text);
    writeFile(root() + "/chk/n.bin", bin);
    auto sha = [](const QByteArray& b) {
        BackupSha256 h;
        h.add(b.constData(), b.size());
        return h.result();
    };
    const std::vector<BackupZipCheck::Expected> right = {{"t.json", quint64(text.size()), sha(text)}, {"n.bin", quint64(bin.size()), sha(bin)}};
    for (const QString& password : {QString("pw"), QString()}) {
        SCOPED_TRACE(password.toStdString());
        const QString zip = root() + "/chk.zip";
        BackupZipWriter::write(zip, {{"t.json", root() + "/chk/t.json"}, {"n.bin", root() + "/chk/n.bin"}}, password);
        const QByteArray pw = password.toUtf8();
        const QByteArray good = readAll(zip);
        BackupZipCheck::verify(zip, pw, right, 2);

        struct Fault {
            const char* name;
            std::function<void(QByteArray&, std::vector<BackupZipCheck::Expected>&)> apply;
        };
        const qsizetype deflated = good.indexOf("t.json") + 6 + 11 + 300; // inside the first entry's data
        const qsizetype stored = good.indexOf("n.bin") + 5 + 11 + 1000;     // inside the second's
        const Fault faults[] = {
            {"a byte of deflated data", [&](QByteArray& b, auto&) { b[deflated] = char(b[deflated] ^ 0x20); }},
            {"a byte of stored data", [&](QByteArray& b, auto&) { b[stored] = char(b[stored] ^ 0x01); }},
            {"a source of another content", [&](QByteArray&, auto& e) { e[1].sha256 = sha(bin + "x"); }},
            {"a source of another size", [&](QByteArray&, auto& e) { e[0].size += 1; }},
            {"an entry more than the archive holds", [&](QByteArray&, auto& e) { e.push_back(e[0]); }},
            {"an entry of another name", [&](QByteArray&, auto& e) { e[0].name = "u.json"; }},
            {"a cut archive", [&](QByteArray& b, auto&) { b.chop(30); }},
        };
        for (const Fault& f : faults) {
            QByteArray bytes = good;
            std::vector<BackupZipCheck::Expected> expected = right;
            f.apply(bytes, expected);
            writeFile(zip, bytes);
            try {
                BackupZipCheck::verify(zip, pw, expected, 2);
                ADD_FAILURE() << f.name << ": passed the check";
            } catch (const KivelError& e) {
                EXPECT_TRUE(e.message().startsWith("The backup archive failed its check: ")) << f.name << ": " << e.message().toStdString();
            }
        }
    }
}

namespace {
quint32 le32At(const QByteArray& b, qsizetype at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24;
}
quint32 le16At(const QByteArray& b, qsizetype at) { return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8; }

// Where the fields of the first entry lie in an archive of a few small entries.
struct FirstEntry {
    qsizetype centralCrc = 0; // the CRC in the central directory
    qsizetype dataEnd = 0;    // one past the entry's data (the authentication code ends there)
};
FirstEntry firstEntryOf(const QByteArray& zip)
{
    const qsizetype cd = qsizetype(le32At(zip, zip.size() - 22 + 16));
    const qsizetype local = qsizetype(le32At(zip, cd + 42));
    const qsizetype dataStart = local + 30 + le16At(zip, local + 26) + le16At(zip, local + 28);
    return {cd + 16, dataStart + qsizetype(le32At(zip, cd + 20))};
}
} // namespace

// The check before an archive takes its name runs inside every write, and each of its
// comparisons holds: an archive damaged after it was written (in its data, only in its
// authentication code, only in its CRC) fails the write, and no archive is left.
TEST(BackupZip, WriteFailsWhenTheArchiveItWroteDoesNotReadBack)
{
    writeFile(root() + "/damaged/a.txt", QByteArray(300000, 'a') + "tail");
    struct Fault {
        const char* what;
        const char* password;
        std::function<void(QByteArray&)> apply;
    };
    const Fault faults[] = {
        {"a byte of the data, encrypted", "pw", [](QByteArray& b) { b[firstEntryOf(b).dataEnd - 40] ^= 0x10; }},
        {"a byte of the data, plain", "", [](QByteArray& b) { b[firstEntryOf(b).dataEnd - 40] ^= 0x10; }},
        {"the authentication code alone", "pw", [](QByteArray& b) { b[firstEntryOf(b).dataEnd - 1] ^= 0x01; }},
        {"the CRC alone", "", [](QByteArray& b) { b[firstEntryOf(b).centralCrc] ^= 0x01; }},
    };
    auto clearHook = qScopeGuard([] { BackupZipWriter::setWrittenHookForTests({}); });
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        const QString zip = root() + "/damaged/out/kivel_backup_1.zip";
        QDir(root() + "/damaged/out").removeRecursively();
        QDir().mkpath(root() + "/damaged/out");
        BackupZipWriter::setWrittenHookForTests([&](const QString& partial) {
            QFile file(partial);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            f.apply(bytes);
            file.seek(0);
            file.write(bytes);
        });
        try {
            BackupZipWriter::write(zip, {{"a.txt", root() + "/damaged/a.txt"}, {"index.json", {}, "{}"}}, f.password);
            ADD_FAILURE() << "the damaged archive was called complete";
        } catch (const KivelError& e) {
            EXPECT_TRUE(e.message().startsWith("The backup archive failed its check: a.txt: ")) << e.message().toStdString();
        }
        EXPECT_EQ(QDir(root() + "/damaged/out").entryList(QDir::Files | QDir::Hidden), QStringList());
    }
    // Undamaged, the same write passes.
    BackupZipWriter::setWrittenHookForTests({});
    EXPECT_NO_THROW(BackupZipWriter::write(root() + "/damaged/out/kivel_backup_1.zip", {{"a.txt", root() + "/damaged/a.txt"}}, "pw"));
}

// What the writer makes is held to the restore's own rules before it is called complete: an
// index past what a restore reads into memory fails the write.
TEST(BackupZip, WriteHoldsItsArchiveToTheRestoresRules)
{
    const QString zip = root() + "/rules/kivel_backup_1.zip";
    QDir().mkpath(root() + "/rules");
    const QByteArray big(int(BackupRecordFile::kMaxIndexBytes) + 1, ' ');
    try {
        BackupZipWriter::write(zip, {{"index.json", {}, big}}, "");
        ADD_FAILURE() << "an index a restore refuses was called complete";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("The backup archive failed its check: The backup archive was refused: index.json is larger"))
            << e.message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(zip));
}

// A write that fails leaves an older archive of the same name as it was, and no temporary.
TEST(BackupZip, FailedWriteKeepsTheOlderArchiveAndLeavesNoTemporary)
{
    const QString zip = root() + "/keep/kivel_backup_1.zip";
    writeFile(root() + "/keep/a.txt", prose(5000));
    BackupZipWriter::write(zip, {{"a.txt", root() + "/keep/a.txt"}}, "pw");
    const QByteArray before = readAll(zip);
    EXPECT_THROW(BackupZipWriter::write(zip, {{"a.txt", root() + "/keep/a.txt"}, {"gone.txt", root() + "/keep/gone.txt"}}, "pw"), KivelError);
    EXPECT_TRUE(readAll(zip) == before);
    EXPECT_EQ(QDir(root() + "/keep").entryList(QDir::Files | QDir::Hidden), QStringList({"a.txt", "kivel_backup_1.zip"}));
}

// Content given in memory goes into the archive as it is; a transient source is gone from
// its folder once the archive is written.
TEST(BackupZip, MemoryAndTransientSources)
{
    const QByteArray index = R"({"shared_preferences":{"api_key":"sk-secret"}})";
    writeFile(root() + "/tr/db.bin", prose(2000000));
    const QByteArray db = readAll(root() + "/tr/db.bin");
    const QString zip = root() + "/tr.zip";
    BackupZipWriter::Entry mem{"index.json", QString(), index};
    BackupZipWriter::Entry tmp{"database/db.bin", root() + "/tr/db.bin"};
    tmp.transient = true;
    BackupZipWriter::write(zip, {tmp, mem}, "pw");
    EXPECT_FALSE(QFileInfo::exists(root() + "/tr/db.bin"));
    BackupZipReader::extractAll(zip, root() + "/tr_out", "pw");
    EXPECT_TRUE(readAll(root() + "/tr_out/index.json") == index);
    EXPECT_TRUE(readAll(root() + "/tr_out/database/db.bin") == db);
}

// The progress a backup page shows: it only moves forward, passes through the writing and
// ends at 1 once the archive is in place.
TEST(BackupZip, ProgressMovesForwardAndEndsWhenTheArchiveIsInPlace)
{
    writeFile(root() + "/pg/t.json", prose(12 * 1024 * 1024));
    const QString zip = root() + "/pg.zip";
    std::vector<double> seen;
    BackupZipWriter::write(zip, {{"t.json", root() + "/pg/t.json"}}, "pw", [&](double f) {
        seen.push_back(f);
        EXPECT_EQ(f == 1.0, QFileInfo::exists(zip)) << "at " << f;
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](double f) { return f > 0 && f < 0.8; }), 0);
    EXPECT_EQ(seen.back(), 1.0);
}
