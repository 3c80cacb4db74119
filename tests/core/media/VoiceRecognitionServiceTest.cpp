/*
 * Checks the WAV encoder and the levelling of samples by numbers, then sends utterances through
 * the recognition service to a fake server and reads back the form it received. An utterance is
 * levelled, encoded as WAV in memory and posted as a form part; the text of the JSON answer comes
 * back both as the task's result and through the recognized signal. Failures are compared by the
 * message that errorOf catches.
 */
#include "core/media/VoiceRecognitionService.h"

#include "support/ErrorOf.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include "core/common/AppPaths.h"
#include "core/media/AudioUtils.h"

#include <QDirIterator>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {
// The one field of that name (test failure when absent or repeated).
RecordedRequest::FormPart field(const RecordedRequest& req, const std::string& name)
{
    EXPECT_EQ(req.form.count(name), 1u) << name;
    const auto it = req.form.find(name);
    // The expectation above does not end the test, so an absent name gives an empty part here
    // instead of dereferencing the end iterator.
    return it == req.form.end() ? RecordedRequest::FormPart{} : it->second;
}

// Samples follow the 44 header bytes, two bytes each: sample 3 starts at byte 50. Reading as
// little endian keeps the result the same on every host.
int16_t sampleAt(const QByteArray& wav, int i) { return qFromLittleEndian<int16_t>(wav.constData() + 44 + 2 * i); }
uint32_t u32At(const QByteArray& wav, int at) { return qFromLittleEndian<uint32_t>(wav.constData() + at); }
}

