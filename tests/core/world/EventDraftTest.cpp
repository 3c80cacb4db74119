/*
 * Checks how an EventDraft carries one event between its stored JSON and editable fields. forEvent
 * opens an event, or a null pointer for a new one, and looks up its picked events in the book.
 * build checks the fields against the same book and returns the finished JSON, or throws
 * EventDraftRefused. applyTo then puts that JSON into the list. The tests mostly run tables of
 * cases through this path, and the picker helpers are tried on their own at the end.
 */
#include "core/l10n/Tx.h"
#include "core/world/EventBook.h"
#include "core/world/EventDraft.h"

#include <gtest/gtest.h>

namespace {
// Leaves out the unlock and completion keys, so an event made here also shows how a draft copes
// with their absence.
Json ev(const char* id, int number, const char* title, const char* desp = "")
{
    return Json{{"id", id}, {"number", number}, {"title", title}, {"desp", desp}};
}

// Reduces picked events to their ids, in order, so that a comparison covers which events were
// picked and in what sequence but not their other keys.
Json::array_t ids(const Json& picked)
{
    Json::array_t out;
    for (const Json& e : picked) out.push_back(e["id"]);
    return out;
}
}

TEST(EventDraft, NewEventDefaults)
{
    const EventDraft d = EventDraft::forEvent(nullptr, Json::array());
    EXPECT_EQ(d.numberText, "10");
    EXPECT_EQ(d.unlockType, "none");
    EXPECT_EQ(d.completeType, "prompt");
    EXPECT_EQ(d.completionPrompt, EventBook::defaultCompletionText());
    EXPECT_FALSE(d.hasOtherEvents(Json::array()));
    // A new event is numbered with the next multiple of ten above the highest one: 27 gives 30,
    // and an empty list gives 10.
    EXPECT_EQ(EventDraft::forEvent(nullptr, Json::array({ev("a", 27, "A")})).numberText, "30");
}

