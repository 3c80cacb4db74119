/*
 * Tests that character cards are found in PNG text chunks, EXIF blocks, JSON files and web
 * answers, and that bad input ends in a told error rather than a crash. The pictures are built in
 * memory: tiff() makes an EXIF block, rawChunk() and textChunk() wrap data as PNG chunks, and
 * pngWith() splices those into a sample picture that goes to the readers. World books are followed
 * from card JSON to the stored text file, and downloads run against a local fake server. The UI
 * language and the clock are process-wide switches, so a test that depends on them sets them
 * before the call whose text or file name it checks.
 */
#include "PngFixtures.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/roles/ExifReader.h"
#include "core/roles/PictureType.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleCardExport.h"
#include "core/roles/RoleCardImport.h"
#include "core/store/StorageService.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"
#include "support/ErrorOf.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <functional>
#include <gtest/gtest.h>

namespace {
// A little-endian TIFF block: IFD0 with the given ASCII tags and, when `userComment` is set,
// an Exif sub-directory holding it as an ASCII-coded UserComment.
QByteArray tiff(const QList<QPair<quint16, QByteArray>>& ascii, const QByteArray& userComment = QByteArray())
{
    // Both helpers write the low byte first, as the "II" mark at the start of the block promises
    // to the reader.
    auto u16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [](QByteArray& b, quint32 v) {
        for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    };
    // A null comment means no sub-directory, while an empty but non-null one still gets a
    // directory whose value is just the 8-byte character code. The extra entry counted here is the
    // pointer to that sub-directory, and the count must match the entries written below or each
    // offset after it is wrong.
    const int n0 = int(ascii.size()) + (userComment.isNull() ? 0 : 1);
    const quint32 ifd0 = 8;
    // Offset of the first byte after IFD0: the 8-byte header, a 2-byte entry count, 12 bytes per
    // entry and the 4-byte link to the next directory. With two tags and a comment that is 8 + 2 +
    // 36 + 4 = 50. Values go there, so their offsets can be written before the directory itself is
    // complete.
    quint32 data = ifd0 + 2 + 12 * n0 + 4;
    // The length is given because the mark ends in a zero byte, which a plain C string would lose.
    QByteArray out("II*\0", 4);
    u32(out, ifd0);
    QByteArray dir, blob;
    u16(dir, quint16(n0));
    for (const auto& [tag, value] : ascii) {
        // TIFF counts the closing zero as part of an ASCII value. The value is placed by offset
        // whatever its length, but TIFF keeps values of up to four bytes inside the entry, so
        // texts passed in need at least four characters.
        const QByteArray v = value + QByteArray(1, '\0');
        u16(dir, tag);
        u16(dir, 2);
        u32(dir, quint32(v.size()));
        // Offsets count from the start of the block. With data at 50, "a picture" takes 10 bytes
        // with its zero and sits at 50, so "Paint" follows at 60.
        u32(dir, data + quint32(blob.size()));
        blob += v;
    }
    quint32 exifIfd = 0;
    if (!userComment.isNull()) {
        // The sub-directory starts right behind the last text value; in the example above "Paint"
        // and its zero end at 66, so that is the offset stored. Nothing may be added to the blob
        // after this point.
        exifIfd = data + quint32(blob.size());
        u16(dir, 0x8769);
        u16(dir, 4);
        u32(dir, 1);
        u32(dir, exifIfd);
    }
    // A zero link says that no further directory follows.
    u32(dir, 0);
    out += dir + blob;
    if (!userComment.isNull()) {
        // UserComment begins with an 8-byte code naming its character set. The explicit length
        // keeps the three padding zeros, and no closing zero is added because the type is
        // UNDEFINED, not ASCII.
        const QByteArray v = QByteArray("ASCII\0\0\0", 8) + userComment;
        QByteArray sub;
        u16(sub, 1);
        u16(sub, 0x9286);
        u16(sub, 7);
        u32(sub, quint32(v.size()));
        // The sub-directory has one entry, so its value lies 2 + 12 + 4 = 18 bytes behind its
        // start: 84 when the directory is at 66.
        u32(sub, exifIfd + 2 + 12 + 4);
        u32(sub, 0);
        out += sub + v;
    }
    return out;
}

// Base64 of {"name":"Exif Eve","description":"from exif","x":"an𜅪ڙ20"}: a JSON card whose
// base64 text happens to contain "chara", which is what the EXIF search looks for.
const QByteArray kExifCard = "eyJuYW1lIjoiRXhpZiBFdmUiLCJkZXNjcmlwdGlvbiI6ImZyb20gZXhpZiIsIngiOiJhbvCcharamTIwIn0=";

QByteArray b64(const char* json) { return QByteArray(json).toBase64(); }

// Chunks land between the header and the image data, in the order given, so a test can put one
// kind before another and see that the reader's preference decides, not the position in the file.
QByteArray pngWith(const QByteArray& chunks) { return withChunksAfterHeader(samplePng(), chunks); }

}

