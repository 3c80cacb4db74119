#pragma once
// How the group room draws one message: who speaks (the persona for the user's messages, the
// stored sender for the roles'), which avatar, whether its name tag reads it aloud, and the
// role whose voice does. A role that left the group still shows its stored name and avatar.
#include "core/common/Json.h"

#include <QString>

struct GroupBubbleInfo {
    bool isUser = false;
    bool isSystem = false;
    bool isWaiting = false; // a reply still without text
    QString senderName;
    bool showAvatar = true;
    QString avatar;         // "" = the default picture
    bool avatarRing = false; // the default picture of a reply is drawn with a ring
    bool canSpeak = false;
    Json roleConfig;        // the sending role of the group; {} when none
    QString speechContentFilter;

    static GroupBubbleInfo of(const Json& message, const Json& chatRecord, const Json& roles);
};
