/*
 * Hands the steps of a voice call to the matching services and returns their tasks or streams as
 * they are, so failures pass through unhandled.
 */
#include "core/voice/VoiceCallBackend.h"

#include "core/chat/ChatService.h"
#include "core/media/TtsService.h"
#include "core/media/VoiceRecognitionService.h"

VoiceCallBackend::VoiceCallBackend()
    : tts_(std::make_unique<TtsService>()), recognition_(std::make_unique<VoiceRecognitionService>())
{
}

// Defined here, where both services are complete types: the header only declares them, and
// unique_ptr cannot delete an incomplete type.
VoiceCallBackend::~VoiceCallBackend() = default;

QCoro::Task<QString> VoiceCallBackend::recognize(std::vector<double> samples, ApiConfig api)
{
    return recognition_->recognizeSpeech(std::move(samples), std::move(api));
}

QCoro::Task<QString> VoiceCallBackend::synthesize(QString text, ApiConfig api, Json role)
{
    return tts_->generateAudio(std::move(text), std::move(api), std::move(role));
}

AIChatStream VoiceCallBackend::streamReply(ApiConfig api, Json messages, std::optional<double> temperature)
{
    ChatCallOptions options;
    // Only the temperature is set; an empty optional is passed on as empty.
    options.temperature = temperature;
    return ChatService::sendMessageStream(std::move(api), std::move(messages), options);
}

QCoro::Task<QString> VoiceCallBackend::wholeReply(ApiConfig api, Json messages, std::optional<double> temperature)
{
    ChatCallOptions options;
    options.temperature = temperature;
    return ChatService::sendMessage(std::move(api), std::move(messages), options);
}
