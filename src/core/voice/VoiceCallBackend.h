#pragma once
// The services a voice call talks to: recognition of an utterance, synthesis of a sentence
// and the chat model's reply, streamed as sentences or whole. The default goes to the
// account's endpoints (VoiceRecognitionService, TtsService, ChatService); tests script them.
#include "core/ai/AIService.h"
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class TtsService;
class VoiceRecognitionService;

class VoiceCallBackend {
public:
    VoiceCallBackend();
    virtual ~VoiceCallBackend();
    VoiceCallBackend(const VoiceCallBackend&) = delete;
    VoiceCallBackend& operator=(const VoiceCallBackend&) = delete;

    // Each throws KivelError (the stream reports its failure as its last event).
    virtual QCoro::Task<QString> recognize(std::vector<double> samples, ApiConfig api);
    virtual QCoro::Task<QString> synthesize(QString text, ApiConfig api, Json role);
    virtual AIChatStream streamReply(ApiConfig api, Json messages, std::optional<double> temperature);
    virtual QCoro::Task<QString> wholeReply(ApiConfig api, Json messages, std::optional<double> temperature);

private:
    // One of each per call: the synthesiser's fallback mode lasts as long as the call.
    std::unique_ptr<TtsService> tts_;
    std::unique_ptr<VoiceRecognitionService> recognition_;
};
