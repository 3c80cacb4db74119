#pragma once
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

// Speech synthesis as the rest of the application asks for it: the path of an MP3 file that
// speaks `text` with the account's speech settings and the role's voice. The voice
// subsystem installs the synthesiser; until it does, every request fails with a message
// saying that speech is not available.
class SpeechAudio {
public:
    using Generator = std::function<QCoro::Task<QString>(QString text, ApiConfig config, Json role, bool enableSpeechFilter)>;

    // Throws KivelError on failure.
    static QCoro::Task<QString> generateAudio(QString text, ApiConfig config, Json role, bool enableSpeechFilter = true);
    static void setGenerator(Generator generator); // empty: back to "not available"
};
