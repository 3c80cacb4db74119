#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/discovery/BrowserDownload.h"
#include "core/roles/PngProcessor.h"
#include "core/roles/RoleCardImport.h"
#include "support/ErrorOf.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QProcess>
#include <QRegularExpression>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
QByteArray plainPng()
{
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// The picture with text chunks put in front of its IEND chunk (the last 12 bytes).
QByteArray pngWith(const QList<QPair<QString, QByteArray>>& chunks)
{
    QByteArray png = plainPng();
    QByteArray inserted;
    for (const auto& [keyword, text] : chunks) inserted += PngProcessor::_createTextChunk(keyword, QString::fromLatin1(text));
    return png.left(png.size() - 12) + inserted + png.right(12);
}

Json v2Card(const std::string& name)
{
    return Json{{"spec", "chara_card_v2"}, {"data", {{"name", name}, {"description", "d"}, {"creator_notes", "by me"}}}};
}

QString notesOf(const Json& card) { return QString::fromStdString(card["data"].value("creator_notes", std::string())); }

struct CookieJar : QNetworkCookieJar {
    using QNetworkCookieJar::insertCookie;
};
}

TEST(BrowserDownload, CardsAreRecognisedByTypeOrNameAndEverythingElseIsAFile)
{
    using K = BrowserDownload::Kind;
    const QByteArray v1 = R"({"name":"A","description":"B"})";
    const struct {
        const char* what;
        QByteArray bytes;
        const char* name;
        const char* mime;
        K kind;
    } cases[] = {
        {"v1 card by name", v1, "a.json", "", K::jsonCard},
        {"v1 card by type", v1, "download", "application/json; charset=utf-8", K::jsonCard},
        {"v2 card", QByteArray::fromStdString(v2Card("A").dump()), "A.JSON", "", K::jsonCard},
        {"only a name", R"({"name":"A"})", "a.json", "", K::file},
        {"a list", R"([{"name":"A","description":"B"}])", "a.json", "", K::file},
        {"not JSON", "{not json", "a.json", "", K::file},
        {"not UTF-8", "\xff\xfe{", "a.json", "", K::file},
        {"png card by type, blob without a name", pngWith({{"chara", PngProcessor::encodeCardText(v2Card("P"))}}), "download", "image/png", K::pngCard},
        {"png without card", plainPng(), "x.png", "", K::file},
        {"not a picture", "hello", "x.png", "", K::file},
        {"a card named .txt", v1, "a.txt", "text/plain", K::file},
    };
    for (const auto& c : cases) {
        const auto r = BrowserDownload::recognise(c.bytes, QString::fromLatin1(c.name), QString::fromLatin1(c.mime));
        EXPECT_EQ(r.kind, c.kind) << c.what;
    }
}

TEST(BrowserDownload, TheV3NoteIsAddedOnlyWhenThePictureHadAnUnreadableV3Chunk)
{
    const QByteArray v2 = PngProcessor::encodeCardText(v2Card("P"));
    const auto plain = BrowserDownload::recognise(pngWith({{"chara", v2}}), "c.png", "image/png");
    ASSERT_EQ(plain.kind, BrowserDownload::Kind::pngCard);
    EXPECT_EQ(notesOf(plain.card), QStringLiteral("by me"));

    const auto noted = BrowserDownload::recognise(pngWith({{"ccv3", "!!not base64 json!!"}, {"chara", v2}}), "c.png", "image/png");
    ASSERT_EQ(noted.kind, BrowserDownload::Kind::pngCard);
    EXPECT_EQ(notesOf(noted.card), QStringLiteral("by me\n\n") + RoleCardImport::v3Note());

    // The same card as a JSON file never carries the note.
    const auto json = BrowserDownload::recognise(QByteArray::fromStdString(v2Card("P").dump()), "c.json", "");
    EXPECT_EQ(notesOf(json.card), QStringLiteral("by me"));
}

