#pragma once
#include "core/common/Json.h"

#include <QString>
#include <optional>

// The data a page was last opened with from a card in one conversation:
// documents/livepage_temp/<chat id>_<slug>.json, the object as compact JSON. Written by a
// card's tap, read back when the page opens without a tag (picker, pinned bar). Only a slug
// of the editor's form and a chat id without path separators or ".." name a file; for any
// other pair nothing is written and nothing is found. Never raises.
class LivePageTempFile {
public:
    LivePageTempFile() = delete;

    static QString directory();
    // The file of that pair, or none when the pair cannot name one.
    static std::optional<QString> pathFor(const QString& chatId, const QString& slug);
    static void saveToTempFile(const QString& chatId, const QString& slug, const Json& data);
    static std::optional<Json> loadFromTempFile(const QString& chatId, const QString& slug);
};
