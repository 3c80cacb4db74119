#include "core/prompt/RegexProcessor.h"

#include "core/util/RegexReplace.h"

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

QList<RegexScript> listOf(const Json& map)
{
    if (!map.is_object()) return {};
    for (const char* key : {"regexSettings", "regex_settings_json"}) {
        auto it = map.find(key);
        if (it == map.end() || it->is_null()) continue;
        if (it->is_string()) return RegexScript::listFromStoredText(qs(it->get_ref<const std::string&>()));
        if (it->is_array()) {
            QList<RegexScript> out;
            for (const auto& e : *it) out << RegexScript::fromJson(e);
            return out;
        }
        throw KivelError(QStringLiteral("\"%1\" is neither a JSON text nor a list").arg(QLatin1String(key)));
    }
    return {};
}
}

RegexProcessor RegexProcessor::fromChat(const Json& api, const Json& role)
{
    try {
        const bool on = switchOn(api) || switchOn(role);
        QList<RegexScript> rules = listOf(api);
        rules += listOf(role);
        return RegexProcessor(on, std::move(rules));
    } catch (const std::exception& e) {
        qWarning().noquote() << "Regex rules of the chat could not be read, rule processing is off:" << errorText(e);
        return RegexProcessor();
    }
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
