// MCP server settings pasted from elsewhere ("mcpServers" wrapped or bare): the form it fills
// and the checks run on what it filled.
#include "FuzzSupport.h"
#include "core/agent/McpServerPages.h"
#include "core/common/KivelError.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    McpServerForm form;
    try {
        form.importFromJson(fuzzText(data, size));
    } catch (const KivelError&) {
        return 0;
    }
    FUZZ_CHECK(!form.active); // an imported server starts switched off
    McpServerForm::nameError(form.name);
    McpServerForm::urlError(form.url);
    form.needsHeaderWarning();
    if (const auto headers = form.headersMap()) FUZZ_CHECK(headers->is_object() && !headers->empty());
    return 0;
}
