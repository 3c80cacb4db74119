// Regex rule JSON: the stored list (which never throws), the import planner of rule files, and
// running what they hold on a short text (rules come from imported cards, so their patterns and
// replacements are the fuzzer's too).
#include "FuzzSupport.h"
#include "core/common/KivelError.h"
#include "core/prompt/RegexProcessor.h"
#include "core/prompt/RegexRulesModel.h"
#include "core/prompt/RegexScript.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    // How the editors read a stored list: never throws, a broken list reads as empty.
    const QList<RegexScript> stored = RegexScript::readStoredList(Json(ss(text)));
    // The stored form reads back to the same rules.
    FUZZ_CHECK(RegexScript::readStoredList(Json(ss(RegexScript::storedListText(stored)))).size() == stored.size());
    RegexRulesModel model;
    model.setRules(stored);
    try {
        const RegexImportPlan plan = model.planImport(text);
        model.withImport(plan, true);
    } catch (const KivelError&) {
    }
    int applied = 0;
    for (const RegexScript& rule : stored) {
        if (++applied > 4) break;
        try {
            RegexProcessor::applySingleRegex(QStringLiteral("Hello <b>world</b> 你好 12345 aaaaaaaaaaaaaaaaaaaaaaa!"),
                                             rule.findRegex, rule.replaceString);
        } catch (const KivelError&) {
            // A pattern that does not compile is refused, by design.
        }
    }
    return 0;
}
