// Event book exchange files: decoding, the merge into a book already there, and the import as
// a new book. The files come from other users.
#include "FuzzSupport.h"
#include "core/common/KivelError.h"
#include "core/world/EventBook.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EventBook::ExchangeFile file;
    try {
        file = EventBook::parseExchange(fuzzBytes(data, size));
    } catch (const KivelError&) {
        return 0;
    }
    FUZZ_CHECK(file.object.is_object());
    FUZZ_CHECK(file.events.is_array());
    static const Json existing = Json::array({Json{{"id", "e1"}, {"name", "Known"}}});
    try {
        const Json added = EventBook::newEventsForMerge(existing, file.events);
        FUZZ_CHECK(added.is_array() && added.size() <= file.events.size());
        for (const Json& e : added) {
            FUZZ_CHECK(e.is_object() && e.contains("id") && e["id"].is_string() && e["id"] != "e1");
            FUZZ_CHECK(e.contains("completeType"));
        }
    } catch (const KivelError&) {
    }
    const Json book = EventBook::asNewBook(file.object);
    FUZZ_CHECK(book.is_object());
    EventBook::exchangeFileName(book, 1700000000000);
    return 0;
}
