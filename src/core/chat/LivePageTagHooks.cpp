#include "core/chat/LivePageTagHooks.h"

namespace {
LivePageTagHooks::Remover& remover()
{
    static LivePageTagHooks::Remover r;
    return r;
}
LivePageTagHooks::Extractor& extractor()
{
    static LivePageTagHooks::Extractor e;
    return e;
}
}

void LivePageTagHooks::setRemover(Remover r)
{
    remover() = std::move(r);
}

void LivePageTagHooks::setExtractor(Extractor e)
{
    extractor() = std::move(e);
}

QString LivePageTagHooks::removeTags(const QString& text)
{
    if (text.isEmpty() || !remover()) return text;
    return remover()(text).trimmed();
}

Json LivePageTagHooks::tagsOf(const QString& text)
{
    if (text.isEmpty() || !extractor()) return Json::array();
    Json tags = extractor()(text);
    return tags.is_array() ? tags : Json::array();
}

Json LivePageTagHooks::dataOfLastMessage(const Json& messages)
{
    Json out = Json::object();
    if (!messages.is_array() || messages.empty() || !messages.back().is_object()) return out;
    for (const Json& tag : tagsOf(jsonString(messages.back(), "content"))) {
        if (!tag.is_object() || !tag.contains("data") || !tag["data"].is_object()) continue;
        out[ss(jsonString(tag, "slug"))] = tag["data"];
    }
    return out;
}
