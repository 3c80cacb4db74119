#pragma once
#include "core/common/Json.h"

#include <QDateTime>
#include <QString>
#include <optional>

// One user-made HTML page that replies name by its slug. Immutable: changes make a copy.
// The JSON form is the row of the `live_pages` table: snake_case keys, "show_icon" 1 or 0,
// times as whole milliseconds since the epoch.
struct LivePageConfig {
    QString id;
    QString name;
    QString slug;
    std::optional<QString> icon;
    bool showIcon = true;
    QString htmlCode;
    std::optional<QString> dataDefine;
    std::optional<QString> dataDemo;
    std::optional<QString> note;
    QDateTime createdAt;
    QDateTime updatedAt;

    Json toJson() const;
    // Throws KivelError when "id", "name", "slug" or "html_code" is not a text, an optional
    // text is something else than a text or null, or a time is not an integer.
    static LivePageConfig fromJson(const Json& row);

    // Each given value replaces its field; none keeps it (so an optional field cannot be
    // cleared this way). The id and the creation time never change.
    struct Changes {
        std::optional<QString> name, slug, icon;
        std::optional<bool> showIcon;
        std::optional<QString> htmlCode, dataDefine, dataDemo, note;
        std::optional<QDateTime> updatedAt;
    };
    LivePageConfig copyWith(const Changes& changes) const;

    // Records are the same page when their ids are equal, whatever else they hold.
    bool operator==(const LivePageConfig& other) const { return id == other.id; }
    // For log lines only.
    QString toString() const;
};
