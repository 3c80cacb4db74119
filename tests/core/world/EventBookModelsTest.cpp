/*
 * Tests how the two event book models change books in memory and on disk. The editor model works
 * on one book: load() reads it, events() hands out the live list, and save() or an action such as
 * deleteEvent() writes it back. The library model creates, edits, imports and deletes whole books.
 * Results are mostly read straight from the books folder, so a change that stayed in memory would
 * show. A write that cannot succeed has to raise KivelError and leave the list and the selection
 * in step with what is stored.
 */
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/world/EventBookEditorModel.h"
#include "core/world/EventBookLibraryModel.h"
#include "support/TestEnvironment.h"
#include "WorldTestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
QString books() { return eventBooksDir(); }

// An event from here has no completeType, so exporting or merging it has something to fill in.
Json ev(const char* id, int number, const char* title, const char* desp = "")
{
    return Json{{"id", id}, {"number", number}, {"title", title}, {"desp", desp}};
}

// Reads the file itself and not the model's list, so an edit that was never saved is not seen
// here.
Json storedBook(const QString& id) { return StoreFiles::readJson(books() + "/" + id + ".json"); }

// Joins the ids found at the given rows into one string. With ids of one letter the result spells
// the order: rows {1, 0} of events a, b give "ba". Each row has to lie within the list.
std::string order(const Json& events, const std::vector<int>& rows)
{
    std::string s;
    for (int r : rows) s += events[size_t(r)]["id"].get<std::string>();
    return s;
}

// Puts a folder where a book's file is: writing or deleting that file then fails, also for
// root, who ignores permissions.
void blockFile(const QString& id)
{
    // The file has to go first, as no folder can be made under a name that a file holds. The inner
    // folder keeps the new one from being empty, so a plain folder removal fails too. A failed
    // ASSERT leaves only this helper, not the test that called it.
    QFile::remove(books() + "/" + id + ".json");
    ASSERT_TRUE(QDir().mkpath(books() + "/" + id + ".json/inner"));
}
}

TEST(EventBookEditorModel, NewBookIsWrittenByTheFirstSave)
{
    StorageService s;
    EventBookEditorModel m(s, "fresh");
    // Loading an id without a file is no error: the model shows a book with the default name, and
    // nothing is on disk until save().
    m.load();
    EXPECT_EQ(m.title(), "Event Management - Unnamed Event Book");
    EXPECT_TRUE(m.loadError().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(books() + "/fresh.json"));
    // events() gives access to the model's own list, so the push changes the open book at once,
    // but the file appears only with save().
    m.events().push_back(ev("e1", 10, "First"));
    m.save();
    EXPECT_EQ(storedBook("fresh")["events"].size(), 1u);
    EXPECT_EQ(storedBook("fresh")["meta"]["name"], "Unnamed Event Book");
}