TEST(RoleCardImport, ExifReaderGivesTextsOfBothDirectories)
{
    const auto tags = ExifReader::read(tiff({{0x010E, "a picture"}, {0x0131, "Paint"}}, "hello"));
    // Stops the test before the indexed checks below could read past the list.
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0].printable, "a picture");
    EXPECT_EQ(tags[1].printable, "Paint");
    EXPECT_EQ(tags[2].ifd, "Exif");
    EXPECT_EQ(tags[2].printable, "hello");
    // Damaged blocks give what can be read and never run off the end.
    QByteArray damaged = tiff({{0x010E, "a picture"}}, "hello");
    // Tries each shorter prefix, from the empty block to one byte less than the whole. The result
    // is ignored: the check is that reading returns at all.
    for (int cut = 0; cut < damaged.size(); ++cut) ExifReader::read(damaged.left(cut));
    // Bytes 10 and 11 follow the 8-byte header and the 2-byte count, so this turns the first
    // entry's tag into 0xFFFF and leaves the rest of the directory in place. An unknown tag may be
    // kept or dropped, hence the bound of two rather than an exact count.
    damaged[10] = char(0xFF);
    damaged[11] = char(0xFF);
    EXPECT_TRUE(ExifReader::read(damaged).size() <= 2);
    EXPECT_TRUE(ExifReader::read("not a tiff").isEmpty());
}

