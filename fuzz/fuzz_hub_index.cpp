// A hub's `cards.json` as the discovery loader reads it, and a single card record: every card
// or none, each with its addresses under the hub, the detail map and the tab filter.
#include "FuzzSupport.h"
#include "core/common/KivelError.h"
#include "core/discovery/CharacterCard.h"
#include "core/discovery/DiscoveryLoader.h"

#include <exception>

namespace {
const QString kBase = QStringLiteral("http://hub.example/cards");

void checkCard(const CharacterCard& c, const Json& record)
{
    FUZZ_CHECK(c.url == kBase);
    FUZZ_CHECK(ss(c.id) == record["id"].get<std::string>());
    FUZZ_CHECK(ss(c.name) == record["name"].get<std::string>());
    const QString image = c.imageUrl();
    FUZZ_CHECK(isAbsoluteHubPath(c.filePath) ? image == c.filePath : image == kBase + QLatin1Char('/') + c.filePath);
    FUZZ_CHECK(c.coverPath.isEmpty() == c.coverUrl().isEmpty());
    const Json detail = c.detailRecord();
    for (const char* key : {"stories", "eventBooks", "knowledgeBases", "promptInjections"}) {
        const auto in = record.find(key);
        if (in == record.end() || in->is_null()) {
            FUZZ_CHECK(detail[key].is_null());
            continue;
        }
        // Every resource is kept, in order; a relative path is moved under the hub, nothing else changes.
        FUZZ_CHECK(detail[key].is_array() && detail[key].size() == in->size());
        for (size_t i = 0; i < in->size(); ++i) {
            const Json& was = (*in)[i];
            const Json& now = detail[key][i];
            FUZZ_CHECK(now.size() == was.size());
            const auto path = was.find("path");
            if (path == was.end() || !path->is_string() || isAbsoluteHubPath(qs(path->get<std::string>()))) {
                FUZZ_CHECK(now == was);
            } else {
                FUZZ_CHECK(now["path"] == ss(kBase + QLatin1Char('/') + qs(path->get<std::string>())));
            }
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json document;
    try {
        document = readHubIndex(fuzzBytes(data, size));
    } catch (const KivelError& e) {
        FUZZ_CHECK(!e.message().isEmpty());
        return 0;
    } catch (const Json::exception&) {
        return 0; // not JSON, or a number past the range of doubles
    }
    FUZZ_CHECK(document.is_object());

    // The document read as one card record, as the loader reads each element of `cards`.
    try {
        checkCard(CharacterCard::fromJson(document, kBase), document);
    } catch (const KivelError& e) {
        FUZZ_CHECK(!e.message().isEmpty());
    }

    std::vector<CharacterCard> cards;
    try {
        cards = parseHubCardsIndex(document, kBase);
    } catch (const KivelError& e) {
        FUZZ_CHECK(!e.message().isEmpty());
        return 0;
    }
    FUZZ_CHECK(cards.size() == document["cards"].size());
    for (size_t i = 0; i < cards.size(); ++i) checkCard(cards[i], document["cards"][i]);

    const QString search = cards.empty() ? QString() : cards.front().name.left(3);
    for (int tab = 0; tab < 4; ++tab) {
        const auto shown = DiscoveryLoader::filtered(cards, tab, search);
        FUZZ_CHECK(shown.size() <= cards.size());
        if (tab == 0 && search.trimmed().isEmpty()) FUZZ_CHECK(shown.size() == cards.size());
    }
    return 0;
}
