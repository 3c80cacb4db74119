// A reply's text as the chat screen and the engine take it apart: think and details blocks,
// LivePage tags, the status bar, the JSON values a model wrote into free text, and the cut
// points of a long Markdown body. Replies are the model's, so every byte is outside input.
#include "FuzzSupport.h"
#include "core/chat/JsonExtractor.h"
#include "core/chat/StatusBarExtractor.h"
#include "core/chatview/MarkdownBody.h"
#include "core/chatview/MessageTextParts.h"
#include "core/livepage/LivePageExtractor.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);

    for (const MessagePiece& piece : MessageTextParts::split(text)) {
        if (piece.kind == MessagePiece::Kind::livePage) FUZZ_CHECK(piece.data.is_object());
    }
    for (const DetailsBlock& block : MessageTextParts::parseDetails(text)) {
        FUZZ_CHECK(block.start >= 0 && block.start < block.end && block.end <= text.size());
    }
    const ThinkSplit think = MessageTextParts::splitThink(text);
    if (!think.found) FUZZ_CHECK(!think.thinking);
    MessageTextParts::repairDetails(text);
    MessageTextParts::replaceCitations(text);
    MessageTextParts::markdownSource(text);

    for (const LivePageTag& tag : LivePageExtractor::extractFromContent(text)) {
        FUZZ_CHECK(tag.data.is_object());
        FUZZ_CHECK(tag.startIndex >= 0 && tag.startIndex < tag.endIndex && tag.endIndex <= text.size());
    }
    for (const ContentSegment& segment : LivePageExtractor::splitContentWithLivePages(text)) {
        if (segment.isLivePage()) FUZZ_CHECK(segment.data.is_object());
    }
    const QString withoutPages = LivePageExtractor::removeLivePageTags(text);
    FUZZ_CHECK(withoutPages.size() <= text.size());

    FUZZ_CHECK(StatusBarExtractor::extractFromContent(text).is_object());
    FUZZ_CHECK(StatusBarExtractor::removeStatusBarTags(text).size() <= text.size());

    const Json values = JsonExtractor::extractJson(text);
    FUZZ_CHECK(values.is_array());
    for (const Json& v : values) FUZZ_CHECK(v.is_object() || v.is_array());
    const Json first = JsonExtractor::extractFirstJson(text);
    FUZZ_CHECK(values.empty() ? first.is_null() : first == values.front());

    const QList<int> cuts = MarkdownBody::cutPoints(text);
    int last = 0;
    for (int cut : cuts) {
        FUZZ_CHECK(cut >= last && cut <= text.size());
        last = cut;
    }
    return 0;
}
