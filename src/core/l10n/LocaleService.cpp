#include "core/l10n/LocaleService.h"

#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"

#include <QLocale>
#include <QMetaObject>

namespace {
const bool registered = (TestReset::add([] { LocaleService::instance().resetForTesting(); }), true);
const QString kKey = QStringLiteral("selected_locale");
const QString kSystem = QStringLiteral("system");
}

LocaleService& LocaleService::instance()
{
    static LocaleService* s = new LocaleService;
    return *s;
}

void LocaleService::resetForTesting()
{
    current_.clear();
    systemOverride_.clear();
}

QString LocaleService::languageCode(const QString& localeName)
{
    QString code = localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    // Deprecated codes that still turn up in system settings.
    static const QHash<QString, QString> legacy{{"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
    return legacy.value(code, code);
}

QStringList LocaleService::systemLanguages() const
{
    if (!systemOverride_.isEmpty()) return systemOverride_;
    QStringList list = QLocale::system().uiLanguages();
    if (list.isEmpty()) list << QLocale::system().name();
    return list;
}

QString LocaleService::getSystemLocale() const
{
    return languageCode(systemLanguages().value(0)) == QLatin1String("zh") ? QStringLiteral("zh") : QStringLiteral("en");
}

QString LocaleService::viewLanguage() const
{
    if (!current_.isEmpty()) return languageCode(current_) == QLatin1String("zh") ? QStringLiteral("zh") : QStringLiteral("en");
    for (const QString& l : systemLanguages()) {
        const QString code = languageCode(l);
        if (code == QLatin1String("en") || code == QLatin1String("zh")) return code;
    }
    return QStringLiteral("en");
}

void LocaleService::initialize()
{
    const QString stored = Preferences::instance().string(kKey, kSystem);
    current_ = (stored.isEmpty() || stored == kSystem) ? QString() : stored;
    publish();
}

void LocaleService::setLocale(const QString& code)
{
    if (code == kSystem) {
        current_.clear();
        Preferences::instance().setString(kKey, kSystem);
    } else {
        current_ = code;
        Preferences::instance().setString(kKey, code);
    }
    publish();
    Q_EMIT dropLanguageCaches();
}

void LocaleService::publish()
{
    UiLanguage::setChinese(viewLanguage() == QLatin1String("zh"));
    const QString locale = current_;
    QMetaObject::invokeMethod(this, [this, locale] { Q_EMIT localeChanged(locale); }, Qt::QueuedConnection);
}
