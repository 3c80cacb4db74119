/*
 * Checks how a role form leaves the program as a JSON file or as a picture that carries the card.
 * The tests take the parts first (file names, then turning a picture file into PNG bytes with the
 * card embedded) and the exports into the downloads folder after that. Pictures are passed by path
 * because their treatment depends on the file extension. File names contain the time, so a test
 * that predicts the name of an exported file fixes the clock first.
 */
#include "PngFixtures.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleCardExport.h"
#include "support/TestEnvironment.h"
#include "support/ErrorOf.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {
// The space in the name and the blank second greeting are there to be replaced and dropped on
// export.
RoleForm aliceForm()
{
    RoleForm f;
    f.name = "Alice Smith";
    f.desp = "Detective";
    f.alternateGreetings = {"Hello", " ", "Again"};
    return f;
}

QString writeFixture(const QString& name, const QByteArray& bytes)
{
    const QString path = testRootDir() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

const qint64 kT = 1700000000000;
}

TEST(RoleCardExport, FileNamesAreSafeAndShort)
{
    // A space or slash becomes an underscore, and a run of them becomes a single one: the three
    // characters between 米娅 and Mia shrink to one. Dots and Chinese letters stay. The name part is
    // cut to 80 characters before the time is added.
    EXPECT_EQ(RoleCardExport::jsonFileName("Alice Smith", kT), "Alice_Smith_1700000000000.json");
    EXPECT_EQ(RoleCardExport::pngFileName("../../etc/x", kT), ".._.._etc_x_1700000000000.png");
    EXPECT_EQ(RoleCardExport::avatarFileName("米娅 / Mia", kT), QString::fromUtf8("米娅_Mia_avatar_1700000000000.png"));
    EXPECT_EQ(RoleCardExport::jsonFileName(QString(500, 'a'), kT), QString(80, 'a') + "_1700000000000.json");
}

TEST(RoleCardExport, JsonExportWritesTheCardIntoTheDownloadsFolder)
{
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(kT); });
    const QString path = RoleCardExport::exportJson(aliceForm());
    EXPECT_EQ(path, AppPaths::downloadsDir() + "/Alice_Smith_1700000000000.json");
    const Json card = Json::parse(readFile(path).toStdString());
    EXPECT_EQ(card, RoleCard::fromForm(aliceForm()));
    EXPECT_EQ(card["data"]["alternate_greetings"], Json::array({"Hello", "Again"}));
}

TEST(RoleCardExport, PicturesBecomePngCardsWhateverTheirFileName)
{
    const Json card = RoleCard::fromForm(aliceForm());
    const QByteArray jpeg = encodeImage(sampleImage(16, 16), "jpeg");
    // Pictures the editor copies are named .jpg even when they hold a PNG.
    for (const QString& path : {writeFixture("background_1.jpg", jpeg), writeFixture("avatar_2.JPEG", samplePng()),
                                writeFixture("plain.png", samplePng())}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray bg = RoleCardExport::backgroundPngCard(path, card);
        const QByteArray av = RoleCardExport::avatarPngCard(path, card);
        for (const QByteArray& png : {bg, av}) {
            EXPECT_TRUE(decodes(png));
            // The first card chunk holds the version 3 form of the card.
            EXPECT_EQ(PngProcessor::extractJsonFromPng(png), std::optional<Json>(RoleCard::asVersion3(card)));
        }
    }
    // The card goes in before the 12-byte IEND chunk, so the input up to that point must open the
    // output unchanged.
    const QByteArray plain = RoleCardExport::backgroundPngCard(writeFixture("p.png", samplePng()), card);
    EXPECT_TRUE(plain.startsWith(samplePng().left(samplePng().size() - 12))) << "a .png is used byte for byte";
}

