#include "RolesFixture.h"

#include "core/common/Clock.h"
#include "core/roles/PngProcessor.h"
#include "core/roles/RoleCard.h"
#include "core/shell/AppErrorHandler.h"
#include "support/FakeHttpServer.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {
FakeResponse chat(const std::string& content, int status = 200)
{
    FakeResponse r;
    r.status = status;
    r.body = status == 200 ? Json{{"id", "x"}, {"object", "chat.completion"}, {"created", 1}, {"model", "m"},
                                  {"choices", Json::array({Json{{"index", 0},
                                                                {"message", Json{{"role", "assistant"}, {"content", content}}},
                                                                {"finish_reason", "stop"}}})}}
                                 .dump()
                           : content;
    return r;
}

RoleConfigDialog* openOver(Navigator* nav, const Json& initial)
{
    auto* d = new RoleConfigDialog(initial, [](const Json&) {});
    auto t = nav->push(d);
    Q_UNUSED(t);
    return d;
}
}

TEST_F(RolesFixture, TranslationReportsFailedItemsInsteadOfSuccess)
{
    FakeHttpServer server;
    // Items are sent in order: name, role settings, scenario; the second answer fails.
    server.on("POST", "/v1/chat/completions", [](const RecordedRequest& req) {
        const Json body = Json::parse(req.body);
        const std::string text = body["messages"][1]["content"];
        if (text == "quiet") return chat(R"({"error":"down"})", 500);
        return chat("T:" + text);
    });
    StorageService().saveApiConfigs(Json::array({Json{{"apiSpec", "openai"}, {"apiBaseUrl", (server.baseUrl() + "/v1").toStdString()},
                                                      {"apiKey", "sk-test-abcdefghijkl"}, {"chatModel", "m"}}}));
    start();
    auto* editor = openOver(nav(), Json{{"name", "Mia"}, {"desp", "quiet"}, {"scenario", "room"}});
    auto run = editor->handleTranslate();
    ASSERT_NE(dialog(), nullptr);
    auto* language = dialog()->findChild<QLineEdit*>();
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->text(), "English");
    language->setText("French");
    dialog()->press("Confirm");
    runTask(std::move(run));
    EXPECT_EQ(server.requestCount(), 3u) << "empty fields are not sent";
    EXPECT_NE(Json::parse(server.requests()[0].body)["messages"][0]["content"].get<std::string>().find("French"),
              std::string::npos);
    EXPECT_EQ(editor->nameField()->text(), "T:Mia");
    EXPECT_EQ(editor->fieldText("desp"), "quiet");
    EXPECT_EQ(editor->fieldText("scenario"), "T:room");
    EXPECT_NE(ToastUtils::currentText(), "Translate success");
    EXPECT_TRUE(ToastUtils::currentText().contains("Role settings")) << ToastUtils::currentText().toStdString();
}

TEST_F(RolesFixture, ExportsWriteCardsTheImportReadsBack)
{
    start();
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000000); });
    const QString avatar = storedPicture("av.jpg");
    auto* editor = openOver(nav(), Json{{"id", "r"}, {"name", "Alice Smith"}, {"avatar", avatar.toStdString()},
                                        {"alternate_greetings", "a|||  |||b"}});
    editor->setFieldText("desp", "typed, not saved");
    runTask(editor->exportAsJson());
    // Exports go where the user finds them (the downloads folder, as the API configuration
    // export), and the message tells the folder and offers to show the file.
    const QString jsonPath = AppPaths::downloadsDir() + "/Alice_Smith_1700000000000.json";
    ASSERT_TRUE(QFileInfo::exists(jsonPath));
    EXPECT_EQ(ToastUtils::currentText(), "Role card exported to: Alice_Smith_1700000000000.json\nFolder: "
                                             + QDir::toNativeSeparators(AppPaths::downloadsDir()));
    EXPECT_EQ(RecordingPlatform::revealer().revealed.value(0), jsonPath);
    EXPECT_EQ(ToastUtils::host()->actionLabel(), "Show");
    RecordingPlatform::revealer().revealed.clear();
    EXPECT_TRUE(ToastUtils::host()->pressAction());
    EXPECT_EQ(RecordingPlatform::revealer().revealed, QStringList{jsonPath});
    QFile f(jsonPath);
    f.open(QIODevice::ReadOnly);
    const Json card = Json::parse(f.readAll().toStdString());
    EXPECT_EQ(card["spec"], "chara_card_v2");
    EXPECT_EQ(card["data"]["description"], "typed, not saved");
    EXPECT_EQ(card["data"]["alternate_greetings"], Json::array({"a", "b"}));

    runTask(editor->exportAsPng());
    EXPECT_TRUE(ToastUtils::currentText().startsWith("Failed to export PNG role card: Please select background image first"));

    const QString target = AppPaths::downloadsDir() + "/out.png";
    RecordingPlatform::picker().answers << target;
    runTask(editor->exportAvatarAsPng());
    EXPECT_EQ(RecordingPlatform::picker().suggestedNames.value(0), "Alice_Smith_avatar_1700000000000.png");
    EXPECT_TRUE(ToastUtils::currentText().startsWith("Avatar role card exported successfully: out.png\n"))
        << "the name the user chose, not the suggested one";
    QFile png(target);
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const auto back = PngProcessor::extractJsonFromPng(png.readAll());
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["data"], RoleCard::asVersion3(card)["data"]);
    Clock::setNow({});
}

