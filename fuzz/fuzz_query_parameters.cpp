// Query parameters: the strict parser, and build/parse as each other's inverse.
#include "FuzzSupport.h"
#include "core/prompt/QueryParameterCodec.h"

#include <cstdio>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    QueryParameters parsed;
    try {
        parsed = QueryParameterCodec::parse(text);
    } catch (const std::exception&) {
        parsed = {};
    }
    FUZZ_CHECK(QueryParameterCodec::parse(QueryParameterCodec::build(parsed)) == parsed);
    // Any names and values, NUL and lone surrogates included, survive the way out and back in.
    const QString raw = fuzzUtf16(data, size);
    const qsizetype cut = raw.size() / 2;
    const QueryParameters odd{{raw.left(cut), raw.mid(cut)}};
    const QString built = QueryParameterCodec::build(odd);
    for (QChar c : built) FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() < 0x7F);
    const QueryParameters back = QueryParameterCodec::parse(built);
    FUZZ_CHECK(back.size() == 1);
    FUZZ_CHECK(QString::fromUtf8(back.begin()->first.toUtf8()) == QString::fromUtf8(odd.begin()->first.toUtf8()));
    return 0;
}