TEST(RoleCardExport, PictureFailuresNameTheirCause)
{
    const Json card = RoleCard::fromForm(aliceForm());
    // These bytes are a valid PNG, so the refusal rests on the extension alone. The reverse holds
    // for fake.png: its extension sends it straight to embedding without a conversion, and there
    // the JPEG bytes are rejected.
    const QString webp = writeFixture("a.webp", samplePng());
    const QString fakePng = writeFixture("fake.png", encodeImage(sampleImage(), "jpeg"));
    const QString brokenJpg = writeFixture("broken.jpg", "not a picture");
    const QString noPng = writeFixture("noiend.png", withoutIend(samplePng()));
    EXPECT_EQ(errorOf([&] { RoleCardExport::backgroundPngCard("", card); }), "Please select background image first");
    EXPECT_EQ(errorOf([&] { RoleCardExport::backgroundPngCard(webp, card); }),
              "Unsupported image format, please select PNG or JPG file");
    EXPECT_EQ(errorOf([&] { RoleCardExport::backgroundPngCard(brokenJpg, card); }), "Cannot decode image file");
    EXPECT_EQ(errorOf([&] { RoleCardExport::avatarPngCard(webp, card); }), "Unsupported avatar image format: webp");
    EXPECT_EQ(errorOf([&] { RoleCardExport::avatarPngCard(brokenJpg, card); }), "Cannot decode avatar image");
    EXPECT_EQ(errorOf([&] { RoleCardExport::avatarPngCard(fakePng, card); }), "Failed to embed JSON in PNG: Invalid PNG file");
    EXPECT_TRUE(errorOf([&] { RoleCardExport::backgroundPngCard(noPng, card); }).startsWith("Failed to embed JSON in PNG: "));
}

TEST(RoleCardExport, PngExportWritesIntoTheDownloadsFolder)
{
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(kT); });
    const QString bg = writeFixture("background_9.jpg", encodeImage(sampleImage(), "jpeg"));
    const QString path = RoleCardExport::exportPng(aliceForm(), bg);
    EXPECT_EQ(path, AppPaths::downloadsDir() + "/Alice_Smith_1700000000000.png");
    const auto back = PngProcessor::extractJsonFromPng(readFile(path));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)["data"], RoleCard::asVersion3(RoleCard::fromForm(aliceForm()))["data"]);
    // The JSON export test writes this very name under the same fixed time, so the check holds
    // only if the downloads folder no longer has that file when this test runs.
    EXPECT_FALSE(QFile::exists(AppPaths::downloadsDir() + "/Alice_Smith_1700000000000.json"));
}

// pngcheck (installed by scripts/install-deps.sh) checks every chunk's CRC and the chunk
// order independently of Qt's decoder.
TEST(RoleCardExport, ExportedPngsPassPngcheck)
{
    const Json card = RoleCard::fromForm(aliceForm());
    const QString jpg = writeFixture("bg.jpg", encodeImage(sampleImage(32, 20), "jpeg"));
    const QByteArray once = RoleCardExport::backgroundPngCard(jpg, card);
    const QByteArray twice = PngProcessor::embedJsonInPng(once, card);
    const QByteArray avatar = RoleCardExport::avatarPngCard(writeFixture("av.png", samplePng()), card);
    QByteArray broken = once;
    // IEND takes the last 12 bytes, so size - 14 falls in the CRC of the card chunk before it. One
    // flipped bit makes the stored checksum disagree with the data, while the chunk lengths and
    // order stay valid.
    broken[broken.size() - 14] = char(broken[broken.size() - 14] ^ 0x20); // inside the card chunk
    struct Case {
        const char* name;
        QByteArray png;
        bool passes;
    };
    const Case cases[] = {{"background", once, true}, {"embedded twice", twice, true}, {"avatar", avatar, true},
                          {"corrupted", broken, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFixture(QString::fromLatin1(c.name).replace(' ', '_') + ".png", c.png);
        QProcess p;
        p.start("pngcheck", {"-q", path});
        // False means that the program did not start or ran longer than 10 seconds.
        ASSERT_TRUE(p.waitForFinished(10000)) << "pngcheck is missing: run scripts/install-deps.sh";
        // A crash counts as not passing, just like a non-zero exit code.
        EXPECT_EQ(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, c.passes)
            << p.readAllStandardOutput().toStdString();
    }
}
