// LivePage files from other users, and the values a page hands back to the bridge.
#include "FuzzSupport.h"
#include "core/common/KivelError.h"
#include "core/livepage/LivePageBridge.h"
#include "core/livepage/LivePageFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    try {
        const auto parsed = LivePageFile::parseImport(text);
        if (const auto* values = std::get_if<LivePageFile::Values>(&parsed)) {
            FUZZ_CHECK(!values->name.isNull() && !values->slug.isNull() && !values->htmlCode.isNull());
        }
    } catch (const KivelError&) {
    }
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    if (json.is_object()) {
        const Json parsed = LivePageBridge::parseNumericValues(json);
        FUZZ_CHECK(parsed.is_object() && parsed.size() == json.size());
    }
    if (!json.is_discarded()) LivePageFile::normaliseData(json);
    return 0;
}
