#pragma once
// The user's overrides of the built-in templates: the preference `custom_prompts`, a JSON
// object of template key -> text, written by the prompt editor. Features apply an override
// in one of two ways, each feature its own:
//   whole   the stored text is used instead of the built-in one, as it stands;
//   expand  the stored text is used with every "{{original}}" replaced by the built-in one.
// An empty stored text is a real override in both ways (it yields an empty template).
#include "core/common/Json.h"

#include <QString>

class StorageService;

class CustomPrompts {
public:
    CustomPrompts() = delete;

    // The stored map; {} when the preference is absent or cannot be read (logged), so a
    // broken preference never stops a request.
    static Json load(const StorageService& storage);
    static Json load();

    static bool has(const Json& overrides, const QString& key);
    static QString whole(const Json& overrides, const QString& key, const QString& builtIn);
    static QString expand(const Json& overrides, const QString& key, const QString& builtIn);
    // The same over the built-in text of `key` in the current language.
    static QString whole(const Json& overrides, const QString& key);
    static QString expand(const Json& overrides, const QString& key);
};
