// Our cards against the card libraries other applications use (@risuai/ccardlib and
// character-card-utils, installed by scripts/install-deps.sh): what we export must be
// understood by them, and what they write must come in here with every field.
#include "PngFixtures.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleCardExport.h"
#include "core/roles/RoleCardImport.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <gtest/gtest.h>

namespace {
const QString kNode = QStringLiteral(KIVEL_NODE_EXECUTABLE);
const QString kModules = QStringLiteral(KIVEL_NODE_MODULES_DIR);
const QString kScript = QStringLiteral(KIVEL_INTEROP_SCRIPT_DIR "/cards.mjs");

// Why the interop tests cannot run here, or empty when they can.
QString missingTools()
{
    if (kNode.isEmpty() || !QFileInfo(kNode).isExecutable()) return "node was not found when the tests were configured";
    for (const char* pkg : {"@risuai/ccardlib", "character-card-utils", "zod"}) {
        if (!QFile::exists(kModules + "/" + pkg + "/package.json")) {
            return QString("the npm package %1 is missing in %2: run scripts/install-deps.sh").arg(pkg, kModules);
        }
    }
    return QString();
}

#define SKIP_WITHOUT_NODE()                                                   \
    do {                                                                      \
        const QString why = missingTools();                                   \
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();                \
    } while (0)

// Runs the card script; fails the test (and gives null) when it does not succeed.
Json runCards(const QStringList& args)
{
    QProcess p;
    p.start(kNode, QStringList{kScript, kModules} + args);
    if (!p.waitForFinished(60000)) {
        ADD_FAILURE() << "node did not finish: " << args.join(' ').toStdString();
        p.kill();
        p.waitForFinished();
        return nullptr;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "node failed for " << args.join(' ').toStdString() << ":\n"
                      << p.readAllStandardError().toStdString();
        return nullptr;
    }
    return parseJsonOr(QString::fromUtf8(p.readAllStandardOutput()), Json());
}

QString pngcheckFailure(const QString& path)
{
    QProcess p;
    p.start("pngcheck", {"-q", path});
    if (!p.waitForFinished(10000)) return "pngcheck is missing: run scripts/install-deps.sh";
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString writeFixture(const QString& name, const QByteArray& bytes)
{
    const QString path = testRootDir() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Every text field filled, with Cyrillic, CJK, an emoji, quotes and line breaks.
RoleForm fullForm()
{
    RoleForm f;
    f.name = QString::fromUtf8("Мира 米拉 🌸");
    f.desp = QString::fromUtf8("A healer from Kyiv.\n来自基辅的治疗师");
    f.personality = QString::fromUtf8("warm, \"careful\" — тёплая");
    f.scenario = QString::fromUtf8("Лес, 森林");
    f.firstMessage = QString::fromUtf8("Привет, {{user}}! 你好");
    f.mesExample = QString::fromUtf8("<START>\n{{user}}: Hi\n{{char}}: 嗨 😊");
    f.creatorNotes = QString::fromUtf8("Notes: ü ö ä");
    f.systemPrompt = QString::fromUtf8("Stay kind. 保持善良");
    f.postHistoryInstructions = QString::fromUtf8("Short replies. 简短");
    f.alternateGreetings = {QString::fromUtf8(" Second hello "), "  ", QString::fromUtf8("第三个问候")};
    f.avatar = "rel://avatar.jpg";
    f.languageParams = "quality=hd";
    return f;
}

// The card data every reader must find in an export of fullForm().
Json fullFormData()
{
    return Json{{"name", "Мира 米拉 🌸"},
                {"description", "A healer from Kyiv.\n来自基辅的治疗师"},
                {"personality", "warm, \"careful\" — тёплая"},
                {"scenario", "Лес, 森林"},
                {"first_mes", "Привет, {{user}}! 你好"},
                {"mes_example", "<START>\n{{user}}: Hi\n{{char}}: 嗨 😊"},
                {"creator_notes", "Notes: ü ö ä"},
                {"system_prompt", "Stay kind. 保持善良"},
                {"post_history_instructions", "Short replies. 简短"},
                {"alternate_greetings", Json::array({"Second hello", "第三个问候"})}};
}

// The member at `pointer` ("/a/b"), or null when the path does not exist.
Json member(const Json& doc, const char* pointer)
{
    try {
        return doc.at(Json::json_pointer(pointer));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The same value with every object's members in key order, for comparisons that order may not sway.
nlohmann::json unordered(const Json& value)
{
    return nlohmann::json::parse(value.dump());
}

// True when `have` holds everything `want` does: the same scalars, lists of the same length
// whose items hold all of each other's, objects with every member of `want`.
bool holdsAll(const nlohmann::json& have, const nlohmann::json& want)
{
    if (want.is_object()) {
        if (!have.is_object()) return false;
        for (const auto& [k, v] : want.items())
            if (!have.contains(k) || !holdsAll(have[k], v)) return false;
        return true;
    }
    if (want.is_array()) {
        if (!have.is_array() || have.size() != want.size()) return false;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (!holdsAll(have[i], want[i])) return false;
        return true;
    }
    return have == want;
}

void expectCardData(const Json& out, const char* pointer, const Json& expected)
{
    SCOPED_TRACE(pointer);
    const Json data = member(out, pointer);
    ASSERT_TRUE(data.is_object()) << data.dump();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(data.value(it.key(), Json()), *it) << it.key();
    }
}

// The card data the libraries are given to write: every field, a world book and the members
// of theirs we do not map.
const char* kPeerData = R"({"name":"Мира 米拉 🌸","description":"A healer from Kyiv.\n来自基辅的治疗师",
  "personality":"warm, \"careful\" — тёплая","scenario":"Лес, 森林","first_mes":"Привет, {{user}}! 你好",
  "mes_example":"<START>\n{{user}}: Hi\n{{char}}: 嗨 😊","creator_notes":"Notes: ü ö ä",
  "system_prompt":"Stay kind. 保持善良","post_history_instructions":"Short replies. 简短",
  "alternate_greetings":["Second hello","第三个问候 | with a bar"],
  "tags":["healer","原创"],"creator":"someone","character_version":"1.2","extensions":{"x":{"y":1}},
  "character_book":{"name":"Лесная книга","extensions":{},"entries":[
    {"keys":["herbs","草药"],"content":"{{char}} knows every herb.","enabled":true,"insertion_order":1,"extensions":{}},
    {"keys":["secret"],"content":"hidden","enabled":false,"insertion_order":2,"extensions":{}},
    {"keys":["Kyiv"],"content":"Line one\nLine two — Київ","enabled":true,"insertion_order":3,"extensions":{},
     "comment":"city","constant":false}]}})";

// The role map a full import of kPeerData gives.
const char* kPeerRole = R"({"name":"Мира 米拉 🌸","desp":"A healer from Kyiv.\n来自基辅的治疗师",
  "first_message":"Привет, {{user}}! 你好","personality":"warm, \"careful\" — тёплая","scenario":"Лес, 森林",
  "mes_example":"<START>\n{{user}}: Hi\n{{char}}: 嗨 😊","system_prompt":"Stay kind. 保持善良",
  "post_history_instructions":"Short replies. 简短","creator_notes":"Notes: ü ö ä",
  "alternate_greetings":"Second hello|||第三个问候 | with a bar"})";

