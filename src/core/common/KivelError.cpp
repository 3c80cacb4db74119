#include "core/common/KivelError.h"

QString errorText(const std::exception& e)
{
    if (auto k = dynamic_cast<const KivelError*>(&e)) return k->message();
    return QString::fromUtf8(e.what());
}

QString withPrefix(const QString& prefix, const QString& message)
{
    qsizetype stem = prefix.size();
    while (stem > 0 && (prefix[stem - 1].isSpace() || prefix[stem - 1] == QLatin1Char(':') || prefix[stem - 1] == QChar(0xFF1A))) --stem;
    if (stem > 0 && message.startsWith(QStringView(prefix).left(stem))) return message;
    return prefix + message;
}
