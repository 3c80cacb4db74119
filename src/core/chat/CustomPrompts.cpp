/*
 * Looks up a template key in the user's override map and falls back to the built-in text. The map
 * is loaded once by the caller and passed to each lookup, so several lookups can share one read of
 * the preference.
 */
#include "core/chat/CustomPrompts.h"

#include "core/chat/PromptTemplates.h"
#include "core/common/KivelError.h"
#include "core/store/StorageService.h"

#include <QDebug>

namespace {
// Returns a pointer into `overrides`, valid only while that object lives unchanged. A value that
// is not a string counts as no override.
const Json* stored(const Json& overrides, const QString& key)
{
    if (!overrides.is_object()) return nullptr;
    auto it = overrides.find(ss(key));
    if (it == overrides.end() || !it->is_string()) return nullptr;
    return &*it;
}
}

Json CustomPrompts::load(const StorageService& storage)
{
    try {
        return storage.getCustomPrompts();
    } catch (const std::exception& e) {
        qWarning() << "CustomPrompts - overrides cannot be read:" << errorText(e);
        return Json::object();
    }
}

Json CustomPrompts::load()
{
    return load(StorageService());
}

bool CustomPrompts::has(const Json& overrides, const QString& key)
{
    return stored(overrides, key) != nullptr;
}

QString CustomPrompts::whole(const Json& overrides, const QString& key, const QString& builtIn)
{
    const Json* text = stored(overrides, key);
    return text ? qs(text->get_ref<const std::string&>()) : builtIn;
}

QString CustomPrompts::expand(const Json& overrides, const QString& key, const QString& builtIn)
{
    const Json* text = stored(overrides, key);
    if (!text) return builtIn;
    // An override without the placeholder drops the built-in text entirely, just as whole() does.
    return qs(text->get_ref<const std::string&>()).replace(QLatin1String("{{original}}"), builtIn);
}

QString CustomPrompts::whole(const Json& overrides, const QString& key)
{
    return whole(overrides, key, PromptTemplates::get(key));
}

QString CustomPrompts::expand(const Json& overrides, const QString& key)
{
    return expand(overrides, key, PromptTemplates::get(key));
}
