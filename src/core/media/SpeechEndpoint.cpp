#include "core/media/SpeechEndpoint.h"

#include "core/common/KeyedRequest.h"

#include <QUrl>

SpeechEndpoint SpeechEndpoint::resolve(const ApiConfig& api, const char* urlKey, const char* keyKey, const QString& path)
{
    const QString ownUrl = jsonString(api, urlKey);
    const QString mainUrl = jsonString(api, "apiBaseUrl");
    SpeechEndpoint e;
    e.url = (ownUrl.isEmpty() ? mainUrl : ownUrl) + path;
    e.key = KeyedRequest::keyFor(ownUrl, jsonString(api, keyKey), mainUrl, jsonString(api, "apiKey"));
    return e;
}

void SpeechEndpoint::authorize(AIHttpRequest& request) const
{
    if (!key.isEmpty()) request.headers.push_back({"Authorization", "Bearer " + key.toUtf8()});
}
