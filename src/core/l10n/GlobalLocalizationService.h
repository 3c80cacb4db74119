#pragma once
#include "core/l10n/AppLocalizations.h"

#include <memory>

// The localisation table of the current UI language for code that has no view at hand.
// Follows every change that LocaleService publishes.
class GlobalLocalizationService {
public:
    static GlobalLocalizationService& instance();

    void initialize();
    // The held table, or a new English one while none is held.
    const AppLocalizations& current();

private:
    GlobalLocalizationService() = default;
    void updateLocalizations(const QString& locale);
    // Tables hold no state; one of each lives for the process, so a table handed out stays
    // valid after the language changes.
    static const AppLocalizations& createLocalizations(const QString& languageCode);

    const AppLocalizations* table_ = nullptr;
    bool subscribed_ = false;
    friend struct GlobalLocalizationReset;
};

// T::current(): the table of the current UI language, never null.
struct T {
    static const AppLocalizations& current() { return GlobalLocalizationService::instance().current(); }
};
