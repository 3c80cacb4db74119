#pragma once
// Where a speech or recognition request goes and which key it carries. An account may give
// speech and recognition their own address and key; an empty address means the main one.
// The key is the one rule of every separate address (KeyedRequest::keyFor): its own, else the
// main key only on the main key's origin, else none (a local server may need no key).
#include "core/ai/AIHttpClient.h"
#include "core/ai/ApiConfig.h"

#include <QString>

struct SpeechEndpoint {
    QString url; // base address followed by the path
    QString key;

    // `urlKey`/`keyKey`: "speechApiUrl"/"speechApiKey" or "asrApiUrl"/"asrApiKey".
    static SpeechEndpoint resolve(const ApiConfig& api, const char* urlKey, const char* keyKey, const QString& path);
    // Adds the key's Authorization header, when there is a key.
    void authorize(AIHttpRequest& request) const;
};