TEST(EventBookEditorModel, UnreadableBookCannotBeSavedOver)
{
    // A book whose events are no list is read, but cannot be shown: the editor refuses to save.
    for (const QByteArray& content : {QByteArray(R"({"id":"bad","events":{"e":{"title":"kept"}}})"),
                                      QByteArray(R"({"id":"bad","meta":{"name":"N"},"events":"every one"})")}) {
        SCOPED_TRACE(content.toStdString());
        putFile(books() + "/bad.json", content);
        StorageService s;
        EventBookEditorModel m(s, "bad");
        m.load();
        EXPECT_TRUE(m.loadError().startsWith("The event book cannot be read: ")) << m.loadError().toStdString();
        // The list can still be changed in memory after a failed load, so the refusal has to come
        // from save() and clearEvents() themselves.
        m.events().push_back(ev("e", 10, "x"));
        EXPECT_THROW(m.save(), KivelError);
        EXPECT_THROW(m.clearEvents(), KivelError);
        QFile f(books() + "/bad.json");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Compares bytes, not parsed JSON: a file rewritten with equal content but other spacing
        // or key order would fail here.
        EXPECT_EQ(f.readAll(), content) << "the file the user may still repair stays as it was";
    }
    // A file that holds no book at all is set aside as the editor opens it: kept whole, and the
    // book written anew beside it.
    for (const QByteArray& content : {QByteArray("{broken"), QByteArray("[1,2]")}) {
        SCOPED_TRACE(content.toStdString());
        // Both passes use the same folder. Without this the file set aside in the first pass would
        // still be there in the second, and the count below would be 2.
        for (const QString& old : QDir(books()).entryList({"bad.json.unreadable-*"})) QFile::remove(books() + "/" + old);
        putFile(books() + "/bad.json", content);
        StorageService s;
        EventBookEditorModel m(s, "bad");
        m.load();
        EXPECT_TRUE(m.loadError().isEmpty()) << m.loadError().toStdString();
        const QStringList kept = QDir(books()).entryList({"bad.json.unreadable-*"});
        // Asserted, not just expected, because kept[0] is used below and needs an entry.
        ASSERT_EQ(kept.size(), 1);
        m.events().push_back(ev("e", 10, "x"));
        m.save();
        QFile aside(books() + "/" + kept[0]);
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), content) << "kept as it was";
        // Two files now lie in the folder, the new bad.json and the one set aside, but only the
        // first is listed as a book.
        EXPECT_EQ(s.getEventBooks().size(), 1u);
    }
}

TEST(EventBookLibraryModel, EditingABookWhoseEventsAreNoListIsRefused)
{
    const QByteArray content(R"({"id":"odd","meta":{"name":"Odd"},"events":{"e":{"title":"kept"}}})");
    putFile(books() + "/odd.json", content);
    StorageService s;
    EventBookLibraryModel m(s);
    m.load();
    // The library still lists a book whose events are an object; only changing it is refused, and
    // the file must then keep its bytes.
    ASSERT_EQ(m.books().size(), 1u);
    EXPECT_THROW(m.editBook(m.books()[0], {"Renamed", "", "", ""}), KivelError);
    QFile f(books() + "/odd.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content);
}

TEST(EventBookEditorModel, ShownEventsSortAndSearch)
{
    StorageService s;
    // Stored out of order on purpose: the numbers run 30, 10, 20, 5, so ascending order gives w,
    // y, z, x.
    Json book{{"id", "b"}, {"meta", {{"name", "B"}}},
              {"events", Json::array({ev("x", 30, "Thirty", "desc 10"), ev("y", 10, "Ten"), ev("z", 20, "Twenty"), ev("w", 5, "Five")})}};
    s.saveEventBook(book);
    EventBookEditorModel m(s, "b");
    m.load();
    struct Case {
        const char* query;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"", "wyzx"},
        {"  ", "wyzx"},       // blanks only: every event
        {"TEN", "y"},         // trimmed, case ignored
        {" twenty ", "z"},
        {"10", "x"},          // the number is not searched, the description is
        {"nothing", ""},
    };
    // shownEvents() returns rows of the list that events() hands out, so the two only make sense
    // together: a row kept from before a sort may point at another event.
    for (const Case& c : cases) EXPECT_EQ(order(m.events(), m.shownEvents(c.query)), c.shown) << c.query;
    m.shownEvents("");
    m.save();
    EXPECT_EQ(order(storedBook("b")["events"], {0, 1, 2, 3}), "wyzx") << "the shown order is the stored order after a save";
}

