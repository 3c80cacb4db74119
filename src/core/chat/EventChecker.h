#pragma once
// The rules that move a conversation through the events of its bound event book: which
// events unlock (before each send), which single one is active, whether the active one is
// complete (a status test or the model's judgement), and the texts of the conditions.
//
// Progress lives in the chat record: eventData.eventBooks[bookId].events[eventId] =
// {is_unlocked, is_active, is_complete}; a flag counts only when it is the boolean true.
#include "core/ai/AIService.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class EventChecker {
public:
    EventChecker() = delete;

    struct UnlockResult {
        Json record;
        QStringList unlocked; // event ids unlocked by this call, in the book's order
    };
    struct ActivationResult {
        Json record;
        std::optional<QString> activated; // the active event after the call
    };

    // Throws KivelError for a book or event of the wrong shape.
    static UnlockResult autoUnlockEventsSync(const Json& record, const Json& books, const Json& livePageData, const Json& messages,
                                             const Json& notebookRows);
    static ActivationResult autoActivateEventSync(const Json& record, const Json& books);
    // Whether the model judges the completion condition met; false on any failure.
    static QCoro::Task<bool> checkPromptTypeEventCompletion(Json record, QString condition, Json event, Json messages,
                                                            std::shared_ptr<AIService> service);

    // One StatusCondition {key, op, value} against the status values (name -> text).
    static bool testCondition(const Json& condition, const Json& statusValues);
    // A flag of a progress map that counts: the boolean true.
    static bool flag(const Json& progress, const char* name);

    static QString getUnlockConditionText(const Json& event, const Json& events);
    // The event editor's line: "Unlock Condition: ", the stored condition and ": " when one is
    // stored, then the readable condition ("Unlock Condition: No condition", never ": : ").
    static QString unlockConditionLine(const Json& event, const Json& events);
    static QString getCompleteConditionText(const Json& event, const Json& events);
    static QString getConditionText(const Json& condition, const QString& type, const Json& events);
    static QString operatorLabel(const QString& op);

    // The bound book of a record among `books`, or none.
    static std::optional<Json> boundBook(const Json& record, const Json& books);
};
