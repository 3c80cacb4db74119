// Replies off the wire as the stream reader takes them: status line, headers, each framing of
// the body, caps. The same bytes fed whole and cut where the input says must read the same.
#include "FuzzSupport.h"
#include "core/ai/HttpResponseParser.h"

#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

namespace {
struct Outcome {
    HttpResponseParser::State state;
    int status;
    QByteArray body;
    QString error;
    qsizetype headers;
};

Outcome read(const QByteArray& wire, bool head, bool close, HttpResponseLimits limits, const QByteArray& cuts)
{
    HttpResponseParser p(limits);
    p.setHeadRequest(head);
    QByteArray body;
    qsizetype at = 0;
    for (qsizetype i = 0; at < wire.size(); ++i) {
        const qsizetype step = cuts.isEmpty() ? wire.size() : 1 + static_cast<unsigned char>(cuts[i % cuts.size()]) % 17;
        p.feed(wire.constData() + at, std::min(step, wire.size() - at));
        at += step;
        body += p.takeBody();
    }
    if (close) p.finish();
    body += p.takeBody();
    FUZZ_CHECK(p.state() != HttpResponseParser::State::Failed || !p.error().isEmpty());
    FUZZ_CHECK(body.size() <= limits.maxBodyBytes);
    return {p.state(), p.status(), body, p.error(), p.headers().size()};
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const bool head = data[0] & 1;
    const bool close = data[0] & 2;
    HttpResponseLimits limits;
    if (data[0] & 4) limits = {256, 1024};
    const size_t cutBytes = data[1] % 8;
    if (size < 2 + cutBytes) return 0;
    const QByteArray cuts(reinterpret_cast<const char*>(data + 2), qsizetype(cutBytes));
    const QByteArray wire(reinterpret_cast<const char*>(data + 2 + cutBytes), qsizetype(size - 2 - cutBytes));
    const Outcome whole = read(wire, head, close, limits, QByteArray());
    const Outcome split = read(wire, head, close, limits, cuts.isEmpty() ? QByteArray("\x00", 1) : cuts);
    FUZZ_CHECK(whole.state == split.state);
    FUZZ_CHECK(whole.status == split.status);
    FUZZ_CHECK(whole.body == split.body);
    FUZZ_CHECK(whole.headers == split.headers);
    return 0;
}