TEST(BrowserDownload, FileNamesFromTheDispositionHeaderAreTheOnesABrowserReads)
{
    // `control`: the name holds a control character, which is never used.
    const struct {
        const char* header;
        bool control;
    } cases[] = {
        {"", false},
        {"inline", false},
        {"attachment", false},
        {"attachment; filename=\"a%20b.json\"", false},
        {"attachment; filename=\"100%.json\"", false},
        {"attachment; filename=\"%FF%FE.json\"", false},
        {"attachment; filename=\"\"", false},
        {"attachment; filename=plain.png", false},
        {"attachment; filename=two words.png ; size=3", false},
        {"attachment; FILENAME = \"spaced.json\" ", false},
        {"attachment; filename=\"semi;colon.png\"", false},
        {"attachment; filename=\"say \\\"hi\\\".png\"", false},
        {"attachment; filename=\"back\\\\slash.png\"", false},
        {"attachment; filename=\"unterminated.png", false},
        {"attachment; filename=\"first.png\"; filename=\"second.png\"", false},
        {"attachment; myfilename=\"other.png\"", false},
        {"attachment; name=\"field\"; filename=\"f.json\"", false},
        {"attachment; filename=\"x.png\" trailing; size=1", false},
        {"attachment; filename*=UTF-8''%E5%8D%A1.png", false},
        {"attachment; filename*=UTF-8'en'x.png; size=3", false},
        {"attachment; filename*=utf8''lower.png", false},
        {"attachment; filename=\"fallback.png\"; filename*=UTF-8''real.png", false},
        {"attachment; filename*=UTF-8''real.png; filename=\"fallback.png\"", false},
        {"attachment; filename*=ISO-8859-1''caf%E9.png", false},
        {"attachment; filename*=ISO-8859-1''caf%E9", false},
        {"attachment; filename*=iso-8859-1'fr'%A3%20rates.json", false},
        {"attachment; filename*=UTF-8''%FF.png; filename=\"ok.png\"", false},
        {"attachment; filename*=windows-1252''x.png; filename=y.png", false},
        {"attachment; filename*=UTF-8''; filename=\"z.png\"", false},
        {"attachment; filename*=\"UTF-8''quoted.png\"; filename=q.png", false},
        {"attachment; filename*=nocharset.png", false},
        {"attachment; filename=\"caf\xc3\xa9 \xe5\x8d\xa1.png\"", false},
        {"attachment; filename=\"card%00.exe.png\"", true},
        {"attachment; filename*=UTF-8''evil%00.json", true},
        {"attachment; filename*=UTF-8''tab%09name.png", true},
        {"attachment; filename*=ISO-8859-1''c1%85name.png", true},
        {"attachment; filename=\"del%7F.png\"", true},
        {"attachment; filename=\"line%0Abreak.png\"; filename*=UTF-8''clean.png", false},
    };
    std::vector<std::string> headers;
    for (const auto& c : cases) headers.push_back(c.header);
    QProcess node;
    node.start(QStringLiteral(KIVEL_NODE_EXECUTABLE),
               {QStringLiteral(KIVEL_INTEROP_SCRIPT_DIR "/disposition.mjs"), QStringLiteral(KIVEL_NODE_MODULES_DIR)});
    ASSERT_TRUE(node.waitForStarted(10000)) << "node did not start";
    node.write(QByteArray::fromStdString(Json(headers).dump()));
    node.closeWriteChannel();
    ASSERT_TRUE(node.waitForFinished(30000));
    const Json names = Json::parse(node.readAllStandardOutput().toStdString(), nullptr, false);
    ASSERT_TRUE(names.is_array() && names.size() == headers.size()) << node.readAllStandardError().toStdString();

    static const QRegularExpression control(QStringLiteral("[\\x{0}-\\x{1f}\\x{7f}-\\x{9f}]"));
    for (size_t i = 0; i < headers.size(); ++i) {
        SCOPED_TRACE(headers[i]);
        const std::optional<QString> browser = names[i].is_string() ? std::optional(qs(names[i].get<std::string>())) : std::nullopt;
        ASSERT_EQ(browser && control.match(*browser).hasMatch(), cases[i].control) << "the table's note is wrong";
        const std::optional<QString> expected = !browser || browser->isEmpty() || cases[i].control ? std::nullopt : browser;
        EXPECT_EQ(BrowserDownload::filenameFromDisposition(QString::fromStdString(headers[i])), expected);
    }
}

