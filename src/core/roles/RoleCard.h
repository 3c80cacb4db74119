#pragma once
#include "core/common/Json.h"
#include "core/roles/RoleConfig.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

enum class RoleCardVersion { None, V1, V2, V3 };

// Changes a card or a model reply makes to an open editor form, in the order they apply.
struct RoleFormUpdate {
    QList<QPair<QString, QString>> fields;   // RoleConfig key -> new text
    std::optional<QStringList> greetingBoxes; // set when the greeting boxes are replaced
    QString error;                            // empty when every member went through

    bool ok() const { return error.isEmpty(); }
    // Writes the update into `form` (fields set before a failing member included).
    void applyTo(RoleForm& form) const;
};

// The exchange form of a role (character card JSON, versions 1 to 3). The system writes
// version 2 only and reads all three.
class RoleCard {
public:
    static constexpr const char* kSpecV2 = "chara_card_v2";
    static constexpr const char* kSpecV3 = "chara_card_v3";

    static RoleCardVersion version(const Json& card);

    // The version 2 card of an editor form (texts as typed, greetings trimmed, blanks dropped).
    static Json fromForm(const RoleForm& form);
    // The version 2 card of a stored role.
    static Json fromRoleConfig(const Json& role);
    // The version 3 form of a version 2 card (spec, spec_version "3.0" and the members version
    // 3 requires, the rest as it stands); any other card is given back unchanged.
    static Json asVersion3(const Json& card);
    // Compact UTF-8 JSON, non-ASCII written as itself.
    static QByteArray toJsonBytes(const Json& card);

    // The role map an import hands to the editor. Fields of the wrong kind throw KivelError;
    // a card of no known version gives every field empty. Carries no `id`.
    static Json toRoleConfig(const Json& card, const QString& importedImage = QString());
    // The name an import asks about: `data.name` for version 2, else the top-level `name`.
    static QString cardName(const Json& card);
    // The world book of a version 2 or 3 card, or null.
    static Json characterBook(const Json& card);
    static bool hasCharacterBook(const Json& card);

    // A card pasted into the editor: any object with a `data` object.
    static RoleFormUpdate parsePasted(const QString& text);
    // The card fields handed to the AI update page.
    static Json handOffMap(const RoleForm& form);
    // An accepted AI update. Values that are not text are turned into text, so a reply is
    // applied whole or not at all; a result that is not an object gives an error.
    static RoleFormUpdate fromAiResult(const Json& result);

    // The text form of any JSON value: numbers in decimal, true/false, lists as "[a, b]",
    // objects as "{k: v, ...}"; null as "".
    static QString textForm(const Json& value);
};
