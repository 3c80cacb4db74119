#pragma once
#include "core/common/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class StorageService;

// A knowledge book made from a card's world book: the file name and the UTF-8 text to write.
struct KnowledgeBookFile {
    QString fileName;
    QByteArray content;
};

// What an address holds: a PNG card saved to the documents folder, or a JSON card.
struct UrlCardResource {
    enum class Kind { Png, Json };
    Kind kind = Kind::Json;
    QString pngPath; // the documents-folder copy the editor takes as its imported picture
    Json card;
};

// The non-visual part of bringing role cards in: finding the card in a PNG, reading JSON
// cards, turning a world book into a knowledge-book text, and fetching a card by address.
class RoleCardImport {
public:
    // Limits for fetching a card by address.
    static constexpr qint64 kMaxDownloadBytes = 32 * 1024 * 1024;
    static constexpr int kDownloadTimeoutMs = 30000;
    static constexpr int kMaxNamePartLength = 80;
    static constexpr const char* kBookSeparator = "===[Kivel]===";

    // The card in a PNG: an EXIF value, then a "ccv3" text chunk, then the first text chunk
    // whose keyword contains "chara" or "persona". Throws KivelError "Failed to decode PNG
    // file" or "No role data found".
    static Json readPngCard(const QByteArray& png);
    static Json readPngCardFile(const QString& path);
    // Which road a picked file takes, by the text after its last ".", in lower case.
    enum class FileKind { Png, Json, Other };
    static FileKind fileKind(const QString& path);
    static Json readJsonCardFile(const QString& path);
    // A JSON card file's content; it must hold a JSON object. Throws KivelError.
    static Json readJsonCard(const QByteArray& bytes);

    // The note added to a version 2 card found under "chara" after a "ccv3" chunk failed.
    static QString v3Note();

    // The knowledge book of `data.character_book` ("entries" must be a list); nothing when
    // the book has no entries. Throws KivelError for a malformed book.
    static std::optional<KnowledgeBookFile> worldBookFile(const Json& data, qint64 nowMs);
    // Writes that knowledge book through the store (via a private temporary folder, removed
    // afterwards) with an empty group; gives the book's file name, nothing when it has no
    // entries. Throws KivelError.
    static std::optional<QString> importWorldBook(const Json& data, StorageService& storage, qint64 nowMs);
    static QString worldBookFileName(const QString& roleName, const QString& bookName, qint64 nowMs);

    // Fetches `address` (http and https only, with a time-out and a size cap). A PNG answer
    // is written to "temp_import.png" in the temporary folder and copied to
    // "imported_<ms>.png" in the documents folder; a JSON answer is parsed. Throws KivelError.
    static QCoro::Task<UrlCardResource> fetchUrlResource(QString address, qint64 maxBytes = kMaxDownloadBytes);
    // The scheme check the fetch applies, for callers that want to refuse early.
    static bool isFetchableAddress(const QString& address);
};
