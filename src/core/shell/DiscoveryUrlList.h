#pragma once
#include "core/common/Json.h"

#include <QString>
#include <optional>
#include <vector>

// The ordered list of character hub base addresses (preference `home_api_urls`): a JSON array
// of {id, url, order}; keys other than these survive a load and the next save.
class DiscoveryUrlList {
public:
    static constexpr const char* kKey = "home_api_urls";

    std::vector<Json> entries;

    // The default hub of the UI language (the Discovery tab uses the same rule).
    static QString defaultHubBaseUrl(bool chinese);
    // The page's default, worked out once per process from the UI language of its first use.
    static QString pageDefaultApiBaseUrl();

    // Fills the list from the stored text; absent text gives the one default entry.
    // A value that is not an array of objects with integer `order` raises KivelError, list empty.
    void load(const std::optional<QString>& stored, qint64 nowMs);
    // Renumbers `order` and gives the compact JSON text to store.
    QString save();
    // The warning for a typed address, or an empty text when it is acceptable.
    static QString validationError(const QString& typed);
    void add(const QString& url, qint64 nowMs);
    void setUrl(int index, const QString& url);
    void removeAt(int index);
    // The list's report: the dragged row's old index and the target counted as if it were still there.
    void reorder(int oldIndex, int newIndex);
};
