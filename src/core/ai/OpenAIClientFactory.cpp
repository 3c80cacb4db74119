#include "core/ai/OpenAIClientFactory.h"

#include "core/ai/AIServiceFactory.h"

std::shared_ptr<OpenAIService> OpenAIClientFactory::createImageClient(const ApiConfig& config)
{
    QString key = ApiConfigs::text(config, "imageApiKey");
    if (key.isEmpty()) key = ApiConfigs::text(config, "apiKey");
    QString base = ApiConfigs::text(config, "imageApiUrl");
    if (base.isEmpty()) base = ApiConfigs::text(config, "apiBaseUrl");
    if (base.isEmpty()) base = AIServiceFactory::defaultBaseUrl(AIApiSpec::openai);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return std::make_shared<OpenAIService>(key, base);
}
