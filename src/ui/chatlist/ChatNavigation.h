#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

class ChatDetailPage;
class Navigator;

// The one place that opens a conversation, so every caller (the chat list, "Enter chat" of the
// Roles tab) shows the same screen: the group chat room for a group chat, else the one-to-one
// chat screen (one live screen per chat id). Each resolves when the opened page closes.
class ChatNavigation {
public:
    ChatNavigation() = delete;
    // Loads the stored record with its configuration copies refreshed and opens it.
    static QCoro::Task<QVariant> openChat(Navigator* nav, QString chatId);
    // Opens a record already loaded that way.
    static QCoro::Task<QVariant> openChatRecord(Navigator* nav, Json record);
    // The group chat room with its settings page opened at once (the chat list's settings swipe
    // on a group chat).
    static QCoro::Task<QVariant> openGroupChatSettings(Navigator* nav, Json record);
    // The chat screen's settings action opens the chat settings page: its Save puts the edited
    // record into force on the screen, its reset goes through the screen's engine.
    // The creator panel asks the open chat screens whether one waits for a reply.
    static void installChatScreenPages();
    // The chat's settings page over the screen's record.
    static QWidget* chatManagementPage(ChatDetailPage& screen);
};
