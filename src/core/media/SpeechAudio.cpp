#include "core/media/SpeechAudio.h"

#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"

namespace {
SpeechAudio::Generator& generator()
{
    static SpeechAudio::Generator g;
    static const bool registered = (TestReset::add([] { generator() = nullptr; }), true);
    Q_UNUSED(registered);
    return g;
}
}

QCoro::Task<QString> SpeechAudio::generateAudio(QString text, ApiConfig config, Json role, bool enableSpeechFilter)
{
    Generator g = generator();
    if (!g) throw KivelError(tx("Speech synthesis is not available", "语音合成不可用"));
    auto task = g(std::move(text), std::move(config), std::move(role), enableSpeechFilter);
    co_return co_await std::move(task);
}

void SpeechAudio::setGenerator(Generator g) { generator() = std::move(g); }
