#pragma once
#include "core/common/Json.h"
#include "core/roles/RoleConfig.h"

#include <QByteArray>
#include <QString>

// Writing a role out as a version 2 card: a JSON file, or a PNG picture (the role's
// background or avatar) with the card embedded. Paths given here are absolute; the
// messages thrown are the causes, which the editor shows after its own prefix.
class RoleCardExport {
public:
    // Longest part of a role name that goes into a file name.
    static constexpr int kMaxNameLength = 80;

    // "<name>_<ms>.json" / "<name>_<ms>.png" / "<name>_avatar_<ms>.png", made safe.
    static QString jsonFileName(const QString& roleName, qint64 epochMs);
    static QString pngFileName(const QString& roleName, qint64 epochMs);
    static QString avatarFileName(const QString& roleName, qint64 epochMs);

    // Writes the form's card as compact JSON into the documents folder; gives the path.
    static QString exportJson(const RoleForm& form);
    // The background picture as a PNG card ("Please select background image first",
    // "Unsupported image format, please select PNG or JPG file", "Cannot decode image file",
    // or the embedding's own failure).
    static QByteArray backgroundPngCard(const QString& backgroundPath, const Json& card);
    // Writes the background PNG card into the documents folder; gives the path.
    static QString exportPng(const RoleForm& form, const QString& backgroundPath);
    // The avatar picture as a PNG card ("Unsupported avatar image format: <ext>",
    // "Cannot decode avatar image", or the embedding's own failure).
    static QByteArray avatarPngCard(const QString& avatarPath, const Json& card);

    // Writes `bytes` to `path`, replacing a file of that name. Throws KivelError.
    static void writeFile(const QString& path, const QByteArray& bytes);
};
