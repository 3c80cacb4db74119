#pragma once
// The stored stories as the story pages and the Discovery hub see them: the ordered list,
// imports with their id choice and duplicate question, new stories from the creation page,
// deletion, and documents fetched from web addresses.
#include "core/story/StoryDocument.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>


class StoryStore {
public:
    StoryStore() = delete;

    // Every stored story, newest id first (ids read as integers, others as 0 after them).
    static std::vector<StoryEntry> list();
    static void sortEntries(std::vector<StoryEntry>& entries);
    static long long sortKey(const QString& id); // the id as an integer, 0 when it is none

    // Writes the entry's `content` under its `id`. Throws KivelError.
    static void save(const Json& entry);
    // Deletes the story of `id`. Throws KivelError ("Story ID is null" for an empty id).
    static void remove(const QString& id);

    // Epoch milliseconds, "_" and four random digits: the id of an import kept beside a duplicate.
    static QString randomStoryId();

    enum class ImportOutcome { cancelled, imported, overwritten, importedAsNew };
    // Asked when a stored story has the id an import asks for: the stored and the new title;
    // true overwrites, false stores beside it, nothing cancels.
    using DuplicateAsker = std::function<QCoro::Task<std::optional<bool>>(QString storedTitle, QString newTitle)>;
    // Stores a received document exactly as received (an overwrite keeps the stored reading
    // position). Throws KivelError for a document that is not an object or whose `meta` is
    // neither an object nor absent, and when the write fails.
    static QCoro::Task<ImportOutcome> importDocument(Json doc, DuplicateAsker ask);
    // The shape an import needs: an object whose `meta` is an object, null or absent. Throws KivelError.
    static void checkImportable(const Json& doc);
    // "Story imported success", "Story overwritten updated", "Story imported as new story"; "" when cancelled.
    static QString outcomeText(ImportOutcome outcome);

    // Fetches a story document from an http or https address: 30 s at most, `maxBytes` at most,
    // a JSON object served as JSON. Throws KivelError.
    static constexpr int kFetchTimeoutMs = 30000;
    static constexpr qint64 kMaxStoryBytes = 20 * 1024 * 1024;
    // A fetched body as a story document: a JSON object, else KivelError.
    static Json readDocument(const QByteArray& body);
    static QCoro::Task<Json> fetchDocument(QString address, qint64 maxBytes = kMaxStoryBytes, int timeoutMs = kFetchTimeoutMs);

    struct NewStory {
        QString title;
        QString author;
        QString description;
        QString prompt;
        Json roles = Json::array(); // RoleConfig records in the order chosen
    };
    // A cast member made from a role record: `id`, `name`, `base64`, `ismain`, `isstar`, `desp`, `personality`.
    static Json storyRoleFrom(const Json& roleConfig, bool isMain);
    // Builds and stores a new story (fields trimmed); returns its entry. Throws KivelError.
    static Json createStory(const NewStory& story);
};
