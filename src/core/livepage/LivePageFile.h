#pragma once
#include "core/common/Json.h"

#include <QString>
#include <optional>
#include <variant>

class LivePageManager;

// What the editor's form holds: seven texts as typed and the show-icon switch.
struct LivePageForm {
    QString name, slug, icon, htmlCode, dataDefine, dataDemo, note;
    bool showIcon = true;
};

// The exchange file of one LivePage, "kivel_livepage_<slug>.json": the eight content fields
// (camelCase keys), no id and no times.
class LivePageFile {
public:
    LivePageFile() = delete;

    // The eight keys in their order; name, slug, icon, HTML code and note trimmed; the two
    // data texts null when blank, else their JSON value, else the trimmed text.
    static Json buildExport(const LivePageForm& form);
    static QString fileName(const QString& slug); // the slug trimmed
    // Writes the export into the temporary folder, replacing a file of that name, and returns
    // its path. Throws when the name cannot be a plain file name there or the write fails.
    static QString writeExport(const Json& file);
    // Copies a written export into the downloads folder (`downloadsDir`, the platform's when
    // not given) under its name; returns the copy's path. Throws KivelError "Cannot access
    // download directory" when the folder is the empty text, and the copy's failure otherwise.
    static QString copyToDownloads(const QString& writtenPath, const std::optional<QString>& downloadsDir = std::nullopt);

    // A file read for import.
    struct Values {
        QString name, slug, htmlCode;
        std::optional<QString> icon, dataDefine, dataDemo, note;
        bool showIcon = true;
    };
    enum class ImportError { notObject, missingKeys };
    // Parses the file's text. Gives the values, or the error kind for a text that is not an
    // object or lacks name, slug or htmlCode; throws (KivelError with the cause) for anything
    // else that is wrong: not JSON, a required value that is not a text, an icon or note
    // that is neither a text nor null, a showIcon that is neither a boolean nor null.
    static std::variant<Values, ImportError> parseImport(const QString& text);
    // null/absent: none; a text unchanged; an object or a list as compact JSON; a number or
    // a boolean as its text.
    static std::optional<QString> normaliseData(const Json& value);
    // Creates the page, or with `existingId` overwrites that page (both times now); the
    // manager's answer.
    static bool store(LivePageManager& manager, const Values& v, const std::optional<QString>& existingId);
};