TEST_F(RolesFixture, JsonCardFileOpensTheEditorAndSavesByName)
{
    start(Json::array({namedRole("mia", "Mia")}));
    const QString path = AppPaths::documentsDir() + "/card.json";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(R"({"spec":"chara_card_v2","data":{"name":"Mia","description":"from card","alternate_greetings":["x","y"]}})");
    f.close();
    RecordingPlatform::picker().answers << path;
    runTask(page()->handleImport());
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    auto* editor = top<RoleConfigDialog>();
    EXPECT_EQ(editor->title(), "Edit role");
    EXPECT_EQ(editor->fieldText("desp"), "from card");
    EXPECT_EQ(editor->getAlternateGreetingsAsList(), (QStringList{"x", "y"}));
    editor->setAvatarReference(storedPicture("a.png"));
    AppErrorHandler::spawn(editor->handleSubmit());
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    dialog()->press("Overwrite");
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() == nullptr; }));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(jsonString(stored()[0], "id"), "mia");
    EXPECT_EQ(jsonString(stored()[0], "desp"), "from card");
}

// A card opened in the editor holds what the user chose to import: closing asks first.
TEST_F(RolesFixture, AnImportedCardIsNotDroppedUnasked)
{
    start();
    const QString path = AppPaths::documentsDir() + "/card.json";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"spec":"chara_card_v2","data":{"name":"Mia","description":"from card"}})");
    f.close();
    RecordingPlatform::picker().answers << path;
    runTask(page()->handleImport());
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    auto* editor = top<RoleConfigDialog>();
    auto* closeButton = editor->findChild<QToolButton*>("editorClose");
    ASSERT_NE(closeButton, nullptr);
    closeButton->click();
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->objectName(), "discardChanges");
    dialog()->press("Keep editing");
    ASSERT_TRUE(waitUntil([this] { return dialog() == nullptr; }));
    ASSERT_EQ(top<RoleConfigDialog>(), editor);
    EXPECT_EQ(editor->fieldText("desp"), "from card");

    ASSERT_TRUE(waitUntil([&] {
        if (dialog()) return true;
        closeButton->click();
        return false;
    }));
    dialog()->press("Discard");
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() == nullptr; }));
    EXPECT_TRUE(stored().empty());
}

TEST_F(RolesFixture, PngWithoutACardShowsThePngError)
{
    start();
    RecordingPlatform::picker().answers << pictureFile("plain.png");
    runTask(page()->handleImport());
    EXPECT_EQ(ToastUtils::currentText(), "Process PNG file error: Exception: No role data found");
    EXPECT_EQ(top<RoleConfigDialog>(), nullptr);
}

TEST_F(RolesFixture, WorldBookBecomesAKnowledgeBookBeforeTheEditorOpens)
{
    start();
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(42); });
    const Json card{{"spec", "chara_card_v2"},
                    {"data", Json{{"name", "A/B"}, {"description", "d"},
                                  {"character_book", Json{{"name", "Lore"},
                                                          {"entries", Json::array({Json{{"keys", {"sun", "moon"}}, {"content", "{{char}} shines"}, {"enabled", true}},
                                                                                   Json{{"keys", {"x"}}, {"content", "off"}, {"enabled", false}}})}}}}}};
    auto flow = page()->openRoleConfigWithImportedData(std::nullopt, card);
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->titleLabel()->text(), "Found world book");
    dialog()->press("Import");
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr && dialog()->titleLabel()->text() == "Import Success"; }));
    dialog()->press("Confirm");
    runTask(std::move(flow));
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    QFile book(StorageService::getVectorBookDirectory() + "/A_B-Lore-42.txt");
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(book.readAll()), "About sun|moon\nA/B shines\n\n===[Kivel]===\n\n");
    Clock::setNow({});
}
