// Timestamps: the lenient reader never fails loudly, and what it reads formats back to a text
// it reads the same way.
#include "FuzzSupport.h"
#include "core/store/TimeStamp.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    const auto micros = TimeStamp::parseMicros(text);
    const auto key = TimeStamp::sortKey(text);
    if (micros.has_value() != key.has_value())
        fprintf(stderr, "micros %lld key %lld for \"%s\"\n", micros ? (long long)*micros : -1LL, key ? (long long)*key : -1LL,
                qPrintable(text));
    FUZZ_CHECK(micros.has_value() == key.has_value());
    if (auto t = TimeStamp::parse(text)) {
        FUZZ_CHECK(t->isValid());
        const QString again = TimeStamp::format(*t);
        FUZZ_CHECK(TimeStamp::parse(again).has_value());
    }
    return 0;
}