TEST(EventBookEditorModel, DeletionsAndClear)
{
    StorageService s;
    Json book{{"id", "b"}, {"events", Json::array({ev("a", 10, "A"), ev("b", 20, "B"), ev("c", 30, "C")})}};
    s.saveEventBook(book);
    EventBookEditorModel m(s, "b");
    m.load();
    EXPECT_TRUE(m.offersBulkActions());
    // Deleting writes the book by itself; no save() is needed before the file is read back.
    m.deleteEvent("b");
    EXPECT_EQ(storedBook("b")["events"].size(), 2u);
    m.marks().toggleMultiSelectMode();
    // Each call flips the mark: a goes on, c goes on, off and on again, which leaves two ids
    // selected. Had the third call on c been ignored, only a would remain.
    m.marks().toggleSelection("a");
    m.marks().toggleSelection("c");
    m.marks().toggleSelection("c");
    m.marks().toggleSelection("c");
    EXPECT_EQ(m.marks().selected.size(), 2);
    // A deletion that succeeds also ends selection mode and empties the selection. With no event
    // left, the bulk actions are no longer offered.
    m.deleteSelectedEvents();
    EXPECT_TRUE(storedBook("b")["events"].empty());
    EXPECT_FALSE(m.marks().multiSelect);
    EXPECT_TRUE(m.marks().selected.isEmpty());
    EXPECT_FALSE(m.offersBulkActions());

    // Puts an event back on disk first, so that clearEvents() has something to remove.
    m.events().push_back(ev("d", 10, "D"));
    m.save();
    m.clearEvents();
    EXPECT_TRUE(storedBook("b")["events"].empty());
}

TEST(EventBookEditorModel, FailedWritesKeepTheStoredBookAndTheList)
{
    StorageService s;
    Json book{{"id", "b"}, {"events", Json::array({ev("a", 10, "A"), ev("b", 20, "B")})}};
    s.saveEventBook(book);
    EventBookEditorModel m(s, "b");
    m.load();
    m.marks().toggleMultiSelectMode();
    m.marks().toggleSelection("a");
    // Blocked only after load(), so the model holds both events while no further write of the book
    // can succeed.
    blockFile("b");
    {
        struct Action {
            const char* name;
            std::function<void()> run;
        };
        // The actions run one after another on the same model. An action that failed to restore
        // the list would upset its own check and those after it. The merge brings an unknown id,
        // n, so it really has an event to add.
        const std::vector<Action> actions = {
            {"delete one", [&] { m.deleteEvent("a"); }},
            {"delete selected", [&] { m.deleteSelectedEvents(); }},
            {"clear", [&] { m.clearEvents(); }},
            {"merge", [&] { m.mergeEvents(Json::array({ev("n", 1, "N")})); }},
        };
        for (const Action& a : actions) {
            try {
                a.run();
                // ADD_FAILURE records the problem and goes on, whereas FAIL would end the test
                // before the remaining actions ran.
                ADD_FAILURE() << a.name << " reported success";
            } catch (const KivelError& e) {
                // Deleting an event means rewriting its book, so deletions fail with the message
                // for saving, not the one for deleting a book.
                EXPECT_TRUE(e.message().startsWith("Save event book failed: ")) << a.name;
            }
            EXPECT_EQ(m.events().size(), 2u) << a.name << ": the list shows what is stored";
        }
        EXPECT_TRUE(m.marks().multiSelect) << "a failed deletion of the selection stays in selection mode";
        EXPECT_EQ(m.marks().selected, QStringList{"a"});
    }
    // QDir::Files leaves out the folder that stands in for b.json, so the list is empty unless a
    // failed write left a file of its own behind.
    EXPECT_EQ(QDir(books()).entryList(QDir::Files), QStringList()) << "nothing was written beside the book";
}

TEST(EventBookEditorModel, ExportAndMerge)
{
    StorageService s;
    // The name holds a blank and a slash, and both become underscores in the file name. Event a is
    // written without completeType, which the export has to add.
    Json book{{"id", "b"}, {"meta", {{"name", "My Book/2"}}},
              {"events", Json::array({Json{{"id", "a"}, {"number", 10}, {"title", "A"}}, ev("b", 20, "B")})}};
    s.saveEventBook(book);
    EventBookEditorModel m(s, "b");
    m.load();
    const QString path = m.exportBook(testRootDir() + "/tmp", 1700000000000);
    EXPECT_TRUE(path.endsWith("/My_Book_2_1700000000000.json")) << path.toStdString();
    const auto file = EventBook::parseExchange(StoreFiles::readFile(path));
    EXPECT_EQ(file.object["id"], "b");
    EXPECT_EQ(file.events[0]["completeType"], "prompt");
    EXPECT_EQ(file.events[0]["compeletCondition"], ss(EventBook::defaultCompletionText()));
    EXPECT_FALSE(storedBook("b")["events"][0].contains("completeType")) << "exporting stores nothing";
    EXPECT_TRUE(m.events()[0].contains("completeType")) << "the open book keeps the additions for the next save";

    // The id a is already in the book, so its entry is skipped and the stored a stays; only n is
    // added and counted. The merge writes the book itself. With no new id, as in the last call,
    // the count is 0.
    EXPECT_EQ(m.mergeEvents(Json::array({ev("a", 99, "dup"), ev("n", 10, "New")})), 1);
    const Json stored = storedBook("b")["events"];
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2]["id"], "n");
    EXPECT_EQ(stored[2]["number"], 10) << "merged numbers are not tested";
    EXPECT_EQ(m.mergeEvents(Json::array({ev("a", 1, "again")})), 0);
}

