#include "core/media/SpeechService.h"

#include "MediaTestSupport.h"
#include "support/ErrorOf.h"
#include "support/TaskRunner.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// Plays nothing: holds each playback until the test ends it, and records what it was given.
class FakePlayer : public SpeechPlayer {
    Q_OBJECT
public:
    QCoro::Task<void> play(QByteArray mp3) override
    {
        played.push_back(mp3);
        active = true;
        Q_EMIT playingChanged(true);
        co_await qCoro(this, &FakePlayer::finished);
    }
    void stop() override { end(); }
    bool playing() const override { return active; }
    void end()
    {
        if (!active) return;
        active = false;
        Q_EMIT playingChanged(false);
        Q_EMIT finished();
    }
    std::vector<QByteArray> played;
    bool active = false;

Q_SIGNALS:
    void finished();
};

struct Players {
    std::vector<FakePlayer*> made;
    SpeechPlayerFactory factory()
    {
        return [this] {
            auto p = std::make_unique<FakePlayer>();
            made.push_back(p.get());
            return std::unique_ptr<SpeechPlayer>(std::move(p));
        };
    }
    FakePlayer* current() const { return made.back(); }
};

class SpeechServiceTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    Players players;
    ApiConfig api = Json{{"apiBaseUrl", ss(server.baseUrl())}, {"apiKey", "main-key"}, {"speechModel", "tts-1"}, {"speechModelParams", "speed=1.1"}};
    Json role = Json{{"language_params", "voice=nova"}};
    const QString filter = QStringLiteral("outside_brackets");
    void SetUp() override
    {
        SpeechService::setCacheClearProbability(0);
        server.reply("POST", "/audio/speech", audioReply(mp3Body()));
    }
};

void touch(const QString& path, int daysAgo)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.flush(); // or closing would write and stamp the file anew
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-daysAgo), QFileDevice::FileModificationTime));
}
}

TEST_F(SpeechServiceTest, PlaysFromMemoryAndTheSecondTimeFromTheCache)
{
    SpeechService speech(players.factory());
    auto first = speech.speak("Hello (waves)", api, role, filter);
    ASSERT_TRUE(waitUntil([&] { return !players.current()->played.empty(); }));
    EXPECT_TRUE(speech.isPlaying("Hello (waves)"));
    EXPECT_FALSE(speech.isPlaying("Hello"));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().body, R"({"model":"tts-1","input":"Hello ","speed":1.1,"voice":"nova"})");
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer main-key");
    EXPECT_EQ(players.current()->played.back().toStdString(), mp3Body());
    players.current()->end();
    runTask(std::move(first));
    EXPECT_FALSE(speech.isPlaying("Hello (waves)"));

    auto second = speech.speak("Hello (waves)", api, role, filter);
    ASSERT_TRUE(waitUntil([&] { return players.current()->played.size() == 2; }));
    players.current()->end();
    runTask(std::move(second));
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SpeechServiceTest, NothingSpeakableStopsWhatPlaysAndSendsNothing)
{
    SpeechService speech(players.factory());
    auto first = speech.speak("Something", api, role, filter);
    ASSERT_TRUE(waitUntil([&] { return speech.playing(); }));
    runTask(speech.speak("(only brackets)", api, role, filter));
    EXPECT_FALSE(speech.playing());
    runTask(std::move(first)); // the stopped playback ended
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SpeechServiceTest, AnEmptyRoleSpeaksWithoutVoiceParametersButAModelIsRequired)
{
    SpeechService speech(players.factory());
    auto task = speech.speak("Hi", api, Json::object(), filter);
    ASSERT_TRUE(waitUntil([&] { return speech.playing(); }));
    EXPECT_EQ(server.lastRequest().body, R"({"model":"tts-1","input":"Hi","speed":1.1})");
    players.current()->end();
    runTask(std::move(task));

    ApiConfig noModel = api;
    noModel.erase("speechModel");
    EXPECT_EQ(errorOf([&] { runTask(speech.speak("Hi", noModel, role, filter)); }), "Speech model config incomplete");
}

TEST(SpeechServiceErrors, DetailNamesTheMostTellingPartOfTheBody)
{
    struct Case {
        const char* body;
        const char* detail;
    } cases[] = {
        {R"({"message":"m","error":"bad key"})", "Status Code: 401\nError: bad key"},
        {R"({"detail":{"code":7}})", "Status Code: 401\nError: {\"code\":7}"},
        {R"({"other":1})", "Status Code: 401\nResponse: {\"other\":1}"},
        {"[1,2]", "Status Code: 401\nResponse: [1,2]"},
        {"Unauthorized", "Status Code: 401\nResponse: Unauthorized"},
        {"", "Status Code: 401"},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeechService::errorDetail(401, c.body), QString::fromUtf8(c.detail)) << c.body;
}

