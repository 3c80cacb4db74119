// Server-sent-event lines: however the bytes are cut into reads, the same lines come out.
#include "FuzzSupport.h"
#include "core/ai/SseLineSplitter.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const unsigned step = 1 + data[0] % 13; // the size of the reads
    const QByteArray body = fuzzBytes(data + 1, size - 1);

    SseLineSplitter whole;
    QStringList expected = whole.feed(body);
    expected += whole.finish();

    SseLineSplitter pieces;
    QStringList got;
    for (qsizetype at = 0; at < body.size(); at += step) got += pieces.feed(body.mid(at, step));
    got += pieces.finish();
    FUZZ_CHECK(got == expected);
    for (const QString& line : got) FUZZ_CHECK(!line.contains(QLatin1Char('\n')));
    return 0;
}