TEST(EventBookLibraryModel, MetaFormChecks)
{
    struct Case {
        const char* name;
        const char* link;
        const char* warning; // "" when accepted
    };
    // The name is tested for being empty without trimming, so three blanks pass. The link may be
    // empty; otherwise it needs one of three schemes, in upper or lower case.
    const std::vector<Case> cases = {
        {"Book", "", ""},
        {"   ", "", ""},
        {"", "", "Event book name cannot be empty"},
        {"Book", "https://a.example", ""},
        {"Book", "HTTP://A.EXAMPLE", ""},
        {"Book", "MailTo:me@example.com", ""},
        {"Book", "a.example", "Author link must start with http://, https:// or mailto:"},
        {"Book", "javascript:alert(1)", "Author link must start with http://, https:// or mailto:"},
        {"Book", "ftp://x", "Author link must start with http://, https:// or mailto:"},
    };
    for (const Case& c : cases) {
        // The fields are name, author, link and description, in that order.
        EventBookMetaForm f{c.name, "", c.link, ""};
        try {
            f.check();
            // Reached only when check() accepts the form, so a case that expects a warning fails
            // here. In the catch branch the reverse holds: a message never equals the "" of an
            // accepted case.
            EXPECT_STREQ(c.warning, "") << c.name << "/" << c.link;
        } catch (const KivelError& e) {
            EXPECT_EQ(e.message(), c.warning) << c.name << "/" << c.link;
        }
    }
}

