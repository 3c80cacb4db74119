#include "core/group/GroupBubbleInfo.h"

#include "core/chat/ChatRecord.h"
#include "core/l10n/Tx.h"

namespace {
bool filled(const Json& v)
{
    if (v.is_null()) return false;
    if (v.is_string()) return !v.get<std::string>().empty();
    if (v.is_object() || v.is_array()) return !v.empty();
    return true;
}
}

GroupBubbleInfo GroupBubbleInfo::of(const Json& message, const Json& chatRecord, const Json& roles)
{
    GroupBubbleInfo b;
    const QString role = jsonString(message, "role");
    b.isUser = role == QLatin1String("user");
    b.isSystem = role == QLatin1String("system");
    b.isWaiting = !b.isUser && jsonString(message, "content").isEmpty();
    const ChatRecord record(chatRecord);
    const Json mask = record.mask();
    if (b.isUser) {
        b.senderName = jsonString(mask, "name");
        if (b.senderName.isEmpty()) b.senderName = tx("ME", "我");
        b.avatar = jsonString(mask, "avatar");
        b.showAvatar = !b.avatar.isEmpty();
    } else {
        b.senderName = jsonString(message, "sender");
        if (b.senderName.isEmpty()) b.senderName = QStringLiteral("AI");
        b.avatar = jsonString(message, "sender_avatar");
        b.avatarRing = b.avatar.isEmpty();
    }
    b.roleConfig = Json::object();
    if (!b.isUser && message.contains("sender") && roles.is_array())
        for (const Json& r : roles)
            if (r.is_object() && jsonString(r, "name") == jsonString(message, "sender")) {
                b.roleConfig = r;
                break;
            }
    b.speechContentFilter = jsonString(b.roleConfig, "speech_content_filter");
    if (b.speechContentFilter.isEmpty()) b.speechContentFilter = QStringLiteral("outside_brackets");
    const bool speechModel = !jsonString(record.api(), "speechModel").isEmpty();
    bool voice = false;
    if (roles.is_array())
        for (const Json& r : roles)
            if (r.is_object() && jsonString(r, "name") == b.senderName && r.contains("language_params") && filled(r["language_params"])) voice = true;
    b.canSpeak = !b.isUser && speechModel && voice;
    return b;
}