TEST_F(SpeechServiceTest, ARefusedRequestIsReportedAndNothingIsCached)
{
    FakeResponse refused;
    refused.status = 401;
    refused.body = R"({"error":"invalid key","message":"no"})";
    server.reply("POST", "/audio/speech", refused);
    SpeechService speech(players.factory());
    EXPECT_EQ(errorOf([&] { runTask(speech.speak("Hi", api, role, filter)); }),
              "Speech synthesis failed: Status Code: 401\nError: invalid key");
    EXPECT_EQ(QDir(SpeechService::cacheDirectory()).entryList(QDir::Files).size(), 0);
    EXPECT_TRUE(players.current()->played.empty());
}

TEST_F(SpeechServiceTest, ASeparateSpeechAddressNeverReceivesTheMainKey)
{
    FakeHttpServer other;
    other.reply("POST", "/audio/speech", audioReply(mp3Body()));
    ApiConfig separate = api;
    separate["speechApiUrl"] = ss(other.baseUrl());
    SpeechService speech(players.factory());
    // Without a key of its own it gets none (a local server may need none), never the main one.
    auto task = speech.speak("Hi", separate, role, filter);
    ASSERT_TRUE(waitUntil([&] { return speech.playing(); }));
    players.current()->end();
    runTask(std::move(task));
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_EQ(other.lastRequest().headers.count("Authorization"), 0u);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SpeechServiceTest, StopReportsAtOnceAndHoldsBackALatePlayingReport)
{
    SpeechService speech(players.factory());
    std::vector<bool> states;
    QObject::connect(&speech, &SpeechService::playingStateChanged, [&](bool on) { states.push_back(on); });
    auto task = speech.speak("Long one", api, role, filter);
    ASSERT_TRUE(waitUntil([&] { return speech.playing(); }));
    runTask(speech.stop());
    EXPECT_FALSE(speech.playing());
    EXPECT_FALSE(speech.isPlaying("Long one"));
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    runTask(std::move(task));
    // the new player claims to play within the lock: ignored
    Q_EMIT players.current()->playingChanged(true);
    EXPECT_FALSE(speech.playing());
}

TEST_F(SpeechServiceTest, TheCacheFolderIsPrivateAndAPlantedLinkIsRefused)
{
    const QString dir = SpeechService::cacheDirectory();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(dir.startsWith(AppPaths::tempDir()));

    ASSERT_TRUE(QDir(dir).removeRecursively());
    const QString elsewhere = AppPaths::tempDir() + "/someone-elses";
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, dir));
    EXPECT_THROW(SpeechService::cacheDirectory(), KivelError);
    EXPECT_EQ(SpeechService::clearAllCacheFiles(), 0);
}

TEST_F(SpeechServiceTest, CleanUpByAgeLeavesNewerFilesAndFolders)
{
    SpeechService::setCacheClearDays(7);
    const QString dir = SpeechService::cacheDirectory();
    touch(dir + "/old.mp3", 8);
    touch(dir + "/new.mp3", 6);
    QDir().mkpath(dir + "/folder");
    const QString voiceCall = AppPaths::documentsDir() + "/audio_cache";
    QDir().mkpath(voiceCall);
    touch(voiceCall + "/old-call.mp3", 9);
    EXPECT_EQ(SpeechService::clearCacheFiles(), 2);
    EXPECT_FALSE(QFileInfo::exists(voiceCall + "/old-call.mp3"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/old.mp3"));
    EXPECT_TRUE(QFileInfo::exists(dir + "/new.mp3"));
    EXPECT_EQ(SpeechService::clearAllCacheFiles(), 1);
    EXPECT_TRUE(QFileInfo(dir + "/folder").isDir());
    EXPECT_EQ(SpeechService::clearAllCacheFiles(), 0);
}

TEST_F(SpeechServiceTest, CleanUpRunsWithTheSetChanceOnEverySpokenText)
{
    SpeechService::setCacheClearDays(7);
    SpeechService speech(players.factory());
    const QString old = SpeechService::cacheDirectory() + "/old.mp3";
    for (double chance : {0.0, 1.0}) {
        touch(old, 30);
        SpeechService::setCacheClearProbability(chance);
        auto task = speech.speak("Chance", api, role, filter);
        ASSERT_TRUE(waitUntil([&] { return players.current()->active; }));
        players.current()->end();
        runTask(std::move(task));
        EXPECT_EQ(QFileInfo::exists(old), chance == 0.0) << chance;
    }
    EXPECT_EQ(SpeechService::getCacheClearProbability(), 1.0);
}

#include "SpeechServiceTest.moc"
