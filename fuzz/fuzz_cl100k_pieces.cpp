// The hand-written cl100k splitter against the encoding's own pattern, on any UTF-16 text:
// both must cut exactly the same pieces, and the token count must not depend on the splitter.
#include "FuzzSupport.h"
#include "core/ai/BpeEncoder.h"
#include "core/common/AppPaths.h"

#include <cstdio>
#include <memory>

namespace {
std::unique_ptr<BpeEncoder> g_encoder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    g_encoder = BpeEncoder::fromFile(AppPaths::asset(QStringLiteral("cl100k_base.json")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzUtf16(data, size);
    const auto byPattern = g_encoder->pieces(text, BpeEncoder::Splitter::Pattern);
    const auto byHand = g_encoder->pieces(text, BpeEncoder::Splitter::HandWritten);
    FUZZ_CHECK(byPattern == byHand);
    qsizetype at = 0;
    for (auto [a, b] : byHand) {
        FUZZ_CHECK(a == at && b > a);
        at = b;
    }
    FUZZ_CHECK(at == text.size());
    FUZZ_CHECK(g_encoder->countOrdinary(text) == qsizetype(g_encoder->encodeOrdinary(text).size()));
    return 0;
}