TEST(BrowserDownload, NoControlCharacterReachesAFileName)
{
    EXPECT_EQ(BrowserDownload::suggestFilename(QStringLiteral("https://h/x/ca%00rd%0A.png"), QStringLiteral("image/png")), QStringLiteral("card.png"));
    EXPECT_EQ(BrowserDownload::plainFileName(QString::fromLatin1("a\x01/b\x7f\tc.txt")), QStringLiteral("bc.txt"));
    EXPECT_EQ(BrowserDownload::plainFileName(QString::fromLatin1("\x01\x02")), QStringLiteral("download"));
    const QString saved = BrowserDownload::saveFile("x", QString::fromUtf8("evil\0.json.png", 14));
    EXPECT_EQ(QFileInfo(saved).fileName(), QStringLiteral("evil.json.png"));
    EXPECT_TRUE(QFileInfo::exists(saved));

    // A header naming "card\0.exe.png" gives the address's name instead.
    FakeHttpServer s;
    s.reply("GET", "/c/card.json", FakeResponse{200, "application/json", R"({"name":"A","description":"B"})"});
    BrowserDownload::Request r;
    r.address = s.url("/c/card.json");
    r.disposition = QStringLiteral("attachment; filename=\"card%00.exe.png\"");
    EXPECT_EQ(runTask(BrowserDownload::fetch(r, nullptr)).fileName, QStringLiteral("card.json"));
}

// Invisible characters that turn how a name reads are removed as control characters are:
// "evil\u202Etxt.exe" would show as "evilexe.txt".
TEST(BrowserDownload, NoBidirectionalOrZeroWidthCharacterReachesAFileName)
{
    const struct {
        const char16_t* name;
        const char* kept;
    } cases[] = {
        {u"evil\u202Etxt.exe", "eviltxt.exe"},
        {u"\u202Aa\u202Bb\u202Cc\u202Dd.png", "abcd.png"},
        {u"\u2066i\u2067s\u2068o\u2069.json", "iso.json"},
        {u"zero\u200Bwidth\u200C\u200D\u2060\uFEFF.txt", "zerowidth.txt"},
        {u"mark\u200E\u200F.txt", "mark.txt"},
        {u"\u202E\u200B", "download"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        SCOPED_TRACE(c.kept);
        EXPECT_EQ(BrowserDownload::plainFileName(name), QString::fromLatin1(c.kept));
        EXPECT_EQ(QFileInfo(BrowserDownload::saveFile("x", name)).fileName(), QString::fromLatin1(c.kept));
    }
    EXPECT_EQ(BrowserDownload::suggestFilename(QStringLiteral("https://h/x/evil%E2%80%AEgnp.exe"), QString()), QStringLiteral("evilgnp.exe"));
}

// A name longer than the file system takes is shortened to its limit on a character's
// boundary, its extension and a free name's number kept.
TEST(BrowserDownload, ANameTooLongIsShortenedToTheLimitKeepingItsExtension)
{
    const QString cjk = QString(100, QChar(0x5361)); // 3 bytes each in UTF-8
    const QString emoji = QString::fromUtf16(u"\U0001F600").repeated(80); // 4 bytes each
    const struct {
        const char* name;
        QString given;
        QString stemStart; // what the saved name starts with
        QString suffix;
    } cases[] = {
        {"300 L", QString(300, QLatin1Char('L')), QStringLiteral("LLL"), QString()},
        {"300 L with an extension", QString(300, QLatin1Char('L')) + QStringLiteral(".json"), QStringLiteral("LLL"), QStringLiteral(".json")},
        {"100 CJK", cjk, cjk.left(3), QString()},
        {"100 CJK with an extension", cjk + QStringLiteral(".png"), cjk.left(3), QStringLiteral(".png")},
        {"80 emoji with an extension", emoji + QStringLiteral(".txt"), emoji.left(2), QStringLiteral(".txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int copy = 0; copy < 2; ++copy) {
            const QString saved = BrowserDownload::saveFile("data", c.given);
            ASSERT_FALSE(saved.isEmpty());
            const QString fileName = QFileInfo(saved).fileName();
            const QByteArray bytes = fileName.toUtf8();
            EXPECT_LE(bytes.size(), 255);
            EXPECT_GT(bytes.size(), 255 - 4) << "shortened more than a character";
            EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);
            EXPECT_FALSE(fileName.contains(QChar(QChar::ReplacementCharacter)));
            EXPECT_TRUE(fileName.startsWith(c.stemStart));
            const QString tail = copy == 0 ? c.suffix : QStringLiteral(" (1)") + c.suffix;
            EXPECT_TRUE(fileName.endsWith(tail)) << fileName.toStdString();
            QFile f(saved);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("data"));
        }
    }
    // An extension as long as the limit, or longer, is cut with the rest of the name, the
    // second copy's number included, rather than making a name the file system refuses.
    for (const int extension : {127, 254, 255, 300}) {
        SCOPED_TRACE(extension);
        const QString given = QStringLiteral("a.") + QString(extension, QLatin1Char('x'));
        QStringList names;
        for (int copy = 0; copy < 2; ++copy) {
            const QString saved = BrowserDownload::saveFile("data", given);
            names << QFileInfo(saved).fileName();
            EXPECT_LE(names.last().toUtf8().size(), 255);
            EXPECT_TRUE(names.last().startsWith(QLatin1Char('a')) && names.last().contains(QStringLiteral(".xxx"))) << names.last().toStdString();
            EXPECT_TRUE(QFileInfo::exists(saved));
        }
        EXPECT_NE(names[0], names[1]);
    }
    // A name within the limit is kept whole.
    const QString fits = QString(251, QLatin1Char('k')) + QStringLiteral(".txt");
    EXPECT_EQ(QFileInfo(BrowserDownload::saveFile("x", fits)).fileName(), fits);
    EXPECT_EQ(QFileInfo(BrowserDownload::saveFile("x", QStringLiteral("ends."))).fileName(), QStringLiteral("ends."));
    EXPECT_EQ(QFileInfo(BrowserDownload::saveFile("x", QStringLiteral(".hidden"))).fileName(), QStringLiteral(".hidden"));
}