// The knowledge book its world book becomes.
const char* kPeerBook = "About herbs|草药\nМира 米拉 🌸 knows every herb.\n\n===[Kivel]===\n\n"
                        "About Kyiv\nLine one\nLine two — Київ\n\n===[Kivel]===\n\n";

const qint64 kT = 1700000000000;
}

TEST(CardInterop, ExportedCardsAreReadByOtherLibraries)
{
    SKIP_WITHOUT_NODE();
    // Each export gets its own millisecond, so no export replaces another's file.
    Clock::setNow([ms = kT]() mutable { return QDateTime::fromMSecsSinceEpoch(ms++); });
    const RoleForm form = fullForm();
    const Json card = RoleCard::fromForm(form);
    const QString jpg = writeFixture("background.jpg", encodeImage(sampleImage(24, 16), "jpeg"));
    const QString png = writeFixture("background.png", samplePng());
    const QString avatar = writeFixture("avatar.png", encodeImage(sampleImage(8, 8), "png"));
    struct Case {
        const char* name;
        QString path;
        bool isPng;
    };
    const Case cases[] = {
        {"json export", RoleCardExport::exportJson(form), false},
        {"background jpg", RoleCardExport::exportPng(form, jpg), true},
        {"background png", RoleCardExport::exportPng(form, png), true},
        {"avatar png", writeFixture("avatar_card.png", RoleCardExport::avatarPngCard(avatar, card)), true},
        {"embedded twice", writeFixture("twice.png", PngProcessor::embedJsonInPng(readFile(RoleCardExport::exportPng(form, jpg)), card)), true},
    };
    const Json expected = fullFormData();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A PNG carries the version 3 card that readers prefer and the version 2 card for
        // readers that know only "chara"; each must read on its own.
        const QStringList keywords = c.isPng ? QStringList{"", "chara"} : QStringList{""};
        for (const QString& keyword : keywords) {
            SCOPED_TRACE(keyword.isEmpty() ? "preferred chunk" : "chunk " + keyword.toStdString());
            QStringList args{"read", c.path};
            if (!keyword.isEmpty()) args << keyword;
            const Json out = runCards(args);
            ASSERT_TRUE(out.is_object());
            EXPECT_EQ(member(out, "/container"), c.isPng ? "png" : "json");
            const bool v3 = c.isPng && keyword.isEmpty();
            if (c.isPng) {
                EXPECT_EQ(member(out, "/keyword"), v3 ? "ccv3" : "chara");
                EXPECT_EQ(pngcheckFailure(c.path).toStdString(), "");
            }
            EXPECT_EQ(member(out, "/ccardlib/version"), v3 ? "v3" : "v2");
            expectCardData(out, "/ccardlib/v2/data", expected);
            EXPECT_EQ(member(out, "/ccardlib/v3/spec"), "chara_card_v3");
            expectCardData(out, "/ccardlib/v3/data", expected);
            if (!v3) {
                EXPECT_EQ(member(out, "/cardUtils/ok"), true) << member(out, "/cardUtils/error").dump();
                expectCardData(out, "/cardUtils/card/data", expected);
            }
            // What the libraries read is exactly what we wrote, nothing lost or added on the way.
            EXPECT_EQ(member(out, "/card"), v3 ? RoleCard::asVersion3(card) : card);
        }
    }
}

