// Injected prompt files, our own and SillyTavern presets: the first look, the conversion and
// each way of adding them to the list already there.
#include "FuzzSupport.h"
#include "core/common/KivelError.h"
#include "core/prompt/InjectedPromptsModel.h"

#include <QDateTime>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InjectedPromptImport import;
    try {
        import = InjectedPromptsModel::readImport(fuzzText(data, size));
    } catch (const KivelError&) {
        return 0;
    }
    FUZZ_CHECK(import.entries.is_array());
    if (!import.warning.isEmpty()) return 0;
    static const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    QString warning;
    const Json imported = import.sillyTavern ? InjectedPromptsModel::convertSillyTavernPrompts(import.entries, now)
                                             : InjectedPromptsModel::ownPrompts(import.entries, &warning);
    if (!warning.isEmpty()) return 0;
    FUZZ_CHECK(imported.is_array());
    static const Json current = Json::array();
    int next = 0;
    for (ImportMethod method : {ImportMethod::merge, ImportMethod::addNew, ImportMethod::replace}) {
        try {
            const ImportOutcome outcome = InjectedPromptsModel::applyImport(
                current, imported, method, QStringLiteral("Imported"), [&] { return QStringLiteral("id%1").arg(++next); });
            if (outcome.list) FUZZ_CHECK(outcome.list->is_array());
        } catch (const KivelError&) {
        }
    }
    return 0;
}
