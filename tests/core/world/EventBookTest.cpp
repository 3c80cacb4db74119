/*
 * Tests the rules for event books at two levels. StorageService puts books into one shape as they
 * are saved or listed, gives a new id where the old one may not name a file, and finds files by
 * the id they hold. The EventBook functions work on Json without touching the store: numbering,
 * sorting, conflicts, and reading, naming and merging exchange files. Most tests run a table of
 * inputs and expected results, and those on storage also look into the books folder. Json keeps
 * its keys in the order they were added, so comparing dumps checks key order as well.
 */
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/world/EventBook.h"
#include "support/TestEnvironment.h"
#include "WorldTestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
QString books() { return eventBooksDir(); }

// Adds the elements one by one, so the result is an array even for a single event; a braced Json
// list may be taken for an object or a plain copy instead.
Json events(std::initializer_list<Json> list)
{
    Json out = Json::array();
    for (const Json& e : list) out.push_back(e);
    return out;
}
// The number is a Json value and not an int, so a test can pass a fraction or a string such as
// "41".
Json ev(const char* id, Json number) { return Json{{"id", id}, {"number", number}, {"title", id}}; }

// Written out here instead of being asked from EventBook, so a change to the default text makes
// these tests fail.
const char* kDefaultCompletionEn = "Both of the following conditions must be met: ① The historical conversation has covered the main "
                                   "plot of the description ② The conversation has progressed to the last node of the current plot";
}

TEST(EventBookDocument, NormalisationOnWrite)
{
    struct Case {
        const char* name;
        Json book;
        Json stored; // what the file holds
    };
    // For each of the four meta keys a value already in meta wins, then the key of that name at
    // the top level, then "" or, for the name, the default. In b2 the name N stays and Ann is
    // taken from above. Other keys survive inside meta but not beside it, and missing or null
    // events become an empty list.
    const std::vector<Case> cases = {
        {"flat book: meta from the top level, extra keys dropped",
         Json::parse(R"({"id":"b1","name":"Quest","desp":"D","extra":1})"),
         Json::parse(R"({"id":"b1","meta":{"name":"Quest","author":"","author_link":"","desp":"D"},"events":[]})")},
        {"meta with only a name takes the top-level author",
         Json::parse(R"({"id":"b2","author":"Ann","meta":{"name":"N"}})"),
         Json::parse(R"({"id":"b2","meta":{"name":"N","author":"Ann","author_link":"","desp":""},"events":[]})")},
        {"meta keys of its own survive, present values win over the top level",
         Json::parse(R"({"id":"b3","name":"Top","meta":{"name":"Meta","x":[1]},"events":null})"),
         Json::parse(R"({"id":"b3","meta":{"name":"Meta","x":[1],"author":"","author_link":"","desp":""},"events":[]})")},
        {"events are written as they came",
         Json::parse(R"({"id":"b4","meta":{"name":"E"},"events":[{"odd":true},3]})"),
         Json::parse(R"({"id":"b4","meta":{"name":"E","author":"","author_link":"","desp":""},"events":[{"odd":true},3]})")},
        {"nothing named: the default name",
         Json::parse(R"({"id":"b5"})"),
         Json::parse(R"({"id":"b5","meta":{"name":"Unnamed Event Book","author":"","author_link":"","desp":""},"events":[]})")},
    };
    StorageService s;
    for (const Case& c : cases) {
        // Saving fills in the book it is given, so each case works on a copy.
        Json book = c.book;
        s.saveEventBook(book);
        const QString id = qs(c.stored["id"].get<std::string>());
        const Json stored = StoreFiles::readJson(books() + "/" + id + ".json");
        // The dumps have to match as text: keys added to meta follow those already there, as in
        // b3, where author comes after x.
        EXPECT_EQ(stored.dump(), c.stored.dump()) << c.name;
        EXPECT_EQ(book["meta"], c.stored["meta"]) << c.name << ": the caller's book is filled in too";
    }
    UiLanguage::setChinese(true);
    Json zh{{"id", "b6"}};
    s.saveEventBook(zh);
    EXPECT_EQ(zh["meta"]["name"], "未命名事件书");
}

