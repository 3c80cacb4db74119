#pragma once
#include "core/livepage/LivePageConfig.h"

#include <QString>
#include <optional>

// The stored page a LivePage tag in a message names, looked up once per slug for the whole
// process: every bubble that shows the slug, however often it is redrawn, takes the first answer
// (a page, or "not found") until the cache is emptied when a chat screen opens.
class LivePageLookup {
public:
    LivePageLookup() = delete;

    static std::optional<LivePageConfig> find(const QString& slug);
    // Whether the slug has been looked up since the cache was last emptied.
    static bool isKnown(const QString& slug);
    static void clearLivePageCache();
    // How often the store was asked (tests).
    static int storeLookups();
};
