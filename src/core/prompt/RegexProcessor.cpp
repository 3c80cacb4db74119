#include "core/prompt/RegexProcessor.h"

#include "core/util/RegexReplace.h"
#include "core/common/JsonInput.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QRegularExpression>
#include <QtDebug>

RegexProcessor::RegexProcessor(bool enabled, QList<RegexScript> rules)
    : enabled_(enabled), rules_(std::move(rules))
{
}

QRegularExpression RegexProcessor::compile(const QString& pattern)
{
    QRegularExpression re(pattern, QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    if (!re.isValid())
        throw KivelError(QStringLiteral("%1 (at offset %2)").arg(re.errorString()).arg(re.patternErrorOffset()));
    return re;
}

QString RegexProcessor::applySingleRegex(const QString& input, const QString& pattern, const QString& replacement)
{
    return applySingleRegex(input, compile(pattern), replacement);
}

QString RegexProcessor::applySingleRegex(const QString& input, const QRegularExpression& re, const QString& replacement)
{
    const bool plain = !replacement.contains(QLatin1Char('$'));
    qsizetype lastEnd = 0;
    QString out = replaceEachMatch(input, re, [&](const QRegularExpressionMatch& m) {
        lastEnd = m.capturedEnd();
        return plain ? replacement : expandTemplateWithGroups(replacement, m);
    });
    // A match that ran into PCRE2's match limit (runaway backtracking) ends the matching early
    // and silently; the rule then must not count as applied.
    if (!re.match(input, lastEnd).isValid())
        throw KivelError(tx("the pattern gave up on this text (match limit reached)", "该规则在此文本上超出匹配上限"));
    return out;
}

QString RegexProcessor::expandTemplateWithGroups(const QString& replacement, const QRegularExpressionMatch& match)
{
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    const qsizetype n = replacement.size();
    QString out;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = replacement.at(i);
        if (c == QLatin1Char('\\') && i + 2 < n && replacement.at(i + 1) == QLatin1Char('$')
            && isDigit(replacement.at(i + 2))) {
            qsizetype j = i + 2;
            while (j < n && isDigit(replacement.at(j))) ++j;
            out += QStringView(replacement).mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('$') && i + 1 < n && isDigit(replacement.at(i + 1))) {
            qsizetype j = i + 1;
            while (j < n && isDigit(replacement.at(j))) ++j;
            bool ok = false;
            const int group = QStringView(replacement).mid(i + 1, j - i - 1).toInt(&ok);
            if (ok && group <= match.lastCapturedIndex()) out += match.captured(group);
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

namespace {
bool switchOn(const Json& map)
{
    if (!map.is_object()) return false;
    for (const char* key : {"regexEnabled", "regex_enabled"}) {
        auto it = map.find(key);
        if (it == map.end() || it->is_null()) continue;
        if (it->is_boolean()) return it->get<bool>();
        if (it->is_string()) return qs(it->get_ref<const std::string&>()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        return false;
    }
    return false;
}

// How the user knows a rule that could not be read: its name, else its place in the list.
QString describe(const Json& element, int position, const QString& owner)
{
    if (element.is_object())
        if (auto it = element.find("scriptName"); it != element.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return qs(it->get_ref<const std::string&>());
    return tx("rule %1 of the %2", "%2的第 %1 条规则").arg(position).arg(owner);
}

// The readable rules of one list; each element that is no rule costs only itself and is
// named in `skipped`, a list that is no list at all costs that list.
QList<RegexScript> listOf(const Json& map, const QString& owner, QStringList& skipped)
{
    if (!map.is_object()) return {};
    for (const char* key : {"regexSettings", "regex_settings_json"}) {
        auto it = map.find(key);
        if (it == map.end() || it->is_null()) continue;
        Json list;
        if (it->is_string()) {
            const std::string& text = it->get_ref<const std::string&>();
            if (text.empty()) return {};
            list = JsonInput::tryParse(text);
            if (list.is_null()) return {};
        } else {
            list = *it;
        }
        if (!list.is_array()) {
            qWarning().noquote() << "The regex rule list of the" << owner << "cannot be read, its rules are skipped";
            skipped << tx("the rules of the %1", "%1的规则").arg(owner);
            return {};
        }
        QList<RegexScript> out;
        int position = 0;
        for (const auto& e : list) {
            ++position;
            try {
                out << RegexScript::fromJson(e);
            } catch (const std::exception& err) {
                qWarning().noquote() << "A regex rule of the" << owner << "is skipped:" << errorText(err);
                skipped << describe(e, position, owner);
            }
        }
        return out;
    }
    return {};
}
}

RegexProcessor RegexProcessor::fromChat(const Json& api, const Json& role)
{
    const bool on = switchOn(api) || switchOn(role);
    QStringList skipped;
    QList<RegexScript> rules = listOf(api, tx("API configuration", "API 配置"), skipped);
    rules += listOf(role, tx("role", "角色"), skipped);
    RegexProcessor p(on, std::move(rules));
    p.skipped_ = std::move(skipped);
    return p;
}

bool RegexProcessor::depthInRange(const RegexScript& rule, qint64 depth)
{
    if (rule.minDepth && depth < *rule.minDepth) return false;
    if (rule.maxDepth && depth > *rule.maxDepth) return false;
    return true;
}

Json RegexProcessor::applyMessagesRegex(const Json& messages) const
{
    Json out = messages;
    if (!enabled_ || !out.is_array()) return out;
    const qint64 count = qint64(out.size());
    for (const auto& rule : rules_) {
        if (!rule.enabled || rule.placement != RegexPlacement::beforeToApi) continue;
        try {
            const QRegularExpression re = compile(rule.findRegex);
            // A rule applies to every message within its depths or, when it fails on one, to none.
            Json next = out;
            for (qint64 i = 0; i < count; ++i) {
                auto& msg = next[size_t(i)];
                if (!msg.is_object() || !depthInRange(rule, count - 1 - i)) continue;
                auto it = msg.find("content");
                if (it == msg.end() || !it->is_string()) continue;
                *it = ss(applySingleRegex(qs(it->get_ref<const std::string&>()), re, rule.replaceString));
            }
            out = std::move(next);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Regex rule skipped:" << rule.scriptName << errorText(e);
        }
    }
    return out;
}

QString RegexProcessor::applySingleTextRegex(const QString& reply) const
{
    if (!enabled_) return reply;
    QString text = reply;
    for (const auto& rule : rules_) {
        if (!rule.enabled || rule.placement != RegexPlacement::beforeToDatabase) continue;
        try {
            text = applySingleRegex(text, rule.findRegex, rule.replaceString);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Regex rule skipped:" << rule.scriptName << errorText(e);
        }
    }
    return text;
}
