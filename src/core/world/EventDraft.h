#pragma once
#include "core/common/Json.h"
#include "core/common/KivelError.h"

#include <QString>
#include <optional>
#include <vector>

// A refused save of the event editor: a warning to show, or a number already in use.
class EventDraftRefused : public KivelError {
public:
    enum class Kind { NumberNotInteger, EmptyTitle, NumberConflict };
    EventDraftRefused(Kind kind, const QString& message, const QString& conflictTitle = QString())
        : KivelError(message), kind_(kind), conflictTitle_(conflictTitle) {}
    Kind kind() const { return kind_; }
    const QString& conflictTitle() const { return conflictTitle_; } // the event that holds the number
private:
    Kind kind_;
    QString conflictTitle_;
};

// What the event editor's fields hold while it is open, built from the edited event (or the
// defaults of a new one) and turned back into a stored event by `build`.
struct EventDraft {
    std::optional<Json> edited; // the event passed in; none for a new event
    QString numberText;
    QString title;
    QString scene;
    QString processPrompt;
    QString backgroundImage;
    QString keywords;
    QString completionPrompt;
    QString unlockType;
    QString completeType;
    Json pickedUnlockEvents = Json::array();    // event objects of the book, in picked order
    Json unlockConditions = Json::array();      // status conditions as edited
    Json pickedCompleteEvents = Json::array();  // only for a stored completion type "events"
    Json completeConditions = Json::array();

    // `event` null for a new event; `events` the book's working list.
    static EventDraft forEvent(const Json* event, const Json& events);

    // The picker: an empty query matches all; else the title or description in lower case
    // contains the lower-case query, or the decimal number contains the query as typed.
    static bool pickerMatches(const Json& event, const QString& query);
    // Positions in `events` of the picker's rows: every match except the edited event.
    std::vector<int> pickerRows(const Json& events, const QString& query) const;
    // Whether the picker has anything to offer (the book holds another event).
    bool hasOtherEvents(const Json& events) const;
    static bool isPicked(const Json& picked, const Json& event);
    // Ticking appends the event; unticking removes every pick with its id.
    static void setPicked(Json& picked, const Json& event, bool on);

    static Json newCondition(); // {key: "", op: "eq", value: ""}

    // The save checks and the event to store, keys in their stored order. Throws
    // EventDraftRefused for a number that is no integer, an empty title or a number in use.
    Json build(const Json& events) const;
    // Puts a built event into the working list: appended when new, else in place of the first
    // event with its id (nothing when that event is gone).
    void applyTo(Json& events, const Json& built) const;
};
