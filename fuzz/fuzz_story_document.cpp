// A story document as imported from a file or fetched: the object check, the import's shape
// check, the list entry made from it, and the reader opening that entry. The reader decodes
// lines lazily through a second parser; every line it gives must be the one the full parse
// gives, whether it opens the stored copy or the received bytes as they came.
#include "FuzzSupport.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/story/StoryDocument.h"
#include "core/story/StoryEngine.h"
#include "core/story/StoryStore.h"

#include <memory>
#include <string>

namespace {
void checkReader(const std::string& content)
{
    auto entry = std::make_shared<Json>(Json{{"id", "1"}, {"content", content}});
    StoryEngine engine(entry);
    const Json whole = JsonInput::tryParse(content);
    const Json& doc = engine.document();
    FUZZ_CHECK(doc.is_object());
    FUZZ_CHECK(doc.contains("last_read_index"));
    FUZZ_CHECK(engine.readIndex() >= 0 && engine.readIndex() <= engine.lineCount());
    if (!whole.is_object()) {
        FUZZ_CHECK(engine.lineCount() == 0 && engine.roles().empty());
        return;
    }
    const auto talks = whole.find("talks");
    const int count = talks != whole.end() && talks->is_array() ? int(talks->size()) : 0;
    FUZZ_CHECK(engine.lineCount() == count);
    for (auto it = whole.begin(); it != whole.end(); ++it)
        if (it.key() != "talks") FUZZ_CHECK(doc.contains(it.key()) && doc[it.key()] == it.value());
    for (int i = 0; i < count; ++i) {
        const Json& line = engine.talkAt(i);
        FUZZ_CHECK(line == (*talks)[size_t(i)]);
        // Keys may repeat; the lookup finds the first line holding one.
        const int first = StoryDocument::indexOfKey(*talks, StoryDocument::lineKey(line));
        FUZZ_CHECK(first >= 0 && first <= i);
        const Json role = engine.roleOfLine(line);
        FUZZ_CHECK(role.is_object());
    }
    // Decoding every line at once gives the same list.
    if (count > 0) {
        FUZZ_CHECK(engine.talks() == *talks);
        FUZZ_CHECK(engine.linesDecoded());
    }
    (void)engine.title();
    (void)engine.progressText();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    // Stored content is read by the reader however it got there.
    checkReader(bytes.toStdString());

    Json doc;
    try {
        doc = StoryStore::readDocument(bytes);
    } catch (const KivelError& e) {
        FUZZ_CHECK(!e.message().isEmpty());
        return 0;
    }
    FUZZ_CHECK(doc.is_object());
    try {
        StoryStore::checkImportable(doc);
    } catch (const KivelError& e) {
        FUZZ_CHECK(!e.message().isEmpty());
        return 0;
    }
    const QString requested = StoryDocument::requestedId(doc);
    const QString id = requested.isEmpty() ? QStringLiteral("1700000000000") : requested;
    const Json entry = StoryDocument::entryFor(id, doc);
    FUZZ_CHECK(entry["id"] == ss(id));
    for (const char* key : {"title", "author", "description", "content"}) FUZZ_CHECK(entry[key].is_string());
    // What is stored is the document as received.
    FUZZ_CHECK(JsonInput::tryParse(entry["content"].get<std::string>()) == doc);
    (void)StoryDocument::storyName(doc);
    (void)StoryDocument::isReadable(doc);
    checkReader(entry["content"].get<std::string>());
    return 0;
}