TEST(EventDraft, OpensStoredConditions)
{
    const Json book = Json::array({ev("a", 10, "A"), ev("b", 20, "B"), ev("c", 30, "C")});
    struct Case {
        const char* name;
        Json event;
        // The cases look at different fields of the draft, so each brings its own check instead of
        // an expected value.
        std::function<void(const EventDraft&)> check;
    };
    // Conditions are stored as text that itself holds JSON, hence the raw strings. For "events"
    // the text is a list of ids, which forEvent resolves against the book: ["b","gone","a"]
    // becomes the events b and a, because no event has the id "gone".
    const std::vector<Case> cases = {
        {"events: picks in stored order, unknown ids dropped",
         Json{{"id", "c"}, {"number", 30}, {"unlockType", "events"}, {"unlockCondition", R"(["b","gone","a"])"}},
         [](const EventDraft& d) { EXPECT_EQ(ids(d.pickedUnlockEvents), (Json::array_t{"b", "a"})); }},
        {"status: conditions with their extra keys",
         Json{{"id", "c"}, {"unlockType", "status"}, {"unlockCondition", R"([{"key":"hp","op":"gt","value":"3","x":1},7])"}},
         [](const EventDraft& d) {
             // The stored array holds an object and a bare 7. Only the object is kept, so the size
             // is 1, and the assertion has to stop the case before the index below if nothing was
             // kept.
             ASSERT_EQ(d.unlockConditions.size(), 1u);
             EXPECT_EQ(d.unlockConditions[0]["x"], 1);
         }},
        {"undecodable condition opens empty",
         Json{{"id", "c"}, {"unlockType", "events"}, {"unlockCondition", "[broken"}},
         [](const EventDraft& d) { EXPECT_TRUE(d.pickedUnlockEvents.empty()); }},
        {"keywords keep their type and text",
         Json{{"id", "c"}, {"unlockType", "keywords"}, {"unlockCondition", "the gate"}},
         [](const EventDraft& d) {
             EXPECT_EQ(d.unlockType, "keywords");
             EXPECT_EQ(d.keywords, "the gate");
         }},
        {"completion by events shows its picks",
         Json{{"id", "a"}, {"completeType", "events"}, {"compeletCondition", R"(["c"])"}},
         [](const EventDraft& d) { EXPECT_EQ(ids(d.pickedCompleteEvents), (Json::array_t{"c"})); }},
        {"a status completion's JSON text is the prompt field's text",
         Json{{"id", "a"}, {"completeType", "status"}, {"compeletCondition", R"([{"key":"k","op":"eq","value":"v"}])"}},
         [](const EventDraft& d) {
             // One stored text fills two fields: the prompt gets it unchanged, while the condition
             // list gets it decoded.
             EXPECT_EQ(d.completionPrompt, R"([{"key":"k","op":"eq","value":"v"}])");
             EXPECT_EQ(d.completeConditions.size(), 1u);
         }},
        {"null condition: the default completion text",
         Json{{"id", "a"}, {"completeType", "prompt"}, {"compeletCondition", nullptr}},
         [](const EventDraft& d) { EXPECT_EQ(d.completionPrompt, EventBook::defaultCompletionText()); }},
        {"missing number opens as 0", Json{{"id", "a"}}, [](const EventDraft& d) { EXPECT_EQ(d.numberText, "0"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The event comes from the case and not from the book, so its fields must be read through
        // the pointer; the book serves to resolve the ids.
        c.check(EventDraft::forEvent(&c.event, book));
    }
}

TEST(EventDraft, SaveChecks)
{
    const Json book = Json::array({ev("a", 10, "Alpha"), ev("b", 20, "Beta")});
    struct Case {
        const char* number;
        const char* title;
        const char* editedId; // nullptr: a new event
        // Empty means that build must succeed. The stored number is compared only then, so the 0
        // in the refused rows is never looked at.
        std::optional<EventDraftRefused::Kind> refused;
        long long stored;
    };
    // Spaces around the number and a leading sign are accepted. A fraction, an exponent, empty
    // text and a value too large for 64 bits are all refused as not an integer. A number conflicts
    // only with other events: 10 is free for "a", which already has it, but 20 belongs to "b". A
    // title of spaces passes because only an empty one is refused.
    const std::vector<Case> cases = {
        {" 25 ", "T", nullptr, std::nullopt, 25},
        {"+7", "T", nullptr, std::nullopt, 7},
        {"-3", "T", nullptr, std::nullopt, -3},
        {"2.5", "T", nullptr, EventDraftRefused::Kind::NumberNotInteger, 0},
        {"", "T", nullptr, EventDraftRefused::Kind::NumberNotInteger, 0},
        {"1e3", "T", nullptr, EventDraftRefused::Kind::NumberNotInteger, 0},
        {"99999999999999999999", "T", nullptr, EventDraftRefused::Kind::NumberNotInteger, 0},
        {"30", "", nullptr, EventDraftRefused::Kind::EmptyTitle, 0},
        {"30", "   ", nullptr, std::nullopt, 30},
        {"10", "T", nullptr, EventDraftRefused::Kind::NumberConflict, 0},
        {"10", "T", "a", std::nullopt, 10},
        {"20", "T", "a", EventDraftRefused::Kind::NumberConflict, 0},
    };
    for (const Case& c : cases) {
        // Stays null when the case names no edited event, which makes forEvent open a new one.
        const Json* edited = nullptr;
        for (const Json& e : book)
            if (c.editedId && e["id"] == c.editedId) edited = &e;
        EventDraft d = EventDraft::forEvent(edited, book);
        d.numberText = c.number;
        d.title = c.title;
        try {
            const Json built = d.build(book);
            // Reached only if build did not throw, so a row that expects a refusal fails here.
            EXPECT_FALSE(c.refused) << c.number << "/" << c.title;
            EXPECT_EQ(built["number"], c.stored);
            EXPECT_EQ(built["title"], c.title) << "titles are stored as typed";
        } catch (const EventDraftRefused& r) {
            // Must be an assertion that ends the test, because the next line dereferences the
            // optional.
            ASSERT_TRUE(c.refused) << c.number << "/" << c.title << ": " << r.message().toStdString();
            EXPECT_EQ(r.kind(), *c.refused) << c.number;
        }
    }
    // A conflict also has to name the event that holds the number, both in the message and through
    // conflictTitle, so this part looks at the exception's content and not just its kind.
    EventDraft conflict = EventDraft::forEvent(nullptr, book);
    conflict.numberText = "20";
    conflict.title = "New";
    try {
        conflict.build(book);
        FAIL();
    } catch (const EventDraftRefused& r) {
        EXPECT_EQ(r.message(), "Number 20 is used by the following event: Beta");
        EXPECT_EQ(r.conflictTitle(), "Beta");
    }
}

TEST(EventDraft, BuiltEventsByType)
{
    const Json a = ev("a", 10, "A");
    // The starting point of every case below: a key the draft does not know, an unlock by
    // keywords, a completion by events and an address with spaces around it.
    const Json b = Json{{"id", "b"}, {"number", 20}, {"title", "B"}, {"extra", true}, {"unlockType", "keywords"},
                        {"unlockCondition", "gate"}, {"completeType", "events"}, {"compeletCondition", R"(["a"])"},
                        {"backgroundImage", " http://x/p.png "}};
    const Json book = Json::array({a, b});
    struct Case {
        const char* name;
        std::function<void(EventDraft&)> edit;
        const char* unlockType;
        const char* unlockCondition;
        const char* completeType;
        const char* completeCondition;
    };
    // Completion by events can be opened but is not written back: the row without edits turns it
    // into "none" with an empty condition, and so does the row that sets it explicitly. An unlock
    // by events is still written.
    const std::vector<Case> cases = {
        {"keywords and a stored completion by events", [](EventDraft&) {}, "keywords", "gate", "none", ""},
        {"events picked in order",
         [&](EventDraft& d) {
             d.unlockType = "events";
             d.pickedUnlockEvents = Json::array();
             // Picks are whole events while editing; build reduces them to their ids, here ["a"].
             EventDraft::setPicked(d.pickedUnlockEvents, a, true);
         },
         "events", R"(["a"])", "none", ""},
        {"no picks store an empty array", [](EventDraft& d) { d.unlockType = "events"; }, "events", "[]", "none", ""},
        {"status conditions and a prompt",
         [](EventDraft& d) {
             d.unlockType = "status";
             // A new condition starts with the operator "eq" and an empty value, as the expected
             // text shows after only the key has been filled in.
             d.unlockConditions = Json::array({EventDraft::newCondition()});
             d.unlockConditions[0]["key"] = "hp";
             d.completeType = "prompt";
             d.completionPrompt = "done when done";
         },
         "status", R"([{"key":"hp","op":"eq","value":""}])", "prompt", "done when done"},
        {"unknown types become none",
         [](EventDraft& d) {
             d.unlockType = "sometime";
             d.completeType = "events";
         },
         "none", "", "none", ""},
        {"completion by status",
         [](EventDraft& d) {
             d.completeType = "status";
             d.completeConditions = Json::array({Json{{"key", "k"}, {"op", "empty"}, {"value", "kept"}}});
         },
         "keywords", "gate", "status", R"([{"key":"k","op":"empty","value":"kept"}])"},
    };
    for (const Case& c : cases) {
        // Opened anew for each case, so that one case's edits cannot reach the next.
        EventDraft d = EventDraft::forEvent(&b, book);
        c.edit(d);
        const Json built = d.build(book);
        EXPECT_EQ(built["unlockType"], c.unlockType) << c.name;
        EXPECT_EQ(built["unlockCondition"], c.unlockCondition) << c.name;
        EXPECT_EQ(built["completeType"], c.completeType) << c.name;
        EXPECT_EQ(built["compeletCondition"], c.completeCondition) << c.name;
        EXPECT_EQ(built["id"], "b") << c.name;
        EXPECT_EQ(built["backgroundImage"], "http://x/p.png") << c.name;
        std::string keys;
        for (auto it = built.begin(); it != built.end(); ++it) keys += it.key() + ",";
        // Fixes both the set of keys and their order. The unknown key "extra" is gone, and since
        // the order is not alphabetical, Json has to keep keys in the order they were inserted.
        EXPECT_EQ(keys, "id,number,title,desp,processPrompt,unlockType,unlockCondition,completeType,compeletCondition,backgroundImage,")
            << c.name;
    }
}

TEST(EventDraft, ApplyReplacesOrAppends)
{
    Json book = Json::array({ev("a", 10, "A"), ev("b", 20, "B")});
    EventDraft edit = EventDraft::forEvent(&book[1], book);
    edit.title = "B2";
    edit.applyTo(book, edit.build(book));
    EXPECT_EQ(book[1]["title"], "B2");
    EXPECT_FALSE(book[1].contains("extra"));

    // A new event has no id to match in the list, so build gives it a UUID and applyTo appends it.
    // Its number is 30, as the highest one in the list is 20.
    EventDraft fresh = EventDraft::forEvent(nullptr, book);
    fresh.title = "C";
    const Json built = fresh.build(book);
    EXPECT_TRUE(EventBook::isUuid(qs(built["id"].get<std::string>())));
    fresh.applyTo(book, built);
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[2]["number"], 30);

    // This event has an id but is not in the book, which is how an event deleted while its editor
    // is open would look.
    Json gone = ev("z", 5, "Z");
    EventDraft orphan = EventDraft::forEvent(&gone, book);
    orphan.applyTo(book, orphan.build(book));
    EXPECT_EQ(book.size(), 3u) << "an edited event that left the list is not added back";
}

TEST(EventDraft, PickerSearch)
{
    const Json book = Json::array({ev("a", 1, "One"), ev("b", 10, "Ten"), ev("c", 21, "x"), ev("d", 3, "Plain", "has 1 inside"),
                                   ev("e", 4, "Other")});
    EventDraft d = EventDraft::forEvent(&book[1], book);
    std::vector<int> rows = d.pickerRows(book, "1");
    // The numbers are positions in the book, not event numbers. The query "1" finds event 1 and
    // event 21 by number and "Plain" by its description.
    EXPECT_EQ(rows, (std::vector<int>{0, 2, 3})) << "the edited event (10) is never offered";
    // Letter case does not matter in the search.
    EXPECT_EQ(d.pickerRows(book, "ONE"), (std::vector<int>{0}));
    EXPECT_EQ(d.pickerRows(book, "").size(), 4u);
    EXPECT_EQ(d.pickerRows(book, " one").size(), 0u) << "the query is not trimmed";

    const Json only = Json::array({ev("a", 1, "A")});
    EXPECT_FALSE(EventDraft::forEvent(&only[0], only).hasOtherEvents(only));

    Json picked = Json::array();
    EventDraft::setPicked(picked, book[0], true);
    EventDraft::setPicked(picked, book[2], true);
    // Ticks the first event a second time. The final check must hold whether or not that adds
    // another entry.
    EventDraft::setPicked(picked, book[0], true);
    EXPECT_TRUE(EventDraft::isPicked(picked, book[0]));
    EventDraft::setPicked(picked, book[0], false);
    EXPECT_EQ(ids(picked), (Json::array_t{"c"})) << "unticking removes every pick of that id";
}