TEST(EventBookDocument, NormalisationOnRead)
{
    // Of these six files three count as books: a, b and e. The array in c and the broken text in d
    // hold no book, and f does not end in .json.
    putFile(books() + "/a.json", R"({"id":"a","name":"Legacy","desp":"old"})");
    putFile(books() + "/b.json", R"({"id":"b","meta":{"author":"x"},"events":null})");
    putFile(books() + "/c.json", R"([{"id":"c"}])");
    putFile(books() + "/d.json", "{{");
    putFile(books() + "/e.json", R"({"meta":{"name":"No id"}})");
    putFile(books() + "/f.txt", R"({"id":"f"})");
    StorageService s;
    const Json list = s.getEventBooks();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].dump(), R"({"id":"a","meta":{"name":"Legacy","author":"","author_link":"","desp":"old"},"events":[]})");
    // Reading builds a meta only when there is none, as for a. An existing one gets no missing
    // keys here; that happens when the book is saved.
    EXPECT_EQ(list[1]["meta"], (Json{{"author", "x"}})) << "a stored meta is returned without filling";
    EXPECT_EQ(list[1]["events"], Json::array());
    EXPECT_EQ(list[2]["id"], "e") << "a book without id is known by its file, so it can still be edited and deleted";
}

TEST(EventBookDocument, IdsThatMayNameAFile)
{
    struct Case {
        QString id;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"quest_1", true},
        {"书_1.v2", true},
        {"my book", false},
        {"../escape", false},
        {"a/b", false},
        {"..", false},
        {"", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false}, // one digit short: neither UUID nor sanitised
    };
    StorageService s;
    for (const Case& c : cases) {
        EXPECT_EQ(EventBook::isSafeId(c.id), c.kept) << c.id.toStdString();
        Json book{{"id", ss(c.id)}, {"meta", {{"name", "x"}}}};
        // An id that may not name a file is no error: the save puts a new UUID into the caller's
        // book, and the file is named after it. That is why the id is read back from book.
        s.saveEventBook(book);
        const QString id = qs(book["id"].get<std::string>());
        if (c.kept) EXPECT_EQ(id, c.id);
        else EXPECT_TRUE(EventBook::isUuid(id)) << c.id.toStdString() << " became " << id.toStdString();
        EXPECT_TRUE(QFileInfo(books() + "/" + id + ".json").isFile()) << c.id.toStdString();
    }
    // This is where "../escape" would have landed if the id had been joined to the folder path as
    // it is.
    EXPECT_FALSE(QFileInfo::exists(AppPaths::documentsDir() + "/escape.json"));
    // chopped(5) cuts off ".json" and leaves the id. UUIDs made during the saves have to pass
    // isSafeId() too.
    for (const QString& f : QDir(books()).entryList(QDir::Files))
        EXPECT_TRUE(EventBook::isSafeId(f.chopped(5))) << f.toStdString();
}

TEST(EventBookDocument, SavingABookWithAnUnsafeIdReplacesItsOldFile)
{
    // The blank in "My Quest" means the id may not name a file, and the file is called something
    // else anyway. Listing returns the id as stored.
    putFile(books() + "/old.json", R"({"id":"My Quest","meta":{"name":"Q"},"events":[]})");
    StorageService s;
    Json book = s.getEventBooks()[0];
    ASSERT_EQ(book["id"], "My Quest");
    book["events"] = Json::array({Json{{"id", "e"}}});
    // The update gives the book a new id and writes a file of that name. old.json, found by the id
    // it holds, has to go as well, or the book would be listed twice.
    s.updateEventBook(book);
    const QStringList files = QDir(books()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();
    EXPECT_EQ(files[0], qs(book["id"].get<std::string>()) + ".json");
    EXPECT_EQ(s.getEventBooks()[0]["events"].size(), 1u);
}

TEST(EventBookDocument, FailedWritesAndDeletesAreReported)
{
    StorageService s;
    // An id that is missing or no string raises an error, as does a book that is no object. This
    // differs from a string that cannot name a file, even "", which is replaced by a UUID.
    for (Json bad : {Json{{"name", "no id"}}, Json{{"id", 5}}, Json{{"id", nullptr}}, Json::array()}) {
        try {
            s.saveEventBook(bad);
            FAIL() << bad.dump();
        } catch (const KivelError& e) {
            EXPECT_TRUE(e.message().startsWith("Save event book failed: ")) << e.message().toStdString();
        }
    }
    // A folder where the book's file should be cannot be replaced by a file.
    QDir().mkpath(books() + "/blocked.json/inner");
    // The id itself is acceptable, so the error can only come from the folder standing in the
    // file's place.
    Json blocked{{"id", "blocked"}};
    EXPECT_THROW(s.saveEventBook(blocked), KivelError);
    try {
        s.deleteEventBook("blocked");
        FAIL() << "a folder in the book's place cannot be deleted as a file";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("Delete event book failed: ")) << e.message().toStdString();
    }
}

