#pragma once
// Accounts of the Gemini generate-content API, with one model fixed when the service is
// built. Harm categories are set to block nothing; replies the provider stopped are
// reported with messages of their own, and an empty reply for no stated reason is followed
// by a short probe that tells whether the account works at all.
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIService.h"
#include "core/common/JsonInput.h"

#include <string>
#include <vector>

class GeminiService : public AIService {
public:
    // `model` may carry its resource prefix ("tunedModels/x"); otherwise "models" applies.
    GeminiService(QString apiKey, QString baseUrl, QString model);
    ~GeminiService() override;

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIChatStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<Json> createImage(QString prompt, Json options) override;
    QCoro::Task<QStringList> getModelList() override;
    void dispose() override;

    // The body of a generate-content request for `request`. Throws KivelError when a
    // generation setting has the wrong type or a picture's data is not base64.
    Json buildBody(const AIChatRequest& request) const;
    // The conversation as "contents": system texts go in front of the first user turn.
    static Json convertMessages(const std::vector<AIMessage>& messages);
    static QStringList fixedModels();
    // "abc…xyz": a text over 100 characters as its first and last 50 characters.
    static QString truncateForLog(const QString& text);
    // The readers of what the API sends: one line of a stream, whose chunks go to `events`
    // (returns the failure that ends the stream, or ""; sets `finished` at a candidate's finish
    // reason, the stream's end mark; `reader` reads the stream's events in order), and the text and finish reason of a whole reply `reply`
    // parsed from `body` (throws KivelError).
    static QString readStreamLine(const QString& line, std::vector<AIStreamEvent>& events, bool* finished = nullptr,
                                  JsonInput::StreamEvents* reader = nullptr);
    static QString replyText(const Json& reply, const QByteArray& body, std::string* reason);

    QString model() const { return model_; }
    QString resourcePrefix() const { return prefix_; }
    QString baseUrl() const { return baseUrl_; }
    double defaultTemperature() const { return defaultTemperature_; }

private:
    struct Wire {
        QString apiKey, baseUrl, prefix, model;
    };
    static AIHttpRequest request(const Wire& wire, bool stream, const Json& body);
    static Json safetySettings();
    static QCoro::Task<AIChatResponse> whole(Wire wire, Json body);
    static QCoro::Task<QString> probe(Wire wire);
    static AIChatStream streamed(Wire wire, AIChatRequest request, double defaultTemperature);
    static Json buildBodyFor(const Wire& wire, const AIChatRequest& request, double defaultTemperature);

    QString apiKey_;
    QString baseUrl_;
    QString prefix_;
    QString model_;
    double defaultTemperature_ = 0.0;
};
