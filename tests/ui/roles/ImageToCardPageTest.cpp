#include "RolesFixture.h"

#include "support/FakeHttpServer.h"
#include "ui/roles/ImageToCardPage.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include "ui/roles/CropHelper.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

TEST(ImageToCardPage, RoleMapFromTheReply)
{
    const Json reply{{"description", "tall"}, {"first_mes", 42}, {"personality", Json::array({"a", "b"})},
                     {"scenario", nullptr}, {"tags", Json::array({"x"})}};
    const Json role = ImageToCardPage::roleFromReply(reply, "/tmp/p.png");
    EXPECT_EQ(jsonString(role, "name"), "Unnamed Role");
    EXPECT_EQ(jsonString(role, "desp"), "tall");
    EXPECT_EQ(jsonString(role, "first_message"), "42");
    EXPECT_EQ(jsonString(role, "personality"), "[a, b]");
    EXPECT_EQ(jsonString(role, "scenario"), "");
    EXPECT_EQ(jsonString(role, "imported_image"), "/tmp/p.png");
    EXPECT_FALSE(role.contains("tags"));
    EXPECT_FALSE(role.contains("id"));
}

TEST(ImageToCardPage, RefererIsSchemeAndHost)
{
    EXPECT_EQ(ImageToCardPage::refererHeader("https://pics.example.com:8443/a/b?c=1"), "https://pics.example.com");
    EXPECT_EQ(ImageToCardPage::refererHeader("not an address"), "not an address");
}

TEST_F(RolesFixture, PictureGoesToTheVisionModelLabelledByItsBytes)
{
    FakeHttpServer server;
    FakeResponse ok;
    ok.body = Json{{"id", "x"}, {"object", "chat.completion"}, {"created", 1}, {"model", "m"},
                   {"choices", Json::array({Json{{"index", 0},
                                                 {"message", Json{{"role", "assistant"}, {"content", "```json\n{\"name\":\"Pix\"}\n```"}}},
                                                 {"finish_reason", "stop"}}})}}
                  .dump();
    server.reply("POST", "/v1/chat/completions", ok);
    StorageService().saveApiConfigs(Json::array({Json{{"apiSpec", "openai"}, {"apiBaseUrl", (server.baseUrl() + "/v1").toStdString()},
                                                      {"apiKey", "sk-test-abcdefghijkl"}, {"chatModel", "chat"},
                                                      {"visionModel", "eye"}, {"isActive", "true"}}}));
    start();
    ImageToCardPage::Args a;
    a.importedImage = pictureFile("pic.png");
    auto shown = nav()->push(new ImageToCardPage(a));
    auto* page = top<ImageToCardPage>();
    ASSERT_TRUE(page->visionModelAvailable());
    EXPECT_EQ(page->createButton()->text(), "Create role");
    page->descriptionField()->setText("  a knight ");
    auto create = page->createCharacter();
    // The editor first offers the avatar crop of the picture.
    ASSERT_TRUE(waitUntil([this] { return top<CropDialog>() != nullptr; }));
    top<CropDialog>()->cancel();
    ASSERT_TRUE(waitUntil([this] { return top<RoleConfigDialog>() != nullptr; }));
    const Json sent = Json::parse(server.lastRequest().body);
    EXPECT_EQ(sent["model"], "eye");
    const std::string body = server.lastRequest().body;
    EXPECT_NE(body.find("data:image/png;base64,"), std::string::npos) << "a PNG is labelled as PNG";
    EXPECT_NE(body.find("a knight"), std::string::npos);
    EXPECT_EQ(top<RoleConfigDialog>()->nameField()->text(), "Pix");
    top<RoleConfigDialog>()->close();
    runTask(std::move(create));
    EXPECT_FALSE(page->isCreating());
}

// Without a vision model the page says where to set one up, and asks for a description of the role.
TEST_F(RolesFixture, WithoutAVisionModelThePageSaysWhereToSetOneUp)
{
    StorageService().saveApiConfigs(Json::array({Json{{"apiSpec", "openai"}, {"apiKey", "k"}, {"chatModel", "chat"}, {"isActive", "true"}}}));
    start();
    ImageToCardPage::Args a;
    a.importedImage = pictureFile("pic.png");
    auto shown = nav()->push(new ImageToCardPage(a));
    auto* page = top<ImageToCardPage>();
    ASSERT_FALSE(page->visionModelAvailable());
    EXPECT_FALSE(page->createButton()->isEnabled());
    EXPECT_EQ(page->createButton()->text(), "Configure a vision model in Settings → API Settings");
    QStringList notes;
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->isVisibleTo(page) && l->text().contains("Settings → API Settings")) notes << l->text();
    EXPECT_EQ(notes.size(), 1) << "the note under the button names the page";
    EXPECT_EQ(page->descriptionField()->field()->placeholderText(),
              "Describe the role: it helps the AI understand it and write its settings...");
}
