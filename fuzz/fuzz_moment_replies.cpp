// Moment generation replies: the model's text, fenced or not, read as a list of posts. A list
// of posts written out again, plain or in a fence, reads back to the same posts.
#include "FuzzSupport.h"
#include "core/moments/MomentsGenerationService.h"

namespace {
using Posts = std::vector<MomentsGenerationService::Post>;

bool samePosts(const Posts& a, const Posts& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].content != b[i].content || a[i].searchKeywords != b[i].searchKeywords) return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto posts = MomentsGenerationService::parseReply(fuzzText(data, size));
    if (!posts) return 0;
    Json list = Json::array();
    bool fenceInside = false;
    for (const auto& p : *posts) {
        list.push_back(Json{{"content", ss(p.content)}, {"search_keywords", ss(p.searchKeywords)}});
        fenceInside = fenceInside || p.content.contains(QLatin1String("```")) || p.searchKeywords.contains(QLatin1String("```"));
    }
    // A fence inside a post's text is read as the end of the reply's fence; nothing to compare then.
    if (fenceInside) return 0;
    const QString plain = qs(list.dump());
    for (const QString& reply : {plain, QStringLiteral("```json\n") + plain + QStringLiteral("\n```"),
                                 QStringLiteral(" ```\n") + plain + QStringLiteral("```\n")}) {
        const auto again = MomentsGenerationService::parseReply(reply);
        FUZZ_CHECK(again && samePosts(*again, *posts));
    }
    return 0;
}