TEST(RoleCardImport, PngRoadFindsTheCardInTheDocumentedOrder)
{
    const char* v2 = R"({"spec":"chara_card_v2","data":{"name":"V2","creator_notes":"orig"}})";
    const char* v3 = R"({"spec":"chara_card_v3","data":{"name":"V3"}})";
    const char* persona = R"({"name":"P","description":"d"})";
    const QString note = QStringLiteral("orig\n\n") + RoleCardImport::v3Note();
    struct Case {
        const char* name;
        QByteArray chunks;
        QString expectedName;
        QString expectedNotes; // creator notes of the found card
    };
    // The cases pin the order: EXIF, then "ccv3", then "chara", then keywords that merely contain
    // "chara" or "persona". An unreadable candidate makes the search go on. The note is expected
    // only where a "ccv3" chunk was there but could not be read and the "chara" card stood in for
    // it. "Chara" with a capital does not count as "chara", so the persona chunk wins in that
    // case.
    const Case cases[] = {
        {"exif first", rawChunk("eXIf", tiff({{0x010E, "persona? no"}}, kExifCard)) + textChunk("ccv3", b64(v3)), "Exif Eve", ""},
        {"exif value that is no card is passed over", rawChunk("eXIf", tiff({{0x010E, "chara"}})) + textChunk("ccv3", b64(v3)), "V3", ""},
        {"ccv3 before chara", textChunk("chara", b64(v2)) + textChunk("ccv3", b64(v3)), "V3", ""},
        {"chara alone gets no note", textChunk("chara", b64(v2)), "V2", "orig"},
        {"broken ccv3 adds the note", textChunk("ccv3", "!!") + textChunk("chara", b64(v2)), "V2", note},
        {"persona keyword", textChunk("Chara", b64(v2)) + textChunk("my_persona", b64(persona)), "P", ""},
        {"keyword containing chara", textChunk("chara_card", b64(persona)), "P", ""},
        {"unreadable chunk skipped", textChunk("chara", "@@") + textChunk("persona", b64(persona)), "P", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray png = pngWith(c.chunks);
        // Makes sure the spliced file is still a valid picture, so a failure below points at the
        // card search and not at a badly built fixture.
        ASSERT_TRUE(decodes(png));
        const Json card = RoleCardImport::readPngCard(png);
        EXPECT_EQ(RoleCard::toRoleConfig(card)["name"], ss(c.expectedName));
        EXPECT_EQ(RoleCard::toRoleConfig(card)["creator_notes"], ss(c.expectedNotes));
    }
}

TEST(RoleCardImport, PngRoadFailures)
{
    EXPECT_EQ(errorOf([] { RoleCardImport::readPngCard(pngWith(textChunk("Software", "x"))); }), "No role data found");
    // A broken "ccv3" chunk with nothing to fall back on gives the same message as a picture
    // without a card.
    EXPECT_EQ(errorOf([] { RoleCardImport::readPngCard(pngWith(textChunk("ccv3", "!!"))); }), "No role data found");
    // The bytes decide here: a valid JPEG is told as a PNG that cannot be decoded, not as one
    // without a card.
    EXPECT_EQ(errorOf([] { RoleCardImport::readPngCard(encodeImage(sampleImage(), "jpeg")); }), "Failed to decode PNG file");
    UiLanguage::setChinese(true);
    EXPECT_EQ(errorOf([] { RoleCardImport::readPngCard(pngWith({})); }), QString::fromUtf8("未找到角色数据"));
}

TEST(RoleCardImport, ExportedPngCardIsImported)
{
    RoleForm form;
    form.name = "Round trip";
    form.desp = "文字";
    form.alternateGreetings = {"hi", "yo"};
    const Json card = RoleCard::fromForm(form);
    const QByteArray png = PngProcessor::embedJsonInPng(samplePng(), card);
    // The import prefers the version 3 chunk; the version 2 card stands beside it unchanged.
    EXPECT_EQ(RoleCardImport::readPngCard(png), RoleCard::asVersion3(card));
    EXPECT_EQ(*PngProcessor::extractJsonFromPng(png), RoleCard::asVersion3(card));
    const auto texts = PngProcessor::textChunks(png);
    // The sample picture brings no text chunks of its own, so the two are the embedded cards,
    // version 3 first and version 2 second.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[1].keyword, "chara");
    EXPECT_EQ(PngProcessor::decodeCardText(texts[1].text), std::optional<Json>(card));
    EXPECT_EQ(RoleCard::toRoleConfig(RoleCardImport::readPngCard(png))["desp"], "文字");
}

TEST(RoleCardImport, PickedFilesTakeTheRoadOfTheirExtension)
{
    using K = RoleCardImport::FileKind;
    // The last extension counts, in upper or lower case: "x.png.txt" is not a PNG, and the dot in
    // the folder "/a.b" does not disturb "c.Json".
    const std::pair<const char*, K> cases[] = {{"/a/Card.PNG", K::Png}, {"/a/card.json", K::Json}, {"/a/x.png.txt", K::Other},
                                              {"/a/noext", K::Other}, {"/a.b/c.Json", K::Json}};
    for (const auto& [path, kind] : cases) EXPECT_EQ(RoleCardImport::fileKind(path), kind) << path;
}

TEST(RoleCardImport, JsonCardMustBeAnObjectOfUtf8Text)
{
    EXPECT_EQ(RoleCardImport::readJsonCard(R"({"name":"Mia"})")["name"], "Mia");
    // Three different faults: valid JSON that is an array, JSON that does not parse, and an object
    // holding the byte 0xFF, which no UTF-8 text can contain.
    for (const QByteArray& bad : {QByteArray("[1]"), QByteArray("{oops"), QByteArray("{\"name\":\"\xff\"}")}) {
        EXPECT_THROW(RoleCardImport::readJsonCard(bad), KivelError) << bad.toStdString();
    }
}

TEST(RoleCardImport, WorldBookBecomesAKnowledgeBookText)
{
    // Of the four entries two reach the file: one is disabled, and one has the string "true",
    // which does not count as the boolean. In the raw string "Lore\\Book" is a JSON escape for a
    // single backslash.
    const Json data = Json::parse(R"({"name":"Mia/Lee","character_book":{"name":"Lore\\Book","entries":[
        {"keys":["sun","moon"],"content":"{{char}} likes the sky.","enabled":true},
        {"keys":["hidden"],"content":"skipped","enabled":false},
        {"keys":[],"content":"Plain.","enabled":true},
        {"keys":["x"],"content":"not a bool","enabled":"true"}]}})");
    const auto file = RoleCardImport::worldBookFile(data, 1700000000123);
    ASSERT_TRUE(file.has_value());
    // Both kinds of slash become underscores in the file name, while the content below keeps the
    // name as "Mia/Lee" where it replaces {{char}}.
    EXPECT_EQ(file->fileName, "Mia_Lee-Lore_Book-1700000000123.txt");
    // Keys are joined with "|", and the separator follows each entry, the last one included. An
    // entry without keys keeps its heading, which then ends in a space.
    EXPECT_EQ(file->content, QByteArray("About sun|moon\nMia/Lee likes the sky.\n\n===[Kivel]===\n\n"
                                        "About \nPlain.\n\n===[Kivel]===\n\n"));

    UiLanguage::setChinese(true);
    const Json unnamed = Json::parse(R"({"character_book":{"entries":[{"keys":["sun","moon"],"content":"c","enabled":true}]}})");
    const auto zh = RoleCardImport::worldBookFile(unnamed, 5);
    EXPECT_EQ(zh->fileName, QString::fromUtf8("-未命名世界书-5.txt"));
    EXPECT_EQ(zh->content, QString::fromUtf8("关于 sun|moon\nc\n\n===[Kivel]===\n\n").toUtf8());
    UiLanguage::setChinese(false);

    // No entries at all means no file, which differs from a book whose entries are all disabled,
    // checked next.
    EXPECT_FALSE(RoleCardImport::worldBookFile(Json::parse(R"({"character_book":{"entries":[]}})"), 1).has_value());
    const auto allOff = RoleCardImport::worldBookFile(
        Json::parse(R"({"name":"A","character_book":{"entries":[{"keys":[],"content":"x","enabled":false}]}})"), 1);
    ASSERT_TRUE(allOff.has_value());
    EXPECT_TRUE(allOff->content.isEmpty()) << "an all-disabled book still gives a (empty) file";
    // Wrong shapes throw instead of counting as an empty book: entries as an object, entries
    // absent, keys as a string, content as a number.
    for (const char* bad : {R"({"character_book":{"entries":{}}})", R"({"character_book":{}})",
                            R"({"character_book":{"entries":[{"keys":"k","content":"c","enabled":true}]}})",
                            R"({"character_book":{"entries":[{"keys":[],"content":3,"enabled":true}]}})"}) {
        EXPECT_THROW(RoleCardImport::worldBookFile(Json::parse(bad), 1), KivelError) << bad;
    }
}