TEST(EventBookDocument, DeleteFindsTheFileHoldingTheId)
{
    // The file name says nothing about the id in it, so the deletion has to look into the files:
    // "Quest A" is found in named-otherwise.json.
    putFile(books() + "/named-otherwise.json", R"({"id":"Quest A","meta":{"name":"A"}})");
    putFile(books() + "/b.json", R"({"id":"b"})");
    StorageService s;
    s.deleteEventBook("Quest A");
    s.deleteEventBook("b");
    s.deleteEventBook("../../config/preferences"); // unknown ids delete nothing and raise nothing
    EXPECT_TRUE(QDir(books()).entryList(QDir::Files).isEmpty());
}

TEST(EventBookDocument, NextEventNumber)
{
    struct Case {
        Json events;
        long long next;
    };
    // The next number is the first multiple of ten above the highest one: 15 gives 20, but 20
    // gives 30. It is never below 10, so negative numbers count like an empty list. Events without
    // a number are passed over, the string "41" counts as 41, and 10.9 leads to 20.
    const std::vector<Case> cases = {
        {Json::array(), 10},
        {events({ev("a", 9)}), 10},
        {events({ev("a", 15)}), 20},
        {events({ev("a", 20)}), 30},
        {events({ev("a", 5), ev("b", 12), ev("c", 27)}), 30},
        {events({ev("a", -5), ev("b", -20)}), 10},
        {events({Json{{"id", "no number"}}, ev("b", "41")}), 50},
        {events({ev("a", 10.9)}), 20},
    };
    for (const Case& c : cases) EXPECT_EQ(EventBook::nextEventNumber(c.events), c.next) << c.events.dump();
}

