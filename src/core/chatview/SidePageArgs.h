#pragma once
#include "core/common/Json.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <optional>

// What the chat screen hands to the in-chat search page and the long screenshot page: the
// chat's participants and its display colours. A colour is passed only while its use-custom
// flag is true, and then falls back to the colour's default when the record has none.
struct SideColor {
    std::optional<QColor> color;
    std::optional<bool> flag; // as stored (the search page), or false when absent (the screenshot page)
};

struct ChatSearchArgs {
    QString chatId;
    QString roleName; // "Assistant" without one
    QString userName; // "User" without one
    QString roleId;   // "" without one
    std::optional<double> fontSize;
    QMap<QString, SideColor> colors;               // by colour key (12 keys)
    QMap<QString, std::optional<double>> opacities; // the four bubble and text opacities, as stored
    static ChatSearchArgs fromChatRecord(const Json& record);
};

struct ScreenshotArgs {
    QString chatId;
    std::optional<QString> roleId;
    int pageSize = 100;
    double fontSize = 16.0;
    QMap<QString, SideColor> colors; // by colour key (10 keys, no nickname colours)
    static ScreenshotArgs fromChatRecord(const Json& record, int pageSize);
};

class SidePageArgs {
public:
    SidePageArgs() = delete;
    // The colour under `key` when the flag under "use_custom_" + key is true, else none; the
    // default when the flag is true and the record holds no colour.
    static std::optional<QColor> passedColor(const Json& record, const QString& key, quint32 defaultArgb);
    static quint32 defaultColor(const QString& key);
};