TEST(RoleCardImport, WorldBookIsStoredAsAKnowledgeBook)
{
    const Json data = Json::parse(R"({"name":"Mia","character_book":{"name":"Lore","entries":[
        {"keys":["sun","moon"],"content":"{{char}} likes the sky.","enabled":true}]}})");
    StorageService storage;
    const auto name = RoleCardImport::importWorldBook(data, storage, 1700000000000);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "Mia-Lore-1700000000000.txt");
    QFile stored(AppPaths::documentsDir() + "/vectorBook/" + *name);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray("About sun|moon\nMia likes the sky.\n\n===[Kivel]===\n\n"));
    // The import works through a temporary directory with this prefix, and none may remain once it
    // has returned.
    const QStringList leftovers = QDir(QDir::tempPath()).entryList({"kivel_world_book_*"}, QDir::Dirs);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(",").toStdString();
    EXPECT_FALSE(RoleCardImport::importWorldBook(Json::parse(R"({"character_book":{"entries":[]}})"), storage, 1700000000000));
}

TEST(RoleCardImport, WorldBookNamesStayPlainAndShort)
{
    // The name is cut to 80 characters, which also gets rid of the line break at its end, and
    // "../.." loses its slash, so the result cannot lead out of the folder it is stored in.
    const QString name = RoleCardImport::worldBookFileName(QString(300, QLatin1Char('x')) + "\n", "../..", 7);
    EXPECT_EQ(name, QString(80, QLatin1Char('x')) + "-.._..-7.txt");
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
}