TEST(BrowserDownload, FileNamesFromTheAddress)
{
    const struct {
        const char* url;
        const char* mime;
        const char* name;
    } urls[] = {
        {"https://h/x/card", "application/json", "card.json"},
        {"https://h/x/card.PNG", "image/png", "card.PNG"},
        {"https://h/x/card", "image/png", "card.png"},
        {"https://h/x/a%20b.txt", "text/plain", "a b.txt"},
        {"https://h/", "", "download"},
        {"https://h", "", "download"},
    };
    for (const auto& u : urls)
        EXPECT_EQ(BrowserDownload::suggestFilename(QString::fromLatin1(u.url), QString::fromLatin1(u.mime)), QString::fromLatin1(u.name)) << u.url;
}

TEST(BrowserDownload, SavedFilesStayInTheDownloadsFolderAndNeverReplaceOne)
{
    const QString first = BrowserDownload::saveFile("one", QStringLiteral("../../etc/notes.txt"));
    const QString second = BrowserDownload::saveFile("two", QStringLiteral("C:\\x\\notes.txt"));
    const QString dotted = BrowserDownload::saveFile("three", QStringLiteral(".."));
    const QString dir = BrowserDownload::downloadsFolder();
    EXPECT_TRUE(dir.startsWith(AppPaths::documentsDir() + QLatin1Char('/')));
    EXPECT_EQ(first, dir + QStringLiteral("/notes.txt"));
    EXPECT_EQ(second, dir + QStringLiteral("/notes (1).txt"));
    EXPECT_EQ(dotted, dir + QStringLiteral("/download"));
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("one"));
}

TEST(BrowserDownload, ScriptMessagesAreDecodedWithDefaultsAndCapped)
{
    const auto f = BrowserDownload::fromMessage(Json{{"data", "aGk="}});
    EXPECT_EQ(f.bytes, QByteArray("hi"));
    EXPECT_EQ(f.fileName, QStringLiteral("download"));
    EXPECT_EQ(f.mimeType, QStringLiteral("application/octet-stream"));
    EXPECT_THROW(BrowserDownload::fromMessage(Json{{"data", "@@@"}}), KivelError);
    EXPECT_THROW(BrowserDownload::fromMessage(Json{{"data", std::string(size_t(BrowserDownload::kMaxBase64Chars) + 4, 'A')}}), KivelError);
}