TEST(EventBookDocument, NumberConflicts)
{
    // The rows are a 0, b 1, c 2 and d 3. The result is the row of the first event with the number
    // asked for, leaving out the event being edited, or -1 when there is none.
    const Json list = events({ev("a", 10), ev("b", 20), Json{{"id", "c"}}, ev("d", 10)});
    struct Case {
        long long number;
        std::optional<QString> edited;
        int conflict;
    };
    const std::vector<Case> cases = {
        {10, std::nullopt, 0},  // a new event conflicts with any event of that number
        {10, QString("a"), 3},  // editing a and keeping 10 still meets d
        {20, QString("b"), -1}, // editing b and keeping its own number
        {20, QString("a"), 1},
        {0, std::nullopt, 2},   // a missing number counts as 0
        {30, std::nullopt, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventBook::conflictingEvent(list, c.number, c.edited), c.conflict) << c.number;
}

TEST(EventBookDocument, SortByNumberIsStable)
{
    // The event z has no number and sorts as 0, so it comes first. y and w share 10 and keep the
    // order they had, y before w.
    Json list = events({ev("x", 30), ev("y", 10), Json{{"id", "z"}}, ev("w", 10), ev("v", 20)});
    EventBook::sortByNumber(list);
    std::string order;
    for (const Json& e : list) order += e["id"].get<std::string>();
    EXPECT_EQ(order, "zywvx");
}

TEST(EventBookDocument, ExchangeNormalisation)
{
    struct Case {
        const char* name;
        Json event;
        Json expected;
    };
    // Only an event without completeType is changed. It becomes "prompt", and a condition that is
    // missing or "" gets the default text, while null or a text of its own stays.
    const std::vector<Case> cases = {
        {"none with an empty condition stays", Json::parse(R"({"id":"a","completeType":"none","compeletCondition":""})"),
         Json::parse(R"({"id":"a","completeType":"none","compeletCondition":""})")},
        {"no type, empty condition", Json::parse(R"({"id":"b","compeletCondition":""})"),
         Json{{"id", "b"}, {"compeletCondition", kDefaultCompletionEn}, {"completeType", "prompt"}}},
        {"no type, no condition", Json::parse(R"({"id":"c"})"),
         Json{{"id", "c"}, {"completeType", "prompt"}, {"compeletCondition", kDefaultCompletionEn}}},
        {"no type, own condition", Json::parse(R"({"id":"d","compeletCondition":"the end"})"),
         Json::parse(R"({"id":"d","compeletCondition":"the end","completeType":"prompt"})")},
        {"no type, null condition stays null", Json::parse(R"({"id":"e","compeletCondition":null})"),
         Json::parse(R"({"id":"e","compeletCondition":null,"completeType":"prompt"})")},
        {"any stored type stays", Json::parse(R"({"id":"f","completeType":"events"})"),
         Json::parse(R"({"id":"f","completeType":"events"})")},
    };
    for (const Case& c : cases) {
        Json e = c.event;
        EventBook::normaliseForExchange(e);
        // Key order counts here: an empty condition is replaced where it stands, before the added
        // type, while a missing one is added after it.
        EXPECT_EQ(e.dump(), c.expected.dump()) << c.name;
    }
}

TEST(EventBookDocument, ExchangeFilesAcceptedAndRefused)
{
    struct Case {
        const char* text;
        bool accepted;
        const char* sourceName;
        size_t events;
    };
    // The events key has to be there and be a list or null, null counting as no events. The source
    // name is taken from meta, then from the top level, and is "Unknown" if neither has one; the
    // events themselves may be empty objects.
    const std::vector<Case> cases = {
        {R"({"meta":{"name":"M"},"name":"Top","events":[{"id":"1"}]})", true, "M", 1},
        {R"({"name":"Top","events":[]})", true, "Top", 0},
        {R"({"events":null})", true, "Unknown", 0},
        {R"({"meta":{"author":"a"},"events":[{},{}]})", true, "Unknown", 2},
        {R"([{"events":[]}])", false, "", 0},
        {R"({"name":"no events"})", false, "", 0},
        {R"({"events":{"a":1}})", false, "", 0},
        {R"({"events":"x"})", false, "", 0},
        {"not json", false, "", 0},
    };
    for (const Case& c : cases) {
        try {
            const auto f = EventBook::parseExchange(QByteArray(c.text));
            EXPECT_TRUE(c.accepted) << c.text;
            EXPECT_EQ(f.sourceName, QString::fromUtf8(c.sourceName)) << c.text;
            EXPECT_EQ(f.events.size(), c.events) << c.text;
        } catch (const KivelError& e) {
            // Only KivelError counts as a refusal; an exception of another kind is not caught here
            // and fails the test.
            EXPECT_FALSE(c.accepted) << c.text << ": " << e.message().toStdString();
        }
    }
    try {
        EventBook::parseExchange("[]");
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "Invalid event book format");
    }
}

TEST(EventBookDocument, MergeTakesOnlyNewEvents)
{
    const Json open = events({ev("a", 10), ev("b", 20)});
    // Of the five entries a is dropped because the open book has it, and the second n because the
    // first has already taken that id. This leaves n with number 10, m, and the one without an id.
    const Json file = Json::parse(R"([{"id":"a","number":99},{"id":"n","number":10,"completeType":"none"},
                                      {"id":"m","title":"no type"},{"number":5},{"id":"n","number":11}])");
    const Json fresh = EventBook::newEventsForMerge(open, file);
    ASSERT_EQ(fresh.size(), 3u);
    EXPECT_EQ(fresh[0].dump(), R"({"id":"n","number":10,"completeType":"none"})") << "numbers are not tested";
    // New events are filled in as for an exchange file: m had no type and gets "prompt" with the
    // default condition, while n keeps its "none".
    EXPECT_EQ(fresh[1]["completeType"], "prompt");
    EXPECT_EQ(fresh[1]["compeletCondition"], kDefaultCompletionEn);
    EXPECT_TRUE(EventBook::isUuid(qs(fresh[2]["id"].get<std::string>()))) << "an event without id gets one";
    EXPECT_EQ(fresh[2]["number"], 5);

    EXPECT_TRUE(EventBook::newEventsForMerge(open, events({ev("a", 1), ev("b", 2)})).empty());
    // Entries of the wrong form raise an error instead of being skipped. The open list is checked
    // as well: the numeric id 7 is refused although there is nothing to merge.
    EXPECT_THROW(EventBook::newEventsForMerge(open, Json::array({1})), KivelError);
    EXPECT_THROW(EventBook::newEventsForMerge(events({Json{{"id", 7}}}), Json::array()), KivelError);
}

