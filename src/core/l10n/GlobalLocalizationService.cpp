#include "core/l10n/GlobalLocalizationService.h"

#include "core/common/TestReset.h"
#include "core/l10n/LocaleService.h"

struct GlobalLocalizationReset {
    static void run() { GlobalLocalizationService::instance().table_ = nullptr; }
};

namespace {
const bool registered = (TestReset::add([] { GlobalLocalizationReset::run(); }), true);
}

GlobalLocalizationService& GlobalLocalizationService::instance()
{
    static GlobalLocalizationService* s = new GlobalLocalizationService;
    return *s;
}

void GlobalLocalizationService::initialize()
{
    if (!subscribed_) {
        subscribed_ = true;
        QObject::connect(&LocaleService::instance(), &LocaleService::localeChanged, &LocaleService::instance(),
                         [this](const QString& locale) { if (table_) updateLocalizations(locale); });
    }
    updateLocalizations(LocaleService::instance().currentLocale());
}

const AppLocalizations& GlobalLocalizationService::current()
{
    return table_ ? *table_ : createLocalizations(QStringLiteral("en"));
}

void GlobalLocalizationService::updateLocalizations(const QString& locale)
{
    const QString code = locale.isEmpty() ? LocaleService::instance().getSystemLocale() : LocaleService::languageCode(locale);
    table_ = &createLocalizations(code);
}

const AppLocalizations& GlobalLocalizationService::createLocalizations(const QString& languageCode)
{
    static const std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(QStringLiteral("en"));
    static const std::unique_ptr<AppLocalizations> zh = lookupAppLocalizations(QStringLiteral("zh"));
    return languageCode == QLatin1String("zh") ? *zh : *en;
}
