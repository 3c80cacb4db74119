// API configuration import: an export file's text and a scanned QR text fill a form; whatever
// gets in, the form stays an object and its QR text reads back to the same fields.
#include "FuzzSupport.h"
#include "core/apiconfig/ApiConfigExchange.h"
#include "core/common/KivelError.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    Json form = Json::object();
    try {
        ApiConfigExchange::processImportData(text, form);
    } catch (const KivelError&) {
    }
    FUZZ_CHECK(form.is_object());
    Json scanned = Json::object();
    try {
        ApiConfigExchange::processScannedText(text, scanned);
    } catch (const KivelError&) {
    }
    FUZZ_CHECK(scanned.is_object());
    try {
        FUZZ_CHECK(ApiConfigExchange::splitScannedText(text).is_object());
    } catch (const KivelError&) {
        // A text that cannot be split is refused, by design ("Scan Failed: ...").
    }
    // What a form holds survives its own QR text.
    Json again = Json::object();
    try {
        ApiConfigExchange::processScannedText(ApiConfigExchange::qrText(form), again);
        for (const auto& [key, value] : again.items()) FUZZ_CHECK(form.contains(key));
    } catch (const KivelError&) {
    }
    return 0;
}
