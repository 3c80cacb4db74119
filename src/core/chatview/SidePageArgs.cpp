/*
 * Reads a chat record's participants, font size and colours into the argument structs of two
 * pages. Both builders go through the same colour table and take each colour from passedColor,
 * which needs the use-custom flag to be true and falls back to defaultColor. They differ in how
 * absence is told: the search page keeps missing flags and sizes empty, the screenshot page fills
 * in false or its own defaults.
 */
#include "core/chatview/SidePageArgs.h"

#include "core/chatview/BubbleStyle.h"

namespace {
// Order matters: the screenshot page takes the first ten entries, so the two nickname keys must
// stay last.
const char* const kSearchColors[] = {
    "user_bubble_color",        "role_bubble_color",        "user_text_color",
    "role_text_color",          "user_italic_text_color",   "user_bold_text_color",
    "user_blockquote_background_color", "role_italic_text_color", "role_bold_text_color",
    "role_blockquote_background_color", "user_nickname_background_color", "role_nickname_background_color",
};

// A missing or non-boolean flag gives nullopt, which the caller can tell from a stored false.
std::optional<bool> storedFlag(const Json& r, const std::string& key)
{
    auto it = r.find(key);
    if (it == r.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Missing, null or wrongly typed entries become an empty object, so the lookups that follow need
// no check of their own.
Json objectAt(const Json& r, const char* key)
{
    auto it = r.find(key);
    return it != r.end() && it->is_object() ? *it : Json::object();
}
}

quint32 SidePageArgs::defaultColor(const QString& key)
{
    if (key == QLatin1String("role_bubble_color")) return 0xFF2196F3u;
    // The suffix also catches the italic and bold keys, such as user_italic_text_color.
    if (key.endsWith(QLatin1String("_text_color"))) return 0xFFFFFFFFu;
    return 0xFF000000u; // bubbles of the user, quotes and name tags
}

std::optional<QColor> SidePageArgs::passedColor(const Json& record, const QString& key, quint32 defaultArgb)
{
    // For user_text_color the flag is use_custom_user_text_color; a stored colour is ignored while
    // it is off.
    if (!jsonBool(record, ("use_custom_" + key.toStdString()).c_str(), false)) return std::nullopt;
    return BubbleStyle::colorOf(record, key.toStdString().c_str()).value_or(QColor::fromRgba(defaultArgb));
}

ChatSearchArgs ChatSearchArgs::fromChatRecord(const Json& record)
{
    ChatSearchArgs a;
    a.chatId = jsonString(record, "id");
    const Json role = objectAt(record, "role");
    const Json mask = objectAt(record, "mask");
    a.roleName = jsonString(role, "name");
    if (a.roleName.isEmpty()) a.roleName = QStringLiteral("Assistant");
    a.userName = jsonString(mask, "name");
    if (a.userName.isEmpty()) a.userName = QStringLiteral("User");
    a.roleId = jsonString(role, "id");
    if (auto it = record.find("font_size"); it != record.end() && it->is_number()) a.fontSize = it->get<double>();
    for (const char* key : kSearchColors) {
        const QString k = QString::fromLatin1(key);
        a.colors.insert(k, SideColor{SidePageArgs::passedColor(record, k, SidePageArgs::defaultColor(k)),
                                     storedFlag(record, "use_custom_" + std::string(key))});
    }
    for (const char* key : {"user_bubble_opacity", "role_bubble_opacity", "user_text_opacity", "role_text_opacity"}) {
        auto it = record.find(key);
        a.opacities.insert(QString::fromLatin1(key), it != record.end() && it->is_number() ? std::optional<double>(it->get<double>())
                                                                                            : std::nullopt);
    }
    return a;
}

ScreenshotArgs ScreenshotArgs::fromChatRecord(const Json& record, int pageSize)
{
    ScreenshotArgs a;
    a.chatId = jsonString(record, "id");
    const Json role = objectAt(record, "role");
    // Stays unset when the role has no id, where the search page gets an empty string.
    if (role.contains("id")) a.roleId = jsonString(role, "id");
    a.pageSize = pageSize;
    if (auto it = record.find("font_size"); it != record.end() && it->is_number()) a.fontSize = it->get<double>();
    for (int i = 0; i < 10; ++i) {
        const QString k = QString::fromLatin1(kSearchColors[i]);
        a.colors.insert(k, SideColor{SidePageArgs::passedColor(record, k, SidePageArgs::defaultColor(k)),
                                     jsonBool(record, ("use_custom_" + k.toStdString()).c_str(), false)});
    }
    return a;
}
