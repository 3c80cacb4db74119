// Card JSON: strict reading, every version's mapping to a role, the world book, the pasted-card
// road and the way back out (export, version 3 form).
#include "FuzzSupport.h"
#include "core/common/KivelError.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleCardImport.h"
#include "core/roles/RoleConfig.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    RoleCard::parsePasted(QString::fromUtf8(bytes));
    Json card;
    try {
        card = RoleCardImport::readJsonCard(bytes);
    } catch (const KivelError&) {
        return 0;
    }
    FUZZ_CHECK(card.is_object());
    RoleCard::version(card);
    RoleCard::cardName(card);
    RoleCard::asVersion3(card);
    if (RoleCard::hasCharacterBook(card)) {
        try {
            RoleCardImport::worldBookFile(card["data"], 1700000000000);
        } catch (const KivelError&) {
        }
    }
    try {
        const Json role = RoleCard::toRoleConfig(card);
        // What came in goes out again as a version 2 card that reads back to the same fields.
        const Json out = RoleCard::fromForm(RoleForm::fromRole(role));
        FUZZ_CHECK(RoleCard::version(out) == RoleCardVersion::V2);
        Json back = RoleCard::toRoleConfig(out);
        FUZZ_CHECK(back[RoleConfig::kName] == role[RoleConfig::kName]);
        FUZZ_CHECK(back[RoleConfig::kDesp] == role[RoleConfig::kDesp]);
    } catch (const KivelError&) {
    }
    return 0;
}
