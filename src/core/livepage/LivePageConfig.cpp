#include "core/livepage/LivePageConfig.h"

#include "core/common/KivelError.h"

namespace {
Json optionalText(const std::optional<QString>& v) { return v ? Json(ss(*v)) : Json(); }

QString requiredText(const Json& row, const char* key)
{
    auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        throw KivelError(QStringLiteral("LivePage row: \"%1\" is not a text").arg(QLatin1String(key)));
    return qs(it->get<std::string>());
}

std::optional<QString> optionalTextOf(const Json& row, const char* key)
{
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw KivelError(QStringLiteral("LivePage row: \"%1\" is not a text").arg(QLatin1String(key)));
    return qs(it->get<std::string>());
}

QDateTime timeOf(const Json& row, const char* key)
{
    auto it = row.find(key);
    if (it == row.end() || !(it->is_number_integer() || it->is_number_unsigned()))
        throw KivelError(QStringLiteral("LivePage row: \"%1\" is not an integer").arg(QLatin1String(key)));
    return QDateTime::fromMSecsSinceEpoch(it->get<long long>(), Qt::LocalTime);
}

bool showIconOf(const Json& row)
{
    auto it = row.find("show_icon");
    if (it == row.end()) return true;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer() || it->is_number_unsigned()) return it->get<long long>() == 1;
    return true;
}
}

Json LivePageConfig::toJson() const
{
    return Json{
        {"id", ss(id)},
        {"name", ss(name)},
        {"slug", ss(slug)},
        {"icon", optionalText(icon)},
        {"show_icon", showIcon ? 1 : 0},
        {"html_code", ss(htmlCode)},
        {"data_define", optionalText(dataDefine)},
        {"data_demo", optionalText(dataDemo)},
        {"note", optionalText(note)},
        {"created_at", createdAt.toMSecsSinceEpoch()},
        {"updated_at", updatedAt.toMSecsSinceEpoch()},
    };
}

LivePageConfig LivePageConfig::fromJson(const Json& row)
{
    if (!row.is_object()) throw KivelError(QStringLiteral("LivePage row is not an object"));
    LivePageConfig c;
    c.id = requiredText(row, "id");
    c.name = requiredText(row, "name");
    c.slug = requiredText(row, "slug");
    c.icon = optionalTextOf(row, "icon");
    c.showIcon = showIconOf(row);
    c.htmlCode = requiredText(row, "html_code");
    c.dataDefine = optionalTextOf(row, "data_define");
    c.dataDemo = optionalTextOf(row, "data_demo");
    c.note = optionalTextOf(row, "note");
    c.createdAt = timeOf(row, "created_at");
    c.updatedAt = timeOf(row, "updated_at");
    return c;
}

LivePageConfig LivePageConfig::copyWith(const Changes& ch) const
{
    LivePageConfig c = *this;
    if (ch.name) c.name = *ch.name;
    if (ch.slug) c.slug = *ch.slug;
    if (ch.icon) c.icon = ch.icon;
    if (ch.showIcon) c.showIcon = *ch.showIcon;
    if (ch.htmlCode) c.htmlCode = *ch.htmlCode;
    if (ch.dataDefine) c.dataDefine = ch.dataDefine;
    if (ch.dataDemo) c.dataDemo = ch.dataDemo;
    if (ch.note) c.note = ch.note;
    if (ch.updatedAt) c.updatedAt = *ch.updatedAt;
    return c;
}

QString LivePageConfig::toString() const
{
    return QStringLiteral("LivePageConfig(id: %1, name: %2, slug: %3, showIcon: %4)")
        .arg(id, name, slug, showIcon ? QStringLiteral("true") : QStringLiteral("false"));
}