TEST(EventBookDocument, ImportAsNewBookNeverReplaces)
{
    StorageService s;
    Json first{{"id", "shared"}, {"meta", {{"name", "Mine"}}}, {"events", Json::array({ev("x", 10)})}};
    s.saveEventBook(first);
    const auto f = EventBook::parseExchange(R"({"id":"shared","name":"Theirs","events":null,"extra":1})");
    // asNewBook() only changes the Json, giving it a new id. The book reaches the disk with
    // updateEventBook(), which also stores an id it has not seen before.
    Json imported = EventBook::asNewBook(f.object);
    EXPECT_NE(imported["id"], "shared");
    s.updateEventBook(imported);
    const Json list = s.getEventBooks();
    ASSERT_EQ(list.size(), 2u);
    // The new id is not known beforehand, so the two books are told apart by whether their id is
    // "shared".
    for (const Json& b : list) {
        if (b["id"] == "shared") {
            EXPECT_EQ(b["meta"]["name"], "Mine");
            EXPECT_EQ(b["events"].size(), 1u);
        } else {
            // The expected value borrows the id from the book itself and fixes the rest: the flat
            // name has moved into meta, the extra key is gone, and null events have become an
            // empty list.
            EXPECT_EQ(b.dump(), Json({{"id", b["id"]}, {"meta", {{"name", "Theirs"}, {"author", ""}, {"author_link", ""}, {"desp", ""}}}, {"events", Json::array()}}).dump());
        }
    }
}

TEST(EventBookDocument, ExchangeFileName)
{
    // Blanks and slashes become underscores while dots stay, so "../../x" turns into ".._.._x",
    // one file name with no folder in it. A book without a name uses the default, treated the same
    // way. The number passed in comes last.
    EXPECT_EQ(EventBook::exchangeFileName(Json{{"meta", {{"name", "My Book/Part 2"}}}}, 1700000000000), "My_Book_Part_2_1700000000000.json");
    EXPECT_EQ(EventBook::exchangeFileName(Json{{"meta", Json::object()}}, 5), "Unnamed_Event_Book_5.json");
    EXPECT_EQ(EventBook::exchangeFileName(Json{{"meta", {{"name", "../../x"}}}}, 5), ".._.._x_5.json");
}

TEST(EventBookDocument, LabelsOfTypesAndOperators)
{
    EXPECT_EQ(EventBook::unlockTypes(), (QStringList{"none", "events", "status"}));
    EXPECT_EQ(EventBook::completeTypes(), (QStringList{"none", "status", "prompt"}));
    EXPECT_EQ(EventBook::operators().size(), 10);
    EXPECT_EQ(EventBook::unlockTypeLabel("events"), "Other events completed");
    // An unknown type has an empty label and raises no error.
    EXPECT_EQ(EventBook::unlockTypeLabel("keywords"), "");
    EXPECT_EQ(EventBook::completeTypeLabel("prompt"), "Prompt recognition");
    EXPECT_EQ(EventBook::operatorLabel("gte"), "Greater than or equal to");
    EXPECT_EQ(EventBook::operatorLabel("notcontains"), "Not contains");
    // "empty" and "notempty" test a value by itself; each other operator in the list needs
    // something to compare with.
    for (const QString& op : EventBook::operators())
        EXPECT_EQ(EventBook::operatorTakesValue(op), op != "empty" && op != "notempty") << op.toStdString();
}
