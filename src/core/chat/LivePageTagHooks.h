#pragma once
// Where the chat area reaches the LivePage tags of a text ("<LivePage slug=...>{data}</LivePage>"),
// which the LivePage area reads. Until it registers its reader, texts hold no tags as far as
// the chat area is concerned (tags are neither removed nor opened).
#include "core/common/Json.h"

#include <QString>
#include <functional>

class LivePageTagHooks {
public:
    LivePageTagHooks() = delete;
    using Remover = std::function<QString(const QString&)>;
    using Extractor = std::function<Json(const QString&)>; // [{slug, data}] in text order

    static void setRemover(Remover remover);
    static void setExtractor(Extractor extractor);
    // The text without its LivePage tags, trimmed (unchanged without a registered reader).
    static QString removeTags(const QString& text);
    // The tags of a text in order; [] without a registered reader.
    static Json tagsOf(const QString& text);
    // slug -> data of the tags in the last message's content (a later slug wins).
    static Json dataOfLastMessage(const Json& messages);
};
