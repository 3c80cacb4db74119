#include "StoryTestSupport.h"

#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/story/StoryExport.h"
#include "support/RecordingPlatform.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace storytest;

namespace {
QStringList describe(const QList<StoryExport::Notice>& notices)
{
    QStringList out;
    for (const auto& n : notices)
        out << QString::fromLatin1(n.kind == StoryExport::Notice::Kind::error ? "E:" : "I:") + n.text;
    return out;
}
const char* kPng = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
} // namespace

TEST(StoryExport, FileNamesReplaceEveryReservedCharacter)
{
    EXPECT_EQ(StoryExport::fileName("Tom: Part 1/2", 17), "Tom_ Part 1_2_17.json");
    EXPECT_EQ(StoryExport::fileName("a<b>c\"d\\e|f?g*h", 5), "a_b_c_d_e_f_g_h_5.json");
    Json noName = Json{{"meta", Json::object()}};
    EXPECT_EQ(StoryDocument::storyName(noName), "Unnamed Story");
    UiLanguage::setChinese(true);
    EXPECT_EQ(StoryDocument::storyName(noName), "未命名故事");
}

TEST(StoryExport, TheSharedFileHoldsTheWholeStoryWithItsInlineAvatars)
{
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000000LL); });
    Json doc = story(3, 1);
    doc["roles"][0]["base64"] = kPng;
    doc["roles"][1]["base64"] = "rel://avatars/b.png";
    const Json before = doc;
    RecordingPlatform::sharer().status = ShareStatus::success;
    RecordingPlatform::sharer().saved = {QStringLiteral("/home/u/Downloads/Night Train.json")};
    const auto notices = StoryExport::exportStory(doc);
    EXPECT_EQ(describe(notices), (QStringList{"I:Processing the story data and roles...", "I:Story export success"}));
    EXPECT_EQ(notices.last().savedPath, "/home/u/Downloads/Night Train.json"); // the toast offers to show it
    EXPECT_EQ(doc, before);
    ASSERT_EQ(RecordingPlatform::sharer().sharedFiles.size(), 1);
    const ShareFile shared = RecordingPlatform::sharer().sharedFiles[0][0];
    EXPECT_EQ(shared.name, "Night Train_1700000000000.json");
    EXPECT_EQ(shared.mimeType, "application/json");
    EXPECT_EQ(RecordingPlatform::sharer().subjects[0], "Story export - Night Train");
    EXPECT_EQ(RecordingPlatform::sharer().texts[0], "Story Night Train JSON data file");
    EXPECT_EQ(RecordingPlatform::revealer().revealed, QStringList{shared.path});
    QFile f(shared.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("{\n  \"meta\": {\n    \"title\""));
    EXPECT_EQ(Json::parse(text.toStdString()), before);
}

TEST(StoryExport, ADismissedOrFailedShareRemovesTheFileAtOnce)
{
    for (ShareStatus status : {ShareStatus::dismissed, ShareStatus::unavailable}) {
        RecordingPlatform::sharer().status = status;
        const QStringList notices = describe(StoryExport::exportStory(story(1)));
        EXPECT_EQ(notices.last(), status == ShareStatus::dismissed ? "I:Story export canceled" : "E:Story export failed");
        EXPECT_FALSE(StoryExport::lastPath().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(StoryExport::lastPath()));
    }
    EXPECT_EQ(describe(StoryExport::exportStory(Json::object())), QStringList{"E:No story data to export"});
}

// Where nothing can show a folder, the temporary file handed to the save dialog raises no
// failure; the message after the share says where the file went.
TEST(StoryExport, NoFileManagerRaisesNothingAndTheSavedPlaceIsGiven)
{
    QStringList told;
    FileRevealer::onFailure() = [&](const QString& path, const QString& reason) { told << path + " " + reason; };
    RecordingPlatform::revealer().failure = QStringLiteral("No file manager is available to show the file");
    RecordingPlatform::sharer().status = ShareStatus::success;
    RecordingPlatform::sharer().saved = {QStringLiteral("/home/u/Documents/story.json")};
    const auto notices = StoryExport::exportStory(story(1));
    EXPECT_TRUE(told.isEmpty()) << told.join("\n").toStdString();
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last().kind, StoryExport::Notice::Kind::info);
    EXPECT_EQ(notices.last().savedPath, "/home/u/Documents/story.json");

    // A file the user asks to see is still told about.
    Platform::revealer().reveal("/home/u/Documents/story.json");
    EXPECT_EQ(told.size(), 1);
    RecordingPlatform::revealer().failure.reset();
    RecordingPlatform::sharer().saved.clear();
    FileRevealer::onFailure() = nullptr;
}
