#include "ui/livepage/LivePageFeature.h"

#include "core/chat/LivePageTagHooks.h"
#include "core/livepage/LivePageExtractor.h"

void LivePageFeature::install()
{
    LivePageTagHooks::setRemover([](const QString& text) { return LivePageExtractor::removeLivePageTags(text); });
    LivePageTagHooks::setExtractor([](const QString& text) {
        Json tags = Json::array();
        for (const LivePageTag& t : LivePageExtractor::extractFromContent(text))
            tags.push_back(Json{{"slug", ss(t.slug)}, {"data", t.data}});
        return tags;
    });
}