TEST(CardInterop, CardsWrittenByOtherLibrariesImportWithEveryField)
{
    SKIP_WITHOUT_NODE();
    const QString dataPath = writeFixture("peer_data.json", kPeerData);
    const QString picture = writeFixture("peer_picture.png", samplePng());
    const QString outDir = testRootDir() + "/peer_cards";
    ASSERT_TRUE(QDir().mkpath(outDir));
    const Json written = runCards({"write", dataPath, outDir, picture});
    ASSERT_TRUE(written.is_object());

    const Json peerData = Json::parse(kPeerData);
    Json v1Role = Json::parse(kPeerRole);
    for (const char* k : {"system_prompt", "post_history_instructions", "creator_notes", "alternate_greetings"}) v1Role[k] = "";
    struct Case {
        const char* file;
        RoleCardVersion version;
        Json role;     // the mapped role map, without the imported picture
        bool hasBook;
    };
    const Case cases[] = {
        {"cardutils_v2.json", RoleCardVersion::V2, Json::parse(kPeerRole), true},
        {"ccardlib_v3.json", RoleCardVersion::V3, Json::parse(kPeerRole), true},
        {"ccardlib_v1.json", RoleCardVersion::V1, v1Role, false},
        {"cardutils_v2.png", RoleCardVersion::V2, Json::parse(kPeerRole), true},
        {"ccardlib_v3.png", RoleCardVersion::V3, Json::parse(kPeerRole), true},
    };
    EXPECT_EQ(written.size(), std::size(cases));
    FakeHttpServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(written.contains(c.file));
        const QString path = qs(written[c.file].get<std::string>());
        const bool isPng = RoleCardImport::fileKind(path) == RoleCardImport::FileKind::Png;
        Json card;
        try {
            card = isPng ? RoleCardImport::readPngCardFile(path) : RoleCardImport::readJsonCardFile(path);
        } catch (const KivelError& e) {
            FAIL() << e.message().toStdString();
        }
        EXPECT_EQ(RoleCard::version(card), c.version);

        // The same card by address: the download comes to the same card.
        const std::string route = std::string("/") + c.file;
        server.reply("GET", route, FakeResponse{200, isPng ? "image/png" : "application/json", readFile(path).toStdString()});
        try {
            const UrlCardResource r = runTask(RoleCardImport::fetchUrlResource(server.url(QString::fromStdString(route))));
            EXPECT_EQ(r.kind, isPng ? UrlCardResource::Kind::Png : UrlCardResource::Kind::Json);
            EXPECT_EQ(isPng ? RoleCardImport::readPngCardFile(r.pngPath) : r.card, card);
        } catch (const KivelError& e) {
            ADD_FAILURE() << "address road: " << e.message().toStdString();
        }
        EXPECT_EQ(RoleCard::cardName(card).toStdString(), "Мира 米拉 🌸");

        Json role = RoleCard::toRoleConfig(card, isPng ? path : QString());
        if (isPng) {
            EXPECT_EQ(role["imported_image"], ss(path));
            role.erase("imported_image");
        }
        Json mapped = role;
        mapped.erase("card_extras");
        EXPECT_EQ(mapped, c.role);
        if (c.version != RoleCardVersion::V1) {
            // The members the role has no field for stay with it.
            const Json extras = parseJsonOr(jsonString(role, "card_extras"), Json());
            ASSERT_TRUE(extras.is_object()) << role.dump();
            for (const char* k : {"tags", "creator", "character_version", "extensions", "character_book"})
                EXPECT_EQ(extras.value(k, Json()), card["data"][k]) << k;
        }

        // The editor opened with that role exports the same texts again.
        const Json again = RoleCard::fromForm(RoleForm::fromRole(role))["data"];
        Json againMapped = RoleCard::toRoleConfig(Json{{"spec", "chara_card_v2"}, {"data", again}});
        againMapped.erase("card_extras");
        EXPECT_EQ(againMapped, c.role);

        // Exported again, the card loses nothing the peer's own parsers read back from theirs
        // (member order aside). A version 1 card has only its six members; what a parser
        // invents for the rest ("Unknown" creator) is not the card's.
        const Json theirs = runCards({"read", path});
        const RoleForm form = RoleForm::fromRole(role);
        const QString ours[] = {RoleCardExport::exportJson(form), RoleCardExport::exportPng(form, picture)};
        for (const QString& exported : ours) {
            SCOPED_TRACE(exported.toStdString());
            const bool png = exported.endsWith(".png");
            const Json mine = runCards({"read", exported});
            // character-card-utils reads version 2 only: for a PNG, the "chara" chunk.
            const Json mineV2 = png ? runCards({"read", exported, "chara"}) : mine;
            ASSERT_TRUE(mine.is_object() && mineV2.is_object() && theirs.is_object());
            EXPECT_EQ(member(mine, "/ccardlib/version"), png ? "v3" : "v2") << member(mine, "/card").dump();
            EXPECT_EQ(member(mineV2, "/cardUtils/ok"), true) << member(mineV2, "/cardUtils/error").dump();
            const struct {
                const Json& from;
                const char* view;
            } views[] = {{mine, "/ccardlib/v3/data"}, {mine, "/ccardlib/v2/data"}, {mineV2, "/cardUtils/card/data"}};
            // Only the members the peer's card holds count; what a parser invents for a member
            // a card lacks (an "Unknown" creator, an icon asset) is not the card's.
            const Json& raw = c.version == RoleCardVersion::V1 ? card : card["data"];
            for (const auto& v : views) {
                SCOPED_TRACE(v.view);
                const auto a = unordered(member(v.from, v.view)), b = unordered(member(theirs, v.view));
                if (b.is_null()) continue; // the peer's parser does not read its own card this way
                ASSERT_TRUE(a.is_object()) << a.dump();
                for (const auto& [k, value] : raw.items()) {
                    if (!b.contains(k)) continue;
                    EXPECT_TRUE(holdsAll(a.value(k, nlohmann::json()), b[k])) << k << ":\n ours:   " << a.value(k, nlohmann::json()).dump()
                                                                             << "\n theirs: " << b[k].dump();
                }
            }
        }

        ASSERT_EQ(RoleCard::hasCharacterBook(card), c.hasBook);
        if (c.hasBook) {
            const auto book = RoleCardImport::worldBookFile(card["data"], kT);
            ASSERT_TRUE(book.has_value());
            EXPECT_EQ(book->fileName.toStdString(), "Мира 米拉 🌸-Лесная книга-1700000000000.txt");
            EXPECT_EQ(book->content, QByteArray(kPeerBook));
        }

        if (!isPng && c.version != RoleCardVersion::V1) {
            // Pasted into the editor: every field the paste sets, creator notes left alone.
            RoleForm form = fullForm();
            form.creatorNotes = "mine";
            const RoleFormUpdate u = RoleCard::parsePasted(QString::fromUtf8(readFile(path)));
            ASSERT_TRUE(u.ok()) << u.error.toStdString();
            u.applyTo(form);
            EXPECT_EQ(form.name, qs(peerData["name"].get<std::string>()));
            EXPECT_EQ(form.desp, qs(peerData["description"].get<std::string>()));
            EXPECT_EQ(form.personality, qs(peerData["personality"].get<std::string>()));
            EXPECT_EQ(form.scenario, qs(peerData["scenario"].get<std::string>()));
            EXPECT_EQ(form.firstMessage, qs(peerData["first_mes"].get<std::string>()));
            EXPECT_EQ(form.mesExample, qs(peerData["mes_example"].get<std::string>()));
            EXPECT_EQ(form.systemPrompt, qs(peerData["system_prompt"].get<std::string>()));
            EXPECT_EQ(form.postHistoryInstructions, qs(peerData["post_history_instructions"].get<std::string>()));
            EXPECT_EQ(form.alternateGreetings, QStringList({"Second hello", QString::fromUtf8("第三个问候 | with a bar")}));
            EXPECT_EQ(form.creatorNotes, "mine");
        }
    }
}
