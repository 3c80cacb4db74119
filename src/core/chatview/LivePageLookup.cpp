#include "core/chatview/LivePageLookup.h"

#include "core/common/TestReset.h"
#include "core/livepage/LivePageManager.h"

#include <QHash>

namespace {
struct Cache {
    QHash<QString, std::optional<LivePageConfig>> configs;
    int lookups = 0;
};
Cache& cache()
{
    static Cache c;
    return c;
}
const bool registered = (TestReset::add([] { cache() = Cache{}; }), true);
}

std::optional<LivePageConfig> LivePageLookup::find(const QString& slug)
{
    Cache& c = cache();
    if (auto it = c.configs.constFind(slug); it != c.configs.constEnd()) return *it;
    ++c.lookups;
    // The manager logs and answers none on a failure: the tag then shows as not found.
    std::optional<LivePageConfig> found = LivePageManager().getLivePageBySlug(slug);
    c.configs.insert(slug, found);
    return found;
}

bool LivePageLookup::isKnown(const QString& slug) { return cache().configs.contains(slug); }
void LivePageLookup::clearLivePageCache() { cache().configs.clear(); }
int LivePageLookup::storeLookups() { return cache().lookups; }
