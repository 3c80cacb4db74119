#include "core/world/EventConditionTexts.h"

#include "core/l10n/Tx.h"
#include "core/world/EventBook.h"

EventConditionTexts::Fn& EventConditionTexts::unlock()
{
    static Fn fn = [](const Json& event, const Json&) {
        const QString type = jsonString(event, "unlockType", QStringLiteral("none"));
        const QString label = EventBook::unlockTypeLabel(type);
        return label.isEmpty() ? type : label;
    };
    return fn;
}

EventConditionTexts::Fn& EventConditionTexts::complete()
{
    static Fn fn = [](const Json& event, const Json&) {
        const QString type = jsonString(event, "completeType", QStringLiteral("none"));
        if (type == QLatin1String("none")) return tx("Manual complete", "手动完成，由用户标记");
        const QString label = EventBook::completeTypeLabel(type);
        return label.isEmpty() ? type : label;
    };
    return fn;
}
