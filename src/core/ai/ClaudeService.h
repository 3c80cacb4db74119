#pragma once
// Accounts of the Anthropic Messages API: message creation whole and streamed. The model
// list is fixed; pictures are not generated.
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIService.h"

class ClaudeService : public AIService {
public:
    // `baseUrl` ends with the API's version path ("/v1") and has no trailing slash.
    ClaudeService(QString apiKey, QString baseUrl);
    ~ClaudeService() override;

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIChatStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<Json> createImage(QString prompt, Json options) override;
    QCoro::Task<QStringList> getModelList() override;
    void dispose() override;

    // The request body as sent.
    static Json buildBody(const AIChatRequest& request, bool stream);
    // The conversation in the Messages API's form: the last non-empty system text first as
    // a plain user turn, then one turn per other message. A turn that would carry neither
    // text nor a usable picture is left out, since the API refuses empty content.
    static Json convertMessages(const std::vector<AIMessage>& messages);
    static QStringList fixedModels();
    // The readers of what the API sends: one event of a stream (its data) and the text of a
    // whole reply (throws KivelError).
    static AIStreamEvent streamEvent(const QString& data);
    static QString replyText(QByteArray body);
    QString baseUrl() const { return baseUrl_; }

private:
    AIHttpRequest request(const QByteArray& body) const;

    QString apiKey_;
    QString baseUrl_;
    std::shared_ptr<AIHttpClient> http_;
};
