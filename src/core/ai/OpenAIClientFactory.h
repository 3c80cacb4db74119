#pragma once
// A bare OpenAI-compatible client for callers that generate pictures themselves (the role
// editor's avatar). Unlike the service factory, "default" counts here as a value.
#include "core/ai/ApiConfig.h"
#include "core/ai/OpenAIService.h"

#include <memory>

class OpenAIClientFactory {
public:
    // Key: `imageApiKey`, else `apiKey`; base: `imageApiUrl`, else `apiBaseUrl`, else the
    // official endpoint; trailing slashes dropped.
    static std::shared_ptr<OpenAIService> createImageClient(const ApiConfig& config);
};
