// Photo search answers: the status and the body as the client reads them into a page, and the
// picture address a moment takes from one of its results.
#include "FuzzSupport.h"
#include "core/moments/UnsplashClient.h"

namespace {
const int kStatuses[] = {200, 200, 200, 200, 0, 204, 301, 401, 403, 429, 500, 503};
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int status = kStatuses[data[0] % std::size(kStatuses)];
    const bool cut = data[0] & 0x80; // no whole answer came
    const QByteArray body = fuzzBytes(data + 1, size - 1);
    // The reader's cause names the address it asked, query and all; the body stands in for
    // whatever else it says.
    const QString failure = cut ? QStringLiteral("Error transferring https://api.unsplash.com/search/photos?page=1&query=")
                                      + fuzzText(data + 1, std::min<size_t>(size - 1, 64)) + QStringLiteral(" - the connection closed")
                                : QString();
    const PhotoSearchPage page = UnsplashClient::readAnswer(status, body, failure);
    const bool accepted = status >= 200 && status <= 299;
    FUZZ_CHECK(page.status == (cut && (status == 0 || accepted) ? 0 : status));
    FUZZ_CHECK(!page.error.contains(QLatin1Char('?')));
    FUZZ_CHECK(page.results.is_array());
    FUZZ_CHECK(page.total >= 0 && page.totalPages >= 0);
    if (!page.ok) {
        FUZZ_CHECK(page.results.empty() && page.total == 0 && page.totalPages == 0);
        FUZZ_CHECK(!page.error.isEmpty() || (status > 200 && status < 300));
        return 0;
    }
    FUZZ_CHECK(status == 200 && page.error.isEmpty());
    for (const Json& photo : page.results) {
        const auto url = UnsplashClient::regularUrlOf(photo);
        if (url) FUZZ_CHECK(!url->isEmpty());
    }
    return 0;
}
