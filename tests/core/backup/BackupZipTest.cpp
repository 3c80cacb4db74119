#include "BackupTestUtil.h"

#include "core/backup/BackupZip.h"
#include "core/common/KivelError.h"

#include <sys/stat.h>
#include <zip.h>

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
