// The shell's programs run without a sound server (only the media program gets one), which is
// how a desktop without audio output looks to the players.
#include "core/common/KivelError.h"
#include "support/TaskRunner.h"
#include "ui/media/MediaAudioFilePlayer.h"
#include "ui/media/MediaFeature.h"
#include "ui/media/MediaSpeechPlayer.h"

#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <gtest/gtest.h>

TEST(WithoutAudioOutput, PlayersRefuseToStartInsteadOfPlayingIntoNothing)
{
    MediaFeature::chooseBackend(); // as the application does before its first player
    if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has an audio output";
    MediaAudioFilePlayer files;
    EXPECT_THROW(files.start(QStringLiteral(KIVEL_TEST_DATA_DIR "/media/tone.mp3"), true), KivelError);
    EXPECT_FALSE(files.playing());

    QFile mp3(QStringLiteral(KIVEL_TEST_DATA_DIR "/media/tone.mp3"));
    ASSERT_TRUE(mp3.open(QIODevice::ReadOnly));
    MediaSpeechPlayer speech;
    EXPECT_THROW(runTask(speech.play(mp3.readAll())), KivelError);
    EXPECT_FALSE(speech.playing());
}