TEST(BrowserDownload, EachHopCarriesItsOwnSitesCookiesAndOnlyThePagesOrigin)
{
    FakeHttpServer a; // the page's site
    FakeHttpServer b; // the site it redirects to
    a.reply("GET", "/card", FakeResponse{302, "text/plain", "", {{"Location", b.url("/files/card.json").toStdString()}}});
    b.reply("GET", "/files/card.json", FakeResponse{200, "application/json", R"({"name":"A","description":"B"})"});
    CookieJar jar;
    QNetworkCookie ca("session", "from-a");
    ca.setDomain(QStringLiteral("127.0.0.1"));
    ca.setPath(QStringLiteral("/card"));
    QNetworkCookie cb("token", "from-b");
    cb.setDomain(QStringLiteral("127.0.0.1"));
    cb.setPath(QStringLiteral("/files"));
    jar.insertCookie(ca);
    jar.insertCookie(cb);
    BrowserDownload::Request r;
    r.address = a.url("/card");
    r.pageUrl = a.url("/gallery/page?id=secret#frag");
    r.userAgent = QStringLiteral("TestAgent/1");
    const auto file = runTask(BrowserDownload::fetch(r, &jar));
    EXPECT_EQ(file.fileName, QStringLiteral("card.json"));
    EXPECT_EQ(file.mimeType, QStringLiteral("application/json"));

    const RecordedRequest first = a.lastRequest();
    const RecordedRequest second = b.lastRequest();
    EXPECT_EQ(first.header("Cookie"), "session=from-a");
    EXPECT_EQ(second.header("Cookie"), "token=from-b");
    for (const auto& req : {first, second}) {
        EXPECT_EQ(req.header("Referer"), a.baseUrl().toStdString() + "/");
        EXPECT_EQ(req.header("User-Agent"), "TestAgent/1");
    }
}

TEST(BrowserDownload, AStatusOtherThan200FailsWithItsCode)
{
    FakeHttpServer s;
    s.reply("GET", "/gone.json", FakeResponse{404, "text/plain", "no"});
    BrowserDownload::Request r;
    r.address = s.url("/gone.json");
    try {
        runTask(BrowserDownload::fetch(r, nullptr));
        FAIL() << "a 404 was taken as a file";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("Cannot get data from URL: 404"))) << e.message().toStdString();
    }
    r.address = QStringLiteral("file:///etc/passwd");
    EXPECT_THROW(runTask(BrowserDownload::fetch(r, nullptr)), KivelError);
}

TEST(BrowserDownload, TenRedirectsAreFollowedAndAnEleventhRefused)
{
    // /hop/<n> sends on to /hop/<n - 1>; /hop/0 is the card.
    FakeHttpServer s;
    s.on("GET", "*", [](const RecordedRequest& r) {
        const int n = std::stoi(r.path.substr(std::string("/hop/").size()));
        if (n == 0) return FakeResponse{200, "application/json", R"({"name":"A","description":"B"})"};
        return FakeResponse{302, "text/plain", "", {{"Location", "/hop/" + std::to_string(n - 1)}}};
    });
    const struct {
        int redirects;
        bool followed;
    } cases[] = {{1, true}, {9, true}, {10, true}, {11, false}, {12, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirects);
        s.clearRequests();
        BrowserDownload::Request r;
        r.address = s.url(QStringLiteral("/hop/%1").arg(c.redirects));
        const QString error = errorOf([&] { runTask(BrowserDownload::fetch(r, nullptr)); });
        if (c.followed) {
            EXPECT_EQ(error, QStringLiteral("<no error>"));
            EXPECT_EQ(s.requestCount(), size_t(c.redirects) + 1);
            EXPECT_EQ(s.lastRequest().path, "/hop/0");
        } else {
            EXPECT_EQ(error, QStringLiteral("Too many redirects"));
            EXPECT_EQ(s.requestCount(), 11u) << "the first request and ten redirects, no more";
            EXPECT_NE(s.lastRequest().path, "/hop/0");
        }
    }
}

TEST(BrowserDownload, AServerThatGoesSilentFailsAsTimedOutNamingTheAddress)
{
    BrowserDownload::setTimeoutMsForTests(300);
    FakeHttpServer s;
    // Silent before its answer, and silent halfway through its body.
    s.reply("GET", "/late.json", FakeResponse{200, "application/json", R"({"name":"A"})", {}, {}, 0, false, false, 1500});
    FakeResponse stalled{200, "application/json", ""};
    stalled.chunks = {R"({"name":"A",)", R"("description":"B"})"};
    stalled.chunkDelayMs = 1500;
    s.reply("GET", "/stalled.json", stalled);
    for (const char* path : {"/late.json", "/stalled.json"}) {
        SCOPED_TRACE(path);
        BrowserDownload::Request r;
        r.address = s.url(QString::fromLatin1(path));
        const QString error = errorOf([&] { runTask(BrowserDownload::fetch(r, nullptr)); });
        EXPECT_TRUE(error.startsWith(QLatin1String("The request timed out: ")) && error.endsWith(QLatin1String(path))) << error.toStdString();
    }
}
