#pragma once
// One injected prompt: a message with a role of its own that every one-to-one request carries,
// either among the system messages ahead of the history ("relative") or inside the history at
// a depth ("chat_history"), always ("global"), only in chats that switch it on ("manual") or
// never ("disabled"). Records are JSON objects kept in display order under the preference
// `injected_prompts`; every reader goes through `load`, which migrates what older versions
// stored and writes the list back once when it changed anything.
#include "core/common/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>

class StorageService;

class InjectedPrompt {
public:
    static constexpr int minDepth = 1;
    static constexpr int maxDepth = 100;

    // The shown text of "All" in the UI language: the group choice that stands for no filter.
    static QString allName();

    // A copy of `record` with the legacy Chinese words of `enableStatus` and `position`
    // replaced (both spellings older versions used for the chat history), and a missing or
    // null `enableStatus`, `position`, `role` and `depth` set to "global", "relative",
    // "system" and 1, the values the page shows and the editor starts from. A depth written
    // as a numeric text becomes that integer. Keys and values it does not know stay.
    static Json migrate(const Json& record);
    // Reads the stored list, migrates every record and saves the migrated list once when a
    // record changed. An unreadable list reads as empty and is never written over here.
    static Json load(StorageService& storage);

    // The stored values with their defaults when missing.
    static QString status(const Json& p);   // "global"
    static QString role(const Json& p);     // "system"
    static QString position(const Json& p); // "relative"
    static QString group(const Json& p);    // "", trimmed
    // The stored depth when it is an integer (a fraction dropped); none otherwise.
    static std::optional<int> depth(const Json& p);

    // The next value of the status chip: global → manual → disabled → global; any other → global.
    static QString nextStatus(const QString& status);
    // The next value of the role chip: system → user → assistant → system; any other → system.
    static QString nextRole(const QString& role);
    // Chip labels in the UI language; a value outside the known ones is shown as it is.
    static QString statusLabel(const QString& status);
    static QString roleLabel(const QString& role);
    static QString positionLabel(const QString& position);

    // The texts of `config.enabledPromptIds` of a chat record (numbers written out); empty
    // when the record has no such list.
    static QStringList enabledIds(const Json& chatRecord);
    // A copy of the record with `config.enabledPromptIds` set to `ids` (config made when missing).
    static Json withEnabledIds(const Json& chatRecord, const QStringList& ids);

    // Whether the prompt takes part in a chat that enables `enabledIds`: "global", or
    // "manual" with its id among them.
    static bool takesPart(const Json& p, const QStringList& enabledIds);

    // What a request carries of the list, in list order.
    struct Message {
        QString role;    // "system", "user" or "assistant" as stored (default "system")
        QString content;
        int depth = 0;   // chat-history prompts only
    };
    // Taking-part "relative" prompts with non-empty content: right after the global system prompt.
    static QList<Message> relativeMessages(const Json& prompts, const QStringList& enabledIds);
    // Taking-part "chat_history" prompts with non-empty content and a depth of at least 1.
    static QList<Message> chatHistoryMessages(const Json& prompts, const QStringList& enabledIds);
    // Where a prompt of `depth` goes in a history of `historySize` messages: depth − 1 history
    // messages follow it; a depth larger than the history puts it before the oldest message.
    static int insertionIndex(int historySize, int depth);
    // The history with the chat-history prompts inserted; prompts of equal depth keep list order.
    // `make` turns one prompt into the caller's message type.
    template<typename T, typename Make>
    static QList<T> insertIntoHistory(const QList<T>& history, const QList<Message>& atDepth, Make make)
    {
        QList<T> out = history;
        // Deepest first: each later (shallower) place lies at or after the earlier ones, so it
        // only shifts by what was inserted so far. Equal depths go in side by side in list order.
        QList<Message> order = atDepth;
        std::stable_sort(order.begin(), order.end(), [](const Message& a, const Message& b) { return a.depth > b.depth; });
        int i = 0;
        while (i < order.size()) {
            int j = i;
            while (j < order.size() && order[j].depth == order[i].depth) ++j;
            int at = insertionIndex(int(history.size()), order[i].depth);
            // Messages already inserted for deeper prompts sit before `at` in `out`.
            at += int(out.size() - history.size());
            for (int k = i; k < j; ++k) out.insert(at + (k - i), make(order[k]));
            i = j;
        }
        return out;
    }
};