class RoleCardUrlImport : public ::testing::Test {
protected:
    FakeHttpServer server;
    // Takes a path on the fake server and waits for the task's result. An import error is not
    // caught here, so it fails the calling test.
    UrlCardResource fetch(const QString& path) { return runTask(RoleCardImport::fetchUrlResource(server.url(path))); }
    // Takes a whole address, unlike fetch(), so that schemes the server does not speak can be
    // tried too. Only KivelError is turned into text; the marker returned otherwise makes an
    // unexpected success show up in the comparison.
    QString fetchError(const QString& address)
    {
        try {
            runTask(RoleCardImport::fetchUrlResource(address));
        } catch (const KivelError& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }
};

TEST_F(RoleCardUrlImport, PngAnswerIsSavedAndCopiedForTheEditor)
{
    const QByteArray png = PngProcessor::embedJsonInPng(samplePng(), Json{{"name", "Web"}, {"description", "d"}});
    // The parameter after the semicolon must not keep the type from being recognised as PNG.
    server.reply("GET", "/card.png", FakeResponse{200, "image/png; charset=binary", png.toStdString()});
    // The saved file is named after the current time, so the clock is fixed before the fetch to
    // make the path below predictable.
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000000); });
    const UrlCardResource r = fetch("/card.png");
    EXPECT_EQ(r.kind, UrlCardResource::Kind::Png);
    EXPECT_EQ(r.pngPath, AppPaths::documentsDir() + "/imported_1700000000000.png");
    QFile temp(AppPaths::tempDir() + "/temp_import.png");
    ASSERT_TRUE(temp.open(QIODevice::ReadOnly));
    EXPECT_EQ(temp.readAll(), png);
    EXPECT_EQ(RoleCardImport::readPngCardFile(r.pngPath)["name"], "Web");
}

TEST_F(RoleCardUrlImport, JsonAnswerIsParsed)
{
    server.reply("GET", "/card", FakeResponse{200, "application/json; charset=utf-8", R"({"spec":"chara_card_v2","data":{"name":"Mia"}})"});
    const UrlCardResource r = fetch("/card");
    EXPECT_EQ(r.kind, UrlCardResource::Kind::Json);
    EXPECT_EQ(RoleCard::cardName(r.card), "Mia");
}

