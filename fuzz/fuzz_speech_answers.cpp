// Speech synthesis and recognition answers: the status and body of the synthesis endpoint as
// the audio kept (and the MP3 test it must pass), and those of the transcription endpoint as
// the text recognised. The reply text spoken goes through the speech filter on the way in.
#include "FuzzSupport.h"
#include "core/common/KivelError.h"
#include "core/media/TtsService.h"
#include "core/media/VoiceRecognitionService.h"

namespace {
const int kStatuses[] = {200, 200, 200, 200, 0, 201, 400, 401, 404, 413, 500, 502};

bool pictograph(char32_t c)
{
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1F02F)
        || (c >= 0x1F0A0 && c <= 0x1FAFF);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    MediaHttpAnswer answer;
    answer.status = kStatuses[data[0] % std::size(kStatuses)];
    answer.body = fuzzBytes(data + 1, size - 1);
    if (answer.status == 0) answer.errorText = data[0] & 0x80 ? QStringLiteral("Connection refused") : QString();
    const bool fallback = data[0] & 0x40;

    try {
        const QByteArray audio = TtsService::audioOf(answer, fallback);
        FUZZ_CHECK(answer.status == 200 && !audio.isEmpty() && audio == answer.body);
    } catch (const KivelError& e) {
        FUZZ_CHECK(answer.status != 200 || answer.body.isEmpty());
        FUZZ_CHECK(!e.message().isEmpty() || answer.status == 0);
    }
    // The frame sync is looked for only near the start: what follows cannot make audio of a
    // body that is not, nor spoil one that is.
    const bool mp3 = TtsService::isValidMp3(answer.body);
    FUZZ_CHECK(mp3 == TtsService::isValidMp3(answer.body.left(1028)));
    if (mp3) FUZZ_CHECK(TtsService::isValidMp3(answer.body + QByteArray("\0\0\0\0", 4)));

    try {
        (void)VoiceRecognitionService::transcriptOf(answer);
        FUZZ_CHECK(answer.status == 200);
    } catch (const KivelError& e) {
        if (answer.status != 0 && answer.status != 200)
            FUZZ_CHECK(e.message().contains(QString::number(answer.status)));
        if (answer.status == 0) FUZZ_CHECK(e.message() == answer.errorText);
    }

    const QString spoken = TtsService::preprocessSpeechContent(fuzzText(data + 1, size - 1), true);
    for (char32_t c : spoken.toUcs4()) FUZZ_CHECK(!pictograph(c));
    return 0;
}
