/*
 * Checks and formats the text of the chat settings fields with static functions that share no
 * state. An empty count field answers with its own hint, so the hints serve as both prompt and
 * message.
 */
#include "core/prompt/ChatConfigForm.h"

#include "core/l10n/Tx.h"

#include <QLocale>
#include <cmath>

std::optional<QString> ChatConfigForm::countError(const QString& text, const QString& emptyHint)
{
    if (text.isEmpty()) return emptyHint;
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    // Parsed as long long so that 2147483648 is read correctly and then refused as above the int
    // range.
    if (!ok || v < 1 || v > INT_MAX) return tx("Please enter a valid number", "请输入有效的数字");
    return std::nullopt;
}

QString ChatConfigForm::historyCountHint()
{
    return tx("Please enter the number of history chat records (default 10)", "请输入历史聊天记录数（默认10）");
}
QString ChatConfigForm::maxTokensHint()
{
    return tx("Please enter the maximum number of tokens (default 10000)", "请输入最大上行字数（默认10000）");
}
QString ChatConfigForm::groupHistoryCountHint()
{
    return tx("Please enter the number of group chat history records (default 20)", "请输入群聊历史消息数（默认20）");
}
QString ChatConfigForm::groupMaxTokensHint()
{
    return tx("Please enter the maximum number of tokens (default 20000)", "请输入群聊最大上行字数（默认20000）");
}

QString ChatConfigForm::temperatureText(double value)
{
    // Without this, "inf" or "nan" would get ".0" appended.
    if (!std::isfinite(value)) return QString::number(value);
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 2 gives "2.0", while an exponent form such as "1e+20" stays as it is.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

QString ChatConfigForm::sliderTemperatureText(double value) { return QString::number(value, 'f', 1); }

double ChatConfigForm::parseTemperature(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}