TEST_F(RoleCardUrlImport, FailuresCarryTheirMessages)
{
    server.reply("GET", "/text", FakeResponse{200, "text/plain", "hello"});
    // 204 is a success code in HTTP, but it carries no body, so it is refused like the 404.
    server.reply("GET", "/empty", FakeResponse{204, "application/json", ""});
    server.reply("GET", "/missing", FakeResponse{404, "text/html", "no"});
    server.reply("GET", "/bad.json", FakeResponse{200, "application/json", "[1,2]"});
    EXPECT_EQ(fetchError(server.url("/text")), "Unsupported file type: text/plain");
    EXPECT_EQ(fetchError(server.url("/empty")), "Cannot get data from URL: 204");
    EXPECT_EQ(fetchError(server.url("/missing")), "Cannot get data from URL: 404");
    EXPECT_EQ(fetchError(server.url("/bad.json")), "The card is not a JSON object");
    for (const char* refused : {"file:///etc/passwd", "qrc:/icon.png", "ftp://x/y", "not an address", ""}) {
        EXPECT_TRUE(fetchError(refused).startsWith("Only http and https addresses can be imported: ")) << refused;
    }
    // The four addresses on the server were asked for once each, so a failed answer is not fetched
    // again.
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(RoleCardUrlImport, DownloadsOverTheSizeCapAreRefused)
{
    std::string big;
    quint32 x = 12345;
    // Makes 200 KB of varying letters, well over the 64 KB cap used below. The upper bits of the
    // generator are taken because the low bits of such a sequence repeat after a few steps. The
    // text is not JSON, so the size message expected below also shows that the cap is checked
    // before parsing.
    for (int i = 0; i < 200 * 1024; ++i) big += char('a' + ((x = x * 1103515245u + 12345u) >> 16) % 26);
    server.reply("GET", "/big", FakeResponse{200, "application/json", big});
    server.reply("GET", "/small", FakeResponse{200, "application/json", R"({"name":"n"})"});
    auto fetchCapped = [&](const char* path) {
        try {
            runTask(RoleCardImport::fetchUrlResource(server.url(path), 64 * 1024));
        } catch (const KivelError& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    };
    EXPECT_EQ(fetchCapped("/big"), "The download is larger than 64 KB");
    // The same cap lets a small answer through, so the refusal above comes from the size and not
    // from the cap being set.
    EXPECT_EQ(fetchCapped("/small"), "<no error>");
}

TEST(PictureType, TypeComesFromTheBytes)
{
    const QImage img = sampleImage();
    struct Case {
        QByteArray bytes;
        const char* type;
    };
    // The WebP and GIF samples are bare headers with explicit lengths, since they contain zero
    // bytes. Bytes of no known type fall back to JPEG, as "hello" shows.
    const Case cases[] = {
        {encodeImage(img, "png"), "image/png"},
        {encodeImage(img, "jpeg"), "image/jpeg"},
        {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {QByteArray("GIF89a\x01\0\x01\0", 10), "image/gif"},
        {QByteArray("hello"), "image/jpeg"},
    };
    for (const auto& c : cases) EXPECT_EQ(PictureType::mimeType(c.bytes), c.type);
    // "iVBOR" is how the fixed PNG signature begins in base64.
    EXPECT_TRUE(PictureType::dataUrl(encodeImage(img, "png")).startsWith("data:image/png;base64,iVBOR"));
}

// Damaged files from the outside must never crash a reader: flip and cut bytes of a card PNG
// that carries every kind of chunk the readers look at.
TEST(RoleCardImport, DamagedPicturesAreRefusedNotCrashedOn)
{
    const QByteArray good = pngWith(rawChunk("eXIf", tiff({{0x010E, "chara"}}, kExifCard))
                                    + textChunk("ccv3", b64(R"({"spec":"chara_card_v3","data":{"name":"V3"}})"))
                                    + textChunk("chara", b64(R"({"name":"P","description":"d"})")));
    // Checks the undamaged file first; if the card were not found here, the rounds below would
    // exercise much less of the readers.
    ASSERT_EQ(RoleCardImport::readPngCard(good)["name"], "Exif Eve");
    // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    quint32 seed = 7;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 400; ++round) {
        QByteArray bad = good;
        const int flips = 1 + int(next() % 4);
        // Overwrites one to four positions with new values; the modulo keeps the index inside the
        // array.
        for (int i = 0; i < flips; ++i) bad[qsizetype(next() % quint32(bad.size()))] = char(next() >> 24);
        // Every third round also cuts the file to a random length from zero to one byte less than
        // the whole, so an empty file is possible.
        if (round % 3 == 0) bad.truncate(qsizetype(next() % quint32(bad.size())));
        // This call stands outside a try block: damage must give an empty result here, not an
        // exception. The two calls below may throw, but only KivelError; another exception type
        // fails the test.
        const auto card = PngProcessor::extractJsonFromPng(bad);
        if (card) { EXPECT_TRUE(card->is_object()); }
        try {
            RoleCardImport::readPngCard(bad);
        } catch (const KivelError&) {
        }
        try {
            PngProcessor::embedJsonInPng(bad, Json::object());
        } catch (const KivelError&) {
        }
        // Skips the 8-byte signature, the 25-byte header chunk and the 8 bytes of length and type
        // before the EXIF data, so reading starts at the TIFF block, at byte 41. If the cut file
        // is shorter, mid() gives an empty array.
        ExifReader::read(bad.mid(8 + 25 + 8));
    }
}

namespace {
// A valid card picture of exactly `total` bytes: a sample PNG carrying a card, padded with a
// private ancillary chunk (which every decoder skips) to the size wanted.
QByteArray cardPictureOf(qint64 total)
{
    const QByteArray card = pngWith(textChunk("chara", b64(R"({"name":"Big Ben","description":"large"})")));
    // A chunk costs 12 bytes besides its data: length, type and CRC, four each. The total must
    // therefore be at least the card's size plus 12; with a negative padding the array would be
    // empty and the picture larger than asked for.
    const qint64 pad = total - card.size() - 12;
    // The padding goes in right after the header and so before the "chara" chunk, which means a
    // reader has to step over all of it to reach the card.
    return withChunksAfterHeader(card, rawChunk("prVt", QByteArray(pad, 'p')));
}

QString fileOf(const QString& name, const QByteArray& bytes)
{
    const QString path = AppPaths::documentsDir() + "/" + name;
    QFile f(path);
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // that returns one. The file is closed when f goes out of scope, so callers can resize or read
    // it at once.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}
}

// A valid picture over the 32 MB cap is refused by every road with that cause, in the UI's
// language, not as a picture that fails to decode; one at the cap is taken.
TEST(RoleCardImport, APictureOverTheSizeCapIsRefusedWithThatCause)
{
    const qint64 cap = 32LL * 1024 * 1024;
    const QByteArray atCap = cardPictureOf(cap);
    // Guards the padding sum: a picture one byte off would test the wrong side of the limit.
    ASSERT_EQ(atCap.size(), cap);
    EXPECT_EQ(jsonString(RoleCardImport::readPngCard(atCap), "name"), "Big Ben");
    EXPECT_EQ(jsonString(RoleCardImport::readPngCardFile(fileOf("at-cap.png", atCap)), "name"), "Big Ben");

    const QByteArray over = cardPictureOf(cap + 1);
    const QString png = fileOf("over.png", over);
    // Zeros after the end of a small JPEG bring it over the cap by the size of the JPEG itself,
    // without having to encode a huge picture.
    const QString jpg = fileOf("over.jpg", encodeImage(sampleImage(), "jpeg") + QByteArray(cap, '\0'));
    // A terabyte, of which the disk holds nothing: refused before any of it is read.
    const QString huge = fileOf("huge.png", cardPictureOf(1024));
    ASSERT_TRUE(QFile(huge).resize(qint64(1) << 40));
    const Json card = RoleCard::fromForm(RoleForm{});
    // The lambdas refer to the locals above and run only in the loop below, after the language has
    // been set, because the message is made in the language of that moment.
    const std::pair<const char*, std::function<void()>> roads[] = {
        {"a dropped or downloaded card", [&] { RoleCardImport::readPngCard(over); }},
        {"a picked card file", [&] { RoleCardImport::readPngCardFile(png); }},
        {"a picked card file too large to hold", [&] { RoleCardImport::readPngCardFile(huge); }},
        {"export on a PNG background", [&] { RoleCardExport::backgroundPngCard(png, card); }},
        {"export on a PNG avatar", [&] { RoleCardExport::avatarPngCard(png, card); }},
        {"export on a JPG background", [&] { RoleCardExport::backgroundPngCard(jpg, card); }},
        {"export on a JPG avatar", [&] { RoleCardExport::avatarPngCard(jpg, card); }},
    };
    for (bool chinese : {false, true}) {
        UiLanguage::setChinese(chinese);
        const QString cause = chinese ? QString::fromUtf8("图片超过 32 MB") : QStringLiteral("The picture is larger than 32 MB");
        for (const auto& [road, run] : roads) {
            const QString message = errorOf(run);
            // Only the ending is compared, which leaves each road free to put its own words before
            // the cause.
            EXPECT_TRUE(message.endsWith(cause)) << road << ": " << message.toStdString();
        }
    }
    UiLanguage::setChinese(false);
}
