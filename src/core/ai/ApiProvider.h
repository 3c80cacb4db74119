#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

// One well-known provider: a JSON object of texts (`id`, `name`, `apiSpec`, `apiBaseUrl`,
// `keyApplyUrl`, `keyApplyText`, `chatModel`, optional model keys, `area`) plus the list
// `models`. A key held with the empty text clears that field when the preset is chosen; a
// key the preset lacks leaves the field alone.
using ApiProviderPreset = Json;

// The shipped provider presets the API configuration dialog offers in its picker.
class ApiProvider {
public:
    // The ten presets, in picker order. Built at first use; names and link labels keep the UI
    // language of that moment for the rest of the run.
    static const QList<ApiProviderPreset>& providers();

    // The picker's short list: the presets whose `area` is "cn", in the same order.
    static QList<ApiProviderPreset> shortList();

    static const ApiProviderPreset* byId(const QString& id);

    // Configuration keys a chosen preset fills, in the order they are filled.
    static const QStringList& formKeys();

    // Copies into `fields` (a JSON object of texts) every form key the preset holds; the
    // configuration's name, key and all other fields stay as they are.
    static void applyTo(const ApiProviderPreset& preset, Json& fields);

    // The picker's subtitle of a preset: its dialect followed directly by the localised dialect label.
    static QString specificationLabel(const ApiProviderPreset& preset);
};
