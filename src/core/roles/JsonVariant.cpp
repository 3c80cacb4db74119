#include "core/roles/JsonVariant.h"

#include <QJsonDocument>

Json JsonVariant::unwrap(const QVariant& value)
{
    if (!value.isValid()) return Json();
    if (value.metaType() == QMetaType::fromType<Json>()) return value.value<Json>();
    const int t = value.metaType().id();
    if (t == QMetaType::QVariantMap || t == QMetaType::QVariantHash || t == QMetaType::QVariantList) {
        const QByteArray bytes = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
        return parseJsonOr(QString::fromUtf8(bytes), Json());
    }
    return Json();
}

bool JsonVariant::isMap(const QVariant& value)
{
    if (!value.isValid()) return false;
    if (value.metaType() == QMetaType::fromType<Json>()) return value.value<Json>().is_object();
    const int t = value.metaType().id();
    return t == QMetaType::QVariantMap || t == QMetaType::QVariantHash;
}
