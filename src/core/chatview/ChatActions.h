#pragma once
#include "core/common/Json.h"

#include <QString>
#include <QStringList>

// The actions of a conversation's app bar: their ids, titles, hover texts, icons, when each is
// offered, the fixed order of the pinned row and of the more menu, and the pins stored in the
// chat record (`pinned_buttons`).
class ChatActions {
public:
    ChatActions() = delete;

    // What decides which actions a conversation offers.
    struct Context {
        bool longTermMemory = false;
        bool speechConfigured = false; // the API configuration has a speech model
        bool recognitionConfigured = false;
        bool roleHasVoice = false;     // the role's language_params are not empty
        bool agentMode = false;
        bool autoSpeech = false;
        static Context fromChatRecord(const Json& record, bool autoSpeech);
    };

    static const QStringList& menuOrder();   // every action, in the more menu's order
    static const QStringList& pinnedOrder(); // the order of the pinned row
    static const QStringList& defaultPins();
    static const QString kToggleIcons;

    static bool isOffered(const QString& id, const Context& c);
    static QString title(const QString& id);
    static QString tooltip(const QString& id, bool autoSpeech);
    // A LineIcons name; the pinned row may draw another picture for "share".
    static QString icon(const QString& id, bool autoSpeech);
    static QString toggleIconsTitle(bool showTopIcons);

    // The buttons of the pinned row: pinned, offered, in the row's fixed order.
    static QStringList pinnedButtons(const QStringList& pins, const Context& c);
    // The more menu's action entries (after its own first entry and a divider).
    static QStringList menuEntries(const Context& c);
    static QStringList togglePin(QStringList pins, const QString& id);
    // The stored pins, each as text; none when the record has no list.
    static std::optional<QStringList> storedPins(const Json& record);
};
