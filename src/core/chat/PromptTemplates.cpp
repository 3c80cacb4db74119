#include "core/chat/PromptTemplates.h"

#include "core/common/Clock.h"
#include "core/common/TestReset.h"
#include "core/l10n/LocaleService.h"
#include "core/util/RegexReplace.h"

#include <QHash>
#include <QRegularExpression>
#include <type_traits>

namespace {
using Set = QHash<QString, QString>;

Set buildSet(const QList<PromptTemplateEntry>& entries)
{
    Set set;
    for (const auto& e : entries) set.insert(QString::fromLatin1(e.key), QString::fromUtf8(e.text));
    return set;
}

const Set& englishSet()
{
    static const Set set = buildSet(promptTemplatesEn());
    return set;
}

const Set& chineseSet()
{
    static const Set set = buildSet(promptTemplatesZh());
    return set;
}

// The chosen set, or none until the next read after a language change.
const Set* current = nullptr;
bool currentIsEnglish = true;
const bool registered = (TestReset::add([] { current = nullptr; }), true);

const Set& currentSet()
{
    if (!current) {
        static const bool connected = [] {
            QObject::connect(&LocaleService::instance(), &LocaleService::dropLanguageCaches, [] { PromptTemplates::dropCache(); });
            return true;
        }();
        (void)connected;
        const LocaleService& locale = LocaleService::instance();
        const QString chosen = locale.currentLocale();
        const QString code = chosen.isEmpty() ? locale.getSystemLocale() : LocaleService::languageCode(chosen);
        currentIsEnglish = code == QLatin1String("en");
        current = currentIsEnglish ? &englishSet() : &chineseSet();
    }
    return *current;
}

QString placeholder(const QString& name)
{
    return QStringLiteral("{{") + name + QStringLiteral("}}");
}

bool isSet(const PromptCondVars& vars, const QString& name)
{
    for (const auto& [k, v] : vars) {
        if (k != name) continue;
        if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return false;
        return !PromptTemplates::valueText(v).isEmpty();
    }
    return false;
}

// One pass over the sections of one kind; text it inserts is not looked at again.
QString sectionPass(const QString& text, const QRegularExpression& pattern, const PromptCondVars& vars, bool keepWhenSet)
{
    return replaceEachMatch(text, pattern, [&](const QRegularExpressionMatch& m) {
        return isSet(vars, m.captured(1)) == keepWhenSet ? m.captured(2) : QString();
    });
}

// The time variables first; a caller's entry of the same name takes over the value in place.
template<typename Vars>
Vars withTimeFirst(const Vars& vars)
{
    Vars all;
    for (const auto& [name, value] : PromptTemplates::getTimeVariables()) {
        if constexpr (std::is_same_v<Vars, PromptVars>) all.append({name, value});
        else all.append({name, Json(ss(value))});
    }
    const qsizetype timeCount = all.size();
    for (const auto& [name, value] : vars) {
        bool replaced = false;
        for (qsizetype i = 0; i < timeCount && !replaced; ++i) {
            if (all[i].first == name) {
                all[i].second = value;
                replaced = true;
            }
        }
        if (!replaced) all.append({name, value});
    }
    return all;
}
}

const QStringList& PromptTemplates::keys()
{
    static const QStringList list = [] {
        QStringList l;
        for (const auto& e : promptTemplatesEn()) l << QString::fromLatin1(e.key);
        return l;
    }();
    return list;
}

bool PromptTemplates::isKnownKey(const QString& key)
{
    return englishSet().contains(key);
}

QString PromptTemplates::get(const QString& key)
{
    return currentSet().value(key);
}

QString PromptTemplates::get(const QString& key, bool chinese)
{
    return (chinese ? chineseSet() : englishSet()).value(key);
}

bool PromptTemplates::isEnglish()
{
    currentSet();
    return currentIsEnglish;
}

void PromptTemplates::dropCache()
{
    current = nullptr;
}

QString PromptTemplates::eval(QString text, const PromptVars& vars)
{
    for (const auto& [name, value] : vars) text.replace(placeholder(name), value);
    return text;
}

PromptVars PromptTemplates::getTimeVariables()
{
    const QDateTime now = Clock::now();
    const QDate d = now.date();
    const QTime t = now.time();
    return {
        {QStringLiteral("year"), QString::number(d.year())},     {QStringLiteral("month"), QString::number(d.month())},
        {QStringLiteral("day"), QString::number(d.day())},       {QStringLiteral("hour"), QString::number(t.hour())},
        {QStringLiteral("minute"), QString::number(t.minute())}, {QStringLiteral("second"), QString::number(t.second())},
    };
}

QString PromptTemplates::evalWithTime(const QString& text, const PromptVars& vars)
{
    return eval(text, withTimeFirst(vars));
}

QString PromptTemplates::valueText(const Json& value)
{
    if (value.is_string()) return qs(value.get_ref<const std::string&>());
    return qs(value.dump());
}

QString PromptTemplates::evalWithConditions(const QString& text, const PromptCondVars& vars)
{
    static const QRegularExpression positive(QStringLiteral("\\{\\{#(\\w+)\\}\\}(.*?)\\{\\{/\\1\\}\\}"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression negative(QStringLiteral("\\{\\{\\^(\\w+)\\}\\}(.*?)\\{\\{/\\1\\}\\}"),
                                             QRegularExpression::DotMatchesEverythingOption);
    QString out = sectionPass(text, positive, vars, true);
    out = sectionPass(out, negative, vars, false);
    for (const auto& [name, value] : vars) out.replace(placeholder(name), valueText(value));
    return out;
}

QString PromptTemplates::evalWithConditionsAndTime(const QString& text, const PromptCondVars& vars)
{
    return evalWithConditions(text, withTimeFirst(vars));
}