TEST(EventBookLibraryModel, LinksOpenWithTheirSchemeInAnyCase)
{
    struct Case {
        const char* stored;
        const char* opened;
    };
    const std::vector<Case> cases = {
        {"https://a.example", "https://a.example"},
        {"HTTPS://A.example", "HTTPS://A.example"},
        {"Mailto:x@y.z", "Mailto:x@y.z"},
        {"a.example/me", "https://a.example/me"},
        {"javascript:alert(1)", "https://javascript:alert(1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(EventBookLibraryModel::linkToOpen(c.stored), c.opened) << c.stored;
}

TEST(EventBookLibraryModel, CreateEditFilterDelete)
{
    StorageService s;
    EventBookLibraryModel m(s);
    m.load();
    EXPECT_TRUE(m.books().empty());
    const Json a = m.createBook({"Dragon Quest", "Ann", "https://ann.example", "A long road"});
    EXPECT_TRUE(EventBook::isUuid(qs(a["id"].get<std::string>())));
    m.createBook({"Sea", "", "", "dragons below"});
    m.createBook({"Sky", "Bob", "", ""});
    ASSERT_EQ(m.books().size(), 3u);
    EXPECT_EQ(m.filtered("").size(), 3u);
    EXPECT_EQ(m.filtered("  DRAGON ").size(), 2u) << "name or description, trimmed, any case";
    // Bob is the author of Sky and appears in no name or description, so the author is searched as
    // well.
    EXPECT_EQ(m.filtered("bob").size(), 1u);
    EXPECT_EQ(m.filtered("   ").size(), 3u);

    Json stored = storedBook(qs(a["id"].get<std::string>()));
    // editBook() builds meta from the four form fields alone, so this key is lost. The events come
    // from the book passed in: the file had none until now, and the edited one holds e.
    stored["meta"]["extra"] = "dropped";
    stored["events"] = Json::array({ev("e", 10, "E")});
    m.editBook(stored, {"Dragon Quest II", "Ann", "", ""});
    const Json edited = storedBook(qs(a["id"].get<std::string>()));
    EXPECT_EQ(edited["meta"], (Json{{"name", "Dragon Quest II"}, {"author", "Ann"}, {"author_link", ""}, {"desp", ""}}));
    EXPECT_EQ(edited["events"].size(), 1u);
    EXPECT_THROW(m.editBook(stored, {"", "", "", ""}), KivelError);

    m.marks().toggleMultiSelectMode();
    // filtered() returns rows of books(), which are turned into ids here because the selection is
    // kept by id. "sea" and "bob" find one book each, so one of the three is left after the
    // deletion.
    for (const char* q : {"sea", "bob"})
        for (int r : m.filtered(q)) m.marks().toggleSelection(jsonString(m.books()[size_t(r)], "id"));
    EXPECT_EQ(m.marks().selected.size(), 2);
    m.deleteSelectedBooks();
    EXPECT_EQ(m.books().size(), 1u);
    EXPECT_FALSE(m.marks().multiSelect);
    m.clearBooks();
    EXPECT_TRUE(m.books().empty());
    // Clearing removes the books but leaves their folder in place.
    EXPECT_TRUE(QFileInfo(books()).isDir());
}

TEST(EventBookLibraryModel, ImportAsNewBook)
{
    StorageService s;
    EventBookLibraryModel m(s);
    Json mine{{"id", "same"}, {"meta", {{"name", "Mine"}}}};
    s.saveEventBook(mine);
    m.load();
    const auto file = EventBook::parseExchange(R"({"id":"same","name":"Flat","events":[{"id":"e","title":"kept as is"}]})");
    EXPECT_EQ(file.sourceName, "Flat");
    // The file carries the id of a book already stored. Each import takes a new id, so two imports
    // and the old book make three, and "same" keeps its name.
    const Json created = m.importAsNewBook(file);
    m.importAsNewBook(file);
    ASSERT_EQ(m.books().size(), 3u) << "the same file twice gives two books";
    const Json stored = storedBook(qs(created["id"].get<std::string>()));
    EXPECT_EQ(stored["meta"]["name"], "Flat");
    // Importing a whole book copies its events untouched, unlike a merge, which adds a missing
    // completeType.
    EXPECT_EQ(stored["events"][0].dump(), R"({"id":"e","title":"kept as is"})");
    EXPECT_EQ(storedBook("same")["meta"]["name"], "Mine");

    // Comes last because it changes the default texts from here on. The imported book has no name,
    // so it gets the default one in the language set at that moment.
    UiLanguage::setChinese(true);
    const Json unnamed = m.importAsNewBook(EventBook::parseExchange(R"({"events":null})"));
    EXPECT_EQ(storedBook(qs(unnamed["id"].get<std::string>()))["meta"]["name"], "未命名事件书");
}

TEST(EventBookLibraryModel, FailedDeletionsAreReported)
{
    StorageService s;
    EventBookLibraryModel m(s);
    const QString a = jsonString(m.createBook({"A", "", "", ""}), "id");
    const QString b = jsonString(m.createBook({"B", "", "", ""}), "id");
    m.marks().toggleMultiSelectMode();
    m.marks().toggleSelection(a);
    m.marks().toggleSelection(b);
    // Book a can be deleted and b cannot. The error does not bring a back, and a leaves the
    // selection, so a second try would concern b alone.
    blockFile(b);
    EXPECT_THROW(m.deleteSelectedBooks(), KivelError);
    EXPECT_EQ(m.marks().selected, QStringList{b}) << "the book that could not go stays selected";
    EXPECT_TRUE(m.marks().multiSelect);
    EXPECT_FALSE(QFileInfo::exists(books() + "/" + a + ".json"));
    try {
        m.deleteBook(b);
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("Delete event book failed: ")) << e.message().toStdString();
    }
}
