#include "core/shell/ThemeService.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <QMetaObject>

ThemeColorStream& ThemeColorStream::instance()
{
    static ThemeColorStream* s = new ThemeColorStream;
    return *s;
}

const QList<quint32>& ThemeService::presetColors()
{
    static const QList<quint32> presets{0xFFD4AF37, 0xFF6750A4, 0xFF16A34A, 0xFFE11D48, 0xFF0EA5E9, 0xFFF59E0B};
    return presets;
}

ThemeService::ThemeService(Preferences& prefs) : prefs_(prefs) {}

quint32 ThemeService::getThemeColor() const
{
    return quint32(prefs_.integer(QStringLiteral("theme_color"), defaultColor));
}

quint32 ThemeService::colorIn(const Json& stored)
{
    const auto it = stored.find("theme_color");
    if (it == stored.end() || !(it->is_number_integer() || it->is_number_unsigned())) return defaultColor;
    return quint32(it->get<long long>());
}

bool ThemeService::saveThemeColor(quint32 argb) { return prefs_.setInt(QStringLiteral("theme_color"), argb); }

void ThemeService::notifyThemeColorChanged(quint32 argb)
{
    ThemeColorStream* s = &ThemeColorStream::instance();
    QMetaObject::invokeMethod(s, [s, argb] { Q_EMIT s->themeColorChanged(argb); }, Qt::QueuedConnection);
}

QList<quint32> ThemeService::getHistoryColors() const
{
    QList<quint32> out;
    for (const QString& entry : prefs_.stringList(QStringLiteral("history_colors"))) {
        bool ok = false;
        const quint32 v = entry.toUInt(&ok);
        if (!ok) throw KivelError(tx("Invalid history colour: ", "无效的历史颜色: ") + entry);
        out.append(v);
    }
    return out;
}

void ThemeService::addHistoryColor(quint32 argb)
{
    if (presetColors().contains(argb)) return;
    QStringList list = prefs_.stringList(QStringLiteral("history_colors"));
    list.removeOne(QString::number(argb));
    list.prepend(QString::number(argb));
    while (list.size() > 3) list.removeLast();
    Json stored = Json::array();
    for (const QString& c : list) stored.push_back(ss(c));
    StorageService::writeKept(prefs_, QStringLiteral("history_colors"), StorageService::Kept::stringList, std::move(stored));
}
