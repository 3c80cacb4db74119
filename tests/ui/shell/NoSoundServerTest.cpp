// The shell's programs run without a sound server (only the media program gets one), which is
// how a desktop without audio output looks to the players. This program does not link the
// media module: the players come from it as the application gets them, loaded on first use.
#include "core/common/KivelError.h"
#include "support/TaskRunner.h"
#include "ui/media/MediaFeature.h"

#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <gtest/gtest.h>

TEST(WithoutAudioOutput, PlayersRefuseToStartInsteadOfPlayingIntoNothing)
{
    MediaFeature::install(); // as the application does at start
    if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has an audio output";
    std::unique_ptr<AudioFilePlayer> files = AudioFilePlayers::make();
    ASSERT_TRUE(MediaFeature::moduleLoaded()) << "the first player loads the media module";
    EXPECT_THROW(files->start(QStringLiteral(KIVEL_TEST_DATA_DIR "/media/tone.mp3"), true), KivelError);
    EXPECT_FALSE(files->playing());

    QFile mp3(QStringLiteral(KIVEL_TEST_DATA_DIR "/media/tone.mp3"));
    ASSERT_TRUE(mp3.open(QIODevice::ReadOnly));
    std::unique_ptr<SpeechPlayer> speech = SpeechPlayers::make();
    EXPECT_THROW(runTask(speech->play(mp3.readAll())), KivelError);
    EXPECT_FALSE(speech->playing());
}