TEST(AudioUtils, WavHeaderAndSamples)
{
    // One second of sound: 16000 samples of two bytes and the header of 44.
    const QByteArray second = AudioUtils::float32ToWav(std::vector<double>(16000, 0.0));
    ASSERT_EQ(second.size(), 32044);
    EXPECT_EQ(second.left(4), "RIFF");
    // The RIFF size leaves out the first eight bytes: 32044 - 8.
    EXPECT_EQ(u32At(second, 4), 32036u);
    EXPECT_EQ(second.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32At(second, 16), 16u);
    // From here on: PCM, one channel, 16000 samples a second, 32000 bytes a second, 2 bytes a
    // sample, 16 bits.
    EXPECT_EQ(qFromLittleEndian<uint16_t>(second.constData() + 20), 1);
    EXPECT_EQ(qFromLittleEndian<uint16_t>(second.constData() + 22), 1);
    EXPECT_EQ(u32At(second, 24), 16000u);
    EXPECT_EQ(u32At(second, 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<uint16_t>(second.constData() + 32), 2);
    EXPECT_EQ(qFromLittleEndian<uint16_t>(second.constData() + 34), 16);
    EXPECT_EQ(second.mid(36, 4), "data");
    EXPECT_EQ(u32At(second, 40), 32000u);

    // Values outside -1 to 1 are clamped. Positive ones scale by 32767 and negative ones by 32768,
    // and the fraction is cut off towards zero: 0.5 gives 16383.5 and so 16383, -0.5 gives -16384,
    // -0.00001 gives 0. NaN comes out as the highest value.
    const QByteArray wav = AudioUtils::float32ToWav({1.5, -1.5, 0.5, -0.5, std::nan(""), 0.0, -0.00001});
    const int16_t expected[] = {32767, -32768, 16383, -16384, 32767, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(sampleAt(wav, i), expected[i]) << i;
    // No samples give no bytes at all, not a header without data.
    EXPECT_TRUE(AudioUtils::float32ToWav({}).isEmpty());
}

// A peak below 0.1 is raised to 0.8; otherwise a mean that is far enough from zero is subtracted.
// The last case has a mean of 0.08 but a peak of 0.09, so it is multiplied by 0.8 / 0.09 and keeps
// its offset. Silence has a peak of zero and must not be divided by it.
TEST(AudioUtils, QuietUtterancesAreRaisedAndOffsetsRemovedButNeverBoth)
{
    struct Case {
        const char* name;
        std::vector<double> in, out;
    } cases[] = {
        {"peak 0.05 is scaled by 16", {0.05, -0.025, 0.0}, {0.8, -0.4, 0.0}},
        {"peak exactly 0.1 is not scaled", {0.1, -0.1, 0.0}, {0.1, -0.1, 0.0}},
        {"mean 0.06 is removed", {0.5, 0.06, -0.38}, {0.44, 0.0, -0.44}},
        {"mean 0.04 stays", {0.5, 0.04, -0.42}, {0.5, 0.04, -0.42}},
        {"silence stays", {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
        {"quiet with an offset is only scaled", {0.09, 0.08, 0.07}, {0.8, 0.8 * 8 / 9, 0.8 * 7 / 9}},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = AudioUtils::analyzeSamples(c.in);
        ASSERT_EQ(got.size(), c.out.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.out[i], 1e-9) << c.name << " #" << i;
    }
}

class VoiceRecognitionTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    // Members are initialized in the order they are declared, so the server has to stand above the
    // settings that take its address.
    ApiConfig api = Json{{"apiBaseUrl", ss(server.baseUrl())}, {"apiKey", "main-key"}};
    // level and centred: sent as it is
    std::vector<double> utterance = [] {
        // The samples alternate between -0.25 and 0.25: the peak is above 0.1 and the mean is
        // zero, so neither correction applies.
        std::vector<double> v(1600);
        for (size_t i = 0; i < v.size(); ++i) v[i] = i % 2 ? 0.25 : -0.25;
        return v;
    }();
};

TEST_F(VoiceRecognitionTest, SendsTheUtteranceAsAWavFormFromMemory)
{
    server.reply("POST", "/audio/transcriptions", FakeResponse{200, "application/json", R"({"text":"你好"})"});
    // An entry without "=" is dropped, and a value ends at a second "=", so the model becomes
    // "whisper-large" and replaces the default.
    api["asrModelParams"] = "language=zh&temperature=0&junk&model=whisper-large=x";
    VoiceRecognitionService asr;
    QStringList heard;
    QObject::connect(&asr, &VoiceRecognitionService::recognized, [&](const QString& t) { heard << t; });
    EXPECT_EQ(runTask(asr.recognizeSpeech(utterance, api)), QString::fromUtf8("你好"));
    EXPECT_EQ(heard, QStringList{QString::fromUtf8("你好")});

    const RecordedRequest req = server.lastRequest();
    EXPECT_EQ(req.header("Authorization"), "Bearer main-key");
    // rfind from position 0 tests for a prefix, as the boundary after it is not fixed.
    EXPECT_EQ(req.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    const auto file = field(req, "file");
    EXPECT_EQ(file.filename, "audio.wav");
    EXPECT_EQ(file.contentType, "application/octet-stream");
    EXPECT_EQ(QByteArray::fromStdString(file.content), AudioUtils::float32ToWav(utterance));
    EXPECT_EQ(field(req, "model").content, "whisper-large");
    EXPECT_EQ(field(req, "language").content, "zh");
    EXPECT_EQ(field(req, "temperature").content, "0");
    EXPECT_EQ(req.form.count("junk"), 0u);
    // The file, model, language and temperature, and nothing else.
    EXPECT_EQ(req.form.size(), 4u);

    // a quiet one is raised before it is sent
    runTask(asr.recognizeSpeech({0.05, -0.025}, api));
    const QByteArray quiet = QByteArray::fromStdString(field(server.lastRequest(), "file").content);
    // The header and two samples. The peak of 0.05 is scaled by 16: 0.8 * 32767 gives 26213 and
    // -0.4 * 32768 gives -13107, fractions cut off.
    ASSERT_EQ(quiet.size(), 48);
    EXPECT_EQ(sampleAt(quiet, 0), 26213);
    EXPECT_EQ(sampleAt(quiet, 1), -13107);

    // no recording is left on disk
    QDirIterator it(AppPaths::tempDir(), {"*.wav"}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext());
}

TEST_F(VoiceRecognitionTest, DefaultModelAndTheFailures)
{
    VoiceRecognitionService asr;
    // Empty input fails with a message of its own, without the prefix that the failures below
    // carry.
    EXPECT_EQ(errorOf([&] { runTask(asr.recognizeSpeech({}, api)); }), "Voice data empty");

    server.reply("POST", "/audio/transcriptions", FakeResponse{401, "application/json", R"({"error":"bad key"})"});
    EXPECT_EQ(errorOf([&] { runTask(asr.recognizeSpeech(utterance, api)); }),
              QString::fromUtf8("Speech recognition error: Speech recognition failed: 401 - {\"error\":\"bad key\"}"));
    // Without asrModelParams the form names this default model.
    EXPECT_EQ(field(server.lastRequest(), "model").content, "whisper-1");

    server.reply("POST", "/audio/transcriptions", FakeResponse{200, "application/json", R"({"words":[]})"});
    // A successful status is not enough: an answer without a text field is a failure, not an empty
    // result.
    EXPECT_EQ(errorOf([&] { runTask(asr.recognizeSpeech(utterance, api)); }),
              QString::fromUtf8("Speech recognition error: The recognition answer holds no text"));
    // A refusal of a megabyte shows a readable start of it.
    server.reply("POST", "/audio/transcriptions", FakeResponse{503, "text/plain", std::string(1024 * 1024, 'z')});
    // The body is cut to 299 characters and an ellipsis, 300 in all.
    EXPECT_EQ(errorOf([&] { runTask(asr.recognizeSpeech(utterance, api)); }),
              QStringLiteral("Speech recognition error: Speech recognition failed: 503 - ") + QString(299, QLatin1Char('z')) + QChar(0x2026));

    // A server that does not answer in time: the failure says so.
    MediaHttp::setTransferTimeoutMs(300);
    FakeResponse slow{200, "application/json", R"({"text":"late"})"};
    // Well beyond the timeout of 300 ms, so the answer cannot win the race.
    slow.delayMs = 2000;
    server.reply("POST", "/audio/transcriptions", slow);
    const QString late = errorOf([&] { runTask(asr.recognizeSpeech(utterance, api)); });
    EXPECT_TRUE(late.contains(" timed out")) << late.toStdString();
}

TEST_F(VoiceRecognitionTest, ASeparateAddressGetsOnlyItsOwnKey)
{
    // A second server stands for the separate speech address, so each one's requests show who was
    // contacted and with which key.
    FakeHttpServer other;
    other.reply("POST", "/audio/transcriptions", FakeResponse{200, "application/json", R"({"text":"ok"})"});
    api["asrApiUrl"] = ss(other.baseUrl());
    VoiceRecognitionService asr;
    // Without a key of its own it gets none (a local server may need none), never the main one.
    EXPECT_EQ(runTask(asr.recognizeSpeech(utterance, api)), "ok");
    ASSERT_EQ(other.requestCount(), 1u);
    // The header is absent altogether, not sent with an empty key.
    EXPECT_EQ(other.lastRequest().headers.count("Authorization"), 0u);
    api["asrApiKey"] = "asr-key";
    EXPECT_EQ(runTask(asr.recognizeSpeech(utterance, api)), "ok");
    EXPECT_EQ(other.lastRequest().header("Authorization"), "Bearer asr-key");
    // Neither call fell back to the main address.
    EXPECT_EQ(server.requestCount(), 0u);
}
